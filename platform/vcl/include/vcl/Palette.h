// The component palette that a design environment shows, and RegisterComponents.
#pragma once

#include <string>
#include <vector>

#include "vcl/AnsiString.h"
#include "vcl/Classes.h"

// What the framework knows of a component class: its name and how to create one.
struct TComponentClassInfo {
    const char* ClassName;
    TComponent* (*Create)(TComponent* AOwner);
};
using TComponentClass = const TComponentClassInfo*;

// The class reference of a component class C, the framework's __classid(C).
template <class C> TComponentClass ClassOf() {
    static const TComponentClassInfo info{
        C::ClassName(), [](TComponent* owner) -> TComponent* { return new C(owner); }};
    return &info;
}

// Puts the classes Classes[0..Classes_High] on the palette page Page. A class that
// is already on that page is not added twice.
void RegisterComponents(const AnsiString& Page, const TComponentClass* Classes, int Classes_High);

namespace vcl::palette {
struct Entry {
    std::string page;
    TComponentClass componentClass;
};
// Every registration so far, in registration order.
std::vector<Entry> Entries();
std::vector<std::string> Pages();
std::vector<std::string> ClassesOn(const std::string& page);
// Forget every registration (a design environment that unloads its packages).
void Clear();
} // namespace vcl::palette
