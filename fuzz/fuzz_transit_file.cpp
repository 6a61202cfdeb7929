// The transits file's tail, read when the file is opened again: whatever an
// existing file holds (torn lines, lines that are no transit, a mangled JSON
// line, bytes that are no UTF-8), it opens, and a transit appended after it
// goes on a line of its own that reads back as that transit; it is flagged a
// possible repeat (on its line and in what the append returns) when, and only
// when, the file's last transit of its terminal has the same seven fields, and
// the terminal's next transit is flagged no more.
//
// Input: one byte (the terminal, 1 to 4), then the file's text. A line that
// reads "=" stands for the transit that the target appends, as the file writes it.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzLine.h"
#include "px3700/service/TransitStore.h"

namespace host = px3700::host;
using px3700::fuzz::Fail;

namespace {

std::string g_path;

host::Transit TheTransit(int terminal) {
    host::Transit t;
    t.terminal = terminal;
    const char* const fields[] = {"1", "2", "4711", "0", "21/12/26", "12:00:00", "3"};
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        t.fields[i] = std::string_view(fields[i]);
    return t;
}

std::string Contents() {
    std::ifstream in(g_path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whole lines of the text, from its start (the files here are far smaller
// than the tail that is read).
std::vector<std::string> WholeLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t begin = 0;
    for (std::size_t end; (end = text.find('\n', begin)) != std::string::npos; begin = end + 1)
        lines.push_back(text.substr(begin, end - begin));
    return lines;
}

// The fields of the file's last line that is a transit of `terminal`, worked out
// here: a JSON object that holds the terminal's number and seven texts.
std::optional<std::vector<std::string>> LastOf(const std::string& text, int terminal) {
    std::optional<std::vector<std::string>> last;
    for (const std::string& line : WholeLines(text)) {
        if (line.rfind("{\"terminal\":", 0) != 0)
            continue;
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_object() || !j.contains("terminal") || !j["terminal"].is_number_integer() ||
            j["terminal"].get<std::int64_t>() != terminal)
            continue;
        std::vector<std::string> fields;
        for (const char* name : host::Transit::kFieldNames)
            if (j.contains(name) && j[name].is_string())
                fields.push_back(j[name].get<std::string>());
        if (fields.size() == host::Transit::kFieldNames.size())
            last = fields;
    }
    return last;
}

// The transit on the file's last line, checked to be `t`; its possible_repeat.
bool LastLineIs(const std::string& file, const host::Transit& t, const std::string& input) {
    const std::vector<std::string> lines = WholeLines(file);
    if (lines.empty() || file.back() != '\n')
        Fail("the appended transit is not a whole line", input);
    const nlohmann::json j = nlohmann::json::parse(lines.back(), nullptr, false);
    if (!j.is_object() || j.value("terminal", -1) != t.terminal)
        Fail("the appended line does not read back: " + lines.back(), input);
    for (std::size_t i = 0; i < t.fields.size(); ++i)
        if (j.value(host::Transit::kFieldNames[i], std::string()) != t.fields[i].view())
            Fail("the appended line does not hold the transit: " + lines.back(), input);
    return j.value("possible_repeat", false);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char path[] = "/tmp/fuzz_transit_file.XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        Fail("no file to work on", "");
    ::close(fd);
    g_path = path;
    std::atexit([] { ::unlink(g_path.c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const int terminal = 1 + data[0] % 4;
    const host::Transit t = TheTransit(terminal);
    // "=" lines become the transit's own line, as the file writes it.
    std::string text;
    const std::string raw(reinterpret_cast<const char*>(data + 1), size - 1);
    std::istringstream lines(raw);
    for (std::string line; std::getline(lines, line);) {
        text += line == "=" ? px3700::service::TransitJson(t, true) : line;
        if (!lines.eof())
            text += '\n';
    }
    if (!raw.empty() && raw.back() == '\n' && (text.empty() || text.back() != '\n'))
        text += '\n';
    {
        std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
        out << text;
    }
    const std::string input = "terminal " + std::to_string(terminal) + ", a file of " +
                              std::to_string(text.size()) + " bytes";
    std::vector<std::string> fields;
    for (const host::FieldText& f : t.fields)
        fields.emplace_back(f.view());
    const bool repeat = LastOf(text, terminal) == std::optional<std::vector<std::string>>(fields);

    px3700::service::TransitFile file(g_path);
    const auto first = file.Append(t);
    if (!first.ok())
        Fail("the append failed", input);
    const std::string once = Contents();
    const std::string glue = !text.empty() && text.back() != '\n' ? "\n" : "";
    if (once.compare(0, text.size() + glue.size(), text + glue) != 0)
        Fail("the file's text before the append changed", input);
    if (LastLineIs(once, t, input) != repeat || first->possibleRepeat != repeat)
        Fail(repeat ? "the transit of the file's last line is not flagged"
                    : "a transit flagged that the file's last line does not hold",
             input);
    const auto second = file.Append(t);
    if (!second.ok())
        Fail("the second append failed", input);
    if (LastLineIs(Contents(), t, input) || second->possibleRepeat)
        Fail("the terminal's second transit is flagged", input);
    return 0;
}
