// A supply's worker: the order of a patch, putting back on a refusal, deadlines, lost links.
#include <gtest/gtest.h>

#include "station_fixture.h"

namespace quven::station {
namespace {

using testing::FakeStation;
using namespace std::chrono_literals;

std::vector<Field> order(const Settings &now, const Patch &patch) {
    std::vector<Field> out;
    for (const auto &[f, v] : planPatch(now, patch))
        out.push_back(f);
    return out;
}

TEST(Plan, LimitsMakeRoomBeforeSetpointsAndCloseInAfter) {
    const Settings now = testing::roomySettings();  // uvl 1, V 5, OVP 10, I 1, OCP 2
    struct Case {
        const char *name;
        std::vector<std::pair<Field, double>> patch;
        std::vector<Field> expected;
    };
    const Case cases[] = {
        {"raise voltage above OVP",
         {{Field::voltage, 15}, {Field::ovpLimit, 20}},
         {Field::ovpLimit, Field::voltage}},
        {"lower voltage and OVP",
         {{Field::ovpLimit, 3}, {Field::voltage, 2}},
         {Field::voltage, Field::ovpLimit}},
        {"lower voltage below UVL",
         {{Field::uvl, 0}, {Field::voltage, 0.5}},
         {Field::uvl, Field::voltage}},
        {"raise UVL above voltage",
         {{Field::uvl, 8}, {Field::voltage, 9}},
         {Field::voltage, Field::uvl}},
        {"current and OCP",
         {{Field::ocpLimit, 0.5}, {Field::currentLimit, 0.2}},
         {Field::currentLimit, Field::ocpLimit}},
        {"output on comes last",
         {{Field::output, 1}, {Field::voltage, 6}, {Field::rampUpTime, 1}},
         {Field::voltage, Field::rampUpTime, Field::output}},
        {"output off comes first",
         {{Field::voltage, 6}, {Field::output, 0}},
         {Field::output, Field::voltage}},
        {"OCP moves before trip",
         {{Field::currentLimitBehavior, 1}, {Field::ocpLimit, 1}},
         {Field::ocpLimit, Field::currentLimitBehavior}},
        {"OCP moves after regulate",
         {{Field::ocpLimit, 3}, {Field::currentLimitBehavior, 0}},
         {Field::currentLimitBehavior, Field::ocpLimit}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Patch patch;
        for (const auto &[f, v] : c.patch)
            patch.set(f, v);
        EXPECT_EQ(order(now, patch), c.expected);
    }
}

TEST(Worker, PatchPassesEveryLimitCheckOnTheWay) {
    FakeStation fake({"a"});
    Patch patch;
    patch.set(Field::voltage, 15);
    patch.set(Field::ovpLimit, 20);
    patch.set(Field::output, 1);
    const auto r = fake.worker("a").applyPatch(patch, 2s);
    ASSERT_EQ(r.outcome, Worker::Outcome::done);
    const auto view = fake.worker("a").view();
    ASSERT_TRUE(view.settings);
    EXPECT_EQ(view.settings->get(Field::voltage), 15);
    EXPECT_EQ(view.settings->get(Field::ovpLimit), 20);
    ASSERT_FALSE(view.events.empty());
    const Json &last = view.events.back();
    EXPECT_EQ(last["type"], "settings");
    EXPECT_EQ(last["source"], "api");
    EXPECT_EQ(last["changed"], Json({{"voltage", 15.0}, {"ovp_limit", 20.0}, {"output", true}}));
}

TEST(Worker, RefusalPutsBackWhatWasChanged) {
    FakeStation fake({"a"});
    auto &supply = fake.supply("a");
    supply.refuse.insert(Field::rampUpTime);
    Patch patch;
    patch.set(Field::ovpLimit, 20);
    patch.set(Field::voltage, 15);
    patch.set(Field::rampUpTime, 3);
    const auto r = fake.worker("a").applyPatch(patch, 2s);
    ASSERT_EQ(r.outcome, Worker::Outcome::failed);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, FailureKind::refused);
    EXPECT_EQ(r.error->reason, "ramp_up_time refused");
    std::lock_guard lock(supply.mutex);
    EXPECT_EQ(supply.settings.get(Field::voltage), 5);
    EXPECT_EQ(supply.settings.get(Field::ovpLimit), 10);
    // Put back newest first, each step inside the limits of the one before.
    const std::vector<std::pair<Field, double>> expected = {
        {Field::ovpLimit, 20}, {Field::voltage, 15}, {Field::voltage, 5}, {Field::ovpLimit, 10}};
    EXPECT_EQ(supply.applied, expected);
}

TEST(Worker, DeadlineAnswersWithoutWaitingAndALateJobIsDropped) {
    FakeStation fake({"a", "b"});
    auto &a = fake.supply("a");
    {
        std::lock_guard lock(a.mutex);
        a.hang = true;
    }
    {
        std::unique_lock lock(a.mutex);
        a.wake.wait_for(lock, 2s, [&] { return a.hanging; });
        ASSERT_TRUE(a.hanging);
    }
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const auto r = fake.worker("a").run([ran](SupplyPort &) { *ran = true; }, 50ms, {});
    EXPECT_EQ(r.outcome, Worker::Outcome::timedOut);
    // The other supply keeps serving meanwhile.
    EXPECT_EQ(
        fake.worker("b").run([](SupplyPort &port) { port.protectionReset(); }, 1s, {}).outcome,
        Worker::Outcome::done);
    {
        std::lock_guard lock(a.mutex);
        a.hang = false;
    }
    a.wake.notify_all();
    EXPECT_EQ(fake.worker("a").run([](SupplyPort &) {}, 2s, {}).outcome, Worker::Outcome::done);
    EXPECT_FALSE(*ran);
}

TEST(Worker, LostLinkRefusesRequestsAndIsOpenedAgain) {
    FakeStation fake({"a"});
    auto &a = fake.supply("a");
    {
        std::lock_guard lock(a.mutex);
        a.linkDown = true;
    }
    ASSERT_TRUE(
        FakeStation::eventually([&] { return fake.worker("a").view().link == Link::lost; }));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const auto r = fake.worker("a").run([ran](SupplyPort &) { *ran = true; }, 1s, {});
    EXPECT_EQ(r.outcome, Worker::Outcome::linkDown);
    EXPECT_FALSE(*ran);
    {
        std::lock_guard lock(a.mutex);
        a.linkDown = false;
    }
    std::vector<std::string> links;
    // The event follows the new state: wait for the event itself.
    ASSERT_TRUE(FakeStation::eventually([&] {
        links.clear();
        for (const auto &e : fake.worker("a").view().events) {
            if (e["type"] == "link") links.push_back(e["event"]);
        }
        return links.size() == 3;
    }));
    EXPECT_EQ(links, (std::vector<std::string>{"up", "lost", "reconnected"}));
    EXPECT_EQ(fake.worker("a").view().link, Link::up);
    std::lock_guard lock(a.mutex);
    EXPECT_EQ(a.opens, 2);
}

TEST(Worker, TripAndOutsideChangeShowAsEvents) {
    FakeStation fake({"a"});
    auto &a = fake.supply("a");
    {
        std::lock_guard lock(a.mutex);
        a.reading.trips.ov = true;
        a.settings.set(Field::voltage, 7);  // changed at the front panel
    }
    bool trip = false;
    bool change = false;
    // The event follows the new state: wait for the event itself.
    ASSERT_TRUE(FakeStation::eventually([&] {
        for (const auto &e : fake.worker("a").view().events) {
            if (e["type"] == "trip") trip = e["trips"] == Json({{"ov", true}, {"oc", false}});
            if (e["type"] == "settings") change = e["changed"] == Json({{"voltage", 7.0}});
        }
        return change;
    }));
    EXPECT_TRUE(trip);
}

}  // namespace
}  // namespace quven::station
