// Skipping noise and other terminals' replies on the way to an exchange's reply.
#include "ReplyScanner.h"

#include <cstring>

#include "px3700/wire/Frame.h"

namespace px3700::host::detail {

void ReplyScanner::Settle() noexcept {
    if (handed_ == 0)
        return;
    std::memmove(bytes_, bytes_ + handed_, end_ - handed_);
    end_ -= handed_;
    handed_ = 0;
}

char* ReplyScanner::Space() noexcept {
    Settle();
    return bytes_ + end_;
}

std::size_t ReplyScanner::Room() noexcept {
    Settle();
    return wire::kMaxReplyBytes - end_;
}

std::string_view ReplyScanner::Pending() noexcept {
    Settle();
    return {bytes_, end_};
}

ReplyScanner::Step ReplyScanner::Hand(Kind kind, std::size_t length,
                                      wire::ReplyStatus status) noexcept {
    handed_ = length;
    Step step;
    step.kind = kind;
    step.bytes = std::string_view(bytes_, length);
    step.status = status;
    return step;
}

namespace {

// Where the next possible head begins in text, from position from on; text's
// size when none does.
std::size_t NextHead(std::string_view text, std::size_t from) {
    std::size_t p = from;
    while (p < text.size() && !wire::MayBeginHead(text.substr(p)))
        ++p;
    return p;
}

} // namespace

ReplyScanner::Step ReplyScanner::Next() noexcept {
    Settle();
    const std::string_view pending(bytes_, end_);
    const std::size_t head = NextHead(pending, 0);
    if (head > 0)
        return Hand(Kind::noise, head);
    const std::size_t cr = pending.find('\r');
    if (cr == std::string_view::npos) {
        if (end_ < wire::kMaxReplyBytes)
            return {};
        // A reply cut off by another that began behind it loses its beginning.
        const std::size_t later = NextHead(pending, 1);
        if (later < end_)
            return Hand(Kind::noise, later);
        return Hand(Kind::malformed, end_, wire::ReplyStatus::bad_length);
    }
    const std::string_view text = pending.substr(0, cr);
    if (wire::HeadLength(text) == 0) // a head that never got to its colon
        return Hand(Kind::noise, cr + 1);
    // A reply cut short without its CR, with the next one behind it: the first
    // head from which the rest is a valid reply starts the reply.
    for (std::size_t from = 0; from < cr; from = NextHead(text, from + 1)) {
        if (wire::HeadLength(text.substr(from)) == 0 ||
            wire::ValidateReply(text.substr(from)) != wire::ReplyStatus::ok)
            continue;
        if (from > 0)
            return Hand(Kind::noise, from);
        return Hand(wire::IsHeadOf(text, terminal_) ? Kind::reply : Kind::wrong_terminal, cr + 1);
    }
    return Hand(Kind::malformed, cr + 1, wire::ValidateReply(text));
}

} // namespace px3700::host::detail
