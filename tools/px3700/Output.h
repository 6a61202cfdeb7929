// What the program prints on stdout: lines and tables for a person, or with
// --json one JSON object per line. Every record is flushed as it is printed,
// so a watching poll shows each transit when it comes.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace px3700host {

using Json = nlohmann::ordered_json;

class Output {
public:
    Output(bool json, std::FILE* out) : json_(json), out_(out) {}

    bool IsJson() const { return json_; }

    // One record: `human` (without line end) for a person, or `object`.
    void Record(const std::string& human, const Json& object);
    // A table for a person, or one object per row (named by the headers) with
    // `common` members first.
    void Table(const std::vector<std::string>& headers,
               const std::vector<std::vector<std::string>>& rows,
               const Json& common = Json::object());
    // Only for a person (a heading, a note); nothing in JSON mode.
    void Note(const std::string& human);

private:
    void Put(const std::string& line);

    bool json_;
    std::FILE* out_;
};

// Columns padded to their widest cell, two blanks apart, no trailing blanks;
// one line per row, the headers first.
std::string FormatTable(const std::vector<std::string>& headers,
                        const std::vector<std::vector<std::string>>& rows);

// A text for a person: Latin-1 from the terminal shown as UTF-8, in quotes.
std::string Quoted(const std::string& latin1);

} // namespace px3700host
