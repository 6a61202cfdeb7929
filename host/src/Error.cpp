// The text of every error kind of the host engine, in one place.
#include "px3700/host/Error.h"

#include <cstdio>
#include <cstdlib>

#include "px3700/host/Result.h"

namespace px3700::host {

const char* Describe(Errc code) noexcept {
    switch (code) {
    case Errc::none:
        return "no error";
    case Errc::timeout:
        return "no reply within the time-out";
    case Errc::refused:
        return "refused by the terminal";
    case Errc::malformed:
        return "malformed reply";
    case Errc::unexpected_code:
        return "unexpected reply code";
    case Errc::not_open:
        return "line not open";
    case Errc::too_long:
        return "command too long for a frame";
    case Errc::line_break:
        return "CR or LF in a command text";
    case Errc::line_lost:
        return "line lost";
    case Errc::open_failed:
        return "could not open the line";
    case Errc::write_failed:
        return "could not write the frame";
    case Errc::cancelled:
        return "cancelled";
    case Errc::store_failed:
        return "transit store failed";
    case Errc::out_of_range:
        return "card request value out of the 32-bit range";
    case Errc::wrong_terminal:
        return "reply from another terminal";
    }
    return "unknown error";
}

const char* Name(Errc code) noexcept {
    switch (code) {
    case Errc::none:
        return "none";
    case Errc::timeout:
        return "timeout";
    case Errc::refused:
        return "refused";
    case Errc::malformed:
        return "malformed";
    case Errc::unexpected_code:
        return "unexpected_code";
    case Errc::not_open:
        return "not_open";
    case Errc::too_long:
        return "too_long";
    case Errc::line_break:
        return "line_break";
    case Errc::line_lost:
        return "line_lost";
    case Errc::open_failed:
        return "open_failed";
    case Errc::write_failed:
        return "write_failed";
    case Errc::cancelled:
        return "cancelled";
    case Errc::store_failed:
        return "store_failed";
    case Errc::out_of_range:
        return "out_of_range";
    case Errc::wrong_terminal:
        return "wrong_terminal";
    }
    return "unknown";
}

void AbortOnMissingValue(const Error& error) noexcept {
    std::fprintf(stderr, "px3700: a result's value was taken from an error (%s)\n",
                 Describe(error.code));
    std::abort();
}

} // namespace px3700::host
