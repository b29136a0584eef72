// The settings vocabulary, model ratings and the checks that need no instrument.
#include <array>
#include <cmath>
#include <cstdio>
#include <regex>

#include "quven/sequence.h"

namespace quven::sequence {

namespace {

// Holds the table of settings and checks a sequence's values without talking to a supply.
// checkSequence() walks the steps through checkSteps(), which finds the rating behind each model
// name and passes single values to checkValue(). That compares them with the run's own limits and
// the bounds in kBounds, and adds findings to one shared list instead of stopping at the first.
// The lookups and texts here, such as info() and describe(), also serve the runner's log and
// messages.
constexpr std::array<SettingInfo, 10> kSettings{{
    {Setting::Voltage, "voltage", ValueKind::Number, "V"},
    {Setting::CurrentLimit, "current_limit", ValueKind::Number, "A"},
    {Setting::CurrentLimitBehavior, "current_limit_behavior", ValueKind::Behavior, ""},
    {Setting::OvpEnabled, "ovp_enabled", ValueKind::Boolean, ""},
    {Setting::OvpLimit, "ovp_limit", ValueKind::Number, "V"},
    {Setting::OcpLimit, "ocp_limit", ValueKind::Number, "A"},
    {Setting::Uvl, "uvl", ValueKind::Number, "V"},
    {Setting::RampUpTime, "ramp_up_time", ValueKind::Number, "s"},
    {Setting::RampDownTime, "ramp_down_time", ValueKind::Number, "s"},
    {Setting::PowerOnLast, "power_on_last", ValueKind::Boolean, ""},
}};

// What the driver accepts for a numeric setting: a factor of the model's rated voltage or
// current, or a fixed bound; which of the file's limits bounds it as well.
struct Bound {
    Setting setting;
    double factor;     // of the rating; 0: fixed
    bool ofVoltage;    // rated voltage (true) or current
    double fixed;      // used when factor is 0
    int limit;         // 0 none, 1 the voltage limit, 2 the current limit
    const char *what;  // for messages
};

// A numeric setting without a row here would be checked only for being finite and not negative.
constexpr std::array<Bound, 7> kBounds{{
    {Setting::Voltage, 1.05, true, 0, 1, "voltage"},
    {Setting::CurrentLimit, 1.05, false, 0, 2, "current limit"},
    {Setting::OvpLimit, 1.1, true, 0, 0, "OVP limit"},
    {Setting::OcpLimit, 1.1, false, 0, 0, "OCP limit"},
    {Setting::Uvl, 0.95, true, 0, 0, "under-voltage limit"},
    {Setting::RampUpTime, 0, false, 99.9, 0, "ramp-up time"},
    {Setting::RampDownTime, 0, false, 99.9, 0, "ramp-down time"},
}};

std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Checks one value; `context` says where it comes from ("ramp to", "profile row").
void checkValue(const SupplySpec &supply, const std::optional<Rating> &rating,
                const std::string &model, Setting setting, double value, const Where &where,
                const std::string &context, std::vector<Problem> &problems) {
    const SettingInfo &si = info(setting);
    auto problem = [&](const std::string &text) {
        problems.push_back(
            {where, supply.name + ": " + context + describe(setting, value) + " " + text});
    };
    // Behaviours and booleans are carried as numbers too, but have no range to check.
    if (si.kind != ValueKind::Number) return;
    // Has to come before the comparisons: NaN compares false with everything and would pass them
    // all as acceptable.
    if (!std::isfinite(value)) {
        problems.push_back({where, supply.name + ": " + si.name + " is not a finite number"});
        return;
    }
    if (value < 0) {
        problem("is negative: a setting cannot be negative");
        return;
    }
    // The run's limit and the model's bound are tested independently, so one value can give two
    // problems.
    for (const Bound &b : kBounds) {
        if (b.setting != setting) continue;
        if (b.limit == 1 && supply.limits.voltage && value > *supply.limits.voltage) {
            problem("is above the run's voltage limit " + number(*supply.limits.voltage) + " V");
        }
        if (b.limit == 2 && supply.limits.current && value > *supply.limits.current) {
            problem("is above the run's current limit " + number(*supply.limits.current) + " A");
        }
        // Fixed bounds belong to the two ramp times, which is why the message can name seconds.
        // They apply even when the model's rating is unknown.
        if (b.factor == 0) {
            if (value > b.fixed) {
                problem("is above the largest " + std::string(b.what) + ", " + number(b.fixed) +
                        " s");
            }
        } else if (rating) {
            // For a model rated 40 V the voltage bound is 1.05 * 40 = 42 V, so 43 V is reported.
            // Without a rating this test is skipped.
            double bound = b.factor * (b.ofVoltage ? rating->voltage : rating->current);
            if (value > bound) {
                problem("is above the largest " + std::string(b.what) + " the model " + model +
                        " accepts, " + number(bound) + " " + si.unit);
            }
        }
    }
}

// Checks each value against each supply of its step, as ratings and limits differ between them; a
// value too high for two supplies is reported twice.
void checkSteps(const Sequence &seq, const std::vector<Step> &steps,
                const std::vector<std::string> &models, std::vector<Problem> &problems) {
    for (const Step &step : steps) {
        for (std::size_t index : step.supplies) {
            const SupplySpec &supply = seq.supplies[index];
            // The name passed in models wins over the one in the sequence. The list may be shorter
            // than the supplies or hold empty entries, and then the sequence's own name is used.
            std::string model =
                index < models.size() && !models[index].empty() ? models[index] : supply.model;
            std::optional<Rating> rating = ratingOf(model);
            auto check = [&](Setting s, double v, const Where &w, const std::string &context) {
                checkValue(supply, rating, model, s, v, w, context, problems);
            };
            if (const auto *set = std::get_if<SetAction>(&step.action)) {
                for (const SettingValue &sv : set->values)
                    check(sv.setting, sv.value, step.where, "");
            } else if (const auto *ramp = std::get_if<RampAction>(&step.action)) {
                // The two ends are enough for a ramp: the values between them cannot leave the
                // range they span.
                check(ramp->setting, ramp->from, step.where, "ramp from ");
                check(ramp->setting, ramp->to, step.where, "ramp to ");
            } else if (const auto *profile = std::get_if<ProfileAction>(&step.action)) {
                for (const ProfileRow &row : profile->rows) {
                    // Problems in a profile carry the row's own place, so the message points at
                    // the row and not at the step.
                    check(Setting::Voltage, row.voltage, row.where, "profile row ");
                    if (row.current)
                        check(Setting::CurrentLimit, *row.current, row.where, "profile row ");
                }
            } else if (const auto *wait = std::get_if<WaitUntilAction>(&step.action)) {
                // A voltage to wait for is held to the same bounds as one to set, which reports a
                // target beyond them before the run starts.
                if (wait->voltage)
                    check(Setting::Voltage, *wait->voltage, step.where, "wait_until ");
            }
        }
        // Outside the loop over supplies, because nested steps name their own. They are checked
        // once, however often they repeat.
        if (const auto *repeat = std::get_if<RepeatAction>(&step.action)) {
            checkSteps(seq, repeat->steps, models, problems);
        }
    }
}

}  // namespace

// Gives "file:line: message"; a line of 0 or less is left out, and without any place the message
// stands alone.
std::string format(const Problem &problem) {
    std::string where = problem.where.file;
    if (problem.where.line > 0) where += ":" + std::to_string(problem.where.line);
    return where.empty() ? problem.message : where + ": " + problem.message;
}

const SettingInfo &info(Setting setting) {
    for (const SettingInfo &si : kSettings) {
        if (si.setting == setting) return si;
    }
    // A setting missing from the table would be described as a voltage, so a new Setting needs its
    // row in kSettings.
    return kSettings.front();
}

// The match is exact, case included: "Voltage" is not found.
std::optional<Setting> findSetting(std::string_view name) {
    for (const SettingInfo &si : kSettings) {
        if (name == si.name) return si.setting;
    }
    return std::nullopt;
}

// Booleans and behaviours read any value but 0 as the second state, so 1 gives "on" or "trip";
// numbers get their unit, as in "5 V".
std::string describe(Setting setting, double value) {
    const SettingInfo &si = info(setting);
    switch (si.kind) {
        case ValueKind::Boolean:
            return value != 0 ? "on" : "off";
        case ValueKind::Behavior:
            return value != 0 ? "trip" : "regulate";
        case ValueKind::Number:
            break;
    }
    return number(value) + " " + si.unit;
}

std::optional<Rating> ratingOf(std::string_view model) {
    // Built once and kept, since compiling a regex is costly. The whole name must match, in any
    // case and with optional decimals: "quv60-10" gives 60 and 10, while "QUV60-10X" gives no
    // rating.
    static const std::regex form(R"(QUV(\d+(?:\.\d+)?)-(\d+(?:\.\d+)?))", std::regex::icase);
    const std::string text(model);
    std::smatch m;
    if (!std::regex_match(text, m, form)) return std::nullopt;
    return Rating{std::stod(m[1].str()), std::stod(m[2].str())};
}

const char *name(Mode mode) {
    switch (mode) {
        case Mode::CV:
            return "CV";
        case Mode::CC:
            return "CC";
        case Mode::Off:
            return "OFF";
    }
    // Reached only by a value outside the enumeration; the switch has no default, so compilers can
    // warn about a mode that was added but not handled.
    return "OFF";
}

// An empty result means that no problem was found, which includes models whose name gives no
// rating and whose rated bounds were therefore not tested.
std::vector<Problem> checkSequence(const Sequence &sequence,
                                   const std::vector<std::string> &models) {
    std::vector<Problem> problems;
    checkSteps(sequence, sequence.steps, models, problems);
    return problems;
}

}  // namespace quven::sequence
