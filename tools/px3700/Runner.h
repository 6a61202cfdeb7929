// The whole run of the program after its command line: input checked, the
// line started and opened, the command run, the exit status.
#pragma once

#include <cstdio>

#include "Options.h"

namespace px3700::cli {

int Run(const Invocation& options, std::FILE* out, std::FILE* err);

} // namespace px3700::cli
