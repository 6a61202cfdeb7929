// TComponent: the framework's base of components, with ownership.
//
// A component created with an owner is destroyed by that owner's destructor, in the
// reverse order of creation; a component destroyed first leaves its owner's list.
#pragma once

#include <vector>

#include "vcl/AnsiString.h"

class TComponent {
public:
    explicit TComponent(TComponent* AOwner);
    virtual ~TComponent();

    TComponent(const TComponent&) = delete;
    TComponent& operator=(const TComponent&) = delete;

    TComponent* Owner() const noexcept { return owner_; }
    int ComponentCount() const noexcept { return static_cast<int>(owned_.size()); }
    TComponent* Components(int index) const { return owned_.at(static_cast<std::size_t>(index)); }

    AnsiString Name;

private:
    void Insert(TComponent* component);
    void Remove(TComponent* component);

    TComponent* owner_;
    std::vector<TComponent*> owned_;
};
