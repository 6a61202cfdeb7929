// Where a running service says how its API is reached, so that the program
// can send a terminal command through the service that holds the port: one
// small JSON file per service process, api-PID.json, in the service's state
// folder ($STATE_DIRECTORY, its first, else the working folder: where the
// default store and token are). It holds no secret:
//
//   {"pid": 4242, "url": "http://127.0.0.1:8080", "host": "gate-1",
//    "config": "/etc/px3700/site.json", "token_file": "/var/lib/px3700/api-token"}
//
// The lines and their ports are the configuration's (read again by the
// program), so that a reload that changes them needs no new record.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace px3700::service {

struct ServiceRecord {
    long pid = 0;
    std::string url;         // the API's address, as a client reaches it
    std::string host;        // the site's name of the service's host
    std::string config;      // the configuration's file, absolute
    std::string tokenFile;   // the API's token
    std::string certificate; // the API's certificate (https), absolute; empty: http
};

// The state folder of this process: $STATE_DIRECTORY's first folder, else
// the working folder (".").
std::string StateFolder();

// The folders the program looks in for a service's record: its own state
// folder, then the installed unit's (/var/lib/px3700). Without duplicates.
std::vector<std::string> RecordFolders();

// The record's file for the process `pid` in `folder`.
std::string RecordPath(const std::string& folder, long pid);

// Writes `record` as RecordPath(StateFolder(), record.pid), whole or not at
// all (a file beside it renamed into place). Throws std::runtime_error naming
// the file and the cause.
void WriteServiceRecord(const ServiceRecord& record);

// Removes the record of process `pid` from the state folder. Never throws.
void RemoveServiceRecord(long pid) noexcept;

// The record of process `pid` from the first of RecordFolders() that holds
// one; none when no folder does or the file is not such a record. Never
// throws but std::bad_alloc.
std::optional<ServiceRecord> FindServiceRecord(long pid);

} // namespace px3700::service
