// Terminal settings: periods, band characters, operation parameters, the clock,
// the time and prefixes. Each is one exchange; the reply code decides.
//
// A command that does not fit the buffer is passed on cut to 79 characters: the
// exchange refuses it as too long for a frame, so a cut command never goes out.
#include "Px3700.h"

bool TPx3700::ProgrammingPeriods(int terminal, int NumA, int NumB, char* TextA, char* TextB,
                                 int NumC) {
    char command[BufferSize];
    char reply[BufferSize];
    // The texts go in as they stand: a comma in them makes more fields.
    FormatBuf(command, sizeof command, "%s,%d,%d,%s,%s,%d", "H", NumA, NumB, TextA, TextB, NumC);
    EnviarComando(command, terminal, reply);
    if (reply[5] == 'E')
        Verbose("ERROR ProgrammingPeriods Arguments incorrect: %s", reply);
    return reply[5] == 'X';
}

bool TPx3700::SetCharsOnBand(int terminal, CAB* cab) {
    char command[BufferSize];
    char reply[BufferSize];
    FormatBuf(command, sizeof command, "%s,%d,%d,%d,%d,%d,%d,%d,%d", "F", cab->Item1, cab->Item2,
              cab->Item3, cab->Item4, cab->Item5, cab->Item6, cab->Item7, cab->Item8);
    EnviarComando(command, terminal, reply);
    if (reply[5] == 'E')
        Verbose("ERROR SetCharsOnBand: %s", reply);
    return reply[5] == 'X';
}

bool TPx3700::GetCharsOnBand(int terminal, CAB* cab) {
    char command[BufferSize] = "F?";
    char reply[BufferSize];
    EnviarComando(command, terminal, reply);
    // A refusal and a local error text carry no band characters: cab stays.
    if (reply[5] == 'E' || LocalError(reply)) {
        Verbose("ERROR ReadCharsOnBand: %s", reply);
        return false;
    }
    // Any other reply holds the eight values in fields 2 to 9.
    cab->Item1 = static_cast<int>(FieldValue(reply, 2));
    cab->Item2 = static_cast<int>(FieldValue(reply, 3));
    cab->Item3 = static_cast<int>(FieldValue(reply, 4));
    cab->Item4 = static_cast<int>(FieldValue(reply, 5));
    cab->Item5 = static_cast<int>(FieldValue(reply, 6));
    cab->Item6 = static_cast<int>(FieldValue(reply, 7));
    cab->Item7 = static_cast<int>(FieldValue(reply, 8));
    cab->Item8 = static_cast<int>(FieldValue(reply, 9));
    Verbose("ReadCharsOnBand: %d", 1);
    return true;
}

bool TPx3700::ProgramOperationParameters(int terminal, POP* pop) {
    char command[BufferSize];
    char reply[BufferSize];
    FormatBuf(command, sizeof command, "%s,%d,%d,%d,%d,%d,%d,%d,%d", "J", pop->Item1, pop->Item2,
              pop->Item3, pop->Item4, pop->Item5, pop->Item6, pop->Item7, pop->Item8);
    EnviarComando(command, terminal, reply);
    return reply[5] == 'X';
}

bool TPx3700::ResetClock(int terminal, RClock* clock) {
    char command[BufferSize];
    char reply[BufferSize];
    FormatBuf(command, sizeof command, "%s,%d,%d,%d,%d,%d,%d", "K", clock->Item1, clock->Item2,
              clock->Item3, clock->Item4, clock->Item5, clock->Item6);
    EnviarComando(command, terminal, reply);
    // The refusal's field 2 tells which half is wrong: 0 the date, else the time.
    if (reply[5] == 'E')
        Verbose("ERROR ResetClock: %s",
                FieldValue(reply, 2) == 0 ? "Date incorrect" : "Time incorrect");
    return reply[5] == 'X';
}

bool TPx3700::SetTime(int terminal, TSD* tsd) {
    char command[BufferSize];
    char reply[BufferSize];
    // The trailing comma is the terminal's: the frame gets an empty last field.
    FormatBuf(command, sizeof command, "%s,%d,%d,%d,%d,%d,%d,%d,", "V", tsd->Item1, tsd->Item2,
              tsd->Item3, tsd->Item4, tsd->Item5, tsd->Item6, tsd->Item7);
    EnviarComando(command, terminal, reply);
    return reply[5] == 'X';
}

int TPx3700::ReadingPrefixes(int terminal, int NPR) {
    char command[BufferSize];
    char reply[BufferSize];
    FormatBuf(command, sizeof command, "%s,%d", "G?", NPR);
    EnviarComando(command, terminal, reply);
    // A local error text holds no prefix; the exchange has said what went wrong.
    if (LocalError(reply))
        return -1;
    if (reply[5] == 'E') {
        Verbose("ERROR ReadingPrefixes: NPR argument");
        return -1;
    }
    const int value = static_cast<int>(FieldValue(reply, 2));
    Verbose("ReadingPrefixes: %d", value);
    return value;
}
