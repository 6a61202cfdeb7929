/*
 * Takes a request frame heard on the line and works out what the addressed terminal sends back.
 * Receive records the frame, parses it, finds the terminal, takes the fault in force and only then
 * has the command handled and the reply spoiled. A malformed frame, an absent terminal or a
 * silence fault ends this early, with an Outcome that says why.
 */
#include "px3700/sim/Line.h"

#include <stdexcept>

#include "px3700/sim/Frame.h"

namespace px3700::sim {

Terminal& Line::Add(int number) {
    const auto [it, added] = terminals.emplace(number, Terminal(number));
    if (!added)
        throw std::invalid_argument("terminal " + std::to_string(number) +
                                    " is already on the line");
    return it->second;
}

Terminal* Line::Find(int number) {
    const auto it = terminals.find(number);
    return it == terminals.end() ? nullptr : &it->second;
}

Terminal& Line::At(int number) {
    Terminal* t = Find(number);
    if (t == nullptr)
        throw std::out_of_range("no terminal " + std::to_string(number) + " on the line");
    return *t;
}

const Terminal& Line::At(int number) const {
    const auto it = terminals.find(number);
    if (it == terminals.end())
        throw std::out_of_range("no terminal " + std::to_string(number) + " on the line");
    return it->second;
}

namespace {

// The fault in force for a terminal, used up by one reply.
std::optional<Fault> TakeFault(std::optional<Fault>& own, std::optional<Fault>& line) {
    // A reference, so the counting below changes the stored fault. A terminal's own fault hides
    // the line's, even while it still waits.
    std::optional<Fault>& source = own ? own : line;
    if (!source)
        return std::nullopt;
    // An after of 2 lets two replies pass and spoils the third.
    if (source->after > 0) {
        --source->after;
        return std::nullopt;
    }
    Fault used = *source;
    // A negative remaining is never counted down, so that fault stays; a remaining of 1 ends here.
    if (source->remaining > 0 && --source->remaining == 0)
        source.reset();
    return used;
}

} // namespace

Outcome Line::Receive(std::string_view frame) {
    heard.emplace_back(frame);
    if (heard.size() > kHeardKept)
        heard.pop_front();
    Outcome out;
    Rejection why = Rejection::None;
    const std::optional<Request> request = ParseRequest(frame, &why);
    if (!request) {
        out.kind = Outcome::Kind::Ignored;
        out.note = Describe(why);
        return out;
    }
    out.terminal = request->terminal;
    out.command = request->command;
    Terminal* terminal = Find(request->terminal);
    if (terminal == nullptr) {
        out.kind = Outcome::Kind::Absent;
        out.note = "no such terminal";
        return out;
    }
    // Taken after the terminal is found, so frames to absent terminals use up no fault.
    const std::optional<Fault> spoil = TakeFault(terminal->fault, fault);
    // Returns before Handle, so the command has no effect; with other faults it is carried out and
    // only the reply suffers.
    if (spoil && spoil->kind == FaultKind::Silence) {
        out.kind = Outcome::Kind::Silent;
        out.note = "silent";
        return out;
    }
    const Reply reply = terminal->Handle(request->command);
    out.kind = Outcome::Kind::Answered;
    out.reply = FrameReply(request->terminal, reply.code, reply.fields);
    out.tx = Spoil(out.reply, spoil ? &*spoil : nullptr);
    out.tx.baud = baud;
    if (spoil)
        out.note = Name(spoil->kind);
    return out;
}

} // namespace px3700::sim
