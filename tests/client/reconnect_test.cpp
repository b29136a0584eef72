// The reconnect policy against quven-sim: an outage of the link, a power cycle that changes the
// state, a restore that keeps the output off unless asked, another model answering, giving up;
// and settings applied in an order the limit checks accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "quven/reconnect.h"
#include "sim_process.h"

namespace quven {
namespace {

using std::chrono::milliseconds;
using testing::SimProcess;

// Collects the events of one supply.
struct Events {
    std::vector<LinkEvent> seen;
    // The handler keeps a pointer to this object, so it must stay in place, neither moved nor
    // destroyed, while the supply can still report events.
    LinkEventHandler handler() {
        return [this](const LinkEvent &e) { seen.push_back(e); };
    }
    std::vector<std::string> kinds() const {
        std::vector<std::string> out;
        for (const LinkEvent &e : seen)
            out.emplace_back(linkEventName(e.kind));
        return out;
    }
};

// The delays are short to keep the tests quick, and ten seconds is well above the longest timed
// outage here, 1.5 s. Only a test that lowers the limit or removes the simulator for good gets to
// a give-up.
ReconnectPolicy quickPolicy() {
    ReconnectPolicy p;
    p.firstDelay = milliseconds(100);
    p.maxDelay = milliseconds(400);
    p.giveUpAfter = milliseconds(10000);
    return p;
}

// Each test gets a simulator of its own, because they cut its link, power-cycle it or end it,
// which would disturb tests sharing one.
class Reconnect : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testing::simPath().empty()) GTEST_SKIP() << "QUVEN_SIM is not set";
        sim_ = std::make_unique<SimProcess>(
            std::vector<std::string>{"--tcp", "0", "--model", "QUV60.000-12.500"});
    }
    // A supply in a known state: 12 V behind a 15 V OVP, 1 A, output on.
    std::unique_ptr<Supply> configured(ReconnectPolicy policy, Events &events) {
        auto psu = std::make_unique<Supply>(sim_->tcpResource(), "", milliseconds(1000));
        // The OVP limit goes first, so that 12 V is already below it when the voltage is set.
        psu->configureOvp(true, 15.0);
        psu->setVoltage(12.0);
        psu->setCurrentLimit(1.0);
        psu->setOutput(true);
        // Enabled last, so the events hold only what happens after the setup.
        enableReconnect(*psu, policy, events.handler());
        return psu;
    }
    std::string simField(const std::string &key) {
        const std::string state = sim_->control("state tcp");
        // The leading blank keeps a key from matching the tail of a longer one. For vset the value
        // starts 6 characters on: the blank, four letters and the equals sign.
        const auto at = state.find(" " + key + "=");
        if (at == std::string::npos) return {};
        const auto from = at + key.size() + 2;
        // For the last field find returns npos, and the huge length that results makes substr take
        // the rest of the text.
        return state.substr(from, state.find(' ', from) - from);
    }
    // Resetting this ends the simulator, which is how tests take the supply away for good.
    std::unique_ptr<SimProcess> sim_;
};

TEST_F(Reconnect, AnOutageFailsOneCallAndTheNextReconnects) {
    Events events;
    auto psu = configured(quickPolicy(), events);
    EXPECT_EQ(sim_->control("down tcp 1").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);  // the call that finds the link gone
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"lost"});
    // This call waits inside the policy and retries until the link is back, then measures.
    EXPECT_NEAR(psu->measureVoltage(), 12.0, 1e-6);  // reconnects first
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"lost", "reconnected"}));
    // The reconnected event carries the length of the outage. The link is away for 1 s, but the
    // count can only start once the loss is noticed, so half of that is asked for.
    EXPECT_GE(events.seen[1].down, milliseconds(500));
    EXPECT_EQ(simField("output"), "1");
}

TEST_F(Reconnect, ProtectionSwitchedOffStaysOffAndIsNoChangeAfterAReopen) {
    // The switch lives in the session only; a new session starts with it on.
    Events events;
    auto psu = configured(quickPolicy(), events);
    psu->configureOvp(false, 0.0);
    EXPECT_EQ(sim_->control("down tcp 0.5").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);
    psu->measureVoltage();
    // There is no state_changed here: the fresh session's switch, which is on, must not be taken
    // for a change made at the supply.
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"lost", "reconnected"}));
    EXPECT_FALSE(psu->getBoolean(QUVEN_ATTR_OVP_ENABLED));
}

