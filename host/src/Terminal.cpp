// The terminal's operations: each builds its command text with wire, exchanges it
// and judges the reply code; a record is taken only from a reply that holds all
// its fields.
#include "px3700/host/Terminal.h"

#include "px3700/wire/Commands.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace px3700::host {
namespace {

namespace codes = wire::codes;
namespace commands = wire::commands;
using Text = char[wire::kBufferSize];

Error Refused(const Reply& reply) {
    return Error(Errc::refused, reply.value(2), reply.view());
}
Error Unexpected(const Reply& reply) {
    return Error(Errc::unexpected_code, 0, reply.view());
}
// A reply cut or spoiled short of its record: its missing fields would read as
// the checksum digits. Too short for what it carries.
Error ShortRecord(const Reply& reply) {
    return Error(Errc::malformed, static_cast<long>(wire::ReplyStatus::bad_length), reply.view());
}

// One exchange whose reply code is one the command can get; any other code is
// unexpected_code, never data.
Result<Reply> Ask(Line& line, int terminal, std::string_view command) {
    auto reply = line.Exchange(terminal, command);
    if (reply && !wire::commands::CanAnswer(command, reply->code()))
        return Unexpected(*reply);
    return reply;
}

// A reply that holds a record of count fields, or malformed.
Result<Reply> WithRecord(Result<Reply> reply, int count) {
    if (reply && wire::DataFieldCount(reply->raw()) < count)
        return ShortRecord(*reply);
    return reply;
}

// A command text that a formatter cut (its whole length did not fit the area)
// must not go out: it is too long for a frame anyway.
bool Cut(std::size_t length) {
    return length >= wire::kBufferSize;
}

// One exchange that is ok only on 'X'.
Status Accepted(Line& line, int terminal, std::string_view command) {
    auto reply = Ask(line, terminal, command);
    if (!reply)
        return reply.error();
    if (reply->code() == codes::kAccepted)
        return {};
    if (reply->code() == codes::kRefused)
        return Refused(*reply);
    return Unexpected(*reply);
}

Status Accepted(Line& line, int terminal, const Text& command, std::size_t length) {
    if (Cut(length))
        return Error(Errc::too_long, 0, std::string_view(command, wire::kBufferSize - 1));
    return Accepted(line, terminal, std::string_view(command, length));
}

// One exchange that is ok on 'X' and gives the value of field 2.
Result<long> AcceptedValue(Line& line, int terminal, const Text& command, std::size_t length) {
    if (Cut(length))
        return Error(Errc::too_long, 0, std::string_view(command, wire::kBufferSize - 1));
    auto reply = Ask(line, terminal, std::string_view(command, length));
    if (!reply)
        return reply.error();
    if (reply->code() == codes::kAccepted)
        return reply->value(2);
    if (reply->code() == codes::kRefused)
        return Refused(*reply);
    return Unexpected(*reply);
}

// One exchange whose reply counts on every code the command can get but 'E'.
Result<Reply> Answered(Line& line, int terminal, std::string_view command) {
    auto reply = Ask(line, terminal, command);
    if (reply && reply->code() == codes::kRefused)
        return Refused(*reply);
    return reply;
}

} // namespace

Result<Reply> Poll(Line& line, int terminal) noexcept {
    auto reply = Ask(line, terminal, commands::kPoll);
    if (!reply)
        return reply;
    switch (reply->code()) {
    case codes::kAlarm:
    case codes::kNothing:
        return reply;
    case codes::kCardRequest:
        return WithRecord(std::move(reply), wire::kCardRequestFieldCount);
    case codes::kTransit:
        return WithRecord(std::move(reply), wire::kTransitFieldCount);
    case codes::kRefused:
        return Refused(*reply);
    default:
        return Unexpected(*reply);
    }
}

Status Acknowledge(Line& line, int terminal) noexcept {
    return Accepted(line, terminal, commands::kAcknowledge);
}

Status Admit(Line& line, int terminal, int TPR, int PNR, std::string_view message) noexcept {
    Text command;
    commands::FitAdmit(command, terminal, TPR, PNR, message);
    return Accepted(line, terminal, command);
}

Status Refuse(Line& line, int terminal, std::string_view message) noexcept {
    Text command;
    commands::FitRefuse(command, terminal, message);
    return Accepted(line, terminal, command);
}

Status OpenPassage(Line& line, int terminal, int direction) noexcept {
    Text command;
    return Accepted(line, terminal, command, commands::FormatPassage(command, direction));
}

