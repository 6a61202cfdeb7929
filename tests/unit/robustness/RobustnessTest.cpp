// Thousands of seeded pseudo-random replies, commands and field numbers through
// the scripted port, each checked against what the exchange must leave: one text
// within the 80-byte buffer and nothing written past it, replies accepted only
// when whole and checksummed, the rest left on the line, frames of at most 79
// bytes with no line break inside.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ExchangeModel.h"
#include "ScriptedLine.h"

namespace {

namespace model = px3700::model;
using px3700::testing::Framed;
using px3700::testing::ScriptedLine;

constexpr int kReplyCases = 3000;
constexpr int kCommandCases = 2000;
constexpr int kFieldCases = 3000;
// Counts failing cases and not single faults, so a case with several faults uses up one.
constexpr int kMaxReported = 10; // failures shown before a test gives up

// mt19937's sequence is the same everywhere; the reductions below are our own,
// so every run and every platform sees the same cases.
class Random {
public:
    explicit Random(std::uint32_t seed) : engine_(seed) {}
    // Gives 0 to n - 1; n must be greater than 0. The distributions of the standard library are
    // avoided because their results may differ between implementations.
    int Below(int n) { return static_cast<int>(engine_() % static_cast<std::uint32_t>(n)); }
    bool OneIn(int n) { return Below(n) == 0; }
    // Both ends are included: Between(7, 72) is 7 + Below(66).
    int Between(int low, int high) { return low + Below(high - low + 1); }
    std::uint32_t Bits() { return engine_(); }

private:
    // Each draw moves the sequence on, so a draw added, dropped or reordered anywhere changes the
    // cases that follow it, and case n is reached only by way of the cases before it.
    std::mt19937 engine_;
};

// The 80-byte buffer of an exchange, with 16 bytes behind it that nothing may touch.
struct GuardedBuffer {
    static constexpr std::size_t kSize = TPx3700::BufferSize;
    static constexpr std::size_t kGuard = 16;
    // Fills the whole array and not just the guard, so a buffer the exchange never wrote to does
    // not look like an empty text.
    GuardedBuffer() { std::memset(bytes, kFill, sizeof bytes); }
    // Looks for the first byte from the given index on that no longer has the fill value; by
    // default that covers the 16 bytes after the buffer.
    bool GuardIntact(std::size_t from = kSize) const {
        for (std::size_t i = from; i < sizeof bytes; ++i)
            if (bytes[i] != kFill)
                return false;
        return true;
    }
    static constexpr char kFill = '\xA5';
    char bytes[kSize + kGuard];
};

// Items of a line: bytes, and reads that bring nothing.
using Items = std::vector<int>;

// The cast to unsigned char keeps bytes within 0 to 255: '\x80' becomes 128 and not -128, whatever
// the sign of char.
Items BytesOf(const std::string& text) {
    Items items;
    for (const char c : text)
        items.push_back(static_cast<unsigned char>(c));
    return items;
}

// Turns the items into a scripted reply one by one, so an empty read stays at its place between
// the bytes.
px3700::testing::Reply ReplyOf(const Items& items) {
    px3700::testing::Reply reply;
    for (const int item : items)
        if (item == model::kEmptyRead)
            reply.EmptyReads(1);
        else
            reply.Bytes(std::string(1, static_cast<char>(item)));
    return reply;
}

// consumed counts items, empty reads included, while the result holds bytes alone. For L, an empty
// read, CR and Z with three items consumed, Z is left.
std::string PendingOf(const Items& items, std::size_t consumed) {
    std::string bytes;
    for (std::size_t i = consumed; i < items.size(); ++i)
        if (items[i] != model::kEmptyRead)
            bytes += static_cast<char>(items[i]);
    return bytes;
}

// Any byte, a CR now and then.
Items Garbage(Random& random) {
    // Up to 200 bytes go well past the 80-byte buffer. The extra chance of a CR makes short lines
    // frequent; the other draw can give a CR or a NUL as well.
    Items items;
    const int length = random.Between(0, 200);
    for (int i = 0; i < length; ++i)
        items.push_back(random.OneIn(20) ? '\r' : random.Below(256));
    return items;
}

// A framed reply of 7 to 72 characters before its checksum (so 11 to 76 in
// all), sometimes with one byte changed, sometimes followed by more bytes.
Items Reply(Random& random) {
    // "L", three digits and a colon, then a code and a comma, make exactly 7 characters, the
    // smallest length drawn below; such a reply has no fields.
    std::string body = "L" + std::to_string(random.Between(100, 999)).substr(0, 3) + ":";
    body += "XERTAI"[random.Below(6)];
    body += ',';
    const int length = random.Between(7, 72);
    while (static_cast<int>(body.size()) < length) {
        if (random.OneIn(4))
            body += ',';
        else if (random.OneIn(8))
            body += static_cast<char>(random.Between(0x80, 0xFF)); // counts below zero
        else
            body += static_cast<char>(random.Between(0x20, 0x7E));
    }
    // The loop adds one character at a time, so the body ends at exactly the drawn length and the
    // cut removes nothing.
    std::string bytes = Framed(body.substr(0, static_cast<std::size_t>(length)));
    // Damages one reply in three. The position is drawn from all bytes but the last, so the
    // closing CR stays. The new byte may happen to equal the old one; the model judges the
    // resulting bytes, so such a reply is simply expected to be whole.
    if (random.OneIn(3)) {
        // Never a NUL or a CR: that is a different reply, not a damaged one.
        const std::size_t at =
            static_cast<std::size_t>(random.Below(static_cast<int>(bytes.size()) - 1));
        bytes[at] = static_cast<char>(random.Between(1, 255));
        if (bytes[at] == '\r')
            bytes[at] = '0';
    }
    Items items = BytesOf(bytes);
    // Bytes behind the CR test that the exchange stops there and leaves the rest for the next
    // read.
    if (random.OneIn(3))
        for (const int item : Garbage(random))
            items.push_back(item);
    return items;
}

// Two times in three nothing is added. Positions run from the front to just behind the last item,
// which also works for an empty list.
void SprinkleEmptyReads(Random& random, Items& items) {
    const int count = random.OneIn(3) ? random.Between(1, 12) : 0;
    for (int i = 0; i < count; ++i)
        items.insert(items.begin() + random.Below(static_cast<int>(items.size()) + 1),
                     model::kEmptyRead);
}

// Runs one exchange per case on a fresh line and compares the buffer, the unread bytes, the frames
// and the messages with what the model derives from the same items.
TEST(RandomReplies, LeaveOneTextInTheBufferAndTheRestOnTheLine) {
    Random random(3700);
    int failures = 0;
    for (int n = 0; n < kReplyCases && failures < kMaxReported; ++n) {
        Items items = random.OneIn(2) ? Garbage(random) : Reply(random);
        // Has to happen before the items are used, as the scripted port and the model must see the
        // same empty reads.
        SprinkleEmptyReads(random, items);
        // One case in twenty runs on a closed port.
        const bool open = !random.OneIn(20);
        const bool send = random.OneIn(2);
        const bool handler = !random.OneIn(4);

        ScriptedLine line(open);
        // A missing handler must be tolerated, and it must not change what ends up in the buffer
        // or on the line.
        if (!handler)
            line.px.OnVerboseMessage = nullptr;
        // With a command the bytes are queued as its answer. A plain read has no command to
        // answer, so they are put on the line beforehand.
        if (send)
            line.AnswerRaw(ReplyOf(items));
        else
            line.port->Feed(ReplyOf(items));

        GuardedBuffer buffer;
        char command[TPx3700::BufferSize] = "I";
        char* returned = send ? line.px.EnviarComando(command, 1, buffer.bytes)
                              : line.px.ObtenerRespuesta(buffer.bytes);

        // Worked out from the items alone, without looking at the buffer, so the two results stay
        // independent.
        const model::Outcome expected = model::ReadOutcome(items, open);
        const std::string frame = send ? "L001:I,0396\r" : "";
        // Faults are collected instead of checked one by one, so that a failing case reports them
        // together with its line and counts once.
        std::vector<std::string> faults;
        if (returned != buffer.bytes)
            faults.push_back("the reply buffer was not returned");
        if (!buffer.GuardIntact())
            faults.push_back("bytes past the 80-byte buffer were written");
        for (const std::string& fault :
             {model::ReplyBufferFault(buffer.bytes), model::OutcomeFault(expected, buffer.bytes)})
            if (!fault.empty())
                faults.push_back(fault);
        // consumed is an index into the items, and the rest behind it must still be waiting. On a
        // closed port this is not compared.
        if (open && line.port->PendingInput() != PendingOf(items, expected.consumed))
            faults.push_back("left on the line: " + model::Escaped(line.port->PendingInput()));
        // A frame is expected only when a command was given and the port is open.
        const std::vector<std::string> frames =
            send && open ? std::vector<std::string>{frame} : std::vector<std::string>{};
        if (line.Frames() != frames)
            faults.push_back("unexpected frames");
        const std::vector<std::string> messages =
            handler ? model::ExpectedMessages(frame, expected.kind, buffer.bytes)
                    : std::vector<std::string>{};
        if (line.messages != messages)
            faults.push_back("unexpected messages");

        for (const std::string& fault : faults)
            ADD_FAILURE() << "case " << n << (send ? " EnviarComando" : " ObtenerRespuesta")
                          << (open ? "" : " closed") << ": " << fault
                          << "\n  line: " << model::Escaped(items);
        failures += faults.empty() ? 0 : 1;
    }
}

// Up to 100 characters, more than a frame can hold, so both outcomes occur. A NUL is never drawn,
// since it would end the C string early and the comparison with the original would fail.
std::string Command(Random& random) {
    std::string command;
    const int length = random.Between(0, 100);
    const bool anyByte = random.OneIn(4);
    for (int i = 0; i < length; ++i) {
        if (random.OneIn(60))
            command += random.OneIn(2) ? '\r' : '\n';
        else if (anyByte)
            command += static_cast<char>(random.Between(1, 255));
        else
            command += static_cast<char>(random.Between(0x20, 0x7E));
    }
    return command;
}

// The fixed numbers vary the length of the frame's head: with %03d, 1 gives 001, 1000 takes four
// characters, -1 gives -01, -100 takes four and INT_MIN eleven. Each extra character takes one
// away from the command.
int Terminal(Random& random) {
    static const int kTerminals[] = {0,     1,  7,   99,   999,     1000,
                                     12345, -1, -99, -100, INT_MAX, INT_MIN};
    constexpr int kCount = static_cast<int>(sizeof kTerminals / sizeof kTerminals[0]);
    // One value more than the table has entries: the extra one stands for a random 32-bit number.
    const int pick = random.Below(kCount + 1);
    return pick < kCount ? kTerminals[pick] : static_cast<int>(random.Bits());
}

TEST(RandomCommands, GoOutAsOneWholeFrameOrNotAtAll) {
    Random random(0x0396);
    int failures = 0;
    for (int n = 0; n < kCommandCases && failures < kMaxReported; ++n) {
        const std::string command = Command(random);
        const int terminal = Terminal(random);
        const bool answers = !random.OneIn(3);

        ScriptedLine line;
        // The answer names terminal 1 whichever terminal was addressed, and the expected outcome
        // is derived from these same bytes.
        const std::string answer = Framed("L001:X,");
        if (answers)
            line.AnswerRaw(px3700::testing::Bytes(answer));
        // A copy with its NUL, because EnviarComando takes a char pointer; the original stays at
        // hand to show whether the text was changed.
        std::vector<char> text(command.begin(), command.end());
        text.push_back('\0');
        GuardedBuffer buffer;
        line.px.EnviarComando(text.data(), terminal, buffer.bytes);

        // An empty frame is the model's way of saying that the command must not be sent.
        const std::string frame = model::FrameOf(command, terminal);
        std::vector<std::string> faults;
        if (command != text.data())
            faults.push_back("the command text was changed");
        if (!buffer.GuardIntact())
            faults.push_back("bytes past the 80-byte buffer were written");
        // Applies the general rules to whatever was written, apart from the exact comparison
        // below, so a malformed frame is described and not merely called different.
        for (const std::string& written : line.Frames())
            if (const std::string fault = model::FrameFault(written); !fault.empty())
                faults.push_back(fault);
        if (const std::string fault = model::ReplyBufferFault(buffer.bytes); !fault.empty())
            faults.push_back(fault);
        // A command that is not sent must leave no trace but the error text in the buffer: no
        // frame and no message.
        if (frame.empty()) {
            if (!line.Frames().empty())
                faults.push_back("sent a command that does not fit: " +
                                 model::Escaped(line.Frames()[0]));
            if (std::strncmp(buffer.bytes, "ERROR", 5) != 0)
                faults.push_back("a command not sent left no error text");
            if (!line.messages.empty())
                faults.push_back("a command not sent raised a message");
        } else {
            if (line.Frames() != std::vector<std::string>{frame})
                faults.push_back("the frame is not " + model::Escaped(frame));
            // Without a scripted answer the model gets an empty list, so the outcome is that of a
            // line that stays silent.
            const model::Outcome expected =
                model::ReadOutcome(answers ? BytesOf(answer) : Items{}, true);
            if (const std::string fault = model::OutcomeFault(expected, buffer.bytes);
                !fault.empty())
                faults.push_back(fault);
            if (line.messages != model::ExpectedMessages(frame, expected.kind, buffer.bytes))
                faults.push_back("unexpected messages");
        }

        for (const std::string& fault : faults)
            ADD_FAILURE() << "case " << n << ": terminal " << terminal << ", command \""
                          << model::Escaped(command) << "\": " << fault;
        failures += faults.empty() ? 0 : 1;
    }
}

TEST(RandomFields, AreNeverLongerThanTheText) {
    Random random(13);
    // Splitting a text needs no exchange, so there is no scripted line and nullptr is passed.
    TPx3700 px(nullptr);
    int failures = 0;
    for (int n = 0; n < kFieldCases && failures < kMaxReported; ++n) {
        std::string text;
        const int length = random.Between(0, 120);
        for (int i = 0; i < length; ++i)
            text += random.OneIn(4) ? ',' : static_cast<char>(random.Between(1, 255));
        static const int kExtremes[] = {INT_MIN, -1, 0, INT_MAX};
        // One field number in ten is an extreme; the others run from just below zero to 30, so
        // they fall before, inside and beyond the fields of the text.
        const int field = random.OneIn(10) ? kExtremes[random.Below(4)] : random.Between(-2, 30);

        std::vector<char> in(text.begin(), text.end());
        in.push_back('\0');
        // The output may use as many bytes as the text has, its NUL included.
        char out[256];
        // The text has at most 120 characters, so at least 135 of the 256 bytes lie beyond what
        // the output may use.
        std::memset(out, GuardedBuffer::kFill, sizeof out);
        px.ObtenerParametro(in.data(), field, out);

        std::vector<std::string> faults;
        bool guard = true;
        // For "a,b" the output may use the bytes 0 to 3, three characters and a NUL; from index 4
        // on the fill must be intact.
        for (std::size_t i = text.size() + 1; i < sizeof out; ++i)
            guard = guard && out[i] == GuardedBuffer::kFill;
        // The field is compared only if the guard held, so an overrun is reported as such and not
        // as a wrong text.
        if (!guard)
            faults.push_back("the field went past the text's length");
        else if (const std::string want = model::FieldOf(text, field); want != out)
            faults.push_back("field \"" + model::Escaped(out) + "\", expected \"" +
                             model::Escaped(want) + "\"");
        for (const std::string& fault : faults)
            ADD_FAILURE() << "case " << n << ": field " << field << " of \"" << model::Escaped(text)
                          << "\": " << fault;
        failures += faults.empty() ? 0 : 1;
    }
}

} // namespace
