#include "vcl/Palette.h"

#include <cstring>
#include <mutex>

namespace {
std::mutex& PaletteMutex() {
    static std::mutex m;
    return m;
}
std::vector<vcl::palette::Entry>& PaletteEntries() {
    static std::vector<vcl::palette::Entry> entries;
    return entries;
}
} // namespace

void RegisterComponents(const AnsiString& Page, const TComponentClass* Classes, int Classes_High) {
    std::lock_guard<std::mutex> lock(PaletteMutex());
    auto& entries = PaletteEntries();
    for (int i = 0; i <= Classes_High; ++i) {
        TComponentClass cls = Classes[i];
        bool known = false;
        for (const auto& e : entries)
            known = known || (e.page == Page.str() &&
                              std::strcmp(e.componentClass->ClassName, cls->ClassName) == 0);
        if (!known)
            entries.push_back({Page.str(), cls});
    }
}

namespace vcl::palette {
std::vector<Entry> Entries() {
    std::lock_guard<std::mutex> lock(PaletteMutex());
    return PaletteEntries();
}

std::vector<std::string> Pages() {
    std::vector<std::string> pages;
    for (const auto& e : Entries()) {
        bool seen = false;
        for (const auto& p : pages)
            seen = seen || p == e.page;
        if (!seen)
            pages.push_back(e.page);
    }
    return pages;
}

std::vector<std::string> ClassesOn(const std::string& page) {
    std::vector<std::string> names;
    for (const auto& e : Entries())
        if (e.page == page)
            names.emplace_back(e.componentClass->ClassName);
    return names;
}

void Clear() {
    std::lock_guard<std::mutex> lock(PaletteMutex());
    PaletteEntries().clear();
}
} // namespace vcl::palette