TEST_F(Reconnect, APowerCycleIsReportedAndTheOutputStaysOffWithoutTheExplicitChoice) {
    Events events;
    ReconnectPolicy policy = quickPolicy();
    policy.restore = true;  // settings back, but not the output
    auto psu = configured(policy, events);
    psu->setVoltage(11.0);  // remembered as the last setting
    ASSERT_EQ(sim_->control("powercycle tcp 0.5").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);
    psu->measureVoltage();
    // ASSERT, since the lines below index the third and fourth event.
    ASSERT_EQ(events.kinds(),
              (std::vector<std::string>{"lost", "reconnected", "state_changed", "restored"}));
    const LinkEvent &changed = events.seen[2];
    EXPECT_NE(changed.message.find("state changed while the link was down (power cycle?)"),
              std::string::npos);
    // The power cycle costs only the output; the 11 V and the limits come back as they were, so
    // they are not listed.
    ASSERT_EQ(changed.differences.size(), 1u);
    EXPECT_EQ(changed.differences[0].setting, "output");
    EXPECT_EQ(changed.differences[0].before, "on");
    EXPECT_EQ(changed.differences[0].after, "off");
    // The restore names what it left out, so the caller learns that the output is still off.
    EXPECT_NE(events.seen[3].message.find("except: output"), std::string::npos);
    EXPECT_EQ(simField("output"), "0");
    EXPECT_EQ(simField("vset"), "11");
}

TEST_F(Reconnect, ARecalledPresetIsWhatARestoreSetsBack) {
    Events events;
    ReconnectPolicy policy = quickPolicy();
    policy.restore = true;
    auto psu = configured(policy, events);
    psu->savePreset(1, 7.0, 0.5);
    psu->recallPreset(1);  // new setpoints the driver's cache learns only when read again
    ASSERT_EQ(sim_->control("powercycle tcp 0.3").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);
    psu->measureVoltage();
    ASSERT_EQ(events.kinds(),
              (std::vector<std::string>{"lost", "reconnected", "state_changed", "restored"}));
    // Had the policy compared with the 12 V and 1 A from before the recall, voltage and current
    // would be listed as well, and the restore would have undone the preset.
    ASSERT_EQ(events.seen[2].differences.size(), 1u);  // the output alone
    EXPECT_EQ(events.seen[2].differences[0].setting, "output");
    EXPECT_EQ(simField("vset"), "7");
    EXPECT_EQ(simField("iset"), "0.5");
}

TEST_F(Reconnect, AReopeningNeverResetsEvenWhenTheFirstOpeningDid) {
    OpenParameters parameters;
    parameters.resource = sim_->tcpResource();
    // The flag stays in the parameters that reopen uses again, so reopen has to leave it out by
    // itself.
    parameters.reset = true;
    Supply psu(parameters);
    psu.configureOvp(true, 15.0);
    psu.setVoltage(9.0);
    psu.reopen();
    EXPECT_EQ(simField("vset"), "9");  // a *RST would have put it back to 0
    EXPECT_NEAR(psu.voltage(), 9.0, 1e-9);
}

TEST_F(Reconnect, TheOutputComesBackOnOnlyWhenAskedForExactlyThat) {
    Events events;
    ReconnectPolicy policy = quickPolicy();
    policy.restore = true;
    // This works on top of restore; with restore alone the output stays off, as the power cycle
    // test shows.
    policy.restoreOutput = true;
    auto psu = configured(policy, events);
    ASSERT_EQ(sim_->control("powercycle tcp 0.3").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);
    psu->measureVoltage();
    // Makes output() ask the supply instead of returning the remembered state.
    psu->invalidateCache();
    EXPECT_TRUE(psu->output());
    EXPECT_EQ(events.kinds().back(), "restored");
    // There is no "except" part this time, since nothing was left out.
    EXPECT_EQ(events.seen.back().message, "restore done");
    EXPECT_EQ(simField("output"), "1");
}

