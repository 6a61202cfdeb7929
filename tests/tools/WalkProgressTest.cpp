// The card walk's progress on the virtual clock: what it says after so many
// entries in so much time, and how often it says it.
#include "WalkProgress.h"

#include <cstdio>
#include <string>

#include <gtest/gtest.h>

#include "px3700/testing/VirtualClock.h"

namespace px3700::cli {
namespace {

TEST(WalkProgress, TellsTheCountTheTotalTheRateAndTheTimeLeft) {
    struct Case {
        std::size_t count;
        std::optional<long> total;
        std::uint64_t elapsedMs;
        const char* text;
    };
    const Case cases[] = {
        {1400, 5000, 100000, "1400 of 5000 entries (28%), 14.0 entries/s, about 4 min 17 s left"},
        {10, 10000, 700, "10 of 10000 entries (0%), 14.3 entries/s, about 11 min 39 s left"},
        {100, 100000, 7000, "100 of 100000 entries (0%), 14.3 entries/s, about 1 h 56 min left"},
        {5000, 5000, 350000, "5000 of 5000 entries (100%), 14.3 entries/s"},
        // No total, or one the terminal got wrong: the count and the rate alone.
        {1400, std::nullopt, 100000, "1400 entries, 14.0 entries/s"},
        {1, std::nullopt, 70, "1 entry, 14.3 entries/s"},
        {6000, 5000, 100000, "6000 entries, 60.0 entries/s"},
        {3, 0, 200, "3 entries, 15.0 entries/s"},
        {0, 5000, 0, "0 of 5000 entries (0%)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WalkProgress::Text(c.count, c.total, c.elapsedMs), c.text) << c.text;
    EXPECT_EQ(WalkProgress::Text(1400, 5000, 100000, true),
              "1400 of 5000 (28%), 14.0/s, 4 min 17 s left");
}

// What the progress wrote, entry by entry, 70 ms apart on the virtual clock.
std::string Shown(bool bar, int entries) {
    px3700::testing::VirtualClock clock;
    px3700::testing::ScopedClock installed(clock);
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* err = open_memstream(&text, &size);
    {
        WalkProgress progress(err, bar, 3, 2000);
        for (int i = 0; i < entries; ++i) {
            clock.Advance(70);
            progress.Entry();
        }
    }
    std::fclose(err);
    std::string shown(text, size);
    std::free(text);
    return shown;
}

// In a log, a line each ten seconds: 1000 entries at 70 ms are 70 seconds,
// a line at 10 s, 20 s ... 60 s; none for a walk shorter than ten seconds.
TEST(WalkProgress, OutsideATerminalALineEveryTenSeconds) {
    const std::string log = Shown(false, 1000);
    std::size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    EXPECT_EQ(lines, 6u) << log;
    EXPECT_EQ(log.rfind("px3700: terminal 3: reading the card memory: 143 of 2000 entries (7%), "
                        "14.3 entries/s, about 2 min 10 s left\n",
                        0),
              0u)
        << log;
    EXPECT_EQ(Shown(false, 142), "");
}

// On a terminal the bar is drawn again at most every 100 ms, and cleared.
TEST(WalkProgress, OnATerminalTheBarIsDrawnAtMostTenTimesASecond) {
    const std::string shown = Shown(true, 100); // 7 seconds
    std::size_t draws = 0;
    for (char c : shown)
        draws += c == '\r';
    EXPECT_EQ(draws, 50u + 2u) << "one in two entries, and the clearing"; // 70 ms: every other
    EXPECT_EQ(
        shown.rfind("\rterminal 3 [................] 1 of 2000 (0%), 14.3/s, 2 min 20 s left", 0),
        0u)
        << shown;
    EXPECT_EQ(shown.substr(shown.size() - 81), "\r" + std::string(79, ' ') + "\r");
}

} // namespace
} // namespace px3700::cli
