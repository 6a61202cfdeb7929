#include "ServiceTerminals.h"

#include <unistd.h>

#include <vector>

#include "Signals.h"
#include "px3700/client/ServiceClient.h"
#include "px3700/service/PortTrouble.h"
#include "px3700/service/ServiceRecord.h"
#include "px3700/service/SiteConfig.h"
#include "px3700/service/Values.h"
#include "px3700/wire/Commands.h"

namespace px3700::cli {

namespace {

namespace host = px3700::host;
namespace wire = px3700::wire;
namespace client = px3700::client;
namespace service = px3700::service;

// The API's token file where the service keeps it by default.
constexpr char kTokenName[] = "api-token";

// The walks the service runs whole (the card memory, the personal messages)
// are handed back step by step as the line would give them: the entries,
// then the step that failed or the reply that ends the walk.
class ServiceTerminals final : public Terminals {
public:
    explicit ServiceTerminals(std::unique_ptr<client::ServiceClient> service)
        : service_(std::move(service)) {}

    host::Status FirstCard(int t) override {
        walk_ = service_->Cards(t);
        next_ = 0;
        return Failure(wire::commands::kCardFirst);
    }
    host::Result<std::optional<wire::Card>> ReadCard(int) override {
        if (next_ < walk_.cards.size())
            return std::optional<wire::Card>(walk_.cards[next_++]);
        if (const host::Status failed = Failure(wire::commands::kCardRead); !failed)
            return failed.error();
        // A walk the service ended without a failure of the line's (the line
        // stopped, the walk took too long) is no end of the memory.
        if (!walk_.message.empty() && !walk_.failed)
            throw client::ServiceError("the service at " + service_->Url() + ": " + walk_.message);
        return std::optional<wire::Card>();
    }
    host::Status NextCard(int) override {
        if (next_ < walk_.cards.size())
            return {};
        return Failure(wire::commands::kCardNext);
    }
    host::Result<long> AddCard(int t, const wire::Card& card) override {
        return service_->AddCard(t, card);
    }
    host::Result<long> DeleteCards(int t, int first, int second) override {
        return service_->DeleteCards(t, first, second);
    }
    host::Result<wire::MemoryConfig> ReadMemoryConfig(int t) override {
        return service_->ReadMemoryConfig(t);
    }
    host::Result<long> WriteMemoryConfig(int t, const wire::MemoryConfig& mem) override {
        return service_->WriteMemoryConfig(t, mem);
    }
    host::Status SetTime(int t, const wire::TimeSetting& tsd) override {
        return service_->SetTime(t, tsd);
    }
    host::Status ResetClock(int t, const wire::ClockSetting& clock) override {
        return service_->ResetClock(t, clock);
    }
    host::Result<wire::Band> GetBand(int t) override { return service_->GetBand(t); }
    host::Status SetBand(int t, const wire::Band& band) override {
        return service_->SetBand(t, band);
    }
    host::Status SetParameters(int t, const wire::Parameters& pop) override {
        return service_->SetParameters(t, pop);
    }
    host::Status ProgramPeriods(int t, int NumA, int NumB, std::string_view TextA,
                                std::string_view TextB, int NumC) override {
        return service_->ProgramPeriods(t, NumA, NumB, TextA, TextB, NumC);
    }
    host::Result<long> ReadPrefix(int t, int NPR) override { return service_->ReadPrefix(t, NPR); }
    host::Status StartMessages(int t) override {
        messages_ = service_->PersonalMessages(t, true);
        nextMessage_ = 0;
        messagesOf_ = t;
        return MessageFailure(wire::commands::kMessagesStart);
    }
    host::Result<std::optional<wire::PersonalMessage>> ReadMessage(int t) override {
        if (messagesOf_ != t) {
            // No reading started: the one message at the terminal's position.
            messages_ = service_->PersonalMessages(t, false);
            nextMessage_ = 0;
            messagesOf_ = t;
        }
        if (nextMessage_ < messages_.messages.size())
            return std::optional<wire::PersonalMessage>(messages_.messages[nextMessage_++]);
        if (const host::Status failed = MessageFailure(wire::commands::kMessageRead); !failed)
            return failed.error();
        if (!messages_.message.empty() && !messages_.failed)
            throw client::ServiceError("the service at " + service_->Url() + ": " +
                                       messages_.message);
        return std::optional<wire::PersonalMessage>();
    }
    host::Result<host::Reply> NextMessage(int) override {
        if (nextMessage_ >= messages_.messages.size())
            if (const host::Status failed = MessageFailure(wire::commands::kMessageNext); !failed)
                return failed.error();
        return host::Reply{};
    }
    host::Result<host::Reply> ReadSystemMessage(int t, int IDmsg) override {
        return service_->ReadSystemMessage(t, IDmsg);
    }
    host::Result<host::Reply> Exchange(int t, std::string_view command) override {
        return service_->Exchange(t, command);
    }

private:
    // The walk's failure when it was the step `command`, else none.
    host::Status Failure(const char* command) const {
        if (walk_.failed && walk_.failed->command == command)
            return walk_.failed->error;
        return {};
    }