TEST_F(Reconnect, AnotherModelAnsweringEndsThePolicy) {
    Events events;
    auto psu = configured(quickPolicy(), events);
    // Read before the reset, after which there is no simulator to ask.
    const std::string port = std::to_string(sim_->tcpPort());
    sim_.reset();
    EXPECT_THROW(psu->measureVoltage(), Error);
    // A different model on the same port, so the reconnect succeeds as a connection and only the
    // identity gives the stranger away.
    SimProcess other({"--tcp", port, "--model", "QUV20.000-38.000"});
    try {
        psu->measureVoltage();
        FAIL() << "a different model was accepted";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("another supply answers"), std::string::npos);
        EXPECT_NE(std::string(e.what()).find("QUV20.000-38.000"), std::string::npos);
    }
    EXPECT_EQ(events.kinds().back(), "gave_up");
    EXPECT_THROW(psu->measureVoltage(), Error);  // nothing is sent to the stranger
    // The 12 V of the old supply must not have been written to the new one.
    EXPECT_EQ(other.control("state tcp").find("vset=12"), std::string::npos);
}

TEST_F(Reconnect, ItGivesUpAfterTheCallersLimit) {
    Events events;
    ReconnectPolicy policy = quickPolicy();
    policy.giveUpAfter = milliseconds(700);
    auto psu = configured(policy, events);
    sim_.reset();
    EXPECT_THROW(psu->measureVoltage(), Error);
    const auto start = std::chrono::steady_clock::now();
    try {
        psu->measureVoltage();
        FAIL() << "reconnected to nothing";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("gave up reconnecting after"), std::string::npos);
    }
    // Five seconds leave room for a slow attempt on top of the 700 ms, yet stay below the 10 s of
    // quickPolicy, so the shorter limit must have been the one applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"lost", "gave_up"}));
}

TEST_F(Reconnect, AWaitThatSaysStopEndsTheCallAndTheNextGoesOnTrying) {
    Events events;
    ReconnectPolicy policy = quickPolicy();
    bool stop = true;
    int waits = 0;
    // The policy hands over the delay and goes on only if the answer is true. The flag and the
    // counter are captured by reference, so the test can change its answer later without setting a
    // new policy.
    policy.wait = [&](milliseconds d) {
        ++waits;
        std::this_thread::sleep_for(d);
        return !stop;
    };
    auto psu = configured(policy, events);
    ASSERT_EQ(sim_->control("down tcp 0.5").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);
    try {
        psu->measureVoltage();
        FAIL() << "the stop was not heeded";
    } catch (const Error &e) {
        EXPECT_NE(std::string(e.what()).find("stopped while reconnecting"), std::string::npos);
    }
    // One wait and no more: the first refusal ends the call.
    EXPECT_EQ(waits, 1);
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"lost"});  // not given up
    stop = false;
    EXPECT_NEAR(psu->measureVoltage(), 12.0, 1e-6);
    EXPECT_EQ(events.kinds().back(), "reconnected");
}

// On a bus the serial port stays open when one supply falls silent, so missing answers are the
// only sign of a loss. One of them may be a mere delay, hence the count.
TEST(ReconnectBus, ASilentSupplyCountsAsLostAfterItsTimeOuts) {
    if (testing::simPath().empty()) GTEST_SKIP() << "QUVEN_SIM is not set";
    SimProcess sim({"--serial", "--instrument", "5=QUV60.000-12.500"});
    Supply psu(sim.serialResource(), "DriverSetup=MCADDR:5", milliseconds(200));
    psu.configureOvp(true, 15.0);
    psu.setVoltage(9.0);
    psu.setOutput(true);
    Events events;
    ReconnectPolicy policy = quickPolicy();
    policy.timeoutsForLoss = 2;
    enableReconnect(psu, policy, events.handler());
    ASSERT_EQ(sim.control("down 5 1").substr(0, 2), "OK");
    EXPECT_THROW(psu.measureVoltage(), Error);
    EXPECT_TRUE(events.seen.empty());  // one time-out is not yet a lost link
    EXPECT_THROW(psu.measureVoltage(), Error);
    EXPECT_EQ(events.kinds(), std::vector<std::string>{"lost"});
    // The two time-outs took about 0.4 s of the 1 s outage, so after this sleep the supply answers
    // again.
    std::this_thread::sleep_for(milliseconds(1000));
    EXPECT_NEAR(psu.measureVoltage(), 9.0, 1e-6);
    EXPECT_EQ(events.kinds().back(), "reconnected");
}

