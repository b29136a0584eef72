// The runner against fake supplies on a fake clock: power-up order, the safe stop for each of
// its causes, and timing that does not drift.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "quven/sequence_run.h"

namespace qs = quven::sequence;
using namespace std::chrono_literals;

namespace {

// Virtual time: sleeping moves it on at once; a stop can be scheduled at a virtual moment.
class FakeClock : public qs::Clock {
  public:
    explicit FakeClock(qs::StopRequest &stop) : stop_(stop) {}
    time_point now() override { return t_; }
    bool sleepUntil(time_point when) override {
        if (stop_.requested()) return false;
        if (stopAt_ && *stopAt_ <= when) {
            t_ = std::max(t_, *stopAt_);
            stopAt_.reset();
            stop_.request(stopCause_);
            return false;
        }
        t_ = std::max(t_, when);
        return true;
    }
    void advance(double s) {
        t_ += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            std::chrono::duration<double>(s));
    }
    double seconds() const { return std::chrono::duration<double>(t_ - time_point{}).count(); }
    void stopAt(double s, qs::Cause cause) {
        stopAt_ = time_point{} + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(s));
        stopCause_ = cause;
    }

  private:
    qs::StopRequest &stop_;
    time_point t_{};
    std::optional<time_point> stopAt_;
    qs::Cause stopCause_ = qs::Cause::Interrupted;
};

// What happened to the fake supplies, in order: "a on", "b voltage 5", "c off".
using Journal = std::vector<std::string>;

// A supply with a resistive load, CV until the current limit; faults on request.
class FakeRail : public qs::Rail {
  public:
    FakeRail(std::string name, FakeClock &clock, Journal &journal)
        : name_(std::move(name)), clock_(clock), journal_(journal) {}

    void apply(const std::vector<qs::SettingValue> &values) override {
        clock_.advance(applyCost);
        fail("apply");
        if (applyLosses > 0) {
            --applyLosses;
            throw qs::RailError(qs::RailError::Kind::LinkLost, "apply: connection lost");
        }
        for (const qs::SettingValue &v : values) {
            if (refuseAbove && v.setting == qs::Setting::Voltage && v.value > *refuseAbove) {
                throw qs::RailError(qs::RailError::Kind::Refused, "above the OVP limit");
            }
            settings_[v.setting] = v.value;
            journal_.push_back(name_ + " " + qs::info(v.setting).name + " " +
                               qs::describe(v.setting, v.value));
        }
    }
    void output(bool on) override {
        clock_.advance(applyCost);
        if (!on && onSwitchOff) onSwitchOff();
        if (!on && offFails) throw qs::RailError(qs::RailError::Kind::LinkLost, "no answer");
        fail("output");
        on_ = on;
        if (on) onSince_ = clock_.seconds();
        journal_.push_back(name_ + (on ? " on" : " off"));
    }
    qs::Reading read() override {
        clock_.advance(readCost);
        fail("read");
        qs::Reading r;
        r.overCurrent = tripAt && on_ && clock_.seconds() >= *tripAt;
        if (!on_ || r.overCurrent) return r;
        double v = settings_[qs::Setting::Voltage];
        double limit = settings_.count(qs::Setting::CurrentLimit) != 0u
                           ? settings_[qs::Setting::CurrentLimit]
                           : 1e9;
        bool settled = clock_.seconds() - onSince_ >= settleTime;
        r.mode = settled && v / load <= limit ? qs::Mode::CV : qs::Mode::CC;
        r.voltage = r.mode == qs::Mode::CV ? v : limit * load;
        r.current = r.voltage / load;
        if (clock_.seconds() >= 1.0) r.voltage += overshoot;
        return r;
    }
    qs::Recovery recover(double seconds) override {
        if (!recovery) return {};
        clock_.advance(std::min(seconds, 0.5));
        linkLostAt.reset();
        journal_.push_back(name_ + " back");
        return *recovery;
    }

    double applyCost = 0.001;
    double readCost = 0.002;
    double load = 10;       // ohms
    double settleTime = 0;  // seconds after switching on before CV
    double overshoot = 0;   // volts the readings show above the setting from 1 s on
    std::optional<double> tripAt;
    std::optional<double> linkLostAt;
    std::optional<double> refuseAbove;
    int applyLosses = 0;  // settings that fail with a lost link before they are applied
    bool offFails = false;
    std::optional<qs::Recovery> recovery;  // what recover() finds; none: it cannot
    std::function<void()> onSwitchOff;

