#include "vcl/Classes.h"

#include <algorithm>

TComponent::TComponent(TComponent* AOwner) : owner_(AOwner) {
    if (owner_ != nullptr)
        owner_->Insert(this);
}

TComponent::~TComponent() {
    // Owned components go first, newest first, as the framework frees them.
    while (!owned_.empty()) {
        TComponent* last = owned_.back();
        owned_.pop_back();
        last->owner_ = nullptr;
        delete last;
    }
    if (owner_ != nullptr)
        owner_->Remove(this);
}

void TComponent::Insert(TComponent* component) {
    owned_.push_back(component);
}

void TComponent::Remove(TComponent* component) {
    owned_.erase(std::remove(owned_.begin(), owned_.end(), component), owned_.end());
}
