// A reply's code and fields, read with the protocol's own readers.
#include "px3700/wire/Reply.h"
#include "px3700/host/Line.h"

namespace px3700::host {

char Reply::code() const noexcept {
    return wire::ReplyCode(raw());
}

std::string_view Reply::field(int n) const noexcept {
    return wire::Field(raw(), n);
}

long Reply::value(int n) const noexcept {
    return wire::FieldValue(raw(), n);
}

} // namespace px3700::host