  private:
    void fail(const char *what) {
        if (linkLostAt && clock_.seconds() >= *linkLostAt) {
            throw qs::RailError(qs::RailError::Kind::LinkLost,
                                std::string(what) + ": connection lost");
        }
    }

    std::string name_;
    FakeClock &clock_;
    Journal &journal_;
    std::map<qs::Setting, double> settings_;
    bool on_ = false;
    double onSince_ = 0;
};

class Recorder : public qs::Observer {
  public:
    void record(const qs::LogRow &row) override { rows.push_back(row); }
    std::vector<qs::LogRow> rows;
};

// Three supplies a, b, c; the steps come from each test.
struct Bench {
    qs::Outcome play(const std::string &steps, const std::string &run = "log_every = 0.25") {
        qs::Loaded loaded = qs::parseToml(
            "[run]\n" + run +
                "\n[supplies.a]\nlimits = { voltage = 13.0, current = 2.0, power = 20.0 }\n"
                "[supplies.b]\n[supplies.c]\n" +
                steps,
            "t.toml");
        if (!loaded.sequence) {
            ADD_FAILURE() << qs::format(loaded.problems.front());
            return {};
        }
        sequence = *loaded.sequence;
        if (sequenceEdit) sequenceEdit(sequence);
        plan = qs::makePlan(sequence);
        qs::Runner runner(sequence, plan, {&a, &b, &c}, clock, stop, recorder);
        return runner.run();
    }

    // The journal entries from the first one that starts with `from`.
    Journal after(const std::string &from) const {
        auto it = std::find(journal.begin(), journal.end(), from);
        return Journal(it == journal.end() ? journal.end() : it + 1, journal.end());
    }

    std::vector<qs::LogRow> rowsOf(const std::string &event) const {
        std::vector<qs::LogRow> out;
        std::copy_if(recorder.rows.begin(), recorder.rows.end(), std::back_inserter(out),
                     [&](const qs::LogRow &r) { return r.event == event; });
        return out;
    }

    qs::StopRequest stop;
    FakeClock clock{stop};
    Journal journal;
    FakeRail a{"a", clock, journal}, b{"b", clock, journal}, c{"c", clock, journal};
    Recorder recorder;
    qs::Sequence sequence;
    std::function<void(qs::Sequence &)> sequenceEdit;
    qs::Plan plan;
};

const char *const kPowerUp = R"(
[[steps]]
set = { supplies = ["a", "b", "c"], voltage = 5.0, current_limit = 1.0 }
[[steps]]
output = { supply = "a", on = true }
[[steps]]
wait_until = { supply = "a", mode = "CV", timeout = 5.0 }
[[steps]]
output = { supplies = ["b", "c"], on = true }
[[steps]]
wait = 3.0
)";

TEST(SequenceRun, PowersUpInOrderAndTheRestOfThePlanFollowsTheWaitForCV) {
    Bench t;
    t.a.settleTime = 0.7;
    qs::Outcome outcome = t.play(kPowerUp);
    EXPECT_EQ(outcome.cause, qs::Cause::Completed) << outcome.message;
    EXPECT_EQ(outcome.exitCode(), 0);
    Journal ons;
    std::copy_if(t.journal.begin(), t.journal.end(), std::back_inserter(ons),
                 [](const std::string &e) { return e.ends_with(" on") || e.ends_with(" off"); });
    EXPECT_EQ(ons, (Journal{"a on", "b on", "c on"}));  // and nothing switched off at the end

    // b and c went on once a was in CV; the wait after them counts from there.
    std::vector<qs::LogRow> outputs = t.rowsOf("output");
    ASSERT_EQ(outputs.size(), 3u);
    EXPECT_GE(outputs[1].elapsed, 0.7);
    EXPECT_LT(outputs[1].elapsed, 0.9);
    EXPECT_NEAR(*outputs[1].planned, outputs[1].elapsed, 0.01);
    EXPECT_GE(t.clock.seconds(), outputs[1].elapsed + 3.0 - 1e-9);
    EXPECT_LT(t.clock.seconds(), outputs[1].elapsed + 3.1);
}

