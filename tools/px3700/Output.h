// What the program prints on stdout: lines and tables for a person, or with
// --json one JSON object per line. Every record is flushed as it is printed,
// so a watching poll shows each transit when it comes.
//
// Every JSON object names what it is: an "event" of a poll (with the time it
// was printed as "time", unless it carries its own), or the "command" it is a
// result or an error of. On the built-in simulated line every line and every
// object is marked as simulated, so that no output of it is taken for a
// terminal's. Every object goes out through MachineLine: one style of key and
// one shape of error for every command.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "px3700/service/MachineJson.h"

namespace px3700::cli {

using Json = nlohmann::ordered_json;

class Output {
public:
    Output(bool json, std::FILE* out) : json_(json), out_(out) {}
    // `command` is the command's words ("cards list"), put into each object
    // that has neither "command" nor "event"; `simulated` marks every line.
    Output(bool json, std::FILE* out, std::string command, bool simulated)
        : json_(json), out_(out), command_(std::move(command)), simulated_(simulated) {}

    bool IsJson() const { return json_; }
    bool IsSimulated() const { return simulated_; }

    // One record: `human` (without line end) for a person, or `object`.
    void Record(const std::string& human, const Json& object);
    // A table for a person, or one object per row (named by the headers) with
    // `common` members first.
    void Table(const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows,
               const Json& common = Json::object());
    // Only for a person (a heading, a note); nothing in JSON mode.
    void Note(const std::string& human);
    // An error of the command, for a program: in JSON mode one object with
    // the command, `details` (terminal, ...) and "error": {"code": code,
    // "message": message, "reply": reply (when not empty)}; nothing for a
    // person, who reads it on stderr. `code` is a machine name in snake_case
    // ("no_answer", "usage").
    void Error(const std::string& code, const std::string& message,
               const Json& details = Json::object(), const std::string& reply = "");

private:
    void Put(const std::string& line);
    // The object as it is printed: named, stamped and marked.
    Json Complete(const Json& object) const;

    bool json_;
    std::FILE* out_;
    std::string command_;
    bool simulated_ = false;
};

// A table printed row by row as the rows come, none kept: for a person the
// headers before the first row, each column as wide as its header and at least
// kStreamedColumnWidth (a wider cell moves the rest of its row on); in JSON mode
// one object per row, as Output::Table.
class StreamedTable {
public:
    static constexpr std::size_t kStreamedColumnWidth = 4;
    StreamedTable(Output& out, std::vector<std::string> headers, Json common = Json::object())
        : out_(out), headers_(std::move(headers)), common_(std::move(common)) {}
    void Row(const std::vector<std::string>& cells);

private:
    std::string Line(const std::vector<std::string>& cells) const;

    Output& out_;
    std::vector<std::string> headers_;
    Json common_;
    bool started_ = false;
};

// Rows of several terminals, one per terminal that answered: for a person one
// table once every terminal was asked (their errors went to stderr); in JSON
// mode each row as it comes, so that the rows and the errors of the
// terminals stand in the terminals' order.
class RowsInOrder {
public:
    RowsInOrder(Output& out, std::vector<std::string> headers)
        : out_(out), headers_(std::move(headers)) {}
    void Add(std::vector<std::string> row);
    // Prints the table for a person, when it has a row.
    void End();

private:
    Output& out_;
    std::vector<std::string> headers_;
    std::vector<std::vector<std::string>> rows_;
};

// The prefix of every line for a person on the built-in simulated line.
constexpr char kSimulatedMark[] = "[simulated] ";

// The host's local time as ISO 8601 with its offset, to the millisecond.
std::string LocalTimeMs();

// Columns padded to their widest cell, two blanks apart, no trailing blanks;
// one line per row, the headers first.
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

// A text for a person: Latin-1 from the terminal shown as UTF-8, its control
// characters escaped (ShownText), in quotes.
std::string Quoted(const std::string& latin1);

} // namespace px3700::cli
