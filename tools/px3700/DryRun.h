// --dry-run: the frames that a changing command would send to each terminal,
// printed and not sent. The port is not opened.
#pragma once

#include <string>
#include <vector>

#include "Options.h"
#include "Output.h"

namespace px3700::cli {

// One command text a changing command sends, in the order it sends them; a
// step that depends on a reply (the write of `memory set`, made from the
// configuration it reads) is shown as a template with `note`.
struct PlannedCommand {
    PlannedCommand(std::string t, bool e = true, std::string n = {})
        : text(std::move(t)), exact(e), note(std::move(n)) {}
    std::string text;  // Latin-1, as it goes into the frame
    bool exact = true; // false: a template, not a frame
    std::string note;
};

// The commands of a checked invocation (Prepare has run), for any terminal.
std::vector<PlannedCommand> PlannedCommands(const Invocation& options);

// Prints each frame for each terminal and a closing note; the exit status (0).
int ShowDryRun(const Invocation& options, Output& out);

} // namespace px3700::cli
