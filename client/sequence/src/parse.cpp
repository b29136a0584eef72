// Reading sequence files: TOML through toml++, profiles as CSV. Every problem is collected
// with its line, so one pass over a file reports all of them.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>

#include <toml++/toml.h>

#include "quven/sequence.h"

namespace quven::sequence {

namespace {

// Serves only messages: {"supply", "supplies", "on"} becomes "supply, supplies, on". The separator
// goes in front of a word once text has been collected, so an empty list gives an empty string.
std::string joined(std::initializer_list<const char *> words) {
    std::string text;
    for (const char *w : words)
        text += (text.empty() ? "" : ", ") + std::string(w);
    return text;
}

// Typed access to the keys of a table, shared by the readers of the individual steps. A getter
// returns nullopt both for an absent key and for a bad value; the difference is that a bad value,
// or an absent required key, has also been put in problems_. A caller that must tell the two apart
// asks the table with contains(). The problem list belongs to the caller and must outlive the
// reader.
class Reader {
  public:
    Reader(std::string file, std::vector<Problem> &problems)
        : file_(std::move(file)), problems_(problems) {}

    Where at(const toml::node &node) const {
        return {file_, static_cast<int>(node.source().begin.line)};
    }
    void problem(const toml::node &node, const std::string &message) {
        problems_.push_back({at(node), message});
    }
    void problem(const Where &where, const std::string &message) {
        problems_.push_back({where, message});
    }

    // Every key of `table` must be one of `known`.
    void onlyKeys(const toml::table &table, const std::string &what,
                  std::initializer_list<const char *> known) {
        // Goes on after an unknown key, so two misspelt keys in one table give two problems, each
        // at the line of its own entry.
        for (auto &&[key, node] : table) {
            bool found = false;
            for (const char *k : known)
                found = found || key.str() == k;
            if (!found) {
                problem(node, "unknown key '" + std::string(key.str()) + "' in " + what +
                                  " (known: " + joined(known) + ")");
            }
        }
    }

    // Reads a finite number; an integer such as 5 comes back as 5.0. A missing required key has no
    // node of its own, so its problem carries the line of the table instead.
    std::optional<double> number(const toml::table &table, const char *key, const std::string &what,
                                 bool required) {
        const toml::node *node = table.get(key);
        if (node == nullptr) {
            if (required) problem(table, what + " needs '" + key + "'");
            return std::nullopt;
        }
        std::optional<double> value = node->value<double>();
        // TOML has inf and nan as floats, so is_number() alone would let them through, and a
        // comparison such as *value < 0 in the callers would not catch nan.
        if (!node->is_number() || !value || !std::isfinite(*value)) {
            problem(*node, "'" + std::string(key) + "' in " + what + " must be a number");
            return std::nullopt;
        }
        return value;
    }

    // Adds a lower bound to number(). With `positive` set, 0 is refused as well: a ramp may take 0
    // seconds, but its step may not be 0. The lookup by key in the message cannot fail, since a
    // value was just read from that key.
    std::optional<double> seconds(const toml::table &table, const char *key,
                                  const std::string &what, bool required, bool positive) {
        std::optional<double> value = number(table, key, what, required);
        if (value && (*value < 0 || (positive && *value == 0))) {
            problem(*table.get(key), "'" + std::string(key) + "' in " + what + " must be " +
                                         (positive ? "above 0" : "0 or more") + " seconds");
            return std::nullopt;
        }
        return value;
    }

    std::optional<std::string> text(const toml::table &table, const char *key,
                                    const std::string &what, bool required) {
        const toml::node *node = table.get(key);
        if (node == nullptr) {
            if (required) problem(table, what + " needs '" + key + "'");
            return std::nullopt;
        }
        if (!node->is_string()) {
            problem(*node, "'" + std::string(key) + "' in " + what + " must be a text");
            return std::nullopt;
        }
        return node->value<std::string>();
    }

    const std::string &file() const { return file_; }

