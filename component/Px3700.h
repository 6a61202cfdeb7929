// The unit Px3700: TPx3700, a non-visual component that drives PX3700
// access-control terminals over one serial line, and the records that cross its
// interface.
//
// Errors: no method throws. Methods report through their result, through the
// reply buffer that the caller passes, and through OnVerboseMessage, which is
// raised (only when assigned) with every text the component reports; its result
// is ignored.
//
// Buffers: every text is NUL-terminated and belongs to the caller. A reply buffer
// (the last argument of EnviarComando, ObtenerRespuesta, SimpleInterrogation,
// ReadSystemMessages) must hold 80 bytes; after an exchange it holds the
// terminal's reply with its CR, or a local error text that begins with "ERROR"
// (index 0 'E', index 5 ':' or ' ', never a reply code).
//
// Thread safety: one component serves one thread at a time. Event handlers run on
// the calling thread inside the method that raises them. Distinct components on
// distinct ports may run on distinct threads.
#pragma once

#include <cstdint>

#include "vcl/AnsiString.h"
#include "vcl/Classes.h"
#include "vcl/Event.h"
#include "vcl/Format.h"
#include "win32/windows.h"

// What the package exports on Windows: the component class (its methods, its
// virtual table and type information) and Register, and nothing else of what the
// DLL holds (the protocol library, the runtime's templates), so that a host binds
// only to the interface. The package's own build defines PX3700_BUILDING_PACKAGE;
// a host that includes this header imports. Elsewhere the shared library keeps
// the platform's default visibility.
#if defined(_WIN32)
#if defined(PX3700_BUILDING_PACKAGE)
#define PX3700_PACKAGE_API __declspec(dllexport)
#else
#define PX3700_PACKAGE_API __declspec(dllimport)
#endif
#else
#define PX3700_PACKAGE_API
#endif

// A card-memory entry, in the order of the terminal's fields.
struct TCard {
    int FLG, TYP, CDA, PIN, GIS, MES, ANS, ORS, MIS, SES, REV, CRD;
};

// The terminal's memory configuration. MAC and NCR are read, never written.
struct RMem {
    int FMC, MAC, LFN, NCR, CMN, CMX, NBN, NMP, NFA, RMS, MCA, MCR;
};

// FMC flags that may not be set together.
constexpr int FMC_LONG_CODES = 0x01;
constexpr int FMC_MINI_MEMORY = 0x10;

// Band characters.
struct CAB {
    int Item1, Item2, Item3, Item4, Item5, Item6, Item7, Item8;
};
// Operation parameters.
struct POP {
    int Item1, Item2, Item3, Item4, Item5, Item6, Item7, Item8;
};
// A date and a time for the terminal's clock.
struct RClock {
    int Item1, Item2, Item3, Item4, Item5, Item6;
};
// The time.
struct TSD {
    int Item1, Item2, Item3, Item4, Item5, Item6, Item7;
};

static_assert(sizeof(int) == 4, "the records are sequences of 32-bit integers");
static_assert(sizeof(TCard) == 12 * 4 && sizeof(RMem) == 12 * 4 && sizeof(CAB) == 8 * 4 &&
                  sizeof(POP) == 8 * 4 && sizeof(RClock) == 6 * 4 && sizeof(TSD) == 7 * 4,
              "the records are plain sequences of integers");

// OnVerboseMessage(msg): a text the component reports; the result is ignored.
using TVerboseMessageEvent = TEvent<bool(AnsiString msg)>;
// OnProcesaTransito(FGT, TPT, CDT, O, DTT, CTT, ETT): one downloaded transit.
using TProcesaTransitoEvent =
    TEvent<void(char* FGT, char* TPT, char* CDT, char* O, char* DTT, char* CTT, char* ETT)>;
// OnBuscaTarjeta(ID, FGA, TPA, CDA, TPR, PNR, message): admit (true) or refuse
// (false) a card read; TPR, PNR and message (80 bytes) are sent with the verdict.
using TBuscaTarjetaEvent =
    TEvent<bool(int ID, int FGA, int TPA, int CDA, int* TPR, int* PNR, char* message)>;

class PX3700_PACKAGE_API TPx3700 : public TComponent {
    HANDLE port_ = INVALID_HANDLE_VALUE; // the open serial port
    bool open_ = false;                  // set while the port is open

public:
    // Size of every reply buffer, command buffer and frame area.
    static constexpr int BufferSize = 80;

    explicit TPx3700(TComponent* AOwner);
    // Closes the port when it is still open.
    ~TPx3700() override;

    static const char* ClassName() { return "TPx3700"; }

    // --- Serial port -------------------------------------------------------
    // Opens the port by name (a device path, or a registered test port) at 9600
    // baud, 8 data bits, no parity, one stop bit, no flow control, DTR and RTS on.
    // Returns 1 when open and configured, or already open; 0 when it could not be
    // opened (no message) or configured (a message; the port is closed again).
    int AbrePuerto(char* port);
    // Closes the port; nothing when it is closed.
    void CierraPuerto();

