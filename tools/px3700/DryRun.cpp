/*
 * Shows what a changing command would send, without opening the port. PlannedCommands turns the
 * invocation into command texts that suit any terminal, and ShowDryRun wraps each one in a frame
 * for each terminal and prints it. Memory writes take a separate path: their values can differ by
 * terminal and depend on a read, so ShowDryRun builds them itself from MemoryChangesOf and shows
 * the write as a template. Input files and the clock are read again here, which is why the checks
 * must have passed first.
 */
#include "DryRun.h"

#include <limits>

#include "CardFile.h"
#include "Checks.h"
#include "px3700/service/ExitStatus.h"
#include "px3700/service/MemoryImpact.h"
#include "px3700/service/Values.h"
#include "px3700/trace/TraceFormat.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Frame.h"

namespace px3700::cli {

namespace {

namespace wire = px3700::wire;

using Buffer = char[wire::kBufferSize];

// `cards clear` deletes the whole range of 32-bit card codes in one command.
constexpr std::int32_t kLowestCode = std::numeric_limits<std::int32_t>::min();
// Together with kLowestCode this spans -2147483648 to 2147483647, so negative codes are covered as
// well.
constexpr std::int32_t kHighestCode = std::numeric_limits<std::int32_t>::max();

// Runs a formatter on a local buffer and copies the result by its returned length. A length of
// sizeof out or more is cut to sizeof out - 1, so the copy never reads past the buffer.
template <class F> std::string Text(F format) {
    Buffer out;
    const std::size_t n = format(out);
    return std::string(out, n < sizeof out ? n : sizeof out - 1);
}

// The write of `memory set` with the values given and, for the others, their
// names: they are kept as the read returns them.
PlannedCommand MemoryWrite(const std::array<std::optional<std::int32_t>, 12>& given) {
    std::string text = "E";
    for (std::size_t i = 0; i < 12; ++i) {
        // The comma is added before the skip, so items 1 and 3 leave an empty slot and later items
        // keep their position. With only item 0 given, as 5, the text starts "E,5,,", followed by
        // the name of item 2.
        text += ",";
        if (i == 1 || i == 3)
            continue; // MAC and NCR are not written
        text += given[i] ? std::to_string(*given[i]) : kMemoryFieldHelp[i].name;
    }
    const std::string note = "written after the read; names stand for the values read; may "
                             "wipe " +
                             service::WipeText(service::WipedBy(given));
    // Marked as not exact, so ShowDryRun prints it as a template and builds no real frame from it.
    return PlannedCommand(text, false, note);
}

} // namespace

std::vector<PlannedCommand> PlannedCommands(const Invocation& o) {
    std::vector<PlannedCommand> planned;
    switch (o.command) {
    case Command::CardsAdd:
        if (!o.csvFile.empty()) {
            // One command per row, in the order of the file.
            for (const CardRow& row : LoadCards(o.csvFile))
                planned.push_back(PlannedCommand(
                    Text([&](Buffer& b) { return wire::commands::FormatCardAdd(b, row.card); })));
        } else {
            std::array<std::int32_t, 12> values{};
            // An item that was not given is sent as 0, as for a column left out of the CSV file.
            for (std::size_t i = 0; i < values.size(); ++i)
                values[i] = o.card[i].value_or(0);
            const wire::Card card = CardFrom(values);
            planned.push_back(PlannedCommand(
                Text([&](Buffer& b) { return wire::commands::FormatCardAdd(b, card); })));
        }
        break;
    case Command::CardsDelete:
    case Command::CardsDeleteEntry:
    case Command::CardsClear: {
        const bool clear = o.command == Command::CardsClear;
        const bool one = o.command == Command::CardsDeleteEntry;
        // The three deletes share one range command. Clearing takes the full range, and deleting
        // one entry uses its code at both ends: code 25 gives 25 to 25.
        const std::int32_t first = clear ? kLowestCode : o.first;
        const std::int32_t last = clear ? kHighestCode : one ? o.first : o.last;
        planned.push_back(PlannedCommand(
            Text([&](Buffer& b) { return wire::commands::FormatCardDelete(b, first, last); })));
        break;
    }
    case Command::MemorySet:
        break; // each terminal's own (ShowDryRun)
    case Command::ClockSet:
    case Command::ClockReset: {
        const auto v = ClockValues(o);
        if (o.command == Command::ClockSet) {
            const wire::TimeSetting t{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
            planned.push_back(
                PlannedCommand(Text([&](Buffer& b) { return wire::commands::FormatTime(b, t); })));
        } else {
            // The weekday, v[6], is left out: this command carries only the six values of date and
            // time.
            const wire::ClockSetting c{v[0], v[1], v[2], v[3], v[4], v[5]};
            planned.push_back(
                PlannedCommand(Text([&](Buffer& b) { return wire::commands::FormatClock(b, c); })));
        }
        break;
    }
    case Command::BandSet:
    case Command::ParamsSet: {
        const auto& v = o.values;
        // Guards the indexing up to v[7] below; with another count nothing is planned.
        if (v.size() != 8)
            break;
        if (o.command == Command::BandSet) {
            const wire::Band band{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
            planned.push_back(PlannedCommand(
                Text([&](Buffer& b) { return wire::commands::FormatBandWrite(b, band); })));
        } else {
            const wire::Parameters p{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
            planned.push_back(PlannedCommand(
                Text([&](Buffer& b) { return wire::commands::FormatParameters(b, p); })));
        }
        break;
    }
    case Command::PeriodsSet: {
        const std::string a = service::Utf8ToLatin1(o.textA).value_or(o.textA);
        const std::string b = service::Utf8ToLatin1(o.textB).value_or(o.textB);
        // The buffer is called out here because b already names the second text.
        planned.push_back(PlannedCommand(Text([&](Buffer& out) {
            return wire::commands::FormatPeriods(out, o.numA, o.numB, a, b, o.numC);
        })));
        break;
    }
    case Command::Raw:
        // The text goes into the frame as Latin-1; if the conversion yields nothing, the bytes are
        // used as given.
        planned.push_back(PlannedCommand(service::Utf8ToLatin1(o.text).value_or(o.text)));
        break;
    default:
        break;
    }
    return planned;
}

int ShowDryRun(const Invocation& o, Output& out) {
    // A vector of pairs, not a map, keeps the terminals in the order in which they were listed or
    // read.
    std::vector<std::pair<int, std::vector<PlannedCommand>>> byTerminal;
    if (o.command == Command::MemorySet) {
        // Each terminal its own values (a --file of several terminals).
        for (const MemoryChanges& c : MemoryChangesOf(o))
            byTerminal.push_back(
                {c.terminal, {PlannedCommand(wire::commands::kMemoryRead), MemoryWrite(c.values)}});
    } else {
        // Planned once for all terminals, so with --now each of them shows the same time, and a
        // CSV file is not read again for each one.
        const std::vector<PlannedCommand> planned = PlannedCommands(o);
        for (int terminal : o.terminals)
            byTerminal.push_back({terminal, planned});
    }
    for (const auto& [terminal, planned] : byTerminal) {
        for (const PlannedCommand& p : planned) {
            std::string shown;
            if (p.exact) {
                Buffer frame;
                std::size_t length = 0;
                // Prepare has checked that every command fits its frame.
                if (wire::BuildFrame(terminal, p.text, frame, length) != wire::FrameError::ok)
                    continue;
                shown = trace::TraceBytes(std::string_view(frame, length));
            } else {
                // The head as the frame has it; the checksum is not known yet.
                Buffer frame;
                std::size_t length = 0;
                // An empty command is framed just to obtain this terminal's head, which is kept up
                // to and including the first colon. The template text and a placeholder for the
                // checksum follow it.
                wire::BuildFrame(terminal, "", frame, length);
                const std::string_view built(frame, length);
                shown = std::string(built.substr(0, built.find(':') + 1)) +
                        trace::TraceBytes(p.text) + ",CHECKSUM\\r";
            }
            Json object = {{"terminal", terminal}, {"dry_run", true}, {"frame", shown}};
            std::string line = "terminal " + std::to_string(terminal) + "  would send  " + shown;
            // Only a step with a note gets the extra JSON member; of the commands planned here,
            // that is the memory write.
            if (!p.note.empty()) {
                object["note"] = p.note;
                line += "  (" + p.note + ")";
            }
            out.Record(line, object);
        }
    }
    out.Note("dry run: nothing was sent");
    return px3700::service::kExitDone;
}

} // namespace px3700::cli
