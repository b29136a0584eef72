// Sequence files: the supplies of a run, the limits it must keep and the steps it plays.
//
// A sequence is read from a TOML file (or a CSV profile for one supply), checked without any
// instrument (checkSequence), then expanded into a plan of timed actions (makePlan) that the
// runner in sequence_run.h plays. Nothing here opens a session.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quven::sequence {

// One place in the file, for messages: "run.toml:12: ...".
struct Where {
    std::string file;
    int line = 0;
};

// One problem found in a file; the run does not start while there is any.
struct Problem {
    Where where;
    std::string message;
};
std::string format(const Problem &problem);

// The settings a step may change, named as everywhere else in the project.
enum class Setting {
    Voltage,
    CurrentLimit,
    CurrentLimitBehavior,  // 0 regulate, 1 trip
    OvpEnabled,            // 0 or 1
    OvpLimit,
    OcpLimit,
    Uvl,
    RampUpTime,
    RampDownTime,
    PowerOnLast,  // 0 or 1
};

enum class ValueKind { Number, Boolean, Behavior };

struct SettingInfo {
    Setting setting;
    const char *name;
    ValueKind kind;
    const char *unit;  // "V", "A", "s" or ""
};
const SettingInfo &info(Setting setting);
std::optional<Setting> findSetting(std::string_view name);
// "12 V", "trip", "on": a value as people read it.
std::string describe(Setting setting, double value);

struct SettingValue {
    Setting setting;
    double value;
};

// What a run must keep on one supply, checked against every reading.
struct Limits {
    std::optional<double> voltage;  // V
    std::optional<double> current;  // A
    std::optional<double> power;    // W
};

// A model's rating, from its name (QUV<volts>-<amperes>).
struct Rating {
    double voltage;
    double current;
};
std::optional<Rating> ratingOf(std::string_view model);

struct SupplySpec {
    std::string name;
    std::string resource;  // empty: bound on the command line
    std::string options;   // IVI option string
    std::string model;     // empty: not named
    Limits limits;
    // Seconds a lost link of this supply may take to come back; none: the [run] value.
    std::optional<double> linkAllowance;
    Where where;
};

enum class Mode { CV, CC, Off };
const char *name(Mode mode);

struct ProfileRow {
    double time;  // seconds from the start of a pass
    double voltage;
    std::optional<double> current;
    Where where;
};

struct SetAction {
    std::vector<SettingValue> values;
};
struct OutputAction {
    bool on;
};
struct RampAction {
    Setting setting;  // Voltage or CurrentLimit
    double from, to, seconds, step;
};
struct ProfileAction {
    std::vector<ProfileRow> rows;
    int repeat = 1;
    double period = 0;  // length of one pass; the last row's time unless the file says
};
struct WaitAction {
    double seconds;
};
struct WaitUntilAction {
    std::optional<Mode> mode;       // this mode, or
    std::optional<double> voltage;  // measured voltage within tolerance of this
    double tolerance = 0.05;
    double timeout = 0;
    double poll = 0.1;
};
struct MeasureAction {};
struct LogEveryAction {
    double seconds;  // 0: no background readings
};
struct Step;
struct RepeatAction {
    int count;
    std::vector<Step> steps;
};

struct Step {
    using Action = std::variant<SetAction, OutputAction, RampAction, ProfileAction, WaitAction,
                                WaitUntilAction, MeasureAction, LogEveryAction, RepeatAction>;
    Action action;
    std::vector<std::size_t> supplies;  // indices into Sequence::supplies, in the file's order
    std::string label;                  // the step's `name`, or empty
    Where where;
};

struct Sequence {
    std::vector<SupplySpec> supplies;
    std::vector<Step> steps;
    double logEvery = 1.0;       // seconds between background readings; 0: none
    double linkAllowance = 0.0;  // seconds a lost link may take to come back
    std::string file;
    // The allowance of one supply: its own, else the run's.
    double allowanceOf(std::size_t supply) const {
        return supplies[supply].linkAllowance.value_or(linkAllowance);
    }
};

// The result of reading a file: a sequence when there were no problems.
struct Loaded {
    std::optional<Sequence> sequence;
    std::vector<Problem> problems;
};

// A TOML sequence file, or a CSV profile (by its .csv ending) for the one supply `csvSupply`.
Loaded loadFile(const std::string &path, const std::string &csvSupply = "run");
// The same from text; `file` names it in messages and anchors relative profile paths.
Loaded parseToml(std::string_view text, const std::string &file);
// A profile's rows: "time,voltage[,current]" lines, a header line and # comments allowed.
std::vector<ProfileRow> parseProfileCsv(std::string_view text, const std::string &file,
                                        std::vector<Problem> &problems);
std::vector<ProfileRow> loadProfileCsv(const std::string &path, std::vector<Problem> &problems);

// Every setting of the steps against the supply's limits and, where a model is known (named
// in the file, or the identified one given in `models` by supply index), against its rating.
std::vector<Problem> checkSequence(const Sequence &sequence,
                                   const std::vector<std::string> &models = {});

}  // namespace quven::sequence
