/*
 * Turns the message texts reported by a TPx3700 into a list of texts and one reply per exchange.
 * The constructor hooks Take into the component; Take files each text, and Judge, Describe and
 * ReplyText interpret a reply taken from that list.
 */
#include "Conversation.h"

#include "Values.h"

namespace px3700host {

namespace {
constexpr char kSent[] = "\nEnviado: ";
constexpr char kReceived[] = "Recibido: ";
} // namespace

Answer Judge(const std::string& reply) {
    // The length test keeps reply[5] inside the string; an empty reply, a time-out, ends here too.
    if (reply.rfind("ERROR", 0) == 0 || reply.size() < 6)
        return Answer::NoAnswer;
    if (reply[5] == 'X')
        return Answer::Done;
    if (reply[5] == 'E')
        return Answer::Refused;
    return Answer::Other;
}

const char* Describe(Answer answer) {
    switch (answer) {
    case Answer::Done:
        return "done";
    case Answer::Refused:
        return "refused by the terminal";
    case Answer::Other:
        return "unexpected reply";
    case Answer::NoAnswer:
        return "no valid answer";
    }
    return "";
}

std::string ReplyText(const std::string& reply) {
    if (reply.empty())
        return "no reply within the time-out";
    std::string text = reply;
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return Latin1ToUtf8(text);
}

Conversation::Conversation(TPx3700& px, std::FILE* trace) : trace_(trace) {
    // The callback holds this, so the Conversation must stay in place and outlive any message from
    // px.
    px.OnVerboseMessage = [this](AnsiString msg) {
        Take(msg.str());
        return true;
    };
}

void Conversation::Clear() {
    texts_.clear();
    replies_.clear();
    // Must go with replies_: a reply arriving with open_ still set would be written to the back of
    // an empty vector.
    open_ = false;
}

bool Conversation::Reported(const std::string& prefix) const {
    for (const std::string& t : texts_)
        if (t.rfind(prefix, 0) == 0)
            return true;
    return false;
}

void Conversation::Take(const std::string& text) {
    if (trace_ != nullptr) {
        const std::string shown = Visible(text);
        std::fwrite(shown.data(), 1, shown.size(), trace_);
        std::fflush(trace_);
    }
    texts_.push_back(text);
    // One reply per exchange: a frame sent opens it, and a time-out reports
    // nothing more, so its reply stays empty.
    if (text.rfind(kSent, 0) == 0) {
        replies_.emplace_back();
        open_ = true;
    }
    // "Recibido: %s\n": the reply with its CR, or a local error text.
    if (text.rfind(kReceived, 0) == 0) {
        // sizeof counts the closing NUL, so 11 - 1 skips the 10 characters of the prefix.
        std::string reply = text.substr(sizeof kReceived - 1);
        if (!reply.empty() && reply.back() == '\n')
            reply.pop_back();
        if (!open_)
            replies_.emplace_back();
        // Fills the entry opened by the sent frame, or the one just added when no frame was open.
        replies_.back() = reply;
        open_ = false;
    }
}

} // namespace px3700host
