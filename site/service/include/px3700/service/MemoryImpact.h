// What a change of the memory configuration wipes on the terminal: the widest
// memory that a changed value reaches. The terminal reports the same level in
// its reply to the write; the program tells it before, so that a change that
// wipes memory is never made by mistake.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace px3700::service {

// The levels the terminal reports after a write, each wiping those below it.
enum class Wipe : int {
    Nothing = 0,
    Transits = 1,
    PersonalMessages = 2, // and the transits
    Periods = 3,          // and the personal messages and the transits
    CardMemory = 4,       // and everything above
};

// The level that changing the value at `index` (record order FMC..MCR) wipes.
Wipe WipedBy(std::size_t index);

// The widest level of the values given (an index with a value), from the
// configuration held when it is known (a value equal to it changes nothing),
// else as if each given value changed.
Wipe WipedBy(const std::array<std::optional<std::int32_t>, 12>& changes,
             const std::array<int, 12>* held = nullptr);

// "the card memory (with the periods, personal messages and transits)", ...;
// "nothing" for Wipe::Nothing.
std::string WipeText(Wipe wipe);

} // namespace px3700::service