// Every cause of a stop switches off what the run switched on, last on first off, and names
// the cause and the supply.
TEST(SequenceRun, EachCauseOfAStopSwitchesOffInReverseOrder) {
    struct Case {
        const char *name;
        std::function<void(Bench &)> arrange;
        std::string extraSteps;
        qs::Cause cause;
        int exitCode;
        std::string message;
        Journal offs = {"c off", "b off", "a off"};
        std::vector<std::string> offFailures = {};
        std::string run = "log_every = 0.25";
    } cases[] = {
        {"trip", [](Bench &t) { t.b.tripAt = 1.0; }, "", qs::Cause::Trip, 3,
         "b tripped (over-current protection)"},
        {"limit", [](Bench &t) { t.a.overshoot = 9.0; }, "", qs::Cause::Limit, 5,
         "a: measured voltage 14 V is above the run's limit 13 V"},
        {"refused", [](Bench &t) { t.c.refuseAbove = 6.0; },
         "[[steps]]\nset = { supply = \"c\", voltage = 7.0 }\n", qs::Cause::Refused, 4,
         "c: voltage 7 V refused: above the OVP limit"},
        // The supply whose link is gone cannot be switched off; the others still are.
        {"lost link",
         [](Bench &t) { t.b.linkLostAt = 1.0; },
         "",
         qs::Cause::LinkLost,
         6,
         "b: link lost (reading)",
         {"c off", "a off"},
         {"b: output: connection lost"}},
        // Back within the allowance, but not as the run left it: it is switched off all the
        // same, with the others.
        {"state changed",
         [](Bench &t) {
             t.b.linkLostAt = 1.0;
             t.b.recovery = qs::Recovery{qs::Recovery::Result::StateChanged,
                                         "its state changed while the link was down (power "
                                         "cycle?): output on -> off"};
         },
         "",
         qs::Cause::StateChanged,
         8,
         "b: the link came back, but its state changed while the link was down (power cycle?): "
         "output on -> off",
         {"b back", "c off", "b off", "a off"},
         {},
         "log_every = 0.25\nlink_allowance = 2.0"},
        {"SIGINT", [](Bench &t) { t.clock.stopAt(1.5, qs::Cause::Interrupted); }, "",
         qs::Cause::Interrupted, 130, "stopped by Ctrl-C (SIGINT)"},
        {"SIGTERM", [](Bench &t) { t.clock.stopAt(1.5, qs::Cause::Terminated); }, "",
         qs::Cause::Terminated, 143, "stopped by SIGTERM"},
        {"time-out", [](Bench &) {},
         "[[steps]]\nwait_until = { supply = \"b\", voltage = 9.0, timeout = 0.5 }\n",
         qs::Cause::Timeout, 7, "b did not reach 9 V (+/- 0.05 V) within 0.5 s"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bench t;  // a fresh set of supplies for each case
        c.arrange(t);
        // The extra steps come before the long wait, so they run right after the power-up.
        std::string steps = kPowerUp;
        steps.insert(steps.rfind("[[steps]]"), c.extraSteps);
        qs::Outcome outcome = t.play(steps, c.run);
        EXPECT_EQ(outcome.cause, c.cause);
        EXPECT_EQ(outcome.exitCode(), c.exitCode);
        EXPECT_NE(outcome.message.find(c.message), std::string::npos) << outcome.message;
        EXPECT_EQ(t.after("c on"), c.offs);
        EXPECT_EQ(outcome.offFailures, c.offFailures);
        std::vector<qs::LogRow> stops = t.rowsOf("stop");
        ASSERT_EQ(stops.size(), 1u);
        EXPECT_EQ(stops[0].name, qs::name(c.cause));
    }
}

TEST(SequenceRun, ASecondCtrlCDuringTheSafeStopDoesNotCutItShort) {
    Bench t;
    t.clock.stopAt(1.0, qs::Cause::Interrupted);
    t.c.onSwitchOff = [&t] { t.stop.request(qs::Cause::Interrupted); };
    t.b.onSwitchOff = [&t] { t.stop.request(qs::Cause::Terminated); };
    qs::Outcome outcome = t.play(kPowerUp);
    EXPECT_EQ(outcome.cause, qs::Cause::Interrupted);
    EXPECT_EQ(t.stop.count(), 3);
    EXPECT_EQ(t.after("c on"), (Journal{"c off", "b off", "a off"}));
}

TEST(SequenceRun, AnOutputThatCannotBeSwitchedOffIsReportedAndTheOthersStillAre) {
    Bench t;
    t.b.tripAt = 1.0;
    t.c.offFails = true;
    qs::Outcome outcome = t.play(kPowerUp);
    EXPECT_EQ(outcome.cause, qs::Cause::Trip);
    EXPECT_EQ(outcome.exitCode(), 3);
    ASSERT_EQ(outcome.offFailures.size(), 1u);
    EXPECT_EQ(outcome.offFailures[0], "c: no answer");
    EXPECT_EQ(t.after("c on"), (Journal{"b off", "a off"}));
    EXPECT_EQ(t.rowsOf("off-failed").size(), 1u);
}

TEST(SequenceRun, ALinkBackWithinTheAllowanceKeepsTheRunGoing) {
    Bench t;
    t.b.linkLostAt = 1.0;
    t.b.recovery = qs::Recovery{qs::Recovery::Result::Back, "reconnected after 0.5 s"};
    qs::Outcome outcome = t.play(kPowerUp, "log_every = 0.25\nlink_allowance = 2.0");
    EXPECT_EQ(outcome.cause, qs::Cause::Completed) << outcome.message;
    EXPECT_NE(std::find(t.journal.begin(), t.journal.end(), "b back"), t.journal.end());
    std::vector<qs::LogRow> notes = t.rowsOf("note");
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].name, "link lost");
    EXPECT_EQ(notes[1].name, "link back");
    EXPECT_EQ(notes[1].value, "reconnected after 0.5 s; reading skipped");

    // Without a way back, the allowance ends the run all the same.
    Bench u;
    u.b.linkLostAt = 1.0;
    outcome = u.play(kPowerUp, "link_allowance = 2.0");
    EXPECT_EQ(outcome.cause, qs::Cause::LinkLost);
    EXPECT_NE(outcome.message.find("not back within 2 s"), std::string::npos) << outcome.message;

    // A supply's own allowance wins over the run's: b has none.
    Bench x;
    x.b.linkLostAt = 1.0;
    x.b.recovery = qs::Recovery{qs::Recovery::Result::Back, ""};
    x.sequenceEdit = [](qs::Sequence &s) { s.supplies[1].linkAllowance = 0.0; };
    outcome = x.play(kPowerUp, "link_allowance = 2.0");
    EXPECT_EQ(outcome.cause, qs::Cause::LinkLost);
    EXPECT_EQ(x.rowsOf("note").size(), 0u);
}

