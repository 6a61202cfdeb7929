// SIGINT and SIGTERM stop the program at once: the line's wait under way ends
// (the exchange is abandoned, so nothing is stored half), and a poll, a
// card-memory walk or a list of entries ends with its summary and status. A
// second signal ends the program where it stands. SIGHUP, for a poll, opens
// its transits file again and goes on.
#pragma once

#include "px3700/host/Line.h"

namespace px3700::cli {

void InstallStopHandlers();
// SIGHUP asks a poll to open its transits file again (a log rotation); it
// ends nothing. TakeHangup() says whether one came since it was last asked.
void InstallHangupHandler();
bool TakeHangup();
bool StopRequested();
void RequestStop(); // as a signal would
void ClearStop();   // for tests

// The token that a signal cancels: every line the program opens watches it.
const px3700::host::CancelToken& StopToken();

} // namespace px3700::cli
