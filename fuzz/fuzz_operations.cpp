// Every operation of the component, fed a fuzzed sequence of replies: the poll
// with its transit, card decision and passage; the card-memory walk, add and
// deletes; the memory configuration; the settings, written and read; the
// personal and system messages.
//
// Input: one byte choosing the operation, one byte of handler flags, then the
// replies as pieces (FuzzInput.h), one for each request in turn; when they run
// out the terminal is silent.
//   flags bit 0: OnBuscaTarjeta admits; bit 1: it fills the 79-character message;
//   bit 2: a handler is assigned to OnVerboseMessage; bit 3: every number the
//   caller writes is INT_MIN (commands too long for a frame); bit 4: the
//   caller's texts are 100 characters; bit 5: they hold a CR; bit 6: every number
//   is 0x11 (FMC's long codes and mini memory together); ConfigureMemory writes
//   zeros unless bit 6 is set.
//
// Checks: nothing is written past a caller's buffer or record (each is exactly
// its size on the heap); every request is a sound frame; the operation ends, with
// at most a few more requests than replies it was given (no loop that outlives a
// silent terminal); the only pauses are the second before a passage and the
// empty reads' time-outs; the caller's
// reply buffer holds one text.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ExchangeModel.h"
#include "FuzzInput.h"
#include "FuzzLine.h"

namespace model = px3700::model;
using px3700::fuzz::Check;
using px3700::fuzz::Fail;
using px3700::fuzz::FuzzLine;

namespace {

constexpr int kTerminal = 1;
// Requests beyond the replies given: the one that meets silence, and a follow-up
// that some operations send after a failure before they give up.
constexpr std::size_t kExtraRequests = 3;
constexpr DWORD kPassagePauseMs = 1000;
// A one-byte read that finds nothing waits 5000 ms per byte plus 1000 ms.
constexpr DWORD kEmptyReadMs = 6000;

enum Operation : std::uint8_t {
    kPoll,
    kReadCard,
    kCardWalk,
    kDeleteAll,
    kReadMemory,
    kConfigureMemory,
    kBandChars,
    kPrefix,
    kPersonal,
    kAllPersonal,
    kSystemMessage,
    kEnterCard,
    kDeleteCard,
    kPeriods,
    kSetBand,
    kParameters,
    kResetClock,
    kSetTime,
    kPassage,
    kOpen,
    kOperations
};

const char* const kNames[kOperations] = {"SimpleInterrogation",  "ReadCardMemory",
                                         "ReadEntireCardMemory", "DeleteAllCardMemory",
                                         "ReadMemoryCFG",        "ConfigureMemory",
                                         "GetCharsOnBand",       "ReadingPrefixes",
                                         "ReadPersonalMessage",  "ReadAllPersonalMessage",
                                         "ReadSystemMessages",   "EnterCardMemory",
                                         "DeleteCardMemory",     "ProgrammingPeriods",
                                         "SetCharsOnBand",       "ProgramOperationParameters",
                                         "ResetClock",           "SetTime",
                                         "PassageOpening",       "AbrePuerto"};

template <class T> std::unique_ptr<T> Record() {
    auto record = std::make_unique<T>();
    std::memset(record.get(), 0, sizeof(T));
    return record;
}

// A record of the values a caller writes: each element `value`.
template <class T> std::unique_ptr<T> Filled(int value) {
    auto record = Record<T>();
    int* elements = reinterpret_cast<int*>(record.get());
    for (std::size_t i = 0; i < sizeof(T) / sizeof(int); ++i)
        elements[i] = value;
    return record;
}

// A caller's text on the heap, exactly its size with its NUL.
std::unique_ptr<char[]> Text(const std::string& text) {
    auto out = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(out.get(), text.c_str(), text.size() + 1);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2)
        return 0;
    const auto op = static_cast<Operation>(data[0] % kOperations);
    const std::uint8_t flags = data[1];
    const std::vector<px3700::fuzz::Piece> replies =
        px3700::fuzz::Pieces(data + 2, size - 2, kTerminal);

    std::string input = std::string(kNames[op]) + ", flags " + std::to_string(flags) + ", replies:";
    FuzzLine fuzz(op != kOpen, (flags & 4) != 0);
    for (const px3700::fuzz::Piece& reply : replies) {
        input += reply ? " " + model::Escaped(*reply) : " (silence)";
        fuzz.port->QueueReply(reply ? px3700::testing::Bytes(*reply) : px3700::testing::Silence());
    }
    fuzz.px.OnBuscaTarjeta = [flags](int, int, int, int, int* TPR, int* PNR, char* message) {
        *TPR = 5;
        *PNR = 3;
        if ((flags & 2) != 0) {
            std::memset(message, 'm', TPx3700::BufferSize - 1);
            message[TPx3700::BufferSize - 1] = '\0';
        }
        return (flags & 1) != 0;
    };
    fuzz.px.OnProcesaTransito = [](char*, char*, char*, char*, char*, char*, char*) {};

