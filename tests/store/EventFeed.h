// A live-feed client of a service's API for its tests: follows
// /api/v1/events on a thread of its own and keeps what it read.
#pragma once

#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

namespace px3700::store::testing {

class Feed {
public:
    // Follows the API at 127.0.0.1:`port`, sending `headers`.
    explicit Feed(int port, httplib::Headers headers = {}) : client_("127.0.0.1", port) {
        client_.set_read_timeout(30, 0);
        thread_ = std::thread([this, headers] {
            client_.Get("/api/v1/events", headers, [&](const char* data, std::size_t n) {
                std::lock_guard<std::mutex> lock(mutex_);
                text_.append(data, n);
                return !stop_;
            });
        });
    }
    ~Feed() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        client_.stop(); // ends the read under way
        thread_.join();
    }
    // Every event so far: id, type and data.
    std::vector<std::tuple<std::string, std::string, nlohmann::json>> Events() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::tuple<std::string, std::string, nlohmann::json>> events;
        std::istringstream in(text_);
        std::string id, type;
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("id: ", 0) == 0)
                id = line.substr(4);
            else if (line.rfind("event: ", 0) == 0)
                type = line.substr(7);
            else if (line.rfind("data: ", 0) == 0)
                events.emplace_back(id, type, nlohmann::json::parse(line.substr(6)));
        }
        return events;
    }
    std::vector<nlohmann::json> Of(const std::string& type) {
        std::vector<nlohmann::json> found;
        for (auto& [id, t, data] : Events())
            if (t == type)
                found.push_back(data);
        return found;
    }

private:
    httplib::Client client_;
    std::mutex mutex_;
    std::string text_;
    bool stop_ = false;
    std::thread thread_;
};

} // namespace px3700::store::testing
