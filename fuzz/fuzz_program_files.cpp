// The host program's input files: CSV, the allow list, card-memory entries and
// the memory configuration's named values. Any text is either taken or refused
// with UsageError (nothing else escapes, nothing aborts); what is taken is
// usable: every admission's verdict and every entry's add command fits one
// frame, and CSV fields written back read back the same.
//
// Input: one byte choosing the parser (CSV, allow list, cards, named values),
// then the file's text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "CardFile.h"
#include "FuzzLine.h"
#include "JsonValues.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/Csv.h"
#include "px3700/service/TerminalChanges.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Frame.h"

using px3700::fuzz::Fail;

namespace {

constexpr int kTerminal = 999; // the longest head a terminal number gives

// Whether a command text goes out whole in one frame.
bool Fits(const px3700::service::CommandText& command) {
    return command.length == command.text.size() &&
           px3700::wire::CommandFits(kTerminal, command.text);
}

void CheckCsvRoundTrip(const std::vector<px3700::service::CsvRow>& rows, const std::string& input) {
    for (const px3700::service::CsvRow& row : rows) {
        std::string line;
        bool writable = true;
        for (const std::string& field : row.fields) {
            // A CR or LF inside a field has no written form in this CSV.
            writable = writable && field.find_first_of("\r\n") == std::string::npos;
            line += (line.empty() && &field == &row.fields.front() ? "" : ",") +
                    px3700::service::CsvField(field);
        }
        // A line of blanks, or one that starts a comment, is not a row when read.
        if (!writable || line.find_first_not_of(" \t") == std::string::npos || line[0] == '#')
            continue;
        // Behind a blank line: a byte-order mark read back at the very start of
        // the text would be taken for the file's own.
        const std::vector<px3700::service::CsvRow> back =
            px3700::service::ParseCsv("\n" + line, "again");
        if (back.size() != 1 || back[0].fields != row.fields)
            Fail("the row of line " + std::to_string(row.line) + " written as \"" + line +
                     "\" reads back otherwise",
                 input);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string input = "parser " + std::to_string(data[0] % 4) + ", text of " +
                              std::to_string(text.size()) + " bytes";
    try {
        switch (data[0] % 4) {
        case 0:
            CheckCsvRoundTrip(px3700::service::ParseCsv(text, "fuzz.csv"), input);
            break;
        case 1: {
            const px3700::service::AllowList allow =
                px3700::service::AllowList::Parse(text, "fuzz.csv");
            for (const px3700::service::CsvRow& row : px3700::service::ParseCsv(text, "fuzz.csv")) {
                if (row.fields.empty())
                    continue;
                std::int32_t card = 0;
                try {
                    card = static_cast<std::int32_t>(std::stol(row.fields[0]));
                } catch (const std::exception&) {
                    continue;
                }
                if (const px3700::service::Admission* a = allow.Find(card))
                    if (!Fits(px3700::service::AdmitCommand(a->TPR, a->PNR, a->message)))
                        Fail("the verdict for card " + std::to_string(card) + " does not fit",
                             input);
            }
            break;
        }
        case 2:
            for (const px3700::cli::CardRow& row : px3700::cli::ParseCards(text, "fuzz.csv"))
                if (!Fits(px3700::service::AddCommand(row.card)))
                    Fail("the add command of line " + std::to_string(row.line) + " does not fit",
                         input);
            break;
        default:
            px3700::cli::ParseNamedValues(text, "fuzz.json");
            break;
        }
    } catch (const px3700::service::UsageError&) {
        // refused with a message naming the file: what a bad file should get
    }
    return 0;
}
