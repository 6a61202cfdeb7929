// The host engine, in one include: Line, the terminal's operations, the Poller.
//
// Which API to use:
// - A new host (a door service, a site program, a tool) uses this engine,
//   px3700::host (target Px3700::host): values or errors from every call, time-outs
//   made for the line, a trace hook, cancellation, a poller that stores before it
//   acknowledges and never waits for a dead terminal. It gets data as values,
//   never by reading message texts.
// - A host ported from the original framework uses the component TPx3700
//   (component/Px3700.h, target Px3700::px3700): its names, events and message
//   texts are those of the original, byte for byte, and so are its time-outs (about
//   a minute for a silent terminal).
// Both speak the same protocol through px3700::wire.
#pragma once

#include "px3700/host/Error.h"
#include "px3700/host/Line.h"
#include "px3700/host/Poller.h"
#include "px3700/host/Result.h"
#include "px3700/host/Terminal.h"
#include "px3700/host/Trace.h"
