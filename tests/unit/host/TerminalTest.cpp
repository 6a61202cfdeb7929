// The terminal's operations of the host engine: the command each sends, and what
// each makes of the reply codes it may get.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "HostFixture.h"

namespace {

using namespace px3700;
using host::Errc;
using px3700::testing::HostLine;

// One call, its frame, a reply body, and its outcome: ok, or an error kind.
struct OperationCase {
    const char* name;
    std::function<host::Status(host::Line&)> call;
    const char* frame;
    const char* reply; // body; checksum and CR are added
    bool ok;
    Errc code;
};

void PrintTo(const OperationCase& c, std::ostream* os) {
    *os << c.name;
}

class Operations : public ::testing::TestWithParam<OperationCase> {};

TEST_P(Operations, SendTheirCommandAndJudgeTheReplyCode) {
    const OperationCase& c = GetParam();
    HostLine h;
    h.Answer(c.reply);
    const host::Status status = c.call(h.line);
    EXPECT_EQ(h.Frames(),
              c.frame != nullptr ? std::vector<std::string>{c.frame} : std::vector<std::string>{});
    ASSERT_EQ(status.ok(), c.ok) << (status.ok() ? "" : status.error().what());
    if (!c.ok) {
        EXPECT_EQ(status.code(), c.code);
    }
}

template <class R> host::Status S(const R& r) {
    return host::StatusOf(r);
}

const wire::Card kCard{9, 1, 4711, 1234, 0, 0, 0, 0, 0, 0, 0, 0};
const wire::MemoryConfig kMem{1, 7, 2, 9, 100, 900, 3, 4, 5, 6, 0, -1};

INSTANTIATE_TEST_SUITE_P(
    Terminal, Operations,
    ::testing::Values(
        OperationCase{"poll_idle", [](host::Line& l) { return S(host::Poll(l, 1)); },
                      "L001:I,0396\r", "L001:R,", true, Errc::timeout},
        OperationCase{"poll_alarm", [](host::Line& l) { return S(host::Poll(l, 1)); },
                      "L001:I,0396\r", "L001:A,", true, Errc::timeout},
        OperationCase{"poll_refused", [](host::Line& l) { return S(host::Poll(l, 1)); },
                      "L001:I,0396\r", "L001:E,1,", false, Errc::refused},
        OperationCase{"poll_x_unexpected", [](host::Line& l) { return S(host::Poll(l, 1)); },
                      "L001:I,0396\r", "L001:X,", false, Errc::unexpected_code},
        OperationCase{"poll_lower_case", [](host::Line& l) { return S(host::Poll(l, 1)); },
                      "L001:I,0396\r", "L001:t,", false, Errc::unexpected_code},
        OperationCase{"acknowledge", [](host::Line& l) { return host::Acknowledge(l, 1); },
                      "L001:U,0408\r", "L001:X,", true, Errc::timeout},
        OperationCase{"acknowledge_nothing", [](host::Line& l) { return host::Acknowledge(l, 1); },
                      "L001:U,0408\r", "L001:E,9,", false, Errc::refused},
        OperationCase{"admit", [](host::Line& l) { return host::Admit(l, 1, 5, 3, "abc"); },
                      "L001:R, 5, 3,abc,0999\r", "L001:X,", true, Errc::timeout},
        OperationCase{"admit_refused", [](host::Line& l) { return host::Admit(l, 1, 5, 3, "abc"); },
                      "L001:R, 5, 3,abc,0999\r", "L001:E,", false, Errc::refused},
        OperationCase{"refuse_empty", [](host::Line& l) { return host::Refuse(l, 1, ""); },
                      "L001:C, 0,,0558\r", "L001:X,", true, Errc::timeout},
        OperationCase{"passage", [](host::Line& l) { return host::OpenPassage(l, 1, 2); },
                      "L001:P,2,0497\r", "L001:X,", true, Errc::timeout},
        OperationCase{"passage_blocked", [](host::Line& l) { return host::OpenPassage(l, 1, 1); },
                      "L001:P,1,0496\r", "L001:E,", false, Errc::refused},
        OperationCase{"first_card", [](host::Line& l) { return host::FirstCard(l, 1); },
                      "L001:O?,0465\r", "L001:X,", true, Errc::timeout},
        OperationCase{"next_card", [](host::Line& l) { return host::NextCard(l, 1); },
                      "L001:N?,0464\r", "L001:X,", true, Errc::timeout},
        OperationCase{"card_read_refused", [](host::Line& l) { return S(host::ReadCard(l, 1)); },
                      "L001:A?,0451\r", "L001:E,", false, Errc::refused},
        OperationCase{"delete", [](host::Line& l) { return S(host::DeleteCards(l, 1, 5, 5)); },
                      "L001:D,0,5,5,0677\r", "L001:X,1,", true, Errc::timeout},
        OperationCase{"memory_read_refused",
                      [](host::Line& l) { return S(host::ReadMemoryConfig(l, 1)); },
                      "L001:E?,0455\r", "L001:E,", false, Errc::refused},
        OperationCase{"memory_write",
                      [](host::Line& l) { return S(host::WriteMemoryConfig(l, 1, kMem)); },
                      "L001:E,1,,2,,100,900,3,4,5,6,0,-1,1669\r", "L001:X,3,", true, Errc::timeout},
        OperationCase{"periods",
                      [](host::Line& l) { return host::ProgramPeriods(l, 1, 1, 2, "", "", 3); },
                      "L001:H,1,2,,,3,0765\r", "L001:X,", true, Errc::timeout},
        OperationCase{"periods_line_break",
                      [](host::Line& l) { return host::ProgramPeriods(l, 1, 1, 2, "a\r", "", 3); },
                      nullptr, "L001:X,", false, Errc::line_break},
        OperationCase{
            "time",
            [](host::Line&
                   l) { return host::SetTime(l, 1, wire::TimeSetting{1, 2, 3, 4, 5, 6, 7}); },
            "L001:V,1,2,3,4,5,6,7,,1125\r", "L001:X,", true, Errc::timeout},
        OperationCase{
            "clock_wrong_date",
            [](host::Line&
                   l) { return host::ResetClock(l, 1, wire::ClockSetting{1, 2, 3, 4, 5, 6}); },
            "L001:K,1,2,3,4,5,6,0971\r", "L001:E,0,", false, Errc::refused},
        OperationCase{"band_read_refused", [](host::Line& l) { return S(host::GetBand(l, 1)); },
                      "L001:F?,0456\r", "L001:E,", false, Errc::refused},
        OperationCase{"prefix_refused", [](host::Line& l) { return S(host::ReadPrefix(l, 1, 2)); },
                      "L001:G?,2,0551\r", "L001:E,", false, Errc::refused},
        OperationCase{"messages_start", [](host::Line& l) { return host::StartMessages(l, 1); },
                      "L001:B?,0452\r", "L001:X,", true, Errc::timeout},
        OperationCase{"messages_start_refused",
                      [](host::Line& l) { return host::StartMessages(l, 1); }, "L001:B?,0452\r",
                      "L001:E,", false, Errc::refused},
        OperationCase{"message_read", [](host::Line& l) { return S(host::ReadMessage(l, 1)); },
                      "L001:Y?,0475\r", "L001:P,1,4711,7,", true, Errc::timeout},
        OperationCase{"message_read_refused",
                      [](host::Line& l) { return S(host::ReadMessage(l, 1)); }, "L001:Y?,0475\r",
                      "L001:E,2,", false, Errc::refused},
        OperationCase{"message_next", [](host::Line& l) { return S(host::NextMessage(l, 1)); },
                      "L001:D?,0454\r", "L001:E,", true, Errc::timeout},
        OperationCase{"system_message",
                      [](host::Line& l) { return S(host::ReadSystemMessage(l, 1, 3)); },
                      "L001:X?,3,,0613\r", "L001:X,Puerta,", true, Errc::timeout},
        OperationCase{"system_message_out_of_range",
                      [](host::Line& l) { return S(host::ReadSystemMessage(l, 1, 99)); },
                      "L001:X?,99,,0676\r", "L001:E,", false, Errc::refused},
        // A code the command cannot get is never data, whatever its fields hold.
        OperationCase{"card_read_code_of_a_message",
                      [](host::Line& l) { return S(host::ReadCard(l, 1)); }, "L001:A?,0451\r",
                      "L001:P,9,1,4711,1234,0,0,0,0,0,0,0,0,", false, Errc::unexpected_code},
        OperationCase{"message_read_code_of_an_entry",
                      [](host::Line& l) { return S(host::ReadMessage(l, 1)); }, "L001:Y?,0475\r",
                      "L001:M,1,4711,7,", false, Errc::unexpected_code},
        OperationCase{"memory_read_code_of_a_transit",
                      [](host::Line& l) { return S(host::ReadMemoryConfig(l, 1)); },
                      "L001:E?,0455\r", "L001:T,1,7,2,9,100,900,3,4,5,6,0,-1,", false,
                      Errc::unexpected_code},
        OperationCase{"band_read_lower_case", [](host::Line& l) { return S(host::GetBand(l, 1)); },
                      "L001:F?,0456\r", "L001:x,1,2,3,4,5,6,7,8,", false, Errc::unexpected_code},
        OperationCase{"prefix_code_of_a_card_request",
                      [](host::Line& l) { return S(host::ReadPrefix(l, 1, 2)); },
                      "L001:G?,2,0551\r", "L001:H,34,", false, Errc::unexpected_code},
        OperationCase{"message_next_code_of_nothing",
                      [](host::Line& l) { return S(host::NextMessage(l, 1)); }, "L001:D?,0454\r",
                      "L001:R,", false, Errc::unexpected_code},
        OperationCase{"system_message_code_of_an_alarm",
                      [](host::Line& l) { return S(host::ReadSystemMessage(l, 1, 3)); },
                      "L001:X?,3,,0613\r", "L001:A,Puerta,", false, Errc::unexpected_code},
        // A record reply short of its fields: the missing ones would be read from
        // the checksum digits.
        OperationCase{"poll_transit_of_four_fields",
                      [](host::Line& l) { return S(host::Poll(l, 1)); }, "L001:I,0396\r",
                      "L001:T,8,1,4711,1,", false, Errc::malformed},
        OperationCase{"poll_transit_of_six_fields",
                      [](host::Line& l) { return S(host::Poll(l, 1)); }, "L001:I,0396\r",
                      "L001:T,8,1,4711,1,020625,101500,", false, Errc::malformed},
        OperationCase{"poll_card_request_of_two_fields",
                      [](host::Line& l) { return S(host::Poll(l, 1)); }, "L001:I,0396\r",
                      "L001:H,8,1,", false, Errc::malformed},
        OperationCase{"poll_card_request_whole", [](host::Line& l) { return S(host::Poll(l, 1)); },
                      "L001:I,0396\r", "L001:H,8,1,4711,", true, Errc::timeout},
        OperationCase{"card_read_of_eleven_fields",
                      [](host::Line& l) { return S(host::ReadCard(l, 1)); }, "L001:A?,0451\r",
                      "L001:M,9,1,4711,1234,0,0,0,0,0,0,0,", false, Errc::malformed},
        OperationCase{"card_read_with_x_of_three_fields",
                      [](host::Line& l) { return S(host::ReadCard(l, 1)); }, "L001:A?,0451\r",
                      "L001:X,9,1,4711,", false, Errc::malformed},
        OperationCase{"memory_read_of_eleven_fields",
                      [](host::Line& l) { return S(host::ReadMemoryConfig(l, 1)); },
                      "L001:E?,0455\r", "L001:X,1,7,2,9,100,900,3,4,5,6,0,", false,
                      Errc::malformed},
        OperationCase{"band_read_of_seven_fields",
                      [](host::Line& l) { return S(host::GetBand(l, 1)); }, "L001:F?,0456\r",
                      "L001:X,1,2,3,4,5,6,7,", false, Errc::malformed},
        OperationCase{"prefix_without_its_value",
                      [](host::Line& l) { return S(host::ReadPrefix(l, 1, 2)); },
                      "L001:G?,2,0551\r", "L001:X,", false, Errc::malformed},
        OperationCase{"message_read_of_two_fields",
                      [](host::Line& l) { return S(host::ReadMessage(l, 1)); }, "L001:Y?,0475\r",
                      "L001:P,1,4711,", false, Errc::malformed}),
    [](const ::testing::TestParamInfo<OperationCase>& p) { return std::string(p.param.name); });

TEST(TerminalValues, ACardEntryOrNone) {
    HostLine h;
    h.Answer("L001:X,9,1,4711,1234,0,0,0,0,0,0,0,0,");
    h.Answer("L001:X,1,");
    auto card = host::ReadCard(h.line, 1);
    ASSERT_TRUE(card.ok());
    ASSERT_TRUE(card->has_value());
    EXPECT_EQ((*card)->CDA, 4711);
    EXPECT_EQ((*card)->PIN, 1234);
    auto none = host::ReadCard(h.line, 1);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value()) << "'X' with '1' first is the no-card reply";
}

