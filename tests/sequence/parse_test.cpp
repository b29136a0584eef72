// Reading sequence files and checking them without instruments.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quven/sequence.h"

namespace qs = quven::sequence;

namespace {

// Feeds sequences, as TOML text, CSV text or files on disk, to the parser and compares the
// resulting steps and problem messages with the expected ones. Parsing yields a list of problems
// beside a sequence that may be absent, so tests that use the sequence first assert that the list
// is empty. Checking is a second stage: it takes a parsed sequence and reports settings beyond a
// limit or a model's rating, which parsing lets through.
const char *const kGood = R"(
[run]
log_every = 0.5
link_allowance = 2.0

[supplies.io]
resource = "TCPIP::127.0.0.1::5025::SOCKET"
model = "QUV20.000-38.000"
limits = { voltage = 13.0, current = 2.0, power = 20.0 }
[supplies.core]
limits = { voltage = 6.0 }
link_allowance = 0.0

[[steps]]
set = { supply = "io", voltage = 12.0, current_limit = 1.0, current_limit_behavior = "trip" }
[[steps]]
output = { supplies = ["io", "core"], on = true }
[[steps]]
wait_until = { supply = "io", mode = "CV", timeout = 5.0 }
[[steps]]
ramp = { supply = "core", setting = "voltage", from = 0.0, to = 5.0, seconds = 2.0, step = 0.1 }
[[steps]]
name = "soak"
repeat = 3
[[steps.steps]]
profile = { supply = "core", rows = [[0, 1.0], [0.5, 2.0, 0.5]] }
[[steps.steps]]
measure = true
[[steps]]
wait = 1
)";

// Joins the formatted problems, one per line, so that a test can search for a fragment without
// knowing its position. A good file gives an empty string.
std::string problemsOf(const std::string &text) {
    qs::Loaded loaded = qs::parseToml(text, "t.toml");
    std::string all;
    for (const qs::Problem &p : loaded.problems)
        all += qs::format(p) + "\n";
    return all;
}

TEST(SequenceFile, ReadsEveryPartOfAGoodFile) {
    qs::Loaded loaded = qs::parseToml(kGood, "t.toml");
    // The message after << is evaluated only when the assertion fails, so front() is not called on
    // an empty list.
    ASSERT_TRUE(loaded.problems.empty()) << qs::format(loaded.problems.front());
    const qs::Sequence &seq = *loaded.sequence;
    EXPECT_DOUBLE_EQ(seq.logEvery, 0.5);
    EXPECT_DOUBLE_EQ(seq.linkAllowance, 2.0);
    EXPECT_DOUBLE_EQ(seq.allowanceOf(0), 2.0);  // the run's
    EXPECT_DOUBLE_EQ(seq.allowanceOf(1), 0.0);  // its own
    ASSERT_EQ(seq.supplies.size(), 2u);
    EXPECT_EQ(seq.supplies[0].name, "io");
    EXPECT_EQ(seq.supplies[0].model, "QUV20.000-38.000");
    // An empty optional is unequal to any number, so this also proves that the limit was read.
    EXPECT_EQ(seq.supplies[0].limits.power, 20.0);
    // A limit left out of the file stays empty instead of becoming 0, which would forbid every
    // current.
    EXPECT_FALSE(seq.supplies[1].limits.current.has_value());
    // The repeat counts as one step here; its two inner steps sit in its own list.
    ASSERT_EQ(seq.steps.size(), 6u);

    const auto &set = std::get<qs::SetAction>(seq.steps[0].action);
    // The supply key selects the target and is not a setting, so four keys give three values.
    ASSERT_EQ(set.values.size(), 3u);
    bool trip = false;
    for (const qs::SettingValue &v : set.values) {
        // Setting values are all numbers, so the word "trip" is stored as 1.0.
        trip = trip || (v.setting == qs::Setting::CurrentLimitBehavior && v.value == 1.0);
    }
    EXPECT_TRUE(trip);
    EXPECT_EQ(seq.steps[0].where.line, 15);

    // Supplies are held as indexes into seq.supplies in file order: io is 0 and core is 1.
    EXPECT_EQ(seq.steps[1].supplies, (std::vector<std::size_t>{0, 1}));
    EXPECT_EQ(std::get<qs::WaitUntilAction>(seq.steps[2].action).mode, qs::Mode::CV);
    const auto &ramp = std::get<qs::RampAction>(seq.steps[3].action);
    EXPECT_EQ(ramp.to, 5.0);
    const auto &repeat = std::get<qs::RepeatAction>(seq.steps[4].action);
    EXPECT_EQ(seq.steps[4].label, "soak");
    EXPECT_EQ(repeat.count, 3);
    ASSERT_EQ(repeat.steps.size(), 2u);
    const auto &profile = std::get<qs::ProfileAction>(repeat.steps[0].action);
    // The current is optional in each row: the first row has two columns, the second adds 0.5.
    EXPECT_EQ(profile.rows[1].current, 0.5);
    // A measure step that names no supply covers both of them.
    EXPECT_EQ(repeat.steps[1].supplies.size(), 2u);
    EXPECT_EQ(std::get<qs::WaitAction>(seq.steps[5].action).seconds, 1.0);
}

