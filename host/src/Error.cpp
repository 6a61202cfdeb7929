// The text of every error kind of the host engine, in one place.
#include "px3700/host/Error.h"

namespace px3700::host {

const char* Describe(Errc code) noexcept {
    switch (code) {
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

} // namespace px3700::host
