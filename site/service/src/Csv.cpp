/*
 * Reads CSV text into rows that remember their line in the file, and writes single fields back.
 * ParseCsv cuts the text at line feeds before SplitLine looks at quotes, so a quoted field cannot
 * run over a line end. The number of fields is left to the caller, who can put FoundFields into
 * the error message. Int32Field relies on that check having been made. Faults in the text or in
 * reading the file come out as UsageError.
 */
#include "px3700/service/Csv.h"

#include "BoundedFile.h"
#include "px3700/service/ShownText.h"
#include "px3700/service/Values.h"

namespace px3700::service {

namespace {

// Separators that spreadsheets write in place of the comma.
constexpr char kOtherSeparators[] = ";\t|";

// Each turn of the loop takes one field, then ends or steps over a comma. A comma at the end
// therefore gives one more, empty field: "1," becomes "1" and "".
std::vector<std::string> SplitLine(std::string_view line, const std::string& file, int number) {
    std::vector<std::string> fields;
    std::string field;
    std::size_t i = 0;
    for (;;) {
        field.clear();
        // A quote opens a quoted field only as its very first character; after a blank it is
        // ordinary text and stays in the field.
        if (i < line.size() && line[i] == '"') {
            ++i;
            bool closed = false;
            while (i < line.size()) {
                if (line[i] == '"') {
                    // A doubled quote stands for one quote: "a""b" gives a"b. This must be tested
                    // before the quote is taken as the closing one.
                    if (i + 1 < line.size() && line[i + 1] == '"') {
                        field.push_back('"');
                        i += 2;
                        continue;
                    }
                    closed = true;
                    ++i;
                    break;
                }
                field.push_back(line[i++]);
            }
            if (!closed)
                throw UsageError(At(file, number, "a quoted field is not closed on its line"));
            // Only a comma or the line's end may follow the closing quote; even a blank is
            // refused.
            if (i < line.size() && line[i] != ',')
                throw UsageError(At(file, number, "text after the closing quote of a field"));
        } else {
            while (i < line.size() && line[i] != ',')
                field.push_back(line[i++]);
        }
        fields.push_back(field);
        if (i >= line.size())
            break;
        ++i; // the comma
    }
    return fields;
}

} // namespace

std::vector<CsvRow> ParseCsv(std::string_view text, const std::string& file) {
    // A UTF-8 byte order mark would otherwise stick to the first field, and a header or a number
    // there would not be recognised.
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<CsvRow> rows;
    int number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // The last line may lack a line feed. Then npos + 1 would wrap to 0 and remove nothing,
        // and the loop would not end.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counted before blank lines and comments are skipped, so that error messages give the
        // line an editor shows.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        // Only a '#' in the first column starts a comment. The test for blanks comes first because
        // front() needs a line that is not empty.
        if (line.find_first_not_of(" \t") == std::string_view::npos || line.front() == '#')
            continue;
        CsvRow row{number, SplitLine(line, file, number)};
        // Another separator is looked for only when no comma split the line: "12;3;4;Hi" is one
        // field and notes ';', while "12,a;b" notes nothing.
        if (row.fields.size() == 1)
            if (const std::size_t at = line.find_first_of(kOtherSeparators);
                at != std::string_view::npos)
                row.separator = line[at];
        rows.push_back(std::move(row));
    }
    return rows;
}

std::string SeparatorNote(const CsvRow& row) {
    if (row.separator == '\t')
        return ": the line is separated by tabs, not by commas";
    if (row.separator != 0)
        return std::string(": the line is separated by '") + row.separator + "', not by commas";
    return {};
}

std::string FoundFields(const CsvRow& row) {
    return "found " + std::to_string(row.fields.size()) + SeparatorNote(row);
}

std::string ReadWholeFile(const std::string& path, const std::string& option) {
    try {
        return px3700::files::ReadBoundedFile(path);
    } catch (const px3700::files::FileError& e) {
        throw UsageError(option + ": " + e.what());
    }
}

std::string QuotedField(std::string_view text) {
    return "\"" + ShownText(text) + "\"";
}

// The index is not checked here: i must be below the row's number of fields.
std::int32_t Int32Field(const CsvRow& row, std::size_t i, const std::string& what,
                        const std::string& file) {
    const auto value = ParseInt32(row.fields[i]);
    if (!value)
        throw UsageError(At(file, row.line,
                            what + " " + QuotedField(row.fields[i]) +
                                " is not a whole number from -2147483648 to 2147483647"));
    return *value;
}

// Quotes what SplitLine or ParseCsv would otherwise read differently, such as a comma or a leading
// '#'. The text say "hi" is written as "say ""hi""".
std::string CsvField(std::string_view text) {
    const bool quote =
        text.find_first_of(",\"") != std::string_view::npos ||
        (!text.empty() && (text.front() == ' ' || text.back() == ' ' || text.front() == '#'));
    if (!quote)
        return std::string(text);
    std::string out = "\"";
    for (char c : text) {
        if (c == '"')
            out.push_back('"');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

} // namespace px3700::service