  private:
    std::string file_;
    std::vector<Problem> &problems_;
};

// A table's entries in the order the file gives them (toml++ keeps them sorted by key), since
// the supplies and the settings of a step keep the order their author chose.
std::vector<std::pair<std::string, const toml::node *>> inFileOrder(const toml::table &table) {
    // The entries point into `table`, which has to stay alive and unchanged while they are used;
    // the keys are copies. For `{ voltage = 5, current_limit = 2 }` the table iterates
    // current_limit first, and the sort puts voltage back in front because its column is lower on
    // the same line.
    std::vector<std::pair<std::string, const toml::node *>> entries;
    for (auto &&[key, node] : table)
        entries.emplace_back(std::string(key.str()), &node);
    std::stable_sort(entries.begin(), entries.end(), [](const auto &x, const auto &y) {
        const toml::source_position &a = x.second->source().begin;
        const toml::source_position &b = y.second->source().begin;
        return a.line != b.line ? a.line < b.line : a.column < b.column;
    });
    return entries;
}

// Fills a Sequence from the root table. Methods that read a part of the file report what is wrong
// and carry on where they can, so the Sequence may be incomplete or hold defaults in place of bad
// values afterwards. It is fit for use only if the problem list is still empty, which parseToml
// checks.
class SequenceReader {
  public:
    // r_ takes its own copy of the file name here, so seq.file must be set before the reader is
    // constructed; otherwise the messages would name no file.
    SequenceReader(Sequence &seq, std::vector<Problem> &problems)
        : seq_(seq), r_(seq.file, problems), problems_(problems) {}

    void read(const toml::table &root) {
        r_.onlyKeys(root, "the file", {"run", "supplies", "steps"});
        if (const toml::node *run = root.get("run")) readRun(*run);
        // Supplies are read before steps because a step stores indices into seq_.supplies, and
        // supplyIndex can only find names that are already there. get_as gives null for a wrong
        // type too, so `supplies = 3` is reported like a missing table.
        const toml::table *supplies = root.get_as<toml::table>("supplies");
        if (supplies == nullptr || supplies->empty()) {
            r_.problem(Where{seq_.file, 1}, "the file names no supplies ([supplies.NAME])");
        } else {
            for (const auto &[name, node] : inFileOrder(*supplies))
                readSupply(name, *node);
        }
        const toml::array *steps = root.get_as<toml::array>("steps");
        if (steps == nullptr || steps->empty()) {
            r_.problem(Where{seq_.file, 1}, "the file has no steps ([[steps]])");
        } else {
            seq_.steps = readSteps(*steps, 0);
        }
    }

  private:
    void readRun(const toml::node &node) {
        const toml::table *run = node.as_table();
        if (run == nullptr) {
            r_.problem(node, "[run] must be a table");
            return;
        }
        r_.onlyKeys(*run, "[run]", {"log_every", "link_allowance"});
        // An absent or refused value leaves the default of Sequence in place: 1 second for
        // log_every, 0 for link_allowance. Zero is accepted for both, since it has a meaning of
        // its own there.
        if (auto v = r_.seconds(*run, "log_every", "[run]", false, false)) seq_.logEvery = *v;
        if (auto v = r_.seconds(*run, "link_allowance", "[run]", false, false)) {
            seq_.linkAllowance = *v;
        }
    }

    void readSupply(const std::string &name, const toml::node &node) {
        SupplySpec spec;
        spec.name = name;
        spec.where = r_.at(node);
        const toml::table *t = node.as_table();
        if (t == nullptr) {
            r_.problem(node, "supply '" + name + "' must be a table");
            return;
        }
        std::string what = "supply '" + name + "'";
        r_.onlyKeys(*t, what, {"resource", "options", "model", "limits", "link_allowance"});
        // Stays empty when the key is absent, which allowanceOf() takes as a sign to use the value
        // of [run]. Filling in a 0 here would instead override the run's allowance for this
        // supply.
        spec.linkAllowance = r_.seconds(*t, "link_allowance", what, false, false);
        spec.resource = r_.text(*t, "resource", what, false).value_or("");
        spec.options = r_.text(*t, "options", what, false).value_or("");
        spec.model = r_.text(*t, "model", what, false).value_or("");
        // An unnamed model is allowed, so only a name that was given is held against ratingOf. A
        // name it cannot take apart would leave the supply without a rating to check the steps
        // against.
        if (!spec.model.empty() && !ratingOf(spec.model)) {
            r_.problem(*t->get("model"), "model '" + spec.model + "' of " + what +
                                             " is not a model name (QUV<volts>-<amperes>, "
                                             "e.g. QUV20.000-38.000)");
        }
        if (const toml::node *limits = t->get("limits")) {
            const toml::table *lt = limits->as_table();
            if (lt == nullptr) {
                r_.problem(*limits, "limits of " + what + " must be a table");
            } else {
                std::string lw = "the limits of " + what;
                r_.onlyKeys(*lt, lw, {"voltage", "current", "power"});
                spec.limits.voltage = positive(*lt, "voltage", lw);
                spec.limits.current = positive(*lt, "current", lw);
                spec.limits.power = positive(*lt, "power", lw);
            }
        }
        // The supply is added even when one of its keys was wrong. Steps that name it then still
        // resolve, and the file does not also get a "no supply" problem for each of them.
        seq_.supplies.push_back(std::move(spec));
    }