TEST(TerminalValues, AddCardGivesTheTerminalsReason) {
    struct Case {
        const char* reply;
        bool ok;
        long value;
    };
    const Case cases[] = {{"L001:X,12,", true, 12},
                          {"L001:E,6,", false, 6},
                          {"L001:E,8,", false, 8},
                          {"L001:E,60,", false, 6},
                          {"L001:E,7,", false, 7}};
    for (const Case& c : cases) {
        HostLine h;
        h.Answer(c.reply);
        auto added = host::AddCard(h.line, 1, kCard);
        EXPECT_EQ(h.Frames(), std::vector<std::string>{px3700::testing::Framed(
                                  "L001:A,9,1,4711,1234,0,0,0,0,0,0,0,0,")});
        ASSERT_EQ(added.ok(), c.ok) << c.reply;
        if (c.ok) {
            EXPECT_EQ(added.value(), c.value);
        } else {
            EXPECT_EQ(added.error().reason, c.value) << c.reply;
        }
    }
}

TEST(TerminalValues, RecordsFromTheirReplies) {
    HostLine h;
    h.Answer("L001:X,1,7,2,9,100,900,3,4,5,6,0,-1,");
    h.Answer("L001:X,1,2,3,4,5,6,7,8,");
    h.Answer("L001:X,34,");
    h.Answer("L001:P,1,4711,7,");
    h.Answer("L001:X,");
    auto mem = host::ReadMemoryConfig(h.line, 1);
    ASSERT_TRUE(mem.ok());
    EXPECT_EQ(mem->MAC, 7);
    EXPECT_EQ(mem->MCR, -1);
    auto band = host::GetBand(h.line, 1);
    ASSERT_TRUE(band.ok());
    EXPECT_EQ(band->Item8, 8);
    auto prefix = host::ReadPrefix(h.line, 1, 1);
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(prefix.value(), 34);
    auto message = host::ReadMessage(h.line, 1);
    ASSERT_TRUE(message.ok());
    ASSERT_TRUE(message->has_value());
    EXPECT_EQ((*message)->CDM, 4711);
    auto none = host::ReadMessage(h.line, 1);
    ASSERT_TRUE(none.ok());
    EXPECT_FALSE(none->has_value()) << "'X' to \"Y?\": no message left";
}

TEST(TerminalValues, AnAddThatWouldNotFitIsNotSent) {
    HostLine h;
    const wire::Card wide{-2000000000, -2000000000, -2000000000, -2000000000,
                          -2000000000, -2000000000, 0,           0,
                          0,           0,           0,           0};
    auto added = host::AddCard(h.line, 1, wide);
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.code(), Errc::too_long);
    EXPECT_TRUE(h.Frames().empty());
}

TEST(TerminalValues, AVerdictsMessageIsCutToFit) {
    HostLine h;
    h.Answer("L001:X,");
    ASSERT_TRUE(host::Refuse(h.line, 1, std::string(79, 'm')).ok());
    const std::string frame = h.Frames().at(0);
    EXPECT_LE(frame.size(), 79u);
    EXPECT_EQ(frame.rfind("L001:C, 0,mmm", 0), 0u);
}

} // namespace
