// Expanding steps into actions: ramps into their intermediate settings, profiles into their
// rows, repeats into their passes.
#include <cmath>
#include <cstdio>

#include "quven/plan.h"

namespace quven::sequence {

namespace {

// Turns a nested sequence into a flat plan: a list of timed actions plus a list of readable step
// descriptions. Planner walks the steps depth first and keeps a running clock in time_, which
// stamps the actions as they are appended. Each step that is not a repeat adds one description,
// and its actions point back to it by index. The text helpers only build those descriptions and
// have no effect on timing.
std::string number(double value) {
    char text[32];
    // %g keeps six significant digits, so 0.5 prints as "0.5" but 1234567 as "1.23457e+06".
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Joins names with commas. The entries are indices into seq.supplies and are used without a range
// check; an empty list gives an empty string.
std::string names(const Sequence &seq, const std::vector<std::size_t> &supplies) {
    std::string text;
    for (std::size_t i : supplies)
        text += (text.empty() ? "" : ",") + seq.supplies[i].name;
    return text;
}

std::string describeStep(const Sequence &seq, const Step &step) {
    std::string who = names(seq, step.supplies);
    // Visitor with one overload for each kind of action. It holds references to seq and who, so it
    // must not outlive this call.
    struct Text {
        const Sequence &seq;
        const std::string &who;
        std::string operator()(const SetAction &a) const {
            std::string text = "set " + who;
            for (const SettingValue &v : a.values) {
                text +=
                    std::string(" ") + info(v.setting).name + "=" + describe(v.setting, v.value);
            }
            return text;
        }
        std::string operator()(const OutputAction &a) const {
            return "output " + who + (a.on ? " on" : " off");
        }
        std::string operator()(const RampAction &a) const {
            return "ramp " + who + " " + info(a.setting).name + " " + describe(a.setting, a.from) +
                   " to " + describe(a.setting, a.to) + " in " + number(a.seconds) + " s";
        }
        std::string operator()(const ProfileAction &a) const {
            std::string text = "profile " + who + " (" + std::to_string(a.rows.size()) + " rows";
            if (a.repeat > 1) text += ", " + std::to_string(a.repeat) + " passes";
            return text + ")";
        }
        std::string operator()(const WaitAction &a) const {
            return "wait " + number(a.seconds) + " s";
        }
        std::string operator()(const WaitUntilAction &a) const {
            // A mode takes precedence. Without one, voltage is dereferenced directly, so it must
            // be set.
            std::string cond = a.mode ? name(*a.mode)
                                      : number(*a.voltage) + " V +/- " + number(a.tolerance) + " V";
            return "wait until " + who + " " + cond + " (at most " + number(a.timeout) + " s)";
        }
        std::string operator()(const MeasureAction &) const { return "measure " + who; }
        std::string operator()(const LogEveryAction &a) const {
            return a.seconds > 0 ? "log every " + number(a.seconds) + " s" : "background log off";
        }
        // walk() unrolls repeats before describing anything, but std::visit still needs an
        // overload for this alternative.
        std::string operator()(const RepeatAction &a) const {
            return "repeat " + std::to_string(a.count) + " times";
        }
    };
    std::string text = std::visit(Text{seq, who}, step.action);
    return step.label.empty() ? text : step.label + ": " + text;
}

class Planner {
  public:
    explicit Planner(const Sequence &seq) : seq_(seq) {}

    // Meant to be called once per Planner, since it moves plan_ out. The closing End action
    // carries the final clock value; if no step was planned its step index is 0 although
    // plan_.steps is empty.
    Plan build() {
        walk(seq_.steps, "");
        Action end;
        end.kind = Action::Kind::End;
        end.at = time_;
        end.step = plan_.steps.empty() ? 0 : plan_.steps.size() - 1;
        plan_.actions.push_back(end);
        plan_.duration = time_;
        return std::move(plan_);
    }

  private:
    // The prefix carries the position in the enclosing repeats. The first of two steps inside a
    // four-pass repeat that is itself step 2 of 3 is numbered "2/3 pass 1/4 > 1/2" on the first
    // pass.
    void walk(const std::vector<Step> &steps, const std::string &prefix) {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step &step = steps[i];
            std::string number =
                prefix + std::to_string(i + 1) + "/" + std::to_string(steps.size());
            if (const auto *repeat = std::get_if<RepeatAction>(&step.action)) {
                // The body is planned afresh for each pass, so nested counts multiply the size of
                // the plan. A count below 1 adds nothing.
                for (int pass = 1; pass <= repeat->count; ++pass) {
                    walk(repeat->steps, number + " pass " + std::to_string(pass) + "/" +
                                            std::to_string(repeat->count) + " > ");
                }
                continue;
            }
            // The description must go in before add() runs, because the index passed on is that of
            // the last entry.
            plan_.steps.push_back({number + " " + describeStep(seq_, step), step.where});
            add(step, plan_.steps.size() - 1);
        }
    }

    Action make(Action::Kind kind, const Step &step, std::size_t index, double at) {
        Action a;
        a.kind = kind;
        a.at = at;
        a.step = index;
        a.supplies = step.supplies;
        return a;
    }

    void setAt(const Step &step, std::size_t index, double at, std::vector<SettingValue> values) {
        Action a = make(Action::Kind::Set, step, index, at);
        a.values = std::move(values);
        plan_.actions.push_back(std::move(a));
    }

    void add(const Step &step, std::size_t index) {
        if (const auto *set = std::get_if<SetAction>(&step.action)) {
            setAt(step, index, time_, set->values);
        } else if (const auto *output = std::get_if<OutputAction>(&step.action)) {
            Action a = make(Action::Kind::Output, step, index, time_);
            a.on = output->on;
            plan_.actions.push_back(std::move(a));
        } else if (const auto *ramp = std::get_if<RampAction>(&step.action)) {
            // Equal intervals of at most `step` seconds; both ends are set exactly.
            auto n = static_cast<long>(std::ceil(ramp->seconds / ramp->step - 1e-9));
            // A ramp of zero seconds still gets one interval, which also avoids dividing by zero
            // below; both ends then fall on the same instant.
            if (n < 1) n = 1;
            for (long k = 0; k <= n; ++k) {
                double f = static_cast<double>(k) / static_cast<double>(n);
                double value = k == n ? ramp->to : ramp->from + (ramp->to - ramp->from) * f;
                setAt(step, index, time_ + ramp->seconds * f, {{ramp->setting, value}});
            }
            time_ += ramp->seconds;
        } else if (const auto *profile = std::get_if<ProfileAction>(&step.action)) {
            addProfile(step, index, *profile);
        } else if (const auto *wait = std::get_if<WaitAction>(&step.action)) {
            time_ += wait->seconds;
        } else if (const auto *until = std::get_if<WaitUntilAction>(&step.action)) {
            // The clock does not move here, so later times and the plan's duration leave out
            // however long the condition takes.
            Action a = make(Action::Kind::WaitUntil, step, index, time_);
            a.until = *until;
            plan_.actions.push_back(std::move(a));
        } else if (std::holds_alternative<MeasureAction>(step.action)) {
            plan_.actions.push_back(make(Action::Kind::Measure, step, index, time_));
        } else if (const auto *log = std::get_if<LogEveryAction>(&step.action)) {
            Action a = make(Action::Kind::LogEvery, step, index, time_);
            a.seconds = log->seconds;
            plan_.actions.push_back(std::move(a));
        }
    }

    // Relies on rows being in ascending time, as front() and back() stand for the earliest and
    // latest.
    void addProfile(const Step &step, std::size_t index, const ProfileAction &profile) {
        for (int pass = 0; pass < profile.repeat; ++pass) {
            double start = time_ + profile.period * pass;
            bool last = pass + 1 == profile.repeat;
            for (const ProfileRow &row : profile.rows) {
                // A row at the end of a pass gives way to the next pass's first row when both
                // fall on the same instant.
                if (!last && profile.rows.front().time + profile.period <= row.time) {
                    continue;
                }
                std::vector<SettingValue> values{{Setting::Voltage, row.voltage}};
                // A row without a current leaves the limit out of the action.
                if (row.current) values.push_back({Setting::CurrentLimit, *row.current});
                setAt(step, index, start + row.time, std::move(values));
            }
        }
        // The last pass lasts until its final row if that lies beyond the period, otherwise for
        // the full period. Without rows the profile still takes up its time.
        double end =
            profile.period * (profile.repeat - 1) +
            std::max(profile.period, profile.rows.empty() ? 0.0 : profile.rows.back().time);
        time_ += end;
    }

    const Sequence &seq_;
    Plan plan_;
    // Planned seconds since the start; ramps, profiles and waits advance it.
    double time_ = 0;
};

}  // namespace

Plan makePlan(const Sequence &sequence) {
    return Planner(sequence).build();
}

}  // namespace quven::sequence