    // For limits, where 0 makes no sense. A refused limit comes back as nullopt, the same as no
    // limit at all; what keeps such a run from starting is the recorded problem, so the report
    // must not be dropped.
    std::optional<double> positive(const toml::table &t, const char *key, const std::string &what) {
        std::optional<double> v = r_.number(t, key, what, false);
        if (v && *v <= 0) {
            r_.problem(*t.get(key), "'" + std::string(key) + "' in " + what + " must be above 0");
            return std::nullopt;
        }
        return v;
    }

    // Turns a supply's name into its position in seq_.supplies, by exact match. The problem is
    // placed at `node`, the name itself, so in a list spread over several lines it points at the
    // wrong entry.
    std::optional<std::size_t> supplyIndex(const toml::node &node, const std::string &name) {
        for (std::size_t i = 0; i < seq_.supplies.size(); ++i) {
            if (seq_.supplies[i].name == name) return i;
        }
        std::string known;
        for (const SupplySpec &s : seq_.supplies)
            known += (known.empty() ? "" : ", ") + s.name;
        r_.problem(node, "no supply '" + name + "' in [supplies] (known: " + known + ")");
        return std::nullopt;
    }

    // `supply = "io"` or `supplies = ["io", "core"]`; with `all`, none given means every one.
    std::vector<std::size_t> targets(const toml::table &t, const std::string &what, bool all) {
        // Collects the indices in the order the step gives them. Each way to fail records a
        // problem; an unknown name in a list is skipped and the others are kept, so a result that
        // is not empty does not mean that all names were found.
        std::vector<std::size_t> found;
        const toml::node *one = t.get("supply");
        const toml::node *many = t.get("supplies");
        if (one != nullptr && many != nullptr) {
            r_.problem(t, what + ": give 'supply' or 'supplies', not both");
        } else if (one != nullptr) {
            if (auto name = one->value<std::string>(); one->is_string() && name) {
                if (auto i = supplyIndex(*one, *name)) found.push_back(*i);
            } else {
                r_.problem(*one, what + ": 'supply' must be a supply's name");
            }
        } else if (many != nullptr) {
            const toml::array *list = many->as_array();
            if (list == nullptr || list->empty()) {
                r_.problem(*many, what + ": 'supplies' must be a list of supply names");
            } else {
                for (const toml::node &n : *list) {
                    auto name = n.value<std::string>();
                    if (!n.is_string() || !name) {
                        r_.problem(n, what + ": 'supplies' must be a list of supply names");
                    } else if (auto i = supplyIndex(n, *name)) {
                        found.push_back(*i);
                    }
                }
            }
        } else if (all) {
            for (std::size_t i = 0; i < seq_.supplies.size(); ++i)
                found.push_back(i);
        } else {
            r_.problem(t, what + " needs 'supply' (or 'supplies')");
        }
        return found;
    }

    // `depth` counts the repeats around these steps, 0 at the top of the file. A step that cannot
    // be read is left out and the next one is still read, which shifts later positions; that does
    // no harm because its problem withholds the whole sequence.
    std::vector<Step> readSteps(const toml::array &steps, int depth) {
        std::vector<Step> out;
        for (const toml::node &node : steps) {
            const toml::table *t = node.as_table();
            if (t == nullptr) {
                r_.problem(node, "a step must be a table");
                continue;
            }
            if (std::optional<Step> step = readStep(*t, depth)) out.push_back(std::move(*step));
        }
        return out;
    }

    static constexpr std::initializer_list<const char *> kActions = {
        "set", "output", "ramp", "profile", "wait", "wait_until", "measure", "log_every", "repeat"};

