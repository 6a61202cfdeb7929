// Finding an exchange's reply in what the line brings: bytes before a head are
// line noise or the tail of a cut reply, a valid reply under another terminal's
// head is not this exchange's, and only a reply of the terminal asked (or a
// spoiled one) ends the reading.
#pragma once

#include <cstddef>
#include <string_view>

#include "px3700/wire/Limits.h"
#include "px3700/wire/Reply.h"

namespace px3700::host::detail {

class ReplyScanner {
public:
    explicit ReplyScanner(int terminal) noexcept : terminal_(terminal) {}

    // Where the next read goes and how many bytes it may bring: the pending bytes
    // and the new ones never pass wire::kMaxReplyBytes.
    char* Space() noexcept;
    std::size_t Room() noexcept;
    // n bytes were read into Space().
    void Took(std::size_t n) noexcept { end_ += n; }

    enum class Kind {
        more,           // nothing whole yet: read on
        noise,          // bytes before a head, a CR among them or not: skipped
        wrong_terminal, // a valid reply whose head names another terminal: skipped
        reply,          // the reply of the terminal asked, with its CR
        malformed,      // a reply that fails validation, or no CR within the longest
    };
    struct Step {
        Kind kind = Kind::more;
        std::string_view bytes; // valid until the next call of the scanner
        wire::ReplyStatus status = wire::ReplyStatus::ok; // of a malformed reply
    };
    // The next thing the pending bytes hold; call again until more.
    Step Next() noexcept;

    // The bytes that have come since the last step: empty, or the beginning of a
    // head and what follows it (a reply under way).
    std::string_view Pending() noexcept;

private:
    // Drops the bytes the last step handed out.
    void Settle() noexcept;
    Step Hand(Kind kind, std::size_t length,
              wire::ReplyStatus status = wire::ReplyStatus::ok) noexcept;

    int terminal_;
    char bytes_[wire::kBufferSize] = {};
    std::size_t end_ = 0;    // bytes_[0, end_) have come
    std::size_t handed_ = 0; // the last step's bytes, from the front
};

} // namespace px3700::host::detail