    // The personal messages' failure when it was the step `command`.
    host::Status MessageFailure(const char* command) const {
        if (messages_.failed && messages_.failed->command == command)
            return messages_.failed->error;
        return {};
    }

    std::unique_ptr<client::ServiceClient> service_;
    client::CardWalk walk_;
    std::size_t next_ = 0;
    client::ServiceClient::Messages messages_;
    std::size_t nextMessage_ = 0;
    std::optional<int> messagesOf_; // the terminal whose messages messages_ holds
};

// The line of the service's configuration `config` on the device `port`, or
// why there is none in `trouble`.
std::string LineOn(const std::string& config, const std::string& port, std::string& trouble) {
    try {
        const std::string device = service::PortIdentity(port);
        for (const service::LineConfig& line : service::LoadSiteConfig(config).lines)
            if (service::PortIdentity(line.port) == device)
                return line.name;
        trouble = "its configuration " + config + " lists no line on this port";
    } catch (const std::exception& e) {
        trouble = std::string("its configuration cannot be read: ") + e.what();
    }
    return {};
}

} // namespace

bool ServiceRuns(Command command) {
    // A poll is the service's own work on its line.
    return command != Command::Poll;
}

std::optional<ServiceRoute> ServiceHolding(const std::string& port) {
    const long pid = service::PortHolder(port);
    if (pid == 0)
        return std::nullopt;
    const auto record = service::FindServiceRecord(pid);
    if (!record)
        return std::nullopt;
    ServiceRoute route{record->url, record->tokenFile, {}, {}, record->certificate};
    route.line = LineOn(record->config, port, route.trouble);
    return route;
}

ServiceRoute ServiceNamed(const std::string& url, const std::string& port) {
    if (port.find('/') == std::string::npos) {
        // A line's name: the token where a service of this machine keeps
        // it, the first folder's when none has one (the error names it).
        const std::vector<std::string> folders = service::RecordFolders();
        ServiceRoute route{url, folders.front() + "/" + kTokenName, port, {}, {}};
        for (const std::string& folder : folders)
            if (::access((folder + "/" + kTokenName).c_str(), F_OK) == 0) {
                route.tokenFile = folder + "/" + kTokenName;
                break;
            }
        return route;
    }
    if (auto held = ServiceHolding(port); held && held->trouble.empty()) {
        held->url = url;
        return *held;
    }
    throw service::UsageError(
        "--service: " + port +
        " is held by no service of this machine that lists it; give the line's "
        "name in the service's configuration as --port");
}

std::unique_ptr<Terminals> TerminalsThrough(const ServiceRoute& route, Command command,
                                            const std::string& authority) {
    std::string token;
    try {
        token = client::ReadTokenFile(route.tokenFile);
    } catch (const client::ServiceError& e) {
        // Reads from this machine need none.
        if (ChangesTerminal(command) || !service::IsLoopback(client::UrlHost(route.url)))
            throw client::ServiceError(std::string(e.what()) + "; `" + CommandName(command) + "` " +
                                       (ChangesTerminal(command)
                                            ? "changes the terminal"
                                            : "reads from a service beyond this machine") +
                                       " and needs it");
    }
    return std::make_unique<ServiceTerminals>(std::make_unique<client::ServiceClient>(
        route.url, token, route.line, &StopToken(), client::Trust{authority, route.certificate}));
}

} // namespace px3700::cli