TEST(ApplySettings, LimitsMoveOutOfTheWayInEitherDirection) {
    if (testing::simPath().empty()) GTEST_SKIP() << "QUVEN_SIM is not set";
    SimProcess sim({"--tcp", "0", "--model", "QUV60.000-12.500"});
    Supply psu(sim.tcpResource());
    // Starting from the supply's present settings keeps the fields not named here at values it
    // already accepts.
    Settings low = psu.settings();
    low.ovpEnabled = true;
    low.ovpLimit = 6.0;
    low.voltage = 5.0;
    low.uvl = 4.0;
    low.currentLimit = 1.0;
    low.ocpLimit = 2.0;
    // Every limit of one set conflicts with the other. Going up, 15 V is above the old OVP of 6 V,
    // so the OVP must move first and the UVL of 14 V last; going down, the UVL must drop first and
    // the OVP last.
    Settings high = low;
    high.ovpLimit = 16.0;
    high.voltage = 15.0;
    high.uvl = 14.0;
    high.currentLimit = 3.0;
    high.ocpLimit = 4.0;
    high.rampUpTime = 2.0;
    // A new OCP limit together with trip is set while the behaviour is still regulate; back to
    // regulate comes before the OCP limit moves again.
    Settings trip = high;
    trip.currentLimitBehavior = CurrentLimitBehavior::Trip;
    trip.ocpLimit = 3.5;
    Settings regulate = trip;
    regulate.currentLimitBehavior = CurrentLimitBehavior::Regulate;
    regulate.ocpLimit = 5.0;
    // The second visit to low means the step to trip has to raise the limits and change the
    // behaviour in one go.
    for (const Settings *wanted : {&low, &high, &low, &trip, &regulate}) {
        applySettings(psu, psu.settings(), *wanted, false);
        // The comparison must see what the supply took, not what the driver remembers having sent.
        psu.invalidateCache();
        const std::vector<SettingDifference> left = compareSettings(*wanted, psu.settings());
        // The message is evaluated only on failure, when the list has a first element.
        EXPECT_TRUE(left.empty()) << left.front().setting << " " << left.front().after;
    }
}

TEST_F(Reconnect, APollerThatNeverWaitsComesBackAfterFailedAttempts) {
    Events events;
    ReconnectPolicy policy = quickPolicy();
    // Refusing every wait limits a call to at most one attempt, so the time between polls is the
    // caller's own.
    policy.wait = [](milliseconds) { return false; };  // it keeps its own pace
    auto psu = configured(policy, events);
    ASSERT_EQ(sim_->control("down tcp 1.5").substr(0, 2), "OK");
    EXPECT_THROW(psu->measureVoltage(), Error);
    // Each poll fails at once or makes one attempt; a failed one leaves the session closed, and
    // the next poll still reaches the policy.
    std::vector<std::string> failures;
    std::optional<double> volts;
    // Bounds the loop if the supply never comes back; the ASSERT after it then reports that.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!volts && std::chrono::steady_clock::now() < deadline) {
        try {
            volts = psu->measureVoltage();
        } catch (const Error &e) {
            failures.emplace_back(e.what());
            // At 50 ms the polls come faster than the policy's first delay of 100 ms, so some find
            // no attempt due yet.
            std::this_thread::sleep_for(milliseconds(50));
        }
    }
    ASSERT_TRUE(volts);
    EXPECT_NEAR(*volts, 12.0, 1e-6);
    // At least one failure must quote a failed attempt, which shows that polls during the outage
    // did try to connect.
    EXPECT_TRUE(std::any_of(failures.begin(), failures.end(), [](const std::string &f) {
        return f.find("the last attempt: ") != std::string::npos;
    }));
    // However many polls failed, the outage is reported once at its start and once at its end.
    EXPECT_EQ(events.kinds(), (std::vector<std::string>{"lost", "reconnected"}));
}

}  // namespace
}  // namespace quven