// Each bad file gives one message naming the line and what was wrong.
TEST(SequenceFile, NamesTheLineOfEachProblem) {
    const std::string head = "[supplies.io]\nlimits = { voltage = 13.0 }\n[[steps]]\n";
    struct Case {
        std::string steps;
        std::string expected;
    } cases[] = {
        {"set = { supply = \"io\", volts = 1 }", "t.toml:4: unknown setting 'volts'"},
        {"set = { supply = \"nope\", voltage = 1 }", "t.toml:4: no supply 'nope' in [supplies]"},
        {"set = { voltage = 1 }", "t.toml:4: the set step needs 'supply'"},
        {"output = { supply = \"io\" }", "t.toml:4: the output step needs on = true"},
        {"wait = -1", "t.toml:4: 'wait' must be a number of seconds"},
        {"wait_until = { supply = \"io\", mode = \"XX\", timeout = 1 }",
         "mode must be \"CV\" or \"CC\""},
        {"wait_until = { supply = \"io\", mode = \"CV\" }", "needs 'timeout'"},
        {"ramp = { supply = \"io\", setting = \"uvl\", from = 0, to = 1, seconds = 1 }",
         "setting must be \"voltage\" or \"current_limit\""},
        {"profile = { supply = \"io\", rows = [[0, 1], [0, 2]] }",
         "t.toml:4: the profile step: "
         "row times must increase"},
        {"frobnicate = 1", "t.toml:3: a step needs one of: set, output"},
        {"wait = 1\nmeasure = true", "more than one action"},
        {"set = { supply = \"io\", current_limit_behavior = \"stop\" }",
         "must be \"regulate\" or \"trip\""},
        {"repeat = 2", "a repeat step needs its own steps"},
        {"set = { supply = \"io\", voltage = 1 ", "t.toml:4:"},  // the TOML parser's own
    };
    for (const Case &c : cases) {
        std::string problems = problemsOf(head + c.steps + "\n");
        // The expected text is only a fragment, so the rest of a message can change without
        // breaking the case.
        EXPECT_NE(problems.find(c.expected), std::string::npos)
            << "steps: " << c.steps << "\nproblems: " << problems;
    }
}

TEST(SequenceFile, ReportsEveryProblemOfAFileAtOnce) {
    std::string problems = problemsOf(
        "[supplies.io]\nmodel = \"PSU-1\"\n[[steps]]\nwait = \"x\"\n[[steps]]\n"
        "output = { supply = \"io\", on = 1 }\n");
    EXPECT_NE(problems.find("t.toml:2: model 'PSU-1'"), std::string::npos) << problems;
    EXPECT_NE(problems.find("t.toml:4:"), std::string::npos) << problems;
    EXPECT_NE(problems.find("t.toml:6:"), std::string::npos) << problems;
    EXPECT_NE(problemsOf("[[steps]]\nwait = 1\n").find("names no supplies"), std::string::npos);
}

TEST(SequenceFile, ProfileCsvAllowsAHeaderAndComments) {
    std::vector<qs::Problem> problems;
    auto rows = qs::parseProfileCsv("time,voltage,current\n# warm-up\n0,1.5,0.1\n\n2.5,3,0.2\r\n",
                                    "p.csv", problems);
    ASSERT_TRUE(problems.empty()) << qs::format(problems.front());
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].time, 2.5);
    EXPECT_EQ(rows[1].current, 0.2);
    EXPECT_EQ(rows[1].where.line, 5);

    qs::parseProfileCsv("0,1\n1,x\n0,2\n1,2,3,4\n", "p.csv", problems);
    ASSERT_EQ(problems.size(), 3u);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(qs::format(problems[0]).rfind("p.csv:2: ", 0), 0u);
    EXPECT_EQ(qs::format(problems[1]).rfind("p.csv:3: profile row times must increase", 0), 0u);
    EXPECT_EQ(problems[2].where.line, 4);
}

