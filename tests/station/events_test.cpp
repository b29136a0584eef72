// The event hub: every subscriber gets every event it asked for; a slow one is cut off alone.
#include <gtest/gtest.h>

#include <thread>

#include "events.h"

namespace quven::station {
namespace {

using namespace std::chrono_literals;

// Checks how EventHub numbers events, passes them to its subscribers and lets them go. drain()
// empties a Subscription without waiting and returns the sequence numbers, ending at the first
// status other than an event, closed included. The tests publish, drain and compare, so both order
// and gaps show up in the numbers.
std::vector<std::uint64_t> drain(Subscription &s) {
    std::vector<std::uint64_t> seqs;
    std::shared_ptr<const Event> e;
    while (s.next(0ms, e) == Subscription::Status::event)
        seqs.push_back(e->seq);
    return seqs;
}

TEST(Hub, FansOutInOrderWithTheSupplyFilter) {
    EventHub hub;
    auto all = hub.subscribe({});
    auto onlyB = hub.subscribe({"b"});
    const auto now = std::chrono::system_clock::now();
    hub.publish("sample", "a", {{"x", 1}}, now);
    const auto second = hub.publish("trip", "b", {{"x", 2}}, now);
    hub.publish("sample", "a", Json::object(), now);
    EXPECT_EQ(drain(*all), (std::vector<std::uint64_t>{1, 2, 3}));
    // Numbers are given out by the hub and not per subscriber, so a filtered reader sees gaps.
    EXPECT_EQ(drain(*onlyB), (std::vector<std::uint64_t>{2}));
    EXPECT_EQ(second->body["type"], "trip");
    EXPECT_EQ(second->body["supply"], "b");
    EXPECT_EQ(second->body["x"], 2);
    EXPECT_EQ(second->wire.rfind("id: 2\nevent: trip\ndata: {", 0), 0u);
    EXPECT_EQ(second->wire.substr(second->wire.size() - 2), "\n\n");
    EXPECT_EQ(second->wire.find('\n', 25), second->wire.size() - 2);  // data on one line
}

TEST(Hub, SlowReaderIsClosedOthersKeepTheirEvents) {
    EventHub hub;
    auto slow = hub.subscribe({});
    auto fast = hub.subscribe({});
    std::size_t seen = 0;
    for (std::size_t i = 0; i < EventHub::kMaxBehind + 5; ++i) {
        hub.publish("sample", "a", Json::object(), std::chrono::system_clock::now());
        // Draining after each publish keeps this reader at most one event behind, while the other
        // falls 5 past the limit.
        seen += drain(*fast).size();
    }
    EXPECT_EQ(seen, EventHub::kMaxBehind + 5);
    std::shared_ptr<const Event> e;
    // Once cut off, the reader gets closed at once and not the events it had missed.
    EXPECT_EQ(slow->next(0ms, e), Subscription::Status::closed);
}

TEST(Hub, CloseWakesAWaitingReaderAndRefusesNewOnes) {
    EventHub hub;
    auto s = hub.subscribe({});
    std::thread closer([&] {
        std::this_thread::sleep_for(20ms);
        hub.close();
    });
    std::shared_ptr<const Event> e;
    EXPECT_EQ(s->next(10s, e), Subscription::Status::closed);
    // The thread uses the hub by reference, so it must end before the hub goes out of scope.
    closer.join();
    EXPECT_EQ(hub.subscribe({}), nullptr);
}

TEST(Hub, SubscriberLimitAndLeaving) {
    EventHub hub;
    std::vector<std::shared_ptr<Subscription>> subs;
    for (std::size_t i = 0; i < EventHub::kMaxSubscribers; ++i)
        subs.push_back(hub.subscribe({}));
    EXPECT_EQ(hub.subscribe({}), nullptr);
    // Dropping the last pointer is all it takes to leave and free the place.
    subs.pop_back();
    EXPECT_EQ(hub.subscribers(), EventHub::kMaxSubscribers - 1);
    EXPECT_NE(hub.subscribe({}), nullptr);
}

}  // namespace
}  // namespace quven::station
