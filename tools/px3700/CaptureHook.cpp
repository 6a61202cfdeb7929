/*
 * Turns the trace events of a line into records of a CaptureFile. Each event gets a wall-clock
 * time reckoned from the first event, and a fault number from FaultOf; Write then appends it to
 * the file.
 */
#include "CaptureHook.h"

#include "px3700/wire/Reply.h"

namespace px3700::cli {

using px3700::host::Direction;
using px3700::host::Errc;
using px3700::host::TraceEvent;

CaptureFault FaultOf(const TraceEvent& event) {
    if (!event.fault)
        return CaptureFault::none;
    switch (*event.fault) {
    case Errc::timeout:
        return CaptureFault::timeout;
    case Errc::line_lost:
        return CaptureFault::line_lost;
    case Errc::refused:
        return CaptureFault::refused;
    case Errc::malformed:
        // As the exchange's validation of the reply found it.
        switch (static_cast<px3700::wire::ReplyStatus>(event.reason)) {
        case px3700::wire::ReplyStatus::bad_checksum:
            return CaptureFault::checksum;
        case px3700::wire::ReplyStatus::nul_inside:
            return CaptureFault::nul;
        // Any other status of a malformed reply is filed under length.
        default:
            return CaptureFault::length;
        }
    default:
        return CaptureFault::other;
    }
}

void CaptureHook::operator()(const TraceEvent& event) {
    // With the first event at steady 100 s seen at 12:00:00, one at steady 102.5 s is stamped
    // 12:00:02.5.
    if (!firstSteady_) {
        firstSteady_ = event.time;
        firstWall_ = std::chrono::system_clock::now();
    }
    CaptureRecord record;
    record.time = firstWall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                   event.time - *firstSteady_);
    record.toTerminal = event.direction == Direction::to_terminal;
    record.terminal = event.terminal;
    record.bytes = event.bytes;
    record.fault = FaultOf(event);
    record.code = event.code;
    // Write stands left of && so that it is called even when ok_ is already false; one failure
    // keeps ok_ false.
    ok_ = file_.Write(record) && ok_;
}

} // namespace px3700::cli
