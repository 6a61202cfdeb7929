// One serial line with the terminals on it: a request frame goes to the
// terminal it names, and the reply goes out as the faults in force make it.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "px3700/sim/Fault.h"
#include "px3700/sim/Terminal.h"

namespace px3700::sim {

// What became of one frame that came in.
struct Outcome {
    enum class Kind {
        Answered, // a reply goes out (perhaps spoiled)
        Silent,   // the terminal is silenced: it did nothing
        Ignored,  // length, checksum or head wrong: no terminal hears it
        Absent,   // no such terminal on the line
    };
    Kind kind = Kind::Ignored;
    int terminal = -1;
    std::string command;
    std::string reply; // the reply frame as the terminal meant it, CR included
    Transmission tx;   // what goes on the line
    std::string note;  // why nothing or something else went out, for the log
};

class Line {
public:
    // Adds a terminal; throws std::invalid_argument when the number is taken.
    Terminal& Add(int number);
    Terminal* Find(int number);
    // Throws std::out_of_range when the line has no such terminal.
    Terminal& At(int number);
    const Terminal& At(int number) const;

    // A frame as it came, without its CR.
    Outcome Receive(std::string_view frame);

    std::map<int, Terminal> terminals;
    std::optional<Fault> fault; // for every terminal that has none of its own
    int baud = 0;               // above 0: replies go out at that speed

    // The latest frames that came in, valid or not, without their CR.
    std::deque<std::string> heard;
    static constexpr std::size_t kHeardKept = 1000;
};

} // namespace px3700::sim