    // Exactly 80 bytes on the heap: the address sanitizer sees any byte past them.
    const auto reply = std::make_unique<char[]>(model::kReplyBuffer);
    reply[0] = '\0';
    bool replyFilled = false;
    // Bit 6 sets both FMC flags that may not go together in each value.
    const int number = (flags & 8) != 0 ? INT_MIN : (flags & 64) != 0 ? 0x11 : 1 + flags % 4;
    std::string text = (flags & 16) != 0 ? std::string(100, 't') : std::string("Turno");
    if ((flags & 32) != 0)
        text += "\r";
    switch (op) {
    case kPoll:
        replyFilled = fuzz.px.SimpleInterrogation(kTerminal, reply.get()) == reply.get();
        if (!replyFilled)
            Fail("the poll did not return the caller's buffer", input);
        break;
    case kReadCard:
        fuzz.px.ReadCardMemory(kTerminal, Record<TCard>().get());
        break;
    case kCardWalk:
        fuzz.px.ReadEntireCardMemory(kTerminal);
        break;
    case kDeleteAll:
        fuzz.px.DeleteAllCardMemory(kTerminal, 1 + flags % 4);
        break;
    case kReadMemory: {
        const auto mem = Record<RMem>();
        if (fuzz.px.ReadMemoryCFG(kTerminal, mem.get()) != mem.get())
            Fail("ReadMemoryCFG did not return the caller's record", input);
        break;
    }
    case kConfigureMemory:
        fuzz.px.ConfigureMemory(kTerminal, Filled<RMem>((flags & 64) != 0 ? number : 0).get());
        break;
    case kBandChars:
        fuzz.px.GetCharsOnBand(kTerminal, Record<CAB>().get());
        break;
    case kPrefix:
        fuzz.px.ReadingPrefixes(kTerminal, flags);
        break;
    case kPersonal:
        fuzz.px.ReadPersonalMessage(kTerminal);
        break;
    case kAllPersonal:
        fuzz.px.ReadAllPersonalMessage(kTerminal);
        break;
    case kSystemMessage:
        replyFilled = fuzz.px.ReadSystemMessages(kTerminal, flags, reply.get()) == reply.get();
        if (!replyFilled)
            Fail("ReadSystemMessages did not return the caller's buffer", input);
        break;
    case kEnterCard:
        fuzz.px.EnterCardMemory(kTerminal, Filled<TCard>(number).get());
        break;
    case kDeleteCard:
        fuzz.px.DeleteCardMemory(kTerminal, number, number);
        break;
    case kPeriods:
        fuzz.px.ProgrammingPeriods(kTerminal, number, number, Text(text).get(), Text(text).get(),
                                   number);
        break;
    case kSetBand:
        fuzz.px.SetCharsOnBand(kTerminal, Filled<CAB>(number).get());
        break;
    case kParameters:
        fuzz.px.ProgramOperationParameters(kTerminal, Filled<POP>(number).get());
        break;
    case kResetClock:
        fuzz.px.ResetClock(kTerminal, Filled<RClock>(number).get());
        break;
    case kSetTime:
        fuzz.px.SetTime(kTerminal, Filled<TSD>(number).get());
        break;
    case kPassage:
        fuzz.px.PassageOpening(kTerminal, number);
        break;
    case kOpen: {
        // flags % 4: the port opens (and a second AbrePuerto finds it open), is
        // refused, cannot be configured, or cannot take its time-outs.
        const int kind = flags % 4;
        if (kind == 1)
            fuzz.port->RefuseOpen(ERROR_FILE_NOT_FOUND);
        if (kind == 2)
            fuzz.port->FailSetCommState(ERROR_INVALID_PARAMETER);
        if (kind == 3)
            fuzz.port->FailSetCommTimeouts(ERROR_INVALID_PARAMETER);
        const int opened = fuzz.px.AbrePuerto(const_cast<char*>("fuzz:line"));
        if (opened != (kind == 0 ? 1 : 0) || fuzz.port->IsOpen() != (kind == 0))
            Fail("AbrePuerto gave " + std::to_string(opened) + " and left the port " +
                     (fuzz.port->IsOpen() ? "open" : "closed"),
                 input);
        if (kind == 0 && fuzz.px.AbrePuerto(const_cast<char*>("fuzz:line")) != 1)
            Fail("AbrePuerto on an open port did not succeed", input);
        replyFilled = fuzz.px.SimpleInterrogation(kTerminal, reply.get()) == reply.get();
        break;
    }
    case kOperations:
        break;
    }

    const std::vector<std::string> frames = fuzz.port->WrittenFrames();
    if (frames.size() > replies.size() + kExtraRequests)
        Fail(std::to_string(frames.size()) + " requests for " + std::to_string(replies.size()) +
                 " replies: the operation went on past a silent terminal",
             input);
    for (const std::string& frame : frames)
        if (const std::string fault = px3700::fuzz::FrameFault(frame); !fault.empty())
            Fail("request " + model::Escaped(frame) + ": " + fault, input);
    for (DWORD pause : fuzz.clock.Sleeps())
        if (pause != kPassagePauseMs && pause != kEmptyReadMs)
            Fail("a pause of " + std::to_string(pause) + " ms", input);
    if (replyFilled)
        Check(model::ReplyBufferFault(reply.get()), input);
    return 0;
}
