/*
 * Puts host errors into words for people and into short codes for programs, without keeping any
 * state. Judgement and ErrorCode sort errors into the same three groups: a refusal, an unexpected
 * reply, and the rest, which NoAnswer tests for. ErrorText adds the detail of the single error,
 * and FailureText joins subject, judgement and detail into one line. For a refusal, RefusalText
 * can say more from a table of commands and reasons, and returns an empty text where the table has
 * no row.
 */
#include "px3700/service/Failure.h"

#include "px3700/service/PortTrouble.h"
#include "px3700/service/Values.h"
#include "px3700/trace/TraceFormat.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"
#include "win32/ErrorText.h"

namespace px3700::service {

namespace host = px3700::host;
namespace wire = px3700::wire;

// The groups must stay in step with ErrorCode and NoAnswer. A malformed reply falls under the
// default: bytes came, but no valid answer.
const char* Judgement(const host::Error& error) {
    switch (error.code) {
    case host::Errc::refused:
        return host::Describe(error.code); // the engine's own words
    case host::Errc::unexpected_code:
        return "unexpected reply";
    default:
        return "no valid answer";
    }
}

// Single tokens for the groups of Judgement: a timeout, a malformed reply and a lost line all give
// "no_answer".
const char* ErrorCode(const host::Error& error) {
    switch (error.code) {
    case host::Errc::refused:
        return "refused";
    case host::Errc::unexpected_code:
        return "unexpected_reply";
    default:
        return "no_answer";
    }
}

// Wider than the opposite of NoAnswer: a malformed reply is shown here although it counts as no
// answer. Bytes received before a timeout are not given here; ErrorText shows those.
std::string ReplyOf(const host::Error& error) {
    const bool withReply = error.code == host::Errc::refused ||
                           error.code == host::Errc::unexpected_code ||
                           error.code == host::Errc::malformed;
    return withReply ? ReplyText(std::string_view(error.bytes, error.length)) : std::string();
}

bool NoAnswer(const host::Error& error) {
    return error.code != host::Errc::refused && error.code != host::Errc::unexpected_code;
}

// Strips every CR and LF at the end, in any order and number, so "OK\r\n" gives "OK"; a break
// inside the reply stays.
std::string ReplyText(std::string_view reply) {
    while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n'))
        reply.remove_suffix(1);
    return Latin1ToUtf8(reply);
}

std::string ErrorText(const host::Error& error) {
    // Why the port could not be opened, in the system's terms (the detail is
    // the port's name).
    if (error.code == host::Errc::open_failed)
        return std::string(host::Describe(error.code)) + " (" +
               PortTrouble(std::string(error.detail()), error.reason) + ")";
    // Filled only for a malformed reply or a timeout, the two cases that go on to the bytes at the
    // end. The other cases return from the switch.
    std::string text;
    switch (error.code) {
    case host::Errc::refused:
    case host::Errc::unexpected_code:
        // The reply alone, without a description, since FailureText already puts the judgement in
        // front of it.
        return ReplyText(error.detail());
    case host::Errc::malformed:
        // What reason means depends on the code: here it is a wire::ReplyStatus, for a lost line
        // or a failed write it is a system error number.
        text = std::string(host::Describe(error.code)) + " (" +
               wire::ToText(static_cast<wire::ReplyStatus>(error.reason)) + ")";
        break;
    case host::Errc::timeout:
        text = host::Describe(error.code);
        break;
    case host::Errc::line_lost:
    case host::Errc::write_failed:
    case host::Errc::open_failed:
        // The system's reason, when there is one.
        if (error.reason == 0)
            return host::Describe(error.code);
        return std::string(host::Describe(error.code)) + " (" +
               win32::ErrorText(static_cast<DWORD>(error.reason)) + ")";
    default:
        return host::Describe(error.code);
    }
    // What had come of a reply cut off, or the malformed bytes.
    if (error.length > 0)
        text += ": " + trace::TraceBytes(error.detail());
    return text;
}

namespace {

// Any reason the terminal gives: the words do not depend on it.
constexpr long kAnyReason = -1;

// One row of the table. Both the command and the reason must fit, and kAnyReason fits whatever
// reason the terminal gave.
struct RefusalWords {
    std::string_view command; // the command's letters
    long reason;              // field 2 of the refusal, or kAnyReason
    const char* words;        // "{}" stands for the argument
};

// The first row that fits is taken, so a reason's own row goes before the
// command's row for any reason.
constexpr RefusalWords kRefusals[] = {
    {wire::commands::kCardAddName, wire::reasons::kMemoryFull - '0', "memory full"},
    {wire::commands::kCardAddName, wire::reasons::kBelowMinimum - '0',
     "card code below the minimum"},
    {wire::commands::kMemoryWriteName, kAnyReason,
     "its memory is full or the values are incorrect; nothing was written"},
    {wire::commands::kPeriodsName, kAnyReason, "the period's values are incorrect"},
    {wire::commands::kBandWriteName, kAnyReason,
     "it does not take these band characters; nothing was written"},
    {wire::commands::kBandRead, kAnyReason, "it gives no band characters"},
    {wire::commands::kParametersName, kAnyReason,
     "it does not take these operation parameters; nothing was written"},
    {wire::commands::kClockName, 0, "the date is incorrect"},
    {wire::commands::kClockName, kAnyReason, "the time is incorrect"},
    {wire::commands::kTimeName, 0, "the date is incorrect"},
    {wire::commands::kTimeName, kAnyReason, "the time is incorrect"},
    {wire::commands::kPrefixReadName, kAnyReason, "it holds no prefix {}"},
    {wire::commands::kSystemMessageName, kAnyReason, "it holds no message {}"},
    {wire::commands::kMessagesStart, kAnyReason, "it holds no personal message"},
};

} // namespace

// Looks at the command and the reason only; that the error is a refusal at all is checked by
// RefusalText. For kClockName, reason 0 stops at the date row, while reason 1 passes it and takes
// the row for the time. For kCardAddName, which has no row for any reason, an unlisted reason
// gives an empty text.
std::string RefusalReason(std::string_view command, const host::Error& refusal,
                          const std::string& argument) {
    for (const RefusalWords& row : kRefusals) {
        if (row.command != command || (row.reason != kAnyReason && row.reason != refusal.reason))
            continue;
        std::string words = row.words;
        // Only the first "{}" is replaced: with the argument "12", the prefix row reads "it holds
        // no prefix 12". Rows without the mark ignore the argument.
        if (const std::size_t at = words.find("{}"); at != std::string::npos)
            words.replace(at, 2, argument);
        return words;
    }
    return {};
}

// Empty both when the error is not a refusal and when the table has no words for it, so a caller
// must test the result before showing it.
std::string RefusalText(const std::string& subject, std::string_view command,
                        const host::Error& error, const std::string& argument) {
    if (error.code != host::Errc::refused)
        return {};
    const std::string reason = RefusalReason(command, error, argument);
    return reason.empty() ? reason : subject + ": " + Judgement(error) + ": " + reason;
}

// For a timeout this gives the subject, "no valid answer", then the engine's description with the
// bytes that had come, if there were some.
std::string FailureText(const std::string& what, const host::Error& error) {
    return what + ": " + Judgement(error) + ": " + ErrorText(error);
}

} // namespace px3700::service