    // Finds the one action key of the step, then hands its value, the body, to the reader for that
    // action. Actions without supplies (wait, log_every, repeat) return before the supplies are
    // looked up, and so does a bare boolean for measure.
    std::optional<Step> readStep(const toml::table &t, int depth) {
        Step step;
        step.where = r_.at(t);
        const char *action = nullptr;
        int count = 0;
        // Counts matches instead of stopping at the first, since a table with both `set` and
        // `wait` has no order to play them in. `action` is only used when the count is exactly 1,
        // so it does not matter which match it holds otherwise.
        for (const char *a : kActions) {
            if (t.contains(a)) {
                action = a;
                ++count;
            }
        }
        if (count != 1) {
            r_.problem(t, count == 0 ? "a step needs one of: " + joined(kActions)
                                     : "a step has more than one action; give each its own "
                                       "[[steps]]");
            return std::nullopt;
        }
        std::string a = action;
        // Only repeat has a second key of its own, `steps`, beside the action. For the other
        // actions this check catches options written next to the action instead of inside its
        // table.
        r_.onlyKeys(t, "a " + a + " step",
                    a == "repeat" ? std::initializer_list<const char *>{"repeat", "steps", "name"}
                                  : std::initializer_list<const char *>{action, "name"});
        if (auto label = r_.text(t, "name", "a step", false)) step.label = *label;
        const toml::node &body = *t.get(action);
        // From here on the step is located at its action's value, not at the start of its table,
        // so later messages about the step lead to the line with the action.
        step.where = r_.at(body);
        bool ok = true;
        if (a == "wait" || a == "log_every") {
            std::optional<double> v = body.value<double>();
            if (!body.is_number() || !v || !std::isfinite(*v) || *v < 0) {
                r_.problem(body, "'" + a + "' must be a number of seconds, 0 or more");
                return std::nullopt;
            }
            if (a == "wait") {
                step.action = WaitAction{*v};
            } else {
                step.action = LogEveryAction{*v};
            }
            return step;
        }
        if (a == "repeat") return readRepeat(t, body, std::move(step), depth);
        // The short form has no table that could name supplies, so it takes them all, in the
        // file's order. The table form goes on below, where targets() gives the same result if no
        // supply is named.
        if (a == "measure" && body.is_boolean()) {
            step.action = MeasureAction{};
            for (std::size_t i = 0; i < seq_.supplies.size(); ++i)
                step.supplies.push_back(i);
            return step;
        }
        const toml::table *bt = body.as_table();
        if (bt == nullptr) {
            r_.problem(body, "'" + a + "' must be a table, e.g. " + a + " = { supply = \"...\" }");
            return std::nullopt;
        }
        std::string what = "the " + a + " step";
        step.supplies = targets(*bt, what, a == "measure");
        // An empty list means targets() has already reported why. Reading still goes on, so that
        // mistakes in the rest of the body show up in the same pass.
        ok = !step.supplies.empty();
        if (a == "set") {
            // The reader stands on the left of && on purpose: with `ok` first, a wrong supply name
            // would skip the call, and the problems in the settings would only appear after the
            // name was corrected. The branches below follow the same order.
            ok = readSet(*bt, what, step) && ok;
        } else if (a == "output") {
            r_.onlyKeys(*bt, what, {"supply", "supplies", "on"});
            const toml::node *on = bt->get("on");
            if (on == nullptr || !on->is_boolean()) {
                r_.problem(on ? *on : body, what + " needs on = true or on = false");
                return std::nullopt;
            }
            step.action = OutputAction{*on->value<bool>()};
        } else if (a == "ramp") {
            ok = readRamp(*bt, what, step) && ok;
        } else if (a == "profile") {
            ok = readProfile(*bt, what, step) && ok;
        } else if (a == "wait_until") {
            ok = readWaitUntil(*bt, what, step) && ok;
        } else {
            r_.onlyKeys(*bt, what, {"supply", "supplies"});
            step.action = MeasureAction{};
        }
        if (!ok) return std::nullopt;
        return step;
    }

