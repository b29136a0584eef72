// A supply's worker: a patch in one go, putting back on a refusal, deadlines, lost links.
// (The order of the settings is the client library's, tested against the simulator there.)
#include <gtest/gtest.h>

#include <algorithm>

#include "station_fixture.h"

namespace quven::station {
namespace {

using testing::FakeStation;
using namespace std::chrono_literals;

// Each test starts a station of scripted supplies, steers one through the state it shares with the
// test, and checks what that supply's worker answers, shows in its view and records as events.
// Jobs and patches go in through the worker and come back with an outcome. Changes made behind the
// worker's back are noticed only some time later, so those tests poll the view with a limit
// instead of checking it once.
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
    // This refers into the local view, which therefore has to stay in scope for the checks below.
    const Json &last = view.events.back();
    EXPECT_EQ(last["type"], "settings");
    EXPECT_EQ(last["source"], "api");
    // The whole object is compared, so a field the patch did not set would fail the test. The
    // output was set as 1 but is published as a JSON boolean.
    EXPECT_EQ(last["changed"], Json({{"voltage", 15.0}, {"ovp_limit", 20.0}, {"output", true}}));
}

TEST(Worker, RefusalPutsBackWhatWasChanged) {
    FakeStation fake({"a"});
    auto &supply = fake.supply("a");
    // The fake reaches this field after voltage and OVP limit, so the patch fails with two changes
    // already made and there is something to put back.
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
    // Taken back from where it stopped (the fake's order of fields) to what it had.
    const std::vector<std::pair<Field, double>> expected = {
        {Field::voltage, 15}, {Field::ovpLimit, 20}, {Field::voltage, 5}, {Field::ovpLimit, 10}};
    // The refused field leaves no entry. Comparing the full list also catches an extra write or a
    // put-back in another order, which the two final values above would not show.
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
        // Wait until the fake reports that it is stuck; a job queued earlier could still run and
        // set the flag. The predicate is tested before sleeping, so a notification sent before
        // this point is not missed, and the wait releases the mutex for the fake to take.
        std::unique_lock lock(a.mutex);
        a.wake.wait_for(lock, 2s, [&] { return a.hanging; });
        ASSERT_TRUE(a.hanging);
    }
    // The job shares ownership of the flag because it can outlive the call that timed out. The
    // flag is also declared after the station, so a plain local would be destroyed while the
    // worker still exists.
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
    // A later job finishing on the same worker shows that it has got past the expired one; only
    // then does the flag check below mean anything.
    EXPECT_EQ(fake.worker("a").run([](SupplyPort &) {}, 2s, {}).outcome, Worker::Outcome::done);
    EXPECT_FALSE(*ran);
}

TEST(Worker, ALostLinkIsRefusedWhileAnotherSupplyServesAndComesBackWithItsChanges) {
    FakeStation fake({"a", "b"});
    auto &a = fake.supply("a");
    {
        std::lock_guard lock(a.mutex);
        a.linkDown = true;
    }
    // The worker has to find the loss by itself, and a job sent before that would not meet the
    // refusal tested here.
    ASSERT_TRUE(
        FakeStation::eventually([&] { return fake.worker("a").view().link == Link::lost; }));
    auto ran = std::make_shared<std::atomic<bool>>(false);
    const auto r = fake.worker("a").run([ran](SupplyPort &) { *ran = true; }, 1s, {});
    EXPECT_EQ(r.outcome, Worker::Outcome::linkDown);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->kind, FailureKind::link);
    EXPECT_FALSE(*ran);
    Patch patch;
    patch.set(Field::voltage, 6);
    EXPECT_EQ(fake.worker("b").applyPatch(patch, 1s).outcome, Worker::Outcome::done);
    {
        // It comes back after a power cycle that took its voltage.
        std::lock_guard lock(a.mutex);
        // The new voltage and the scripted finding are set under the same lock as the restored
        // link, so the worker cannot reconnect and see only part of them.
        a.settings.set(Field::voltage, 0);
        a.afterReconnect = {{Link::up,
                             "state_changed",
                             "state changed while the link was down (power cycle?): voltage 5 V "
                             "-> 0 V",
                             {{"voltage", "5 V", "0 V"}}}};
        a.linkDown = false;
    }
    std::vector<Json> links;
    // The event follows the new state: wait for the event itself.
    ASSERT_TRUE(FakeStation::eventually([&] {
        // The lambda runs once per poll and the view still holds the earlier events, so without
        // clearing they would be counted again.
        links.clear();
        for (const auto &e : fake.worker("a").view().events) {
            if (e["type"] == "link") links.push_back(e);
        }
        return links.size() == 4;
    }));
    std::vector<std::string> kinds;
    for (const Json &e : links)
        kinds.push_back(e["event"]);
    EXPECT_EQ(kinds, (std::vector<std::string>{"up", "lost", "reconnected", "state_changed"}));
    EXPECT_EQ(links[3]["link"], "up");
    EXPECT_EQ(links[3]["differences"],
              Json::parse(R"([{"setting": "voltage", "before": "5 V", "after": "0 V"}])"));
    // The settings are read again and the change published as seen by polling; the event
    // follows the new settings, so the wait is for both.
    ASSERT_TRUE(FakeStation::eventually([&] {
        const auto view = fake.worker("a").view();
        const bool published = std::any_of(view.events.begin(), view.events.end(),
                                           [](const Json &e) { return e["type"] == "settings"; });
        return view.settings && view.settings->get(Field::voltage) == 0 && published;
    }));
    const auto events = fake.worker("a").view().events;
    // Searching from the back picks the newest settings event.
    const auto changed = std::find_if(events.rbegin(), events.rend(),
                                      [](const Json &e) { return e["type"] == "settings"; });
    ASSERT_NE(changed, events.rend());
    EXPECT_EQ((*changed)["source"], "poll");
    EXPECT_EQ((*changed)["changed"], Json({{"voltage", 0.0}}));
    EXPECT_EQ(fake.worker("a").run([](SupplyPort &) {}, 1s, {}).outcome, Worker::Outcome::done);
    std::lock_guard lock(a.mutex);
    // One open at the start and one for the reconnection.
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
            // Both flags keep their value between polls, and the last event of each type decides.
            if (e["type"] == "trip") trip = e["trips"] == Json({{"ov", true}, {"oc", false}});
            if (e["type"] == "settings") change = e["changed"] == Json({{"voltage", 7.0}});
        }
        // Only the settings change is waited for, so the check after the loop also requires the
        // trip event to be out by then.
        return change;
    }));
    EXPECT_TRUE(trip);
}

}  // namespace
}  // namespace quven::station
