// How the program tells a person what became of a command: done, refused by
// the terminal, an unexpected reply, or no valid answer; and the reply or the
// fault behind it. Every text comes from the host engine's error values.
#pragma once

#include <string>
#include <string_view>

#include "px3700/host/Error.h"

namespace px3700::service {

// "refused by the terminal" (reply code 'E'), "unexpected reply" (another
// code than the command takes), or "no valid answer" (no reply, a malformed
// one, or a command that could not go out).
const char* Judgement(const px3700::host::Error& error);
// The judgement as a machine reads it: "refused", "unexpected_reply" or
// "no_answer".
const char* ErrorCode(const px3700::host::Error& error);
// Whether the error is "no valid answer": nothing the terminal said came back.
bool NoAnswer(const px3700::host::Error& error);

// What lies behind the error, for a person: the terminal's reply for a refusal
// or an unexpected reply; "no reply within the time-out" (and what had come, if
// anything) for a silence; the fault and the bytes for a malformed reply; the
// engine's description with the cause (PortTrouble) for a port that could not
// be opened, with the system's reason for a line lost or a frame not taken;
// the engine's description for the rest.
std::string ErrorText(const px3700::host::Error& error);

// A reply as a person reads it: without its CR, Latin-1 shown as UTF-8.
std::string ReplyText(std::string_view reply);

// What the terminal's refusal of `command` (its letters, as wire/ names them:
// "F", "G?", ...) means, in words: "it holds no prefix 9" (`argument` "9"
// stands for "{}" in the words), "the date is incorrect" for a clock whose
// refusal's reason is 0. Empty for a command whose refusal says no more than
// that it was refused. The one table of these words: every command's refusal
// is told from it.
std::string RefusalReason(std::string_view command, const px3700::host::Error& refusal,
                          const std::string& argument = "");

// A refusal of `command` as the program and the API report it: "<subject>:
// refused by the terminal: <RefusalReason>", for example "prefix 9: refused
// by the terminal: it holds no prefix 9". Empty when `error` is no refusal or
// RefusalReason has no words for it (then FailureText tells it).
std::string RefusalText(const std::string& subject, std::string_view command,
                        const px3700::host::Error& error, const std::string& argument = "");

// The reply behind the error as ReplyText shows it, for a refusal, an
// unexpected reply or a malformed one; empty when nothing came back.
std::string ReplyOf(const px3700::host::Error& error);

// "<what>: <judgement>: <error text>", as the program reports a failed command.
std::string FailureText(const std::string& what, const px3700::host::Error& error);

} // namespace px3700::service