    // Accepts `repeat = 3` and `repeat = { count = 3 }`. In both forms the inner steps sit beside
    // `repeat`, in `t`, which is why the step's whole table is passed along with the body.
    std::optional<Step> readRepeat(const toml::table &t, const toml::node &body, Step step,
                                   int depth) {
        std::optional<int64_t> n = body.value<int64_t>();
        if (const toml::table *bt = body.as_table()) {
            r_.onlyKeys(*bt, "repeat", {"count"});
            const toml::node *c = bt->get("count");
            n = c != nullptr && c->is_integer() ? c->value<int64_t>() : std::nullopt;
        } else if (!body.is_integer()) {
            // TOML counts 3.0 as a float, so it is refused here even if the value could be
            // converted to a whole number.
            n.reset();
        }
        // The upper bound is tested on the 64-bit value, before the cast to int below, so the cast
        // cannot change the count.
        if (!n || *n < 1 || *n > 1000000) {
            r_.problem(body, "'repeat' must be a count from 1 to 1000000");
            return std::nullopt;
        }
        // An outermost repeat has depth 0, so eight may be nested (depths 0 to 7) and a ninth is
        // refused. This also bounds the recursion through readSteps, readStep and readRepeat.
        if (depth >= 8) {
            r_.problem(body, "repeats nest deeper than 8");
            return std::nullopt;
        }
        const toml::array *inner = t.get_as<toml::array>("steps");
        if (inner == nullptr || inner->empty()) {
            r_.problem(body,
                       "a repeat step needs its own steps: steps = [ ... ] or [[steps.steps]]");
            return std::nullopt;
        }
        step.action = RepeatAction{static_cast<int>(*n), readSteps(*inner, depth + 1)};
        return step;
    }

    bool readSet(const toml::table &t, const std::string &what, Step &step) {
        SetAction set;
        bool ok = true;
        // onlyKeys is not used here because the keys are themselves the settings; each key other
        // than the supply's goes through findSetting. The values keep the order of the file.
        for (const auto &[k, node] : inFileOrder(t)) {
            if (k == "supply" || k == "supplies") continue;
            std::optional<Setting> s = findSetting(k);
            if (!s) {
                r_.problem(*node, "unknown setting '" + k +
                                      "' (known: voltage, current_limit, current_limit_behavior, "
                                      "ovp_enabled, ovp_limit, ocp_limit, uvl, ramp_up_time, "
                                      "ramp_down_time, power_on_last)");
                ok = false;
                continue;
            }
            std::optional<double> value = settingValue(*s, *node);
            if (!value) {
                ok = false;
                continue;
            }
            set.values.push_back({*s, *value});
        }
        // Only a body without any setting gets this message. If all its settings were wrong, `ok`
        // is already false and their own problems say enough.
        if (set.values.empty() && ok) {
            r_.problem(t, what + " changes no setting");
            ok = false;
        }
        step.action = std::move(set);
        return ok;
    }

    // Brings every kind of setting to the double that SettingValue holds: true becomes 1 and false
    // 0, "trip" becomes 1 and "regulate" 0. The kind is strict, so `ovp_enabled = 1` is refused
    // although 1 is what would be stored.
    std::optional<double> settingValue(Setting s, const toml::node &node) {
        const SettingInfo &si = info(s);
        switch (si.kind) {
            case ValueKind::Boolean:
                if (node.is_boolean()) return *node.value<bool>() ? 1.0 : 0.0;
                r_.problem(node, std::string(si.name) + " must be true or false");
                return std::nullopt;
            case ValueKind::Behavior:
                if (auto v = node.value<std::string>(); node.is_string() && v) {
                    if (*v == "regulate") return 0.0;
                    if (*v == "trip") return 1.0;
                }
                r_.problem(node, std::string(si.name) + " must be \"regulate\" or \"trip\"");
                return std::nullopt;
            case ValueKind::Number:
                break;
        }
        std::optional<double> v = node.value<double>();
        if (!node.is_number() || !v || !std::isfinite(*v)) {
            r_.problem(node, std::string(si.name) + " must be a number in " + si.unit);
            return std::nullopt;
        }
        return v;
    }

