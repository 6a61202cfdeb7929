#include "vcl/Format.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace vcl::detail {
namespace {

class StringSink final : public FormatSink {
public:
    void put(const char* data, std::size_t size) override { text.append(data, size); }
    std::string text;
};

// Keeps what fits in size - 1 bytes and counts the rest.
class BufferSink final : public FormatSink {
public:
    BufferSink(char* buffer, std::size_t size) : buffer_(buffer), size_(size) {}
    void put(const char* data, std::size_t size) override {
        if (size_ > 0 && written_ < size_ - 1) {
            const std::size_t room = size_ - 1 - written_;
            const std::size_t n = size < room ? size : room;
            std::memcpy(buffer_ + written_, data, n);
            written_ += n;
        }
        total_ += size;
    }
    std::size_t finish() {
        if (size_ > 0)
            buffer_[written_] = '\0';
        return total_;
    }

private:
    char* buffer_;
    std::size_t size_;
    std::size_t written_ = 0;
    std::size_t total_ = 0;
};

[[noreturn]] void Fail(const char* format, const char* why) {
    throw EConvertError(std::string("Format '") + format + "': " + why);
}

} // namespace

void FormatTo(FormatSink& sink, const char* format, const TVarRec* args, std::size_t count) {
    if (format == nullptr)
        Fail("(null)", "no format string");
    std::size_t next = 0;
    const char* p = format;
    while (*p != '\0') {
        const char* literal = p;
        while (*p != '\0' && *p != '%')
            ++p;
        if (p != literal)
            sink.put(literal, static_cast<std::size_t>(p - literal));
        if (*p == '\0')
            break;
        ++p; // past '%'
        if (*p == '%') {
            sink.put("%", 1);
            ++p;
            continue;
        }
        bool zeroPad = false;
        if (*p == '0') {
            zeroPad = true;
            ++p;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9') {
            width = width * 10 + (*p - '0');
            if (width > 64)
                Fail(format, "width too large");
            ++p;
        }
        if (*p == 'l')
            ++p;
        const char conversion = *p;
        if (conversion != 'd' && conversion != 's')
            Fail(format, "unknown conversion");
        ++p;
        if (next >= count)
            Fail(format, "too few arguments");
        const TVarRec& arg = args[next++];
        if (conversion == 's') {
            if (arg.kind() != TVarRec::Kind::Text)
                Fail(format, "%s given a number");
            const std::size_t len = std::strlen(arg.text());
            for (std::size_t pad = len; pad < static_cast<std::size_t>(width); ++pad)
                sink.put(" ", 1);
            sink.put(arg.text(), len);
        } else {
            if (arg.kind() != TVarRec::Kind::Integer)
                Fail(format, "%d given a text");
            char digits[96];
            const int n = std::snprintf(digits, sizeof digits, zeroPad ? "%0*" PRId64 : "%*" PRId64,
                                        width, arg.integer());
            sink.put(digits, static_cast<std::size_t>(n));
        }
    }
    if (next != count)
        Fail(format, "too many arguments");
}

std::size_t FormatBufArray(char* buffer, std::size_t size, const char* format, const TVarRec* args,
                           std::size_t count) {
    BufferSink sink(buffer, size);
    try {
        FormatTo(sink, format, args, count);
    } catch (...) {
        sink.finish(); // the buffer stays a valid text even when the format was wrong
        throw;
    }
    return sink.finish();
}

} // namespace vcl::detail

AnsiString FormatArray(const char* format, const TVarRec* args, std::size_t count) {
    vcl::detail::StringSink sink;
    vcl::detail::FormatTo(sink, format, args, count);
    return AnsiString(std::move(sink.text));
}
