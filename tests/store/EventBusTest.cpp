// The site's event window as its readers meet it: ids that grow, a reader
// that missed events told so, and a reader that waits for the next event.
#include <gtest/gtest.h>

#include <thread>

#include "px3700/service/EventBus.h"

namespace px3700::service {
namespace {

using namespace std::chrono_literals;

TEST(EventBusTest, IdsGrowAndAReaderGetsWhatFollowsItsLastId) {
    EventBus bus;
    const std::int64_t start = bus.LastId();
    std::vector<std::int64_t> ids;
    for (int i = 0; i < 5; ++i)
        ids.push_back(bus.Publish("transit_stored", {{"n", i}}));
    for (std::size_t i = 1; i < ids.size(); ++i)
        EXPECT_GT(ids[i], ids[i - 1]) << "one microsecond may hold several events";
    EXPECT_GT(ids[0], start);
    std::int64_t missed = -1;
    const auto after = bus.After(ids[1], 0ms, &missed);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].id, ids[2]);
    EXPECT_EQ(after[0].data["n"], 2);
    EXPECT_EQ(missed, 0) << "the window holds all that followed";
}

// A reader whose last id is older than the window (events gone from it, or
// from before the service started) is told up to where it missed events, so
// that it looks for them in the store, and then waits for the next one rather
// than coming back empty at once, again and again.
TEST(EventBusTest, AReaderThatMissedEventsIsToldAndThenWaitsForTheNext) {
    EventBus bus;
    const std::int64_t beforeStart = bus.LastId() - 1000;
    std::int64_t missed = 0;
    EXPECT_TRUE(bus.After(beforeStart, 0ms, &missed).empty());
    EXPECT_EQ(missed, bus.LastId()) << "everything before the bus is in the store only";
    std::thread first([&] {
        std::this_thread::sleep_for(50ms);
        bus.Publish("line_open", {});
    });
    const auto opened = bus.After(beforeStart, 30s);
    first.join();
    ASSERT_EQ(opened.size(), 1u) << "came back before the first event";

    std::vector<std::int64_t> passages;
    for (std::size_t i = 0; i < EventBus::kWindow + 2; ++i)
        passages.push_back(bus.Publish("passage", {{"n", i}}));
    const auto all = bus.After(beforeStart, 0ms, &missed);
    ASSERT_EQ(all.size(), EventBus::kWindow);
    EXPECT_EQ(all.front().data["n"], 2) << "the first three events left the window";
    EXPECT_EQ(missed, passages[1]) << "the latest of the events gone";

    const std::int64_t last = bus.LastId();
    std::thread later([&] {
        std::this_thread::sleep_for(50ms);
        bus.Publish("terminal_down", {{"terminal", 2}});
    });
    const auto next = bus.After(last, 30s);
    later.join();
    ASSERT_EQ(next.size(), 1u) << "came back before the next event";
    EXPECT_EQ(next[0].type, "terminal_down");
}

TEST(EventBusTest, CloseEndsEveryReader) {
    EventBus bus;
    std::thread closer([&] {
        std::this_thread::sleep_for(50ms);
        bus.Close();
    });
    EXPECT_TRUE(bus.After(bus.LastId(), 30s).empty());
    closer.join();
    bus.Publish("passage", {});
    EXPECT_TRUE(bus.After(0, 30s).empty()) << "a closed bus ends a reader at once";
}

} // namespace
} // namespace px3700::service
