// The record names of the wire, under the program's own namespace.
#pragma once

#include "px3700/wire/RecordNames.h"

namespace px3700::cli {

using px3700::wire::kCardFields;
using px3700::wire::kCardRequestFields;
using px3700::wire::kMemoryFields;
using px3700::wire::kPersonalMessageFields;

} // namespace px3700::cli