// A setting that failed on a lost link is sent again only when the supply, read back once the
// link is up, shows it never arrived; one that arrived is not sent twice.
TEST(SequenceRun, ASettingCutOffByALostLinkIsSentAgainOnlyWhenItHadNotArrived) {
    for (bool arrived : {false, true}) {
        SCOPED_TRACE(arrived ? "arrived" : "did not arrive");
        Bench t;
        t.c.applyLosses = 1;
        qs::Recovery back{qs::Recovery::Result::Back, "reconnected after 0.5 s"};
        back.settingInEffect = arrived;
        t.c.recovery = back;
        qs::Outcome outcome =
            t.play("[[steps]]\nwait = 1.0\n[[steps]]\nset = { supply = \"c\", voltage = 4.0 }\n",
                   "link_allowance = 2.0");
        ASSERT_EQ(outcome.cause, qs::Cause::Completed) << outcome.message;
        // The fake applies nothing on the failed attempt: a second one shows as the setting.
        EXPECT_EQ(t.after("c back"), arrived ? Journal{} : Journal{"c voltage 4 V"});
        std::vector<qs::LogRow> notes = t.rowsOf("note");
        ASSERT_EQ(notes.size(), 2u);
        EXPECT_NE(notes[1].value.find(arrived ? "had reached the supply" : "sent again"),
                  std::string::npos)
            << notes[1].value;
        std::vector<qs::LogRow> sets = t.rowsOf("set");
        ASSERT_EQ(sets.size(), 1u);
        EXPECT_NEAR(*sets[0].planned, 1.0, 1e-9);
        // The logged time is that of the attempt that took.
        EXPECT_GE(sets[0].elapsed, arrived ? 1.0 : 1.5);
    }

    // A link that goes each time it comes back ends the run.
    Bench t;
    t.c.applyLosses = 100;
    qs::Recovery back{qs::Recovery::Result::Back, ""};
    back.settingInEffect = false;
    t.c.recovery = back;
    qs::Outcome outcome =
        t.play("[[steps]]\nset = { supply = \"c\", voltage = 4.0 }\n", "link_allowance = 2.0");
    EXPECT_EQ(outcome.cause, qs::Cause::LinkLost);
    EXPECT_NE(outcome.message.find("4 times in one step"), std::string::npos) << outcome.message;
}

