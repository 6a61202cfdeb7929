// Comma-separated files: the allow list and card-memory entries.
//
// One record a line; a field may be quoted ("...", with "" for a quote inside)
// to hold a comma. Blank lines and lines beginning with '#' are skipped; a
// UTF-8 byte-order mark and CR line ends are accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace px3700::service {

struct CsvRow {
    int line = 0; // from 1
    std::vector<std::string> fields;
    // A line of one field that holds ';', a tab or '|': the separator it seems
    // to use in place of the comma (0: none seen).
    char separator = 0;
};

// ": the line is separated by ';', not by commas" when the row seems to use
// another separator than the comma, else empty.
std::string SeparatorNote(const CsvRow& row);
// "found N" for a row of the wrong number of fields, with the note above
// ("found 1: the line is separated by ';', not by commas").
std::string FoundFields(const CsvRow& row);

// The rows of a CSV text; `file` names it in messages. Throws UsageError
// ("FILE:LINE: ...") on a quote that is not closed on its line or on text after
// a closing quote.
std::vector<CsvRow> ParseCsv(std::string_view text, const std::string& file);

// The whole file, which must be a regular file of at most 16 MiB; throws
// UsageError naming `option`, the file and the reason (the system's, "not a
// regular file (a directory)", or the size limit) when it cannot be read.
std::string ReadWholeFile(const std::string& path, const std::string& option);

// A field as it is written: quoted when it holds a comma, a quote or a blank at
// either end.
std::string CsvField(std::string_view text);

// A field as a message quotes it, its control characters escaped (ShownText):
// a NUL or an escape sequence neither cuts the message nor acts on a terminal.
std::string QuotedField(std::string_view text);

// Field `i` of `row` as a 32-bit number. Throws UsageError ("FILE:LINE: WHAT
// \"TEXT\" is not a whole number from -2147483648 to 2147483647").
std::int32_t Int32Field(const CsvRow& row, std::size_t i, const std::string& what,
                        const std::string& file);

} // namespace px3700::service
