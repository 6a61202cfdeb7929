// The progress of a card-memory walk on stderr, which at 9600 baud takes 60 to
// 85 ms an entry (10,000 entries: 10 to 14 minutes): on a terminal a bar
// redrawn in place, with the count, the total when the memory configuration
// tells it, the rate and the time left; elsewhere (a file, a pipe, a log) a
// plain line every kPlainLineEvery, so that a log is not flooded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

namespace px3700::cli {

class WalkProgress {
public:
    // A plain line at most this often, in milliseconds.
    static constexpr std::uint64_t kPlainLineEvery = 10000;
    // The bar is redrawn at most this often.
    static constexpr std::uint64_t kRedrawEvery = 100;

    // `err`: where it is shown; `bar`: whether `err` is a terminal (the bar)
    // or not (plain lines); `total`: the entries the terminal holds (its
    // memory configuration's NCR), empty when unknown. Time is read from the
    // platform's clock (GetTickCount64), so a walk on simulated time shows
    // simulated rates.
    WalkProgress(std::FILE* err, bool bar, int terminal, std::optional<long> total);
    // Clears the bar.
    ~WalkProgress();
    WalkProgress(const WalkProgress&) = delete;
    WalkProgress& operator=(const WalkProgress&) = delete;

    // One entry more was read.
    void Entry();

    // The text of the progress after `count` entries in `elapsedMs`:
    // "1400 of 5000 entries (28%), 14.0 entries/s, about 4 min 17 s left";
    // without a total, "1400 entries, 14.0 entries/s"; `brief`, for the bar:
    // "1400 of 5000 (28%), 14.0/s, 4 min 17 s left".
    static std::string Text(std::size_t count, std::optional<long> total, std::uint64_t elapsedMs,
                            bool brief = false);

private:
    std::FILE* err_;
    bool bar_;
    int terminal_;
    std::optional<long> total_;
    std::uint64_t start_;
    std::uint64_t lastShown_;
    std::size_t count_ = 0;
    bool drawn_ = false;
};

} // namespace px3700::cli
