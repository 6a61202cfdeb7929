// The rules of acknowledgements and passages, followed per terminal.
#include "DoorOracle.h"

#include "ExchangeModel.h"
#include "FuzzLine.h"

namespace px3700::fuzz {

void DoorOracle::Sent(int terminal, char command, const std::string& frame) {
    Seen& s = seen_[terminal];
    // A transit stored before this poll no longer permits a "U"; only one stored after it does.
    if (command == 'I')
        s.storedSincePoll = false;
    if (command == 'U' && !s.storedSincePoll)
        Fail("\"U\" without a transit stored: " + px3700::model::Escaped(frame), input_);
    if (command == 'P') {
        if (s.acceptedAdmissions == 0)
            Fail("a passage without an accepted admission", input_);
        // Uses up one admission: after two accepted, a third "P" fails.
        --s.acceptedAdmissions;
    }
    s.lastCommand = command;
}

void DoorOracle::Replied(int terminal, char code) {
    Seen& s = seen_[terminal];
    // An 'X' counts only when the last request was an "R"; the same code after an "I" or "P"
    // admits nobody.
    if (s.lastCommand == 'R' && code == 'X') {
        ++s.acceptedAdmissions;
        ++s.admitted;
    }
}

int DoorOracle::Admitted(int terminal) const {
    const auto found = seen_.find(terminal);
    return found == seen_.end() ? 0 : found->second.admitted;
}

} // namespace px3700::fuzz