    // --- Exchange ------------------------------------------------------------
    // The checksum of a text: its signed byte sum, remainder of division by
    // 10000 with the sign of the sum (-9999 to 9999).
    int GeneraChecksum(char* text);
    // Reads and validates one reply into reply (80 bytes) and returns reply: the
    // reply with its CR, or a local error text (also for a reply that holds a
    // NUL). Discards nothing first.
    char* ObtenerRespuesta(char* reply);
    // One exchange: frames command for terminal, discards stale input, writes
    // it, reads the reply into reply (80 bytes) and returns reply. A command that
    // would not fit the frame, or holds a CR or LF, is not sent: reply then holds
    // a local error text beginning "ERROR: ".
    char* EnviarComando(char* command, int terminal, char* reply);
    // Copies field n (from 1) of a reply text into out and returns out. out needs
    // room for the field; 80 bytes hold any field of a reply buffer.
    char* ObtenerParametro(char* text, int n, char* out);

    // --- Poll, transits, on-line card checks ---------------------------------
    // Polls a terminal and acts on its state; returns reply (80 bytes), which
    // holds the poll's reply, or the reply to the acknowledgement of a transit.
    // Transit texts reach OnProcesaTransito cut to 19 characters.
    char* SimpleInterrogation(int terminal, char* reply);
    // Reports one transit and raises OnProcesaTransito with it.
    void ProcesaTransito(char* FGT, char* TPT, char* CDT, char* O, char* DTT, char* CTT, char* ETT);
    // Asks OnBuscaTarjeta about a card request reply and sends the verdict (its
    // message cut when the command would not fit a frame); opens the passage,
    // after a pause of one second, for an accepted admission. True when the
    // terminal accepted the verdict. A request whose FGA, TPA or CDA reads as a
    // number outside -2147483648..2147483647 is refused ("C, 0," with an empty
    // message) without asking OnBuscaTarjeta, and reported as
    // "ERROR ProcesaTarjeta: %s\n" with the reply.
    bool ProcesaTarjeta(int terminal, char* reply);
    // Opens the passage in a direction (1 or 2). True when accepted.
    bool PassageOpening(int terminal, int direction);

    // --- Card memory ---------------------------------------------------------
    // Reads the entry at the terminal's read position into card. True when an
    // entry was read; false (card untouched) on the no-card reply, a refusal or
    // a local error.
    bool ReadCardMemory(int terminal, TCard* card);
    // Walks the card memory from its first entry, reporting every entry as text;
    // ends on the no-card reply, a refusal or a local error, or after 65536 entries.
    void ReadEntireCardMemory(int terminal);
    // Adds an entry: reply field 2 when accepted, -6 memory full, -8 card code
    // below the minimum, 0 otherwise (also when the command would not fit).
    int EnterCardMemory(int terminal, TCard* card);
    // Deletes entries first..second: reply field 2 when accepted, else 0.
    int DeleteCardMemory(int terminal, int first, int second);
    // DeleteCardMemory(terminal, n, n).
    int DeleteAllCardMemory(int terminal, int n);

    // --- Memory configuration ------------------------------------------------
    // Reads the configuration into mem and returns mem; a failed or refused read
    // leaves mem as it was.
    RMem* ReadMemoryCFG(int terminal, RMem* mem);
    // Writes the configuration (MAC and NCR are not sent). True when accepted.
    bool ConfigureMemory(int terminal, RMem* mem);

    // --- Terminal settings ---------------------------------------------------
    bool ProgrammingPeriods(int terminal, int NumA, int NumB, char* TextA, char* TextB, int NumC);
    bool SetCharsOnBand(int terminal, CAB* cab);
    // Reads the band characters into cab; true when read, false (cab untouched)
    // on a refusal or a local error.
    bool GetCharsOnBand(int terminal, CAB* cab);
    bool ProgramOperationParameters(int terminal, POP* pop);
    bool ResetClock(int terminal, RClock* clock);
    bool SetTime(int terminal, TSD* tsd);
    // Reads prefix NPR: its value, or -1 on a refusal or a local error.
    int ReadingPrefixes(int terminal, int NPR);

    // --- Messages ------------------------------------------------------------
    // Reads the current personal message and reports it as text; true when one
    // was delivered, false on 'X' (none left), a refusal or a local error.
    bool ReadPersonalMessage(int terminal);
    // Reads every personal message in turn; stops after 65536 messages (without
    // another "Y?"), reported as "ReadAllPersonalMessage: stopped after %d messages\n".
    void ReadAllPersonalMessage(int terminal);
    // Reads system message IDmsg into reply (80 bytes) and returns reply; a
    // refusal leaves "ERROR ReadSystemMessage: IDmsg fuera de RANGO" there.
    char* ReadSystemMessages(int terminal, int IDmsg, char* reply);

    // --- Events (published, in this order) -----------------------------------
    TVerboseMessageEvent OnVerboseMessage;
    TProcesaTransitoEvent OnProcesaTransito;
    TBuscaTarjetaEvent OnBuscaTarjeta;

private:
    // Raises OnVerboseMessage with a formatted text, building it only when a
    // handler is assigned.
    template <class... Args> void Verbose(const char* format, const Args&... args) {
        if (OnVerboseMessage)
            OnVerboseMessage(Format(format, args...));
    }
    // Whether EnviarComando would send command for terminal (fits, no CR/LF).
    bool CommandFits(const char* command, int terminal);
    // Whether a reply buffer holds a local error text of the exchange rather than
    // a terminal's reply (which begins with 'L').
    static bool LocalError(const char* reply) { return reply[0] == 'E'; }
    // The decimal value (atol) of field n of a reply text.
    long FieldValue(char* text, int n);
};

namespace Px3700 {
// Puts TPx3700 on the palette page "Quorim".
PX3700_PACKAGE_API void Register();
} // namespace Px3700