    bool readRamp(const toml::table &t, const std::string &what, Step &step) {
        r_.onlyKeys(t, what, {"supply", "supplies", "setting", "from", "to", "seconds", "step"});
        // The last value is the step used when the file gives none, 0.1 seconds.
        RampAction ramp{Setting::Voltage, 0, 0, 0, 0.1};
        bool ok = true;
        if (auto s = r_.text(t, "setting", what, true)) {
            if (*s == "voltage" || *s == "current_limit") {
                ramp.setting = *findSetting(*s);
            } else {
                r_.problem(*t.get("setting"), what +
                                                  ": setting must be \"voltage\" or "
                                                  "\"current_limit\"");
                ok = false;
            }
        } else {
            ok = false;
        }
        // All four values are read before any is tested, so a ramp that lacks both `from` and `to`
        // gets both problems at once.
        auto from = r_.number(t, "from", what, true);
        auto to = r_.number(t, "to", what, true);
        auto secs = r_.seconds(t, "seconds", what, true, false);
        auto stepSize = r_.seconds(t, "step", what, false, true);
        // `step` is optional, so an empty stepSize alone is no failure. `step = 0` is present but
        // refused by seconds(), which makes this return false; without the key the default stays.
        if (!from || !to || !secs || (t.contains("step") && !stepSize)) return false;
        ramp.from = *from;
        ramp.to = *to;
        ramp.seconds = *secs;
        if (stepSize) ramp.step = *stepSize;
        step.action = ramp;
        return ok;
    }

    bool readProfile(const toml::table &t, const std::string &what, Step &step) {
        r_.onlyKeys(t, what, {"supply", "supplies", "file", "rows", "repeat", "period"});
        ProfileAction profile;
        const toml::node *file = t.get("file");
        const toml::node *rows = t.get("rows");
        // True when both are missing and when both are given, since either way there is not
        // exactly one source of rows.
        if ((file == nullptr) == (rows == nullptr)) {
            r_.problem(t, what +
                              " needs 'file' (a CSV of time, voltage[, current]) or 'rows', "
                              "one of them");
            return false;
        }
        // Problems can come from the CSV, the inline rows, the repeat or the period. Comparing the
        // size of the list at the end with this one covers them all without a flag in each place;
        // it relies on problems only ever being appended.
        std::size_t before = problems_.size();
        if (file != nullptr) {
            auto path = r_.text(t, "file", what, true);
            if (!path) return false;
            std::filesystem::path p(*path);
            // Relative to the folder of the sequence file, not to the working directory:
            // "profiles/a.csv" named in "runs/day.toml" is read from "runs/profiles/a.csv".
            if (p.is_relative()) p = std::filesystem::path(seq_.file).parent_path() / p;
            profile.rows = loadProfileCsv(p.string(), problems_);
            // An unreadable or faulty profile has already been reported and often has no rows
            // either, so this message is kept for one that was read without a problem, such as a
            // file with only a header.
            if (problems_.size() == before && profile.rows.empty()) {
                r_.problem(*file, "profile " + p.string() + " has no rows");
            }
        } else {
            profile.rows = inlineRows(*rows, what);
        }
        if (const toml::node *rep = t.get("repeat")) {
            auto n = rep->value<int64_t>();
            if (!rep->is_integer() || !n || *n < 1 || *n > 1000000) {
                r_.problem(*rep, what + ": repeat must be a count from 1 to 1000000");
            } else {
                profile.repeat = static_cast<int>(*n);
            }
        }
        // The default period must be set before the key is looked at. With rows at 0, 5 and 10 a
        // pass lasts 10 seconds; `period = 12` makes it 12, and `period = 8` is refused because
        // the row at 10 would fall outside its pass.
        if (!profile.rows.empty()) profile.period = profile.rows.back().time;
        if (auto period = r_.seconds(t, "period", what, false, true)) {
            if (!profile.rows.empty() && *period < profile.rows.back().time) {
                r_.problem(*t.get("period"), what + ": period is shorter than the last row's time");
            }
            profile.period = *period;
        }
        // Happens for a single row at time 0 without a period: its last time is 0, so all passes
        // would fall on the same moment. Played once, such a profile is allowed.
        if (profile.repeat > 1 && profile.period <= 0) {
            r_.problem(t, what + ": a repeated profile needs a period above 0");
        }
        step.action = std::move(profile);
        return problems_.size() == before;
    }

