// The line protocol of PX3700 terminals in one include: sizes and bounds, the
// checksum, frames, replies and their fields, records and command texts. No I/O,
// no allocation, no global state; every call is noexcept and thread safe.
#pragma once

#include "px3700/wire/Checksum.h"
#include "px3700/wire/Commands.h"
#include "px3700/wire/Frame.h"
#include "px3700/wire/Limits.h"
#include "px3700/wire/Records.h"
#include "px3700/wire/Reply.h"
