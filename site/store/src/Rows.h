// Reading the values of a result row: a text that must be there, a whole
// number, a stored time; each throws Failure for what is none.
#pragma once

#include <string>

#include "Connection.h"
#include "px3700/store/Store.h"
#include "px3700/store/Time.h"

namespace px3700::store {

inline std::string Need(const Row& row, std::size_t i) {
    if (i >= row.size() || !row[i])
        throw Failure("the store returned an empty value where one is needed");
    return *row[i];
}

inline long long Number(const Row& row, std::size_t i) {
    const std::string text = Need(row, i);
    std::size_t used = 0;
    long long n = 0;
    try {
        n = std::stoll(text, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    if (used == 0 || used != text.size())
        throw Failure("the store returned \"" + text + "\" where a number is needed");
    return n;
}

inline Time TimeAt(const Row& row, std::size_t i) {
    const std::string text = Need(row, i);
    const auto t = FromStoredTime(text);
    if (!t)
        throw Failure("the store holds \"" + text + "\" where a time is needed");
    return *t;
}

} // namespace px3700::store