    std::vector<ProfileRow> inlineRows(const toml::node &node, const std::string &what) {
        std::vector<ProfileRow> rows;
        const toml::array *list = node.as_array();
        if (list == nullptr || list->empty()) {
            r_.problem(node, what +
                                 ": rows must be a list of [time, voltage] or "
                                 "[time, voltage, current]");
            return rows;
        }
        for (const toml::node &n : *list) {
            const toml::array *row = n.as_array();
            std::vector<double> values;
            bool numbers = row != nullptr && (row->size() == 2 || row->size() == 3);
            // `numbers` is part of the loop condition, so a row that is no array is not
            // dereferenced, and the loop ends at the first value that is not a finite number.
            for (std::size_t i = 0; numbers && i < row->size(); ++i) {
                auto v = (*row)[i].value<double>();
                numbers = (*row)[i].is_number() && v && std::isfinite(*v);
                if (numbers) values.push_back(*v);
            }
            if (!numbers) {
                r_.problem(n, what + ": a row is [time, voltage] or [time, voltage, current]");
                continue;
            }
            ProfileRow r{values[0], values[1], std::nullopt, r_.at(n)};
            if (values.size() == 3) r.current = values[2];
            // Equal times are refused too, as two rows at one moment have no order. The row is
            // kept even so, and the next is compared with it: for times 0, 5, 3, 4 only the 3 is
            // reported.
            if (!rows.empty() && r.time <= rows.back().time) {
                r_.problem(n, what + ": row times must increase");
            } else if (r.time < 0) {
                r_.problem(n, what + ": a row's time cannot be negative");
            }
            rows.push_back(r);
        }
        return rows;
    }

    bool readWaitUntil(const toml::table &t, const std::string &what, Step &step) {
        r_.onlyKeys(t, what,
                    {"supply", "supplies", "mode", "voltage", "tolerance", "timeout", "poll"});
        WaitUntilAction w;
        bool ok = true;
        if (auto mode = r_.text(t, "mode", what, false)) {
            if (*mode == "CV") {
                w.mode = Mode::CV;
            } else if (*mode == "CC") {
                w.mode = Mode::CC;
            } else {
                r_.problem(*t.get("mode"), what + ": mode must be \"CV\" or \"CC\"");
                ok = false;
            }
        }
        w.voltage = r_.number(t, "voltage", what, false);
        // Asks for the keys, not the parsed values. A misspelt mode is present and has its own
        // message; testing w.mode here would add a second, misleading one that says none was
        // given.
        if (t.contains("mode") == t.contains("voltage")) {
            r_.problem(t, what + " needs mode = \"CV\"|\"CC\" or voltage = V, one of them");
            ok = false;
        }
        if (auto tol = r_.seconds(t, "tolerance", what, false, true)) w.tolerance = *tol;
        // The timeout has no usable default, since the 0 in WaitUntilAction is refused here, so a
        // file must say how long a condition may take. A refused tolerance or poll does not change
        // the return value; its recorded problem withholds the sequence.
        auto timeout = r_.seconds(t, "timeout", what, true, true);
        if (timeout) w.timeout = *timeout;
        if (auto poll = r_.seconds(t, "poll", what, false, true)) w.poll = *poll;
        step.action = w;
        return ok && timeout.has_value();
    }

