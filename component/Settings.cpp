// Terminal settings: periods, band characters, operation parameters, the clock,
// the time and prefixes. Each is one exchange; the reply code decides.
//
// A command that does not fit the buffer is passed on cut to 79 characters: the
// exchange refuses it as too long for a frame, so a cut command never goes out.
#include <string_view>

#include "Px3700.h"
#include "WireRecords.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"

namespace wire = px3700::wire;
using px3700::component::Copy;
using px3700::component::FromWire;
using px3700::component::ToWire;

namespace {

// The reply code of an exchange's result: 'X' accepted, 'E' refused.
bool Accepted(const char* reply) {
    return reply[wire::kCodeIndex] == wire::codes::kAccepted;
}
bool Refused(const char* reply) {
    return reply[wire::kCodeIndex] == wire::codes::kRefused;
}
// A text argument; a null pointer stands for the empty text, as it always has.
std::string_view Text(const char* text) {
    return text != nullptr ? text : "";
}

} // namespace

bool TPx3700::ProgrammingPeriods(int terminal, int NumA, int NumB, char* TextA, char* TextB,
                                 int NumC) {
    char command[BufferSize];
    char reply[BufferSize];
    // The texts go in as they stand: a comma in them makes more fields.
    wire::commands::FormatPeriods(command, NumA, NumB, Text(TextA), Text(TextB), NumC);
    EnviarComando(command, terminal, reply);
    if (Refused(reply))
        Verbose("ERROR ProgrammingPeriods Arguments incorrect: %s", reply);
    return Accepted(reply);
}

bool TPx3700::SetCharsOnBand(int terminal, CAB* cab) {
    char command[BufferSize];
    char reply[BufferSize];
    wire::commands::FormatBandWrite(command, ToWire(*cab));
    EnviarComando(command, terminal, reply);
    if (Refused(reply))
        Verbose("ERROR SetCharsOnBand: %s", reply);
    return Accepted(reply);
}

bool TPx3700::GetCharsOnBand(int terminal, CAB* cab) {
    char command[BufferSize];
    Copy(command, wire::commands::kBandRead);
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    // A refusal and a local error text carry no band characters: cab stays.
    if (Refused(reply) || LocalError(reply)) {
        Verbose("ERROR ReadCharsOnBand: %s", reply);
        return false;
    }
    // Any other reply holds the eight values in fields 2 to 9.
    *cab = FromWire(wire::ParseBand(reply));
    Verbose("ReadCharsOnBand: %d", 1);
    return true;
}

bool TPx3700::ProgramOperationParameters(int terminal, POP* pop) {
    char command[BufferSize];
    char reply[BufferSize];
    wire::commands::FormatParameters(command, ToWire(*pop));
    EnviarComando(command, terminal, reply);
    return Accepted(reply);
}

bool TPx3700::ResetClock(int terminal, RClock* clock) {
    char command[BufferSize];
    char reply[BufferSize];
    wire::commands::FormatClock(command, ToWire(*clock));
    EnviarComando(command, terminal, reply);
    // The refusal's field 2 tells which half is wrong: 0 the date, else the time.
    if (Refused(reply))
        Verbose("ERROR ResetClock: %s",
                FieldValue(reply, 2) == 0 ? "Date incorrect" : "Time incorrect");
    return Accepted(reply);
}

bool TPx3700::SetTime(int terminal, TSD* tsd) {
    char command[BufferSize];
    char reply[BufferSize];
    // The trailing comma is the terminal's: the frame gets an empty last field.
    wire::commands::FormatTime(command, ToWire(*tsd));
    EnviarComando(command, terminal, reply);
    return Accepted(reply);
}

int TPx3700::ReadingPrefixes(int terminal, int NPR) {
    char command[BufferSize];
    char reply[BufferSize];
    wire::commands::FormatPrefixRead(command, NPR);
    EnviarComando(command, terminal, reply);
    // A local error text holds no prefix; the exchange has said what went wrong.
    if (LocalError(reply))
        return -1;
    if (Refused(reply)) {
        Verbose("ERROR ReadingPrefixes: NPR argument");
        return -1;
    }
    const int value = static_cast<int>(FieldValue(reply, 2));
    Verbose("ReadingPrefixes: %d", value);
    return value;
}
