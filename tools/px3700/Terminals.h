// The terminals a command talks to: on a line the program opened itself (the
// host engine's operations on its Line), or through the running service that
// holds the port (ServiceTerminals.h). Both give the host engine's values and
// errors, so that a command tells what came of it the same way on either.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "px3700/host/Line.h"
#include "px3700/host/Result.h"
#include "px3700/wire/Records.h"

namespace px3700::cli {

// One call per terminal operation the commands use, as host/Terminal.h
// documents each. One thread at a time.
class Terminals {
public:
    virtual ~Terminals() = default;

    virtual px3700::host::Status FirstCard(int terminal) = 0;
    virtual px3700::host::Result<std::optional<px3700::wire::Card>> ReadCard(int terminal) = 0;
    virtual px3700::host::Status NextCard(int terminal) = 0;
    virtual px3700::host::Result<long> AddCard(int terminal, const px3700::wire::Card& card) = 0;
    virtual px3700::host::Result<long> DeleteCards(int terminal, int first, int second) = 0;

    virtual px3700::host::Result<px3700::wire::MemoryConfig> ReadMemoryConfig(int terminal) = 0;
    virtual px3700::host::Result<long> WriteMemoryConfig(int terminal,
                                                         const px3700::wire::MemoryConfig& mem) = 0;

    virtual px3700::host::Status SetTime(int terminal, const px3700::wire::TimeSetting& tsd) = 0;
    virtual px3700::host::Status ResetClock(int terminal,
                                            const px3700::wire::ClockSetting& clock) = 0;
    virtual px3700::host::Result<px3700::wire::Band> GetBand(int terminal) = 0;
    virtual px3700::host::Status SetBand(int terminal, const px3700::wire::Band& band) = 0;
    virtual px3700::host::Status SetParameters(int terminal,
                                               const px3700::wire::Parameters& pop) = 0;
    virtual px3700::host::Status ProgramPeriods(int terminal, int NumA, int NumB,
                                                std::string_view TextA, std::string_view TextB,
                                                int NumC) = 0;
    virtual px3700::host::Result<long> ReadPrefix(int terminal, int NPR) = 0;

    virtual px3700::host::Status StartMessages(int terminal) = 0;
    virtual px3700::host::Result<std::optional<px3700::wire::PersonalMessage>>
    ReadMessage(int terminal) = 0;
    virtual px3700::host::Result<px3700::host::Reply> NextMessage(int terminal) = 0;
    virtual px3700::host::Result<px3700::host::Reply> ReadSystemMessage(int terminal,
                                                                        int IDmsg) = 0;

    // One command text of the caller's own (`raw`).
    virtual px3700::host::Result<px3700::host::Reply> Exchange(int terminal,
                                                               std::string_view command) = 0;
};

// The terminals of `line` (open; not owned, must outlive the result).
std::unique_ptr<Terminals> TerminalsOn(px3700::host::Line& line);

} // namespace px3700::cli