    Sequence &seq_;
    Reader r_;
    // The same list that r_ appends to. It is held here as well so that readProfile can count the
    // problems and pass the list on to loadProfileCsv.
    std::vector<Problem> &problems_;
};

// Gives nullopt when the file cannot be opened, and an empty string for an empty file. Binary mode
// leaves line ends as they are, so a CSV cell may end in '\r', which parseNumber strips.
std::optional<std::string> readWhole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The whole cell must be one finite number: " +1.5\r" gives 1.5, while "5V", "nan" and an empty
// cell give nullopt. Blanks and a leading plus are removed first because std::from_chars accepts
// neither. It also ignores the locale, so the decimal sign is a point on any machine.
std::optional<double> parseNumber(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::vector<ProfileRow> parseProfileCsv(std::string_view text, const std::string &file,
                                        std::vector<Problem> &problems) {
    std::vector<ProfileRow> rows;
    int line = 0;
    bool first = true;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        std::string_view raw = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Counted before blank lines and comments are skipped, so the numbers in messages match
        // those of an editor.
        ++line;
        // Order matters: the blank test also covers an empty line, on which front() would be
        // undefined. Only a '#' in the first column starts a comment.
        if (raw.find_first_not_of(" \t\r") == std::string_view::npos || raw.front() == '#') {
            continue;
        }
        std::vector<std::string_view> cells;
        for (std::size_t start = 0;;) {
            std::size_t comma = raw.find(',', start);
            // On the last cell `comma` is npos and the difference is a huge count, which substr
            // cuts at the end of the line. A trailing comma gives one more, empty cell, so "1,2,"
            // is reported as not all numbers.
            cells.push_back(raw.substr(start, comma - start));
            if (comma == std::string_view::npos) break;
            start = comma + 1;
        }
        std::vector<double> values;
        for (std::string_view c : cells) {
            if (auto v = parseNumber(c)) values.push_back(*v);
        }
        Where where{file, line};
        // Skipped lines do not reach this point, so a header may follow comments and blank lines.
        // It must be the first line with content and hold no number at all; "time,5" is reported
        // as a faulty row.
        bool isFirst = std::exchange(first, false);
        if (values.size() != cells.size()) {
            // The first line may be a header: time,voltage[,current].
            if (isFirst && values.empty()) continue;
            problems.push_back({where,
                                "a profile row is time,voltage or time,voltage,current "
                                "(numbers)"});
            continue;
        }
        if (cells.size() != 2 && cells.size() != 3) {
            problems.push_back({where, "a profile row has 2 or 3 columns: time,voltage[,current]"});
            continue;
        }
        ProfileRow row{values[0], values[1], std::nullopt, where};
        if (values.size() == 3) row.current = values[2];
        if (row.time < 0) {
            problems.push_back({where, "a profile row's time cannot be negative"});
        } else if (!rows.empty() && row.time <= rows.back().time) {
            problems.push_back({where, "profile row times must increase"});
        }
        // A row with a wrong time is still added, so the next one is compared with its neighbour
        // in the file.
        rows.push_back(row);
    }
    return rows;
}

std::vector<ProfileRow> loadProfileCsv(const std::string &path, std::vector<Problem> &problems) {
    std::optional<std::string> text = readWhole(path);
    if (!text) {
        problems.push_back({{path, 0}, "cannot read the profile"});
        return {};
    }
    return parseProfileCsv(*text, path, problems);
}

// A syntax error ends the reading with that single problem, since toml++ then gives no table to
// look into. Otherwise the result holds either a sequence or at least one problem, not both.
Loaded parseToml(std::string_view text, const std::string &file) {
    Loaded loaded;
    toml::table root;
    try {
        root = toml::parse(text, file);
    } catch (const toml::parse_error &e) {
        loaded.problems.push_back(
            {{file, static_cast<int>(e.source().begin.line)}, std::string(e.description())});
        return loaded;
    }
    Sequence seq;
    seq.file = file;
    SequenceReader(seq, loaded.problems).read(root);
    if (loaded.problems.empty()) loaded.sequence = std::move(seq);
    return loaded;
}

Loaded loadFile(const std::string &path, const std::string &csvSupply) {
    Loaded loaded;
    std::optional<std::string> text = readWhole(path);
    if (!text) {
        loaded.problems.push_back({{path, 0}, "cannot read the file"});
        return loaded;
    }
    std::filesystem::path p(path);
    // The ending is compared exactly, so "run.CSV" is read as TOML.
    if (p.extension() != ".csv") return parseToml(*text, path);

    // A profile alone: set its first row, switch on, play it, switch off.
    Sequence seq;
    seq.file = path;
    SupplySpec spec;
    spec.name = csvSupply;
    spec.where = {path, 1};
    seq.supplies.push_back(spec);
    ProfileAction profile;
    profile.rows = parseProfileCsv(*text, path, loaded.problems);
    if (profile.rows.empty() && loaded.problems.empty()) {
        loaded.problems.push_back({{path, 0}, "the profile has no rows"});
    }
    // Must come before back() and front() below: past this point there are no problems, and
    // therefore at least one row.
    if (!loaded.problems.empty()) return loaded;
    profile.period = profile.rows.back().time;
    const ProfileRow &first = profile.rows.front();
    // The first row is set while the output is still to be switched on, so the supply starts at
    // the profile's own values. For rows "0,5,2" and "10,12,2" the steps are: set 5 V and 2 A,
    // output on, a profile of 10 seconds, output off.
    SetAction set{{{Setting::Voltage, first.voltage}}};
    if (first.current) set.values.push_back({Setting::CurrentLimit, *first.current});
    // The line is copied here because `first` refers into profile.rows, which is moved into the
    // third step below.
    Where where{path, first.where.line};
    seq.steps.push_back({set, {0}, "", where});
    seq.steps.push_back({OutputAction{true}, {0}, "", where});
    seq.steps.push_back({std::move(profile), {0}, "", where});
    seq.steps.push_back({OutputAction{false}, {0}, "", where});
    loaded.sequence = std::move(seq);
    return loaded;
}

}  // namespace quven::sequence
