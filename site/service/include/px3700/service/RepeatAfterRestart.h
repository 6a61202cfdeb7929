// The rule that flags a terminal's first transit after a start: a host
// stopped between storing a transit and the terminal taking its "U" gets the
// same transit again once it runs again, and nothing within the new run knows
// that the "U" went unconfirmed. Shared by every transit store.
#pragma once

#include <array>
#include <optional>
#include <set>
#include <string>

#include "px3700/wire/Records.h"

namespace px3700::service {

class RepeatAfterRestart {
public:
    // The seven texts of a transit (FGT ... ETT) as a store keeps them (UTF-8).
    using Fields = std::array<std::string, px3700::wire::kTransitFieldCount>;

    // Whether a transit of `terminal` with `fields` may be the resend of the
    // last one stored before the start: true when no transit of `terminal` has
    // been Stored() since the start and `lastBefore()` (std::optional<Fields>:
    // that last one, or none) holds the same seven texts. `lastBefore` is
    // called only for a terminal's first transit, so a store may look it up
    // there; it may throw, and so may this call then. Not thread safe.
    template <class LastBefore>
    bool Repeats(int terminal, const Fields& fields, LastBefore&& lastBefore) const {
        if (stored_.count(terminal) != 0)
            return false;
        const std::optional<Fields> last = lastBefore();
        return last && *last == fields;
    }

    // Notes that a transit of `terminal` is stored: later ones are compared
    // no more. Throws std::bad_alloc only.
    void Stored(int terminal) { stored_.insert(terminal); }

private:
    std::set<int> stored_; // terminals with a transit stored since the start
};

} // namespace px3700::service
