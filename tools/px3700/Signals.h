// SIGINT and SIGTERM ask a running loop to stop after the exchange in progress:
// a poll, a card-memory walk or a list of entries ends cleanly, with its
// summary. A second signal ends the program at once.
#pragma once

namespace px3700host {

void InstallStopHandlers();
bool StopRequested();
void RequestStop(); // as a signal would
void ClearStop();   // for tests

// Waits up to ms milliseconds of wall time, less when a stop is requested.
void PauseUnlessStopped(int ms);

} // namespace px3700host
