// What the component reports while the program talks to a terminal: every text
// goes to the trace (with --trace), and the replies received are kept so that
// the program can tell an accepted command from a refusal or a silence.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "Px3700.h"

namespace px3700host {

// How a terminal took a command, judged from a reply buffer.
enum class Answer {
    Done,     // reply code 'X'
    Refused,  // reply code 'E'
    Other,    // another reply code
    NoAnswer, // a local error text: not open, time-out, wrong length or checksum
};
Answer Judge(const std::string& reply);
const char* Describe(Answer answer);

// A reply as a person reads it: without its CR, Latin-1 shown as UTF-8; an
// empty one is a time-out.
std::string ReplyText(const std::string& reply);

class Conversation {
public:
    // Takes over px's OnVerboseMessage; with a trace file every text is copied
    // there, CR shown as \r and LF kept.
    Conversation(TPx3700& px, std::FILE* trace);

    // Forgets what was reported so far.
    void Clear();
    // The texts reported since Clear, in order.
    const std::vector<std::string>& Texts() const { return texts_; }
    // One reply per exchange since Clear, as the exchange reported it; empty
    // for an exchange that ended without a reply (a time-out).
    const std::vector<std::string>& Replies() const { return replies_; }
    // The last reply since Clear, or empty when none came.
    std::string LastReply() const { return replies_.empty() ? std::string() : replies_.back(); }
    // Whether a text since Clear begins with prefix.
    bool Reported(const std::string& prefix) const;

private:
    void Take(const std::string& text);

    std::FILE* trace_;
    std::vector<std::string> texts_;
    std::vector<std::string> replies_;
    bool open_ = false; // a frame went out and its reply is not reported yet
};

} // namespace px3700host
