// A bounded text writer over a caller's area, with printf's "%d" and "%0Nd"
// spellings of integers: the one place frames and command texts are spelled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace px3700::wire::detail {

// Writes at most size - 1 characters and a NUL (on Finish) into out, and counts
// the length the whole text has, as snprintf does. size must be at least 1.
class TextWriter {
public:
    TextWriter(char* out, std::size_t size) noexcept : out_(out), size_(size) {}

    void Put(char c) noexcept {
        if (length_ + 1 < size_)
            out_[length_] = c;
        ++length_;
    }
    void Put(std::string_view text) noexcept {
        // What still fits before the NUL's place goes in one copy.
        const std::size_t room = length_ + 1 < size_ ? size_ - 1 - length_ : 0;
        const std::size_t copied = text.size() < room ? text.size() : room;
        if (copied > 0)
            std::memcpy(out_ + length_, text.data(), copied);
        length_ += text.size();
    }
    // value as "%0*d" with width: a minus sign first, then digits padded with
    // zeros so that the whole takes at least width characters.
    void PutInt(std::int64_t value, std::size_t width = 0) noexcept {
        char digits[24];
        std::size_t count = 0;
        // The magnitude in unsigned arithmetic, so that the lowest value has one.
        std::uint64_t magnitude =
            value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude != 0);
        std::size_t used = count;
        if (value < 0) {
            Put('-');
            ++used;
        }
        for (; used < width; ++used)
            Put('0');
        while (count > 0)
            Put(digits[--count]);
    }
    // Ends the text with its NUL; returns the length the whole text has.
    std::size_t Finish() noexcept {
        out_[length_ < size_ ? length_ : size_ - 1] = '\0';
        return length_;
    }
    std::size_t length() const noexcept { return length_; }

private:
    char* out_;
    std::size_t size_;
    std::size_t length_ = 0;
};

} // namespace px3700::wire::detail
