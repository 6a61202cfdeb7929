// Format: the framework's printf-like text builder, checked against its arguments.
//
// Known conversions: %s (a text), %d and %ld (a signed integer), with an optional
// '0' flag and a width (%03d, %04d), and %% for a percent sign. A conversion that
// meets an argument of the other kind, a missing or surplus argument, or an
// unknown conversion raises EConvertError; nothing is ever read from the wrong
// argument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "vcl/AnsiString.h"

class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One argument of Format: a text or an integer, as the framework's TVarRec.
class TVarRec {
public:
    enum class Kind { Text, Integer };

    TVarRec(const char* text) : kind_(Kind::Text), text_(text ? text : "") {}    // NOLINT
    TVarRec(const AnsiString& text) : kind_(Kind::Text), text_(text.c_str()) {}  // NOLINT
    TVarRec(const std::string& text) : kind_(Kind::Text), text_(text.c_str()) {} // NOLINT
    template <class T, std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, bool> &&
                                            !std::is_same_v<T, char>,
                                        int> = 0>
    TVarRec(T value) : kind_(Kind::Integer), integer_(static_cast<std::int64_t>(value)) {} // NOLINT

    Kind kind() const noexcept { return kind_; }
    const char* text() const noexcept { return text_; }
    std::int64_t integer() const noexcept { return integer_; }

private:
    Kind kind_;
    const char* text_ = nullptr;
    std::int64_t integer_ = 0;
};

namespace vcl::detail {
// Where formatted bytes go: a growing string, or a fixed buffer that keeps what fits.
class FormatSink {
public:
    virtual void put(const char* data, std::size_t size) = 0;

protected:
    ~FormatSink() = default;
};

void FormatTo(FormatSink& sink, const char* format, const TVarRec* args, std::size_t count);
std::size_t FormatBufArray(char* buffer, std::size_t size, const char* format, const TVarRec* args,
                           std::size_t count);
} // namespace vcl::detail

AnsiString FormatArray(const char* format, const TVarRec* args, std::size_t count);

// The formatted text as a new string. Raises EConvertError on a mismatch.
template <class... Args> AnsiString Format(const char* format, const Args&... args) {
    const TVarRec list[] = {TVarRec(args)..., TVarRec(0)};
    return FormatArray(format, list, sizeof...(Args));
}

// Formats into a fixed buffer of `size` bytes without allocating: writes at most
// size - 1 bytes and a NUL (nothing at all when size is 0). Returns the length that
// the whole text has, so a result >= size means the text was cut.
// Raises EConvertError on a mismatch.
template <class... Args>
std::size_t FormatBuf(char* buffer, std::size_t size, const char* format, const Args&... args) {
    const TVarRec list[] = {TVarRec(args)..., TVarRec(0)};
    return vcl::detail::FormatBufArray(buffer, size, format, list, sizeof...(Args));
}
