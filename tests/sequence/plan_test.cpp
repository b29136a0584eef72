// Expanding steps into timed actions.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quven/plan.h"

namespace qs = quven::sequence;

namespace {

qs::Sequence parsed(const std::string &steps) {
    qs::Loaded loaded = qs::parseToml("[supplies.a]\n[supplies.b]\n" + steps, "t.toml");
    if (!loaded.sequence) {
        ADD_FAILURE() << qs::format(loaded.problems.front());
        return {};
    }
    return *loaded.sequence;
}

// (time, voltage) of every voltage setting of the plan.
std::vector<std::pair<double, double>> voltages(const qs::Plan &plan) {
    std::vector<std::pair<double, double>> out;
    for (const qs::Action &a : plan.actions) {
        for (const qs::SettingValue &v : a.values) {
            if (v.setting == qs::Setting::Voltage) out.emplace_back(a.at, v.value);
        }
    }
    return out;
}

void expectNear(const std::vector<std::pair<double, double>> &got,
                const std::vector<std::pair<double, double>> &want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_NEAR(got[i].first, want[i].first, 1e-9) << "setting " << i;
        EXPECT_NEAR(got[i].second, want[i].second, 1e-9) << "setting " << i;
    }
}

TEST(SequencePlan, RampTakesEqualStepsOfAtMostTheGivenLengthAndEndsExactly) {
    qs::Plan plan = qs::makePlan(parsed(
        "[[steps]]\nramp = { supply = \"a\", setting = \"voltage\", from = 1, to = 2, seconds = 1,"
        " step = 0.3 }\n[[steps]]\nwait = 0.5\n"));
    // 1 s in steps of at most 0.3 s: four of 0.25 s.
    expectNear(voltages(plan), {{0, 1}, {0.25, 1.25}, {0.5, 1.5}, {0.75, 1.75}, {1, 2}});
    EXPECT_DOUBLE_EQ(plan.duration, 1.5);
    EXPECT_EQ(plan.actions.back().kind, qs::Action::Kind::End);
    EXPECT_DOUBLE_EQ(plan.actions.back().at, 1.5);
}

TEST(SequencePlan, ProfilePassesFollowEachOtherAndSharedInstantsPlayOnce) {
    struct Case {
        const char *profile;
        std::vector<std::pair<double, double>> expected;
        double duration;
    } cases[] = {
        // The last row of a pass and the next pass's first row fall together: the next wins.
        {"rows = [[0, 0], [1, 5], [2, 0]], repeat = 3",
         {{0, 0}, {1, 5}, {2, 0}, {3, 5}, {4, 0}, {5, 5}, {6, 0}},
         6},
        // With a period longer than the rows, every row plays.
        {"rows = [[0, 1], [1, 2]], repeat = 2, period = 1.5",
         {{0, 1}, {1, 2}, {1.5, 1}, {2.5, 2}},
         3},
        // A first row after 0 leaves the last row of each pass in place.
        {"rows = [[0.5, 1], [1, 2]], repeat = 2", {{0.5, 1}, {1, 2}, {1.5, 1}, {2, 2}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        qs::Plan plan = qs::makePlan(
            parsed(std::string("[[steps]]\nprofile = { supply = \"a\", ") + c.profile + " }\n"));
        expectNear(voltages(plan), c.expected);
        EXPECT_DOUBLE_EQ(plan.duration, c.duration);
    }
}

TEST(SequencePlan, RepeatsUnrollWithTheirPassInTheStepText) {
    qs::Plan plan = qs::makePlan(parsed(
        "[[steps]]\noutput = { supplies = [\"a\", \"b\"], on = true }\n[[steps]]\nrepeat = 2\n"
        "steps = [ { set = { supply = \"b\", voltage = 3 } }, { wait = 1 } ]\n"));
    ASSERT_EQ(plan.steps.size(), 5u);
    EXPECT_EQ(plan.steps[0].text, "1/2 output a,b on");
    EXPECT_EQ(plan.steps[3].text, "2/2 pass 2/2 > 1/2 set b voltage=3 V");
    expectNear(voltages(plan), {{0, 3}, {1, 3}});
    EXPECT_DOUBLE_EQ(plan.duration, 2);
}

}  // namespace