// Settings keep to the plan from the start of the run: slow calls and background readings
// make single settings late, never the ones after them.
TEST(SequenceRun, TimingDoesNotDriftWithSlowCallsAndBackgroundReadings) {
    Bench t;
    t.a.applyCost = 0.03;
    t.a.readCost = 0.04;
    t.b.readCost = 0.04;
    t.c.readCost = 0.04;
    qs::Outcome outcome = t.play(
        "[[steps]]\noutput = { supply = \"a\", on = true }\n[[steps]]\n"
        "ramp = { supply = \"a\", setting = \"voltage\", from = 0, to = 10, seconds = 4, step = "
        "0.1 }\n",
        "log_every = 0.05");
    ASSERT_EQ(outcome.cause, qs::Cause::Completed) << outcome.message;
    std::vector<qs::LogRow> sets = t.rowsOf("set");
    ASSERT_EQ(sets.size(), 41u);
    for (const qs::LogRow &row : sets) {
        double late = row.elapsed - *row.planned;
        EXPECT_GE(late, 0.0);
        // At most one reading that has not been timed yet, plus the setting before.
        EXPECT_LE(late, 0.04 + 0.03 + 1e-6) << "planned " << *row.planned;
    }
    EXPECT_NEAR(*sets.back().planned, 4.0, 1e-9);
    EXPECT_GT(t.rowsOf("reading").size(), 3 * 4u);  // readings went on between the settings
}

TEST(SequenceLog, CsvQuotesTextsThatHoldCommas) {
    std::ostringstream out;
    qs::CsvLog log(out);
    qs::Reading r{5.0, 0.5, qs::Mode::CC, false, true};
    log.record({1.5, 1.25, "2/3 output a,b on", "a", "reading", "", "", r});
    std::string text = out.str();
    EXPECT_EQ(text.substr(0, text.find('\n')), qs::CsvLog::header());
    EXPECT_NE(text.find(",1.500000,1.250000,\"2/3 output a,b on\",a,reading,,,5.000000,0.500000,"
                        "2.500000,CC,oc\n"),
              std::string::npos)
        << text;
}

// The JSON lines carry the CSV's columns; a row without a reading or a planned time leaves them
// out, and texts are escaped.
TEST(SequenceLog, JsonLinesHoldOneObjectPerRow) {
    std::ostringstream out;
    qs::JsonLinesLog log(out);
    qs::Reading r{5.0, 0.5, qs::Mode::CC, false, true};
    log.record({1.5, std::nullopt, "2/3 \"a\"\tb", "a", "reading", "", "", r});
    log.record({2.0, 1.75, "", "a", "set", "voltage", "12", std::nullopt});
    std::string first = out.str().substr(0, out.str().find('\n'));
    EXPECT_NE(first.find(R"("elapsed_s":1.500000,"step":"2/3 \"a\"\tb","supply":"a",)"),
              std::string::npos)
        << first;
    EXPECT_NE(first.find(R"("voltage_V":5.000000,"current_A":0.500000,"power_W":2.500000,)"
                         R"("mode":"CC","trip":"oc"})"),
              std::string::npos)
        << first;
    EXPECT_EQ(first.find("planned_s"), std::string::npos);
    std::string second = out.str().substr(first.size() + 1);
    EXPECT_NE(second.find(R"("planned_s":1.750000,)"), std::string::npos) << second;
    EXPECT_EQ(second.find("voltage_V"), std::string::npos);
    EXPECT_TRUE(qs::isJsonLinesName("run.JSONL"));
    EXPECT_TRUE(qs::isJsonLinesName("run.ndjson"));
    EXPECT_FALSE(qs::isJsonLinesName("run.csv"));
    EXPECT_FALSE(qs::isJsonLinesName(".jsonl.csv"));
}

}  // namespace
