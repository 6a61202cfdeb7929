// The terminals on a line of the program's own: each call the host engine's.
#include "Terminals.h"

#include "px3700/host/Terminal.h"

namespace px3700::cli {

namespace {

namespace host = px3700::host;
namespace wire = px3700::wire;

class LineTerminals final : public Terminals {
public:
    explicit LineTerminals(host::Line& line) : line_(line) {}

    host::Status FirstCard(int t) override { return host::FirstCard(line_, t); }
    host::Result<std::optional<wire::Card>> ReadCard(int t) override {
        return host::ReadCard(line_, t);
    }
    host::Status NextCard(int t) override { return host::NextCard(line_, t); }
    host::Result<long> AddCard(int t, const wire::Card& card) override {
        return host::AddCard(line_, t, card);
    }
    host::Result<long> DeleteCards(int t, int first, int second) override {
        return host::DeleteCards(line_, t, first, second);
    }
    host::Result<wire::MemoryConfig> ReadMemoryConfig(int t) override {
        return host::ReadMemoryConfig(line_, t);
    }
    host::Result<long> WriteMemoryConfig(int t, const wire::MemoryConfig& mem) override {
        return host::WriteMemoryConfig(line_, t, mem);
    }
    host::Status SetTime(int t, const wire::TimeSetting& tsd) override {
        return host::SetTime(line_, t, tsd);
    }
    host::Status ResetClock(int t, const wire::ClockSetting& clock) override {
        return host::ResetClock(line_, t, clock);
    }
    host::Result<wire::Band> GetBand(int t) override { return host::GetBand(line_, t); }
    host::Status SetBand(int t, const wire::Band& band) override {
        return host::SetBand(line_, t, band);
    }
    host::Status SetParameters(int t, const wire::Parameters& pop) override {
        return host::SetParameters(line_, t, pop);
    }
    host::Status ProgramPeriods(int t, int NumA, int NumB, std::string_view TextA,
                                std::string_view TextB, int NumC) override {
        return host::ProgramPeriods(line_, t, NumA, NumB, TextA, TextB, NumC);
    }
    host::Result<long> ReadPrefix(int t, int NPR) override {
        return host::ReadPrefix(line_, t, NPR);
    }
    host::Status StartMessages(int t) override { return host::StartMessages(line_, t); }
    host::Result<std::optional<wire::PersonalMessage>> ReadMessage(int t) override {
        return host::ReadMessage(line_, t);
    }
    host::Result<host::Reply> NextMessage(int t) override { return host::NextMessage(line_, t); }
    host::Result<host::Reply> ReadSystemMessage(int t, int IDmsg) override {
        return host::ReadSystemMessage(line_, t, IDmsg);
    }
    host::Result<host::Reply> Exchange(int t, std::string_view command) override {
        return line_.Exchange(t, command);
    }

private:
    host::Line& line_;
};

} // namespace

std::unique_ptr<Terminals> TerminalsOn(host::Line& line) {
    return std::make_unique<LineTerminals>(line);
}

} // namespace px3700::cli
