/*
 * The client's end of the control channel: each call sends one JSON request line and waits for one
 * answer line. The public commands build a request with Request, pass it to Call and return the
 * answer's message or state. Call checks the answer that Exchange brings back, so a refusal by the
 * simulator and a broken connection reach the caller as different exceptions. Exchange keeps
 * unread bytes in `pending_` between calls, so requests on one client must follow one another, not
 * overlap.
 */
#include "px3700/sim/ControlClient.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "ScenarioJson.h"
#include "px3700/sim/Scenario.h"

namespace px3700::sim {

namespace {

using scenariojson::Json;

// These are the two words that ReaderOf accepts at the other end.
const char* ReaderName(Reader reader) {
    return reader == Reader::External ? "external" : "internal";
}

} // namespace

ControlClient::ControlClient(const std::string& path, std::chrono::milliseconds patience)
    : path_(path), patience_(patience) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        throw ControlError(path + ": not a socket path");
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        throw ControlError(path + ": " + std::strerror(errno));
    if (connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved before close, which may overwrite errno. The descriptor is closed here because the
        // destructor does not run when the constructor throws.
        const int e = errno;
        close(fd_);
        if (e == ENOENT)
            throw ControlError(path + ": no simulator's control socket there (is the simulator "
                                      "running, and on this line?)");
        if (e == ECONNREFUSED)
            throw ControlError(path + ": nobody listens there (a socket left by a simulator "
                                      "that ended)");
        throw ControlError(path + ": " + std::strerror(e));
    }
}

ControlClient::~ControlClient() {
    close(fd_);
}

std::string ControlClient::Exchange(const std::string& request) {
    // An LF inside would split the text into two requests, and the second answer would be taken
    // for that of a later call.
    if (request.find('\n') != std::string::npos)
        throw ControlError(path_ + ": a request is one line");
    const std::string line = request + "\n";
    for (std::size_t done = 0; done < line.size();) {
        const ssize_t n = send(fd_, line.data() + done, line.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ControlError(path_ + ": the simulator is gone (" + std::strerror(errno) + ")");
        done += static_cast<std::size_t>(n);
    }
    // The patience covers the wait for the answer, not the sending. The deadline is fixed once, so
    // an answer that trickles in does not extend it.
    const auto deadline = std::chrono::steady_clock::now() + patience_;
    std::size_t lf;
    while ((lf = pending_.find('\n')) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{fd_, POLLIN, 0};
        // With no whole millisecond left, poll is skipped and 0 stands for its timeout result.
        const int r = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
        if (r < 0 && errno == EINTR)
            continue;
        if (r == 0)
            throw ControlError(path_ + ": no answer from the simulator within " +
                               std::to_string(patience_.count()) + " ms");
        char buffer[4096];
        // A failed poll gives -1 here without a read, so it ends in the same error as a lost
        // connection.
        const ssize_t n = r > 0 ? recv(fd_, buffer, sizeof buffer, 0) : -1;
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ControlError(path_ + ": the simulator closed the control connection");
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    lastAnswer_ = pending_.substr(0, lf);
    // Bytes after the LF stay for the next Exchange, which looks in `pending_` before it reads.
    pending_.erase(0, lf + 1);
    return lastAnswer_;
}

// The answer to a request that must succeed, parsed.
std::string ControlClient::Call(const std::string& request) {
    const std::string answer = Exchange(request);
    const Json reply = Json::parse(answer, nullptr, false);
    if (reply.is_discarded() || !reply.is_object())
        throw ControlError(path_ + ": not an answer of the control channel: " + answer);
    // An answer without "ok" counts as a refusal, and one without "error" is quoted whole as the
    // reason.
    if (!reply.value("ok", false))
        throw ControlRefused(reply.value("error", answer));
    return answer;
}

namespace {

std::string Message(const std::string& answer) {
    return Json::parse(answer).value("message", "");
}

// A terminal from the answer to "show": its state as a scenario holds it, and
// its verdicts.
Terminal TerminalShown(const std::string& answer, const std::string& name) {
    const Json reply = Json::parse(answer);
    // The state is wrapped as a scenario with one terminal, so that LoadScenario reads it by the
    // same rules as a scenario.
    const Json scenario = {{"terminals", {reply.at("state")}}};
    Line line = LoadScenario(scenario.dump(), name);
    Terminal t = std::move(line.terminals.begin()->second);
    // `at` throws on a missing member, which Show turns into a ControlError. `refusesVerdict` is
    // not sent, so it stays false in each card.
    for (const Json& v : reply.at("verdicts")) {
        Verdict verdict;
        verdict.admitted = v.at("admitted").get<bool>();
        verdict.card.FGA = v.at("FGA").get<std::int32_t>();
        verdict.card.TPA = v.at("TPA").get<std::int32_t>();
        verdict.card.CDA = v.at("CDA").get<std::int32_t>();
        verdict.TPR = v.at("TPR").get<std::int32_t>();
        verdict.PNR = v.at("PNR").get<std::int32_t>();
        verdict.message = scenariojson::Latin1(v.at("message").get<std::string>(), name);
        t.verdicts.push_back(verdict);
    }
    return t;
}

// Members of `more` are merged over the two fixed ones, so a "terminal" in it would replace the
// number.
std::string Request(const char* command, int terminal, Json more = Json::object()) {
    Json r = {{"command", command}, {"terminal", terminal}};
    r.update(more);
    return r.dump();
}

} // namespace

std::string ControlClient::Present(int terminal, std::int32_t card, Reader reader,
                                   std::int32_t type) {
    return Message(Call(Request("present", terminal,
                                {{"card", card}, {"reader", ReaderName(reader)}, {"type", type}})));
}

std::string ControlClient::MakeTransit(int terminal, const MadeTransit& t) {
    Json more = {
        {"card", t.card}, {"reader", ReaderName(t.reader)}, {"type", t.type}, {"result", t.result}};
    // Left out when unset, so that the simulator picks the direction from the reader.
    if (t.direction)
        more["direction"] = *t.direction;
    return Message(Call(Request("transit", terminal, more)));
}

std::string ControlClient::Alarm(int terminal) {
    return Message(Call(Request("alarm", terminal)));
}

std::string ControlClient::Silence(int terminal) {
    return Message(Call(Request("silence", terminal)));
}

std::string ControlClient::Revive(int terminal) {
    return Message(Call(Request("revive", terminal)));
}

std::string ControlClient::SetFault(int terminal, const Fault& fault) {
    return Message(Call(Request("fault", terminal, {{"fault", scenariojson::WriteFault(fault)}})));
}

std::string ControlClient::ClearFault(int terminal) {
    // An explicit null clears the fault; a request without "fault" is refused.
    return Message(Call(Request("fault", terminal, {{"fault", nullptr}})));
}

std::string ControlClient::ShowJson(std::optional<int> terminal) {
    return Call(terminal ? Request("show", *terminal) : Json{{"command", "show"}}.dump());
}

Terminal ControlClient::Show(int terminal) {
    // Outside the try, so refusals and connection errors keep their own type and text; just an
    // unreadable state is reworded below.
    const std::string answer = ShowJson(terminal);
    try {
        return TerminalShown(answer, path_);
    } catch (const std::exception& e) {
        throw ControlError(path_ + ": not a terminal's state: " + e.what());
    }
}

} // namespace px3700::sim
