// The store's commands as the program runs them: allow import/add/remove/list,
// transits export, status and serve.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "px3700/service/ExitStatus.h"
#include "px3700/service/Log.h"

namespace px3700::service {

// The file a command uses when --store names none.
constexpr char kDefaultStore[] = "px3700.db";

// Exit status when the store cannot be opened or used (like a port that cannot
// be opened).
constexpr int kStoreUnavailable = kExitUnavailable;

struct StoreInvocation {
    enum class What {
        allow_import,
        allow_add,
        allow_remove,
        allow_list,
        transits_export,
        status,
        serve
    };
    What what = What::status;
    std::string store; // --store; empty: kDefaultStore (serve: the configuration's)
    bool json = false; // --json

    std::string file;        // allow import FILE.csv, serve --config FILE
    bool replace = false;    // allow import --replace: the file becomes the whole list
    bool allowEmpty = false; // allow import --allow-empty: --replace with no card empties it

    // allow add / allow remove
    std::int32_t card = 0, TPR = 0, PNR = 0;
    std::string message, validFrom, validUntil, note; // UTF-8, as given

    // transits export
    std::string since, until; // empty: from the first, to the last
    std::string format;       // csv or jsonl; empty: jsonl with --json, else csv

    bool all = false; // status --all: also the lines no longer polled

    LogFormat logFormat = LogFormat::text; // serve --log-format
    bool trace = false;                    // serve --trace: every line's trace on stderr
    std::string capture;                   // serve --capture: one file per line
};

// The command's words ("allow import"), as its JSON objects name it.
const char* StoreCommandName(StoreInvocation::What what);

// Runs the command: results on `out` (with --json one JSON object a line,
// errors included), messages on `err`. Returns the exit
// status: 0 done; 1 nothing to do (allow remove of a card not listed); 2 a bad
// value or file, named; kStoreUnavailable, with the store's reason (never a
// password).
int RunStoreCommand(const StoreInvocation& o, std::FILE* out, std::FILE* err);

} // namespace px3700::service
