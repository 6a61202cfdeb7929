// What a host may say to a terminal after what it heard, followed per
// terminal for the poller's fuzz targets: a transit is acknowledged ("U") only
// after the store took a transit of that terminal since its last poll ("I"),
// and no more passages ("P") go out than admissions the terminal accepted ('X'
// in answer to an "R").
#pragma once

#include <map>
#include <string>

namespace px3700::fuzz {

class DoorOracle {
public:
    // `input` describes the input in a finding; it must outlive the oracle.
    explicit DoorOracle(const std::string& input) : input_(input) {}

    // The store took a transit of `terminal`.
    void Stored(int terminal) { seen_[terminal].storedSincePoll = true; }
    // A request frame with `command` went to `terminal`; Fail()s when the rules
    // forbid it.
    void Sent(int terminal, char command, const std::string& frame);
    // A valid reply with `code` came from `terminal`.
    void Replied(int terminal, char code);
    // The admissions `terminal` accepted so far.
    int Admitted(int terminal) const;

private:
    struct Seen {
        bool storedSincePoll = false;
        int acceptedAdmissions = 0; // not yet followed by their passage
        int admitted = 0;
        char lastCommand = 0;
    };
    const std::string& input_;
    std::map<int, Seen> seen_;
};

} // namespace px3700::fuzz
