// The terminal's operations on a Line: one call per command the terminal knows,
// returning a value (a wire record) or an Error. Each is one exchange; the walks
// over card memory and personal messages are the caller's loops (bounded by
// wire::kMaxCardWalk and wire::kMaxMessages), so that each step can be traced,
// cancelled and judged.
//
// Common to every call: terminal is the terminal's number (0..999 on a frame of
// three digits); errors of the exchange itself (not_open, too_long, line_break,
// write_failed, timeout, malformed, line_lost, cancelled) come back as Line::Exchange
// gives them, a reply only ever from the terminal asked; a reply code 'E' gives
// refused (reason: the value of field 2, detail: the reply); a code the command
// cannot get (wire::commands::ReplyCodes) or the call does not expect gives
// unexpected_code (detail: the reply), never data; a record reply with fewer
// fields than its record (a transit, a card request, a card entry, the memory
// configuration, the band characters, a prefix, a personal message: wire's field
// counts) is malformed (reason wire::ReplyStatus::bad_length, too short for what it
// carries; detail: the reply), never a record. Nothing allocates, nothing throws.
// Thread safety: as the Line: one thread at a time per line.
#pragma once

#include <optional>
#include <string_view>

#include "px3700/host/Line.h"
#include "px3700/host/Result.h"
#include "px3700/wire/Records.h"

namespace px3700::host {

using wire::Band;
using wire::Card;
using wire::ClockSetting;
using wire::MemoryConfig;
using wire::Parameters;
using wire::PersonalMessage;
using wire::TimeSetting;

// --- Poll, transits, on-line card checks --------------------------------------
// "I": the terminal's state. Returns the reply when its code is 'A' (alarm), 'H'
// (a card request: wire::ParseCardRequest, its three fields all there) 'R'
// (nothing) or 'T' (a transit: wire::ParseTransit, its seven fields all there);
// 'E' is refused, any other code unexpected_code.
Result<Reply> Poll(Line& line, int terminal) noexcept;
// "U": the transit last downloaded is stored. Ok on 'X'; 'E' (nothing to
// acknowledge) is refused.
Status Acknowledge(Line& line, int terminal) noexcept;
// "R, TPR, PNR,message": admit the card read. Ok on 'X'. A message that makes the
// command too long is cut from its end until it fits (wire::commands::FitAdmit).
Status Admit(Line& line, int terminal, int TPR, int PNR, std::string_view message) noexcept;
// "C, 0,message": refuse the card read; ok on 'X'; the message is cut to fit.
Status Refuse(Line& line, int terminal, std::string_view message) noexcept;
// "P,direction": open the passage (1 or 2; other numbers go out unchanged). Ok on 'X'.
Status OpenPassage(Line& line, int terminal, int direction) noexcept;

// --- Card memory ------------------------------------------------------------
// "A?": the entry at the read position; an empty optional for the no-card reply
// ('X' with '1' first in field 2). Any other 'X', and 'M' (how terminals answer
// an entry), is an entry (fields 2..13).
Result<std::optional<Card>> ReadCard(Line& line, int terminal) noexcept;
// "O?": the read position to the first entry. Ok on 'X'.
Status FirstCard(Line& line, int terminal) noexcept;
// "N?": the read position to the next entry. Ok on 'X'.
Status NextCard(Line& line, int terminal) noexcept;
// "A,...": add an entry. The value of field 2 on 'X'. refused: reason is the first
// character of field 2 as a digit (wire::reasons: 6 memory full, 8 below the
// minimum), or the value of field 2 when that is not a digit.
// too_long when the twelve values make the command too long (nothing sent).
Result<long> AddCard(Line& line, int terminal, const Card& card) noexcept;
// "D,0,first,second": delete entries first..second. The value of field 2 on 'X'.
Result<long> DeleteCards(Line& line, int terminal, int first, int second) noexcept;

// --- Memory configuration -------------------------------------------------------
// "E?": the configuration (fields 2..13) on 'X'.
Result<MemoryConfig> ReadMemoryConfig(Line& line, int terminal) noexcept;
// "E,...": write it (MAC and NCR are not sent). The value of field 2 on 'X' (what
// the terminal rebuilt: 3 transit + messages + periods, n card memory, 0 nothing).
Result<long> WriteMemoryConfig(Line& line, int terminal, const MemoryConfig& mem) noexcept;

// --- Settings -------------------------------------------------------------------
// Each is ok on 'X'.
// "H,NumA,NumB,TextA,TextB,NumC": periods (a comma in a text makes more fields;
// a CR or LF is line_break).
Status ProgramPeriods(Line& line, int terminal, int NumA, int NumB, std::string_view TextA,
                      std::string_view TextB, int NumC) noexcept;
// "F,...": the band characters.
Status SetBand(Line& line, int terminal, const Band& band) noexcept;
// "F?": the band characters (fields 2..9) on 'X'.
Result<Band> GetBand(Line& line, int terminal) noexcept;
// "J,...": the operation parameters.
Status SetParameters(Line& line, int terminal, const Parameters& pop) noexcept;
// "K,...": reset the clock. refused: reason 0 means the date is wrong, any other
// value the time.
Status ResetClock(Line& line, int terminal, const ClockSetting& clock) noexcept;
// "V,...,": set the time.
Status SetTime(Line& line, int terminal, const TimeSetting& tsd) noexcept;
// "G?,NPR": prefix NPR, the value of field 2 on 'X'.
Result<long> ReadPrefix(Line& line, int terminal, int NPR) noexcept;

// --- Messages ---------------------------------------------------------------------
// "B?": to the first personal message. Ok on 'X'.
Status StartMessages(Line& line, int terminal) noexcept;
// "Y?": the current personal message; an empty optional when the terminal answers
// 'X' (none left). 'E' is refused -- a walk must end there, not take the refusal
// for a message; 'P' delivers one (fields 2..4).
Result<std::optional<PersonalMessage>> ReadMessage(Line& line, int terminal) noexcept;
// "D?": on to the next personal message; the reply is returned on 'X' or 'E'.
Result<Reply> NextMessage(Line& line, int terminal) noexcept;
// "X?,IDmsg,": system message IDmsg; the reply on 'X' ('E' is refused: IDmsg out
// of range).
Result<Reply> ReadSystemMessage(Line& line, int terminal, int IDmsg) noexcept;

} // namespace px3700::host
