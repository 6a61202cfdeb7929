// What a command-line user of the project's programs expects besides the
// commands themselves, built from a program's CLI11 definitions so that none of
// it can drift from --help: the man page, the bash completion script and the
// "did you mean" for a mistyped command.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace CLI {
class App;
}

namespace px3700::tools {

// The parts of a man page that are not options: written once per program.
struct ManText {
    std::string name;        // the program's name, as it is run
    std::string summary;     // one line for NAME, after the dash
    std::string version;     // the project version
    std::string description; // paragraphs for DESCRIPTION, separated by blank lines
    // Further sections, each a heading and its paragraphs (blank-line separated;
    // a line starting with two blanks is kept as an indented example).
    std::vector<std::pair<std::string, std::string>> sections;
};

// A man page in roff (man(7) macros) of the program: SYNOPSIS from the app's
// usage, every option of the app and, for each command and each command of a
// group, its description and every option and argument, with their help texts,
// then the sections of `text`. Options in the hidden group ("") are left out.
// Never throws but std::bad_alloc.
std::string ManPage(const CLI::App& app, const ManText& text);

// A bash completion script for the program: the commands at each level, and
// the options each level takes (with those of the levels above it, which CLI11
// lets fall through). Installed under share/bash-completion/completions.
std::string BashCompletion(const CLI::App& app, const std::string& program);

// The candidate closest to `word` when it is near enough to be a typing slip
// (at most two edits for a word of five letters or more, one for a shorter
// one, or a prefix of a candidate); empty when none is.
std::string Suggest(std::string_view word, const std::vector<std::string>& candidates);

// Whether the command line holds `flag` before any "--": for the flags that
// print something made from the definitions and end, before parsing, which
// would ask for the arguments of a run.
bool HasFlag(int argc, const char* const* argv, const char* flag);

} // namespace px3700::tools