Result<std::optional<Card>> ReadCard(Line& line, int terminal) noexcept {
    auto reply = Ask(line, terminal, commands::kCardRead);
    if (!reply)
        return reply.error();
    if (reply->code() == codes::kRefused)
        return Refused(*reply);
    if (wire::IsNoCard(reply->raw()))
        return std::optional<Card>();
    reply = WithRecord(std::move(reply), wire::kCardFieldCount);
    if (!reply)
        return reply.error();
    return std::optional<Card>(wire::ParseCard(reply->raw()));
}

Status FirstCard(Line& line, int terminal) noexcept {
    return Accepted(line, terminal, commands::kCardFirst);
}

Status NextCard(Line& line, int terminal) noexcept {
    return Accepted(line, terminal, commands::kCardNext);
}

Result<long> AddCard(Line& line, int terminal, const Card& card) noexcept {
    Text command;
    auto result = AcceptedValue(line, terminal, command, commands::FormatCardAdd(command, card));
    if (!result && result.code() == Errc::refused) {
        // The terminal's reason is the one character that starts field 2.
        const char reason = wire::FirstDataChar(result.error().detail());
        if (reason >= '0' && reason <= '9') {
            Error error = result.error();
            error.reason = reason - '0';
            return error;
        }
    }
    return result;
}

Result<long> DeleteCards(Line& line, int terminal, int first, int second) noexcept {
    Text command;
    return AcceptedValue(line, terminal, command,
                         commands::FormatCardDelete(command, first, second));
}

Result<MemoryConfig> ReadMemoryConfig(Line& line, int terminal) noexcept {
    auto reply =
        WithRecord(Answered(line, terminal, commands::kMemoryRead), wire::kMemoryConfigFieldCount);
    if (!reply)
        return reply.error();
    return wire::ParseMemoryConfig(reply->raw());
}

Result<long> WriteMemoryConfig(Line& line, int terminal, const MemoryConfig& mem) noexcept {
    Text command;
    return AcceptedValue(line, terminal, command, commands::FormatMemoryWrite(command, mem));
}

Status ProgramPeriods(Line& line, int terminal, int NumA, int NumB, std::string_view TextA,
                      std::string_view TextB, int NumC) noexcept {
    Text command;
    return Accepted(line, terminal, command,
                    commands::FormatPeriods(command, NumA, NumB, TextA, TextB, NumC));
}

Status SetBand(Line& line, int terminal, const Band& band) noexcept {
    Text command;
    return Accepted(line, terminal, command, commands::FormatBandWrite(command, band));
}

Result<Band> GetBand(Line& line, int terminal) noexcept {
    auto reply = WithRecord(Answered(line, terminal, commands::kBandRead), wire::kBandFieldCount);
    if (!reply)
        return reply.error();
    return wire::ParseBand(reply->raw());
}

Status SetParameters(Line& line, int terminal, const Parameters& pop) noexcept {
    Text command;
    return Accepted(line, terminal, command, commands::FormatParameters(command, pop));
}

Status ResetClock(Line& line, int terminal, const ClockSetting& clock) noexcept {
    Text command;
    return Accepted(line, terminal, command, commands::FormatClock(command, clock));
}

Status SetTime(Line& line, int terminal, const TimeSetting& tsd) noexcept {
    Text command;
    return Accepted(line, terminal, command, commands::FormatTime(command, tsd));
}

Result<long> ReadPrefix(Line& line, int terminal, int NPR) noexcept {
    Text command;
    const std::size_t length = commands::FormatPrefixRead(command, NPR);
    auto reply = WithRecord(Answered(line, terminal, std::string_view(command, length)),
                            wire::kPrefixFieldCount);
    if (!reply)
        return reply.error();
    return reply->value(2);
}

Status StartMessages(Line& line, int terminal) noexcept {
    return Accepted(line, terminal, commands::kMessagesStart);
}

Result<std::optional<PersonalMessage>> ReadMessage(Line& line, int terminal) noexcept {
    auto reply = Answered(line, terminal, commands::kMessageRead);
    if (!reply)
        return reply.error();
    if (reply->code() == codes::kAccepted)
        return std::optional<PersonalMessage>();
    reply = WithRecord(std::move(reply), wire::kPersonalMessageFieldCount);
    if (!reply)
        return reply.error();
    return std::optional<PersonalMessage>(wire::ParsePersonalMessage(reply->raw()));
}

Result<Reply> NextMessage(Line& line, int terminal) noexcept {
    return Ask(line, terminal, commands::kMessageNext);
}

Result<Reply> ReadSystemMessage(Line& line, int terminal, int IDmsg) noexcept {
    Text command;
    const std::size_t length = commands::FormatSystemMessage(command, IDmsg);
    return Answered(line, terminal, std::string_view(command, length));
}

} // namespace px3700::host