TEST(SequenceFile, CsvFileAloneSetsSwitchesOnPlaysAndSwitchesOff) {
    // A CSV file names no supply, so the second argument gives the name of the only one.
    qs::Loaded loaded = qs::loadFile(QUVEN_SEQUENCE_FIXTURES "/ramp.csv", "psu");
    ASSERT_TRUE(loaded.problems.empty()) << qs::format(loaded.problems.front());
    const qs::Sequence &seq = *loaded.sequence;
    ASSERT_EQ(seq.supplies.size(), 1u);
    EXPECT_EQ(seq.supplies[0].name, "psu");
    ASSERT_EQ(seq.steps.size(), 4u);
    EXPECT_TRUE(std::get<qs::OutputAction>(seq.steps[1].action).on);
    EXPECT_EQ(std::get<qs::ProfileAction>(seq.steps[2].action).rows.size(), 3u);
    EXPECT_FALSE(std::get<qs::OutputAction>(seq.steps[3].action).on);
}

TEST(SequenceFile, ProfileFilesAreFoundBesideTheSequence) {
    qs::Loaded loaded = qs::loadFile(QUVEN_SEQUENCE_FIXTURES "/with_profile.toml");
    ASSERT_TRUE(loaded.problems.empty()) << qs::format(loaded.problems.front());
    EXPECT_EQ(std::get<qs::ProfileAction>(loaded.sequence->steps[0].action).rows.size(), 3u);

    // The text is in memory, but the path passed with it still decides where a relative profile
    // file is looked for.
    loaded =
        qs::parseToml("[supplies.a]\n[[steps]]\nprofile = { supply = \"a\", file = \"no.csv\" }\n",
                      "/nonexistent/t.toml");
    ASSERT_EQ(loaded.problems.size(), 1u);
    EXPECT_EQ(qs::format(loaded.problems[0]), "/nonexistent/no.csv: cannot read the profile");
}

// Dry-run checks: the file's limits and a named model's rating, each with its line.
TEST(SequenceCheck, SettingsAgainstLimitsAndTheModelsRating) {
    qs::Loaded loaded = qs::parseToml(R"([supplies.io]
model = "QUV20.000-38.000"
limits = { voltage = 30.0, current = 5.0 }
[supplies.free]
[[steps]]
set = { supply = "io", voltage = 21.0, ovp_limit = 22.0, uvl = 19.0 }
[[steps]]
set = { supply = "io", voltage = 21.5 }
[[steps]]
ramp = { supply = "io", setting = "current_limit", from = 0, to = 6, seconds = 1 }
[[steps]]
profile = { supply = "io", rows = [[0, 1], [1, 2], [2, 25]] }
[[steps]]
set = { supplies = ["io", "free"], ramp_up_time = 120.0, voltage = -1 }
[[steps]]
set = { supply = "free", voltage = 1000 }
)",
                                      "t.toml");
    ASSERT_TRUE(loaded.problems.empty()) << qs::format(loaded.problems.front());
    std::vector<std::string> found;
    for (const qs::Problem &p : qs::checkSequence(*loaded.sequence))
        found.push_back(qs::format(p));
    std::vector<std::string> expected = {
        "t.toml:8: io: 21.5 V is above the largest voltage the model QUV20.000-38.000 accepts, 21 "
        "V",
        "t.toml:10: io: ramp to 6 A is above the run's current limit 5 A",
        "t.toml:12: io: profile row 25 V is above the largest voltage the model QUV20.000-38.000 "
        "accepts, 21 V",
        "t.toml:14: io: 120 s is above the largest ramp-up time, 99.9 s",
        "t.toml:14: io: -1 V is negative: a setting cannot be negative",
        "t.toml:14: free: 120 s is above the largest ramp-up time, 99.9 s",
        "t.toml:14: free: -1 V is negative: a setting cannot be negative",
    };
    // The whole list is compared, so order matters: by step, then by supply, then by setting.
    EXPECT_EQ(found, expected);

    // The identified model counts where the file names none.
    auto withModel = qs::checkSequence(*loaded.sequence, {"", "QUV60.000-12.500"});
    // Only the 1000 V of the last step becomes a problem once free has a model, so the new message
    // comes last and the others remain.
    ASSERT_EQ(withModel.size(), expected.size() + 1);
    EXPECT_EQ(qs::format(withModel.back()),
              "t.toml:16: free: 1000 V is above the largest voltage the model QUV60.000-12.500 "
              "accepts, 63 V");
}

}  // namespace
