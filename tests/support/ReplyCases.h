// Worked frames and reply cases of the line protocol, as literal bytes with the
// outcome each must have: one table for the protocol library's tests, the
// component's exchange tests and the host engine's tests.
//
//   for (const auto& c : px3700::testing::kReplyCases)
//       EXPECT_EQ(px3700::wire::ValidateReply(px3700::testing::ReadPart(c.bytes)), c.status);
#pragma once

#include <ostream>
#include <string_view>

#include "px3700/wire/Frame.h"
#include "px3700/wire/Reply.h"

namespace px3700::testing {

using namespace std::string_view_literals;

// A command and the frame it goes on the line as.
struct WorkedFrame {
    const char* name;
    int terminal;
    std::string_view command;
    std::string_view frame; // every byte, the CR included
};

inline constexpr WorkedFrame kWorkedFrames[] = {
    {"poll", 1, "I", "L001:I,0396\r"},
    {"card_read_terminal_12", 12, "A?", "L012:A?,0453\r"},
    {"acknowledge", 1, "U", "L001:U,0408\r"},
    {"passage_1", 1, "P,1", "L001:P,1,0496\r"},
    {"passage_2", 1, "P,2", "L001:P,2,0497\r"},
    {"refusal_empty_message", 1, "C, 0,", "L001:C, 0,,0558\r"},
    {"admission", 1, "R, 5, 3,abc", "L001:R, 5, 3,abc,0999\r"},
    {"delete", 1, "D,0,5,5", "L001:D,0,5,5,0677\r"},
    {"memory_read_terminal_7", 7, "E?", "L007:E?,0461\r"},
    {"time_two_commas", 1, "V,1,2,3,4,5,6,7,", "L001:V,1,2,3,4,5,6,7,,1125\r"},
    {"system_message_two_commas", 1, "X?,3,", "L001:X?,3,,0613\r"},
    {"terminal_1000", 1000, "I", "L1000:I,0444\r"},
    {"negative_terminal", -1, "I", "L-01:I,0393\r"},
    {"negative_checksum", 1,
     "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
     "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9",
     "L001:\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
     "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9,-137\r"},
};

// Whether a command goes on the line for a terminal: the frame and its NUL
// must fit 80 bytes, and no CR, LF or NUL may be in it.
struct FitCase {
    const char* name;
    int terminal;
    std::string_view command;
    px3700::wire::FrameError result;
};

// 68 characters of command fit with terminals 0..999 and a four-character
// checksum; 67 x 0xE9 make a negative (five-character) one.
inline constexpr std::string_view k68 =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr std::string_view k69 =
    "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
inline constexpr std::string_view k68High =
    "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
    "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
    "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
    "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9";
static_assert(k68.size() == 68 && k69.size() == 69 && k68High.size() == 68);

inline constexpr FitCase kFitCases[] = {
    {"sixty_eight", 1, k68, px3700::wire::FrameError::ok},
    {"sixty_nine", 1, k69, px3700::wire::FrameError::too_long},
    {"terminal_999", 999, k68, px3700::wire::FrameError::ok},
    {"four_digit_terminal", 1000, k68, px3700::wire::FrameError::too_long},
    {"negative_terminal", -1, k68, px3700::wire::FrameError::ok},
    {"negative_checksum_fits", 1, k68High.substr(1), px3700::wire::FrameError::ok},
    {"negative_checksum_too_long", 1, k68High, px3700::wire::FrameError::too_long},
    {"empty", 1, "", px3700::wire::FrameError::ok},
    {"carriage_return", 1, "H,1,2,a\rb,c,3", px3700::wire::FrameError::line_break},
    {"line_feed", 1, "H,1,2,a\nb,c,3", px3700::wire::FrameError::line_break},
    {"line_break_before_length", 1000,
     "\n"
     "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
     px3700::wire::FrameError::line_break},
    {"nul", 1, "I\0"sv, px3700::wire::FrameError::nul_inside},
};

// Bytes as they come on the line, the outcome of their validation, and what the
// component's reply buffer holds afterwards.
struct ReplyCase {
    const char* name;
    std::string_view bytes;
    px3700::wire::ReplyStatus status;
    std::string_view bufferText;
};

inline constexpr std::string_view kLongReply =
    "L001:X,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAA4506\r";
inline constexpr std::string_view kLongReplyBadChecksum =
    "L001:X,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAA9506\r";
inline constexpr std::string_view kTooLongReply =
    "L001:X,AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAA4571\r";
inline constexpr std::string_view kNoCrWithin75 =
    "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"
    "AAAAAAAAAAAAAAAAAAAA";
static_assert(kLongReply.size() == 75 && kTooLongReply.size() == 76 && kNoCrWithin75.size() == 80);

inline constexpr ReplyCase kReplyCases[] = {
    {"shortest", "L001:X,0411\r", px3700::wire::ReplyStatus::ok, "L001:X,0411\r"},
    {"shortest_nothing_to_report", "L001:R,0405\r", px3700::wire::ReplyStatus::ok, "L001:R,0405\r"},
    {"seventy_four_characters", kLongReply, px3700::wire::ReplyStatus::ok, kLongReply},
    {"ten_characters", "L001:X,041\r", px3700::wire::ReplyStatus::bad_length,
     "ERROR: Respuesta de longitud incorrecta"},
    {"seventy_five_characters", kTooLongReply, px3700::wire::ReplyStatus::bad_length,
     "ERROR: Respuesta de longitud incorrecta"},
    {"no_cr_within_75", kNoCrWithin75, px3700::wire::ReplyStatus::bad_length,
     "ERROR: Respuesta de longitud incorrecta"},
    {"just_a_cr", "\r", px3700::wire::ReplyStatus::bad_length,
     "ERROR: Respuesta de longitud incorrecta"},
    {"nul_inside",
     "L001:X,\0"
     "0411\r"sv,
     px3700::wire::ReplyStatus::nul_inside, "ERROR: Respuesta de longitud incorrecta"},
    {"wrong_checksum", "L001:X,0412\r", px3700::wire::ReplyStatus::bad_checksum,
     "ERROR CHECKSUM: (0411) - L001:X,0412\r"},
    {"checksum_not_digits", "L001:X,04x1\r", px3700::wire::ReplyStatus::bad_checksum,
     "ERROR CHECKSUM: (0411) - L001:X,04x1\r"},
    {"long_wrong_checksum_is_cut", kLongReplyBadChecksum, px3700::wire::ReplyStatus::bad_checksum,
     "ERROR CHECKSUM: (4506) - L001:X,AAAAAAAAAAAAAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAAAAA"},
    {"negative_three_digit_checksum",
     "L001:X,\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9"
     "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9-003\r",
     px3700::wire::ReplyStatus::ok,
     "L001:X,\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9-003\r"},
    // The sign is among the summed characters: "%04d" of the sum gives five
    // characters, which never match the four.
    {"negative_four_digit_checksum_never_matches",
     "L001:X,\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80-1080\r",
     px3700::wire::ReplyStatus::bad_checksum,
     "ERROR CHECKSUM: (-1080) - L001:X,\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80\x80-1080\r"},
};

// Field n (from 1) of a text as a reply buffer holds it.
struct FieldCase {
    const char* name;
    std::string_view text;
    int n;
    std::string_view expected;
};

inline constexpr FieldCase kFieldCases[] = {
    {"head", "L001:X,0411\r", 1, "L001:X"},
    {"checksum_after_last_comma", "L001:X,0411\r", 2, "0411"},
    {"past_the_end_repeats_checksum", "L001:X,0411\r", 3, "0411"},
    {"far_past_the_end_repeats_checksum", "L001:X,0411\r", 1000, "0411"},
    {"zero_is_empty", "L001:X,0411\r", 0, ""},
    {"negative_is_empty", "L001:X,0411\r", -1, ""},
    {"data_field", "L001:T,a,bc,d,0000\r", 3, "bc"},
    {"two_commas_give_empty", "L001:T,a,,b,0000\r", 3, ""},
    {"blanks_kept", "L001:H, 5, 3,0000\r", 3, " 3"},
    {"local_error_any_field", "ERROR: PX no abierto", 1, "ERROR: PX no abiert"},
    {"local_error_far_field", "ERROR: PX no abierto", 7, "ERROR: PX no abiert"},
    {"empty_text", "", 2, ""},
    {"ends_with_comma", "a,", 3, ""},
    {"ends_with_comma_own_field", "a,", 1, "a"},
};

// The part of a case's bytes that a reader validates: up to its first CR (not
// included), or the first 75 bytes when no CR comes within them.
constexpr std::string_view ReadPart(std::string_view bytes) {
    const std::size_t cr = bytes.find('\r');
    if (cr != std::string_view::npos && cr < px3700::wire::kMaxReplyBytes)
        return bytes.substr(0, cr);
    return bytes.substr(0, px3700::wire::kMaxReplyBytes);
}

// Test names of the cases, for GoogleTest's output.
inline void PrintTo(const WorkedFrame& c, std::ostream* os) {
    *os << c.name;
}
inline void PrintTo(const FitCase& c, std::ostream* os) {
    *os << c.name;
}
inline void PrintTo(const ReplyCase& c, std::ostream* os) {
    *os << c.name;
}
inline void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

} // namespace px3700::testing
