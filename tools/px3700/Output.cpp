/*
 * Renders results either as aligned text for a person or as one JSON object per line, and writes
 * both to a single stream. Everything printed passes through Put, which adds the simulated mark to
 * text and flushes, while JSON objects first pass through Complete, which names, stamps and marks
 * them. FormatTable needs the whole table before it can set its widths; StreamedTable works with
 * widths fixed by the headers, and RowsInOrder holds text rows back until End is called.
 */
#include "Output.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "px3700/service/ShownText.h"
#include "px3700/service/Values.h"

namespace px3700::cli {

namespace {

// How wide a UTF-8 text shows: one column per character.
std::size_t Width(const std::string& text) {
    // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), so a two-byte "é" is one
    // column. Double-width and combining characters count as one too.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// A cell that is a whole number goes into JSON as a number.
Json Cell(const std::string& text) {
    // A cell with a blank in it stays a string even if it parses as a number.
    if (const auto v = service::ParseInt32(text); v && text.find(' ') == std::string::npos)
        return *v;
    return text;
}

} // namespace

std::string LocalTimeMs() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // The part below a second, from the same clock reading as the date: 1700000000123 gives 123,
    // and 7 is printed as "007".
    const long long ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&t, &local);
    char date[32], zone[8];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    std::strftime(zone, sizeof zone, "%z", &local);
    char text[48];
    std::snprintf(text, sizeof text, "%s.%03lld%s", date, ms, zone);
    return text;
}

void Output::Put(const std::string& line) {
    if (simulated_ && !json_) {
        // Every line of a table or a record, the mark in front.
        // The mark without its blank on an empty line, so no line ends in one.
        const std::string_view mark(kSimulatedMark);
        std::size_t from = 0;
        // Runs once more than there are line feeds: "a\n\nb" gives a marked "a", a bare mark and a
        // marked "b". An empty line still prints the mark.
        for (std::size_t lf = line.find('\n');; from = lf + 1, lf = line.find('\n', from)) {
            const std::size_t end = lf == std::string::npos ? line.size() : lf;
            const std::string_view part(line.data() + from, end - from);
            const std::string_view shown = part.empty() ? mark.substr(0, mark.size() - 1) : mark;
            std::fwrite(shown.data(), 1, shown.size(), out_);
            std::fwrite(part.data(), 1, part.size(), out_);
            if (lf == std::string::npos)
                break;
            std::fputc('\n', out_);
        }
    } else {
        std::fwrite(line.data(), 1, line.size(), out_);
    }
    std::fputc('\n', out_);
    std::fflush(out_);
}

// The JSON type keeps insertion order, so the command comes first, then the object's own members,
// then a missing time and the simulated flag.
Json Output::Complete(const Json& object) const {
    Json named = Json::object();
    if (!object.contains("event") && !object.contains("command") && !command_.empty())
        named["command"] = command_;
    named.update(object);
    if (object.contains("event") && !object.contains("time"))
        named["time"] = LocalTimeMs();
    if (simulated_)
        named["simulated"] = true;
    return named;
}

void Output::Record(const std::string& human, const Json& object) {
    Put(json_ ? service::MachineLine(Complete(object)) : human);
}

void Output::Error(const std::string& code, const std::string& message, const Json& details,
                   const std::string& reply) {
    if (!json_)
        return;
    Json object = details;
    object["error"] = service::ErrorObject(code, message, reply);
    Put(service::MachineLine(Complete(object)));
}

void Output::Table(const std::vector<std::string>& headers,
                   const std::vector<std::vector<std::string>>& rows, const Json& common) {
    if (!json_) {
        std::string text = FormatTable(headers, rows);
        // FormatTable ends its last row with a line feed and Put adds another, which would leave
        // an empty line after the table.
        if (!text.empty() && text.back() == '\n')
            text.pop_back();
        Put(text);
        return;
    }
    for (const auto& row : rows) {
        // A header named like a common member overwrites it, and a short row leaves out its
        // missing members. Without rows nothing is printed here, whereas a person still gets the
        // headers.
        Json object = common;
        for (std::size_t i = 0; i < headers.size() && i < row.size(); ++i)
            object[headers[i]] = Cell(row[i]);
        Put(service::MachineLine(Complete(object)));
    }
}

void Output::Note(const std::string& human) {
    if (!json_)
        Put(human);
}

void StreamedTable::Row(const std::vector<std::string>& cells) {
    if (out_.IsJson()) {
        out_.Table(headers_, {cells}, common_);
        return;
    }
    if (!started_)
        out_.Note(Line(headers_));
    started_ = true;
    out_.Note(Line(cells));
}

void RowsInOrder::Add(std::vector<std::string> row) {
    if (out_.IsJson())
        out_.Table(headers_, {row});
    else
        rows_.push_back(std::move(row));
}

void RowsInOrder::End() {
    // In JSON mode Add keeps no rows, so this prints nothing.
    if (!rows_.empty())
        out_.Table(headers_, rows_);
    rows_.clear();
}

std::string StreamedTable::Line(const std::vector<std::string>& cells) const {
    std::string out;
    for (std::size_t i = 0; i < cells.size() && i < headers_.size(); ++i) {
        if (i > 0)
            out += "  ";
        out += cells[i];
        // A two-column header still pads its cells to 4, so with the gap the next column starts at
        // 6.
        const std::size_t width = std::max(Width(headers_[i]), kStreamedColumnWidth);
        // The sizes are unsigned: without this test a wider cell would wrap the subtraction to a
        // huge count.
        if (Width(cells[i]) < width)
            out.append(width - Width(cells[i]), ' ');
    }
    // With nothing but blanks the search gives npos, and npos + 1 is 0, so the whole line is
    // erased.
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths(headers.size());
    for (std::size_t i = 0; i < headers.size(); ++i)
        widths[i] = Width(headers[i]);
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size() && i < widths.size(); ++i)
            widths[i] = std::max(widths[i], Width(row[i]));
    std::string text;
    auto line = [&](const std::vector<std::string>& cells) {
        std::string out;
        for (std::size_t i = 0; i < cells.size() && i < widths.size(); ++i) {
            if (i > 0)
                out += "  ";
            out += cells[i];
            // No cell is wider than its column's width found above, so the subtraction cannot
            // wrap.
            if (i + 1 < cells.size())
                out.append(widths[i] - Width(cells[i]), ' ');
        }
        out.erase(out.find_last_not_of(' ') + 1);
        text += out + "\n";
    };
    line(headers);
    for (const auto& row : rows)
        line(row);
    return text;
}

std::string Quoted(const std::string& latin1) {
    return "\"" + service::ShownText(service::Latin1ToUtf8(latin1)) + "\"";
}

} // namespace px3700::cli
