// AnsiString: the framework's 8-bit text, a value type that owns its bytes.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>

class AnsiString {
public:
    AnsiString() = default;
    AnsiString(const char* text)
        : text_(text ? text : "") {} // NOLINT: implicit as in the framework
    AnsiString(const char* data, std::size_t size) : text_(data, size) {}
    AnsiString(std::string text) : text_(std::move(text)) {} // NOLINT

    // The text with its terminating NUL; valid while the string lives unchanged.
    const char* c_str() const noexcept { return text_.c_str(); }
    // Number of bytes, embedded NULs included.
    int Length() const noexcept { return static_cast<int>(text_.size()); }
    bool IsEmpty() const noexcept { return text_.empty(); }
    const std::string& str() const noexcept { return text_; }

    AnsiString& operator+=(const AnsiString& more) {
        text_ += more.text_;
        return *this;
    }
    friend AnsiString operator+(AnsiString a, const AnsiString& b) { return a += b; }
    friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.text_ == b.text_; }
    friend bool operator!=(const AnsiString& a, const AnsiString& b) { return !(a == b); }
    friend bool operator<(const AnsiString& a, const AnsiString& b) { return a.text_ < b.text_; }
    friend std::ostream& operator<<(std::ostream& out, const AnsiString& s) {
        return out << s.text_;
    }

private:
    std::string text_;
};
