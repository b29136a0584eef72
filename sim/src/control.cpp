/*
 * Turns one line of text into an action on the simulated supplies and one reply that begins with
 * OK or ERR. The line is split into words, the first one is lowered and looked up in a command
 * table, and an optional or required target word is taken off before the argument count is
 * checked. The table entry then parses its arguments and applies the change to each chosen supply,
 * mostly by setting that supply's fault settings. Arguments are parsed before anything is applied,
 * so a refused value changes no supply.
 */
#include "control.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "scpi.h"

namespace quven::sim {

namespace {

using Targets = std::vector<std::pair<std::string, Supply *>>;

// Upper bound in milliseconds; an accepted delay is later narrowed to int, so it must stay within
// that range.
constexpr long kMaxDelayMs = 600000;
constexpr double kMaxOutageSeconds = 3600.0;
constexpr double kDefaultPowerCycleSeconds = 1.0;

// The returned words are views into the caller's line and are valid only while its storage lives.
// Carriage return counts as a blank, so a line ending in CR gives the same words as one without
// it.
std::vector<std::string_view> words(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Accepts "tcp" in either case or one to three decimal digits. "1000" and "1.5" are therefore not
// targets, and pickTargets relies on this when it converts the word to an address.
bool isTargetWord(std::string_view w) {
    if (scpi::equalsIgnoreCase(w, "tcp")) return true;
    return !w.empty() && w.size() <= 3 &&
           w.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads a whole word as decimal, or as hexadecimal after 0x: "0x20" gives 32. Trailing characters,
// overflow and values outside min..max all give an empty result. A bare "0x" stays in base 10 and
// fails at the x.
std::optional<long> integer(std::string_view w, long min, long max) {
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        w.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, base);
    if (w.empty() || ec != std::errc() || end != w.data() + w.size() || value < min ||
        value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> onOff(std::string_view w) {
    if (scpi::equalsIgnoreCase(w, "on") || w == "1") return true;
    if (scpi::equalsIgnoreCase(w, "off") || w == "0") return false;
    return std::nullopt;
}

// A load: "open" (no load) or a resistance in ohms, zero (a short) or more.
std::optional<std::optional<double>> loadValue(std::string_view w) {
    // The outer optional says whether the word could be read, the inner one whether there is a
    // load. "open" is thus a filled outer value holding an empty inner one, distinct from the
    // nullopt for a bad word.
    if (scpi::equalsIgnoreCase(w, "open")) return std::optional<double>();
    scpi::Numeric n;
    // The negated comparison also refuses NaN, which compares false with everything; infinity
    // needs the separate test.
    if (scpi::parseNumeric(w, &n) != scpi::kNoError || n.kind != scpi::Numeric::Kind::Value ||
        !(n.value >= 0.0) || !std::isfinite(n.value)) {
        return std::nullopt;
    }
    return std::optional<double>(n.value);
}

// A duration in seconds, fractions allowed, from 0 up to the bound.
std::optional<double> seconds(std::string_view w) {
    scpi::Numeric n;
    // NaN and infinity both fail this range test, so the later conversion to clock ticks gets a
    // bounded number.
    if (scpi::parseNumeric(w, &n) != scpi::kNoError || n.kind != scpi::Numeric::Kind::Value ||
        !(n.value >= 0.0 && n.value <= kMaxOutageSeconds)) {
        return std::nullopt;
    }
    return n.value;
}

std::string join(const Targets &targets) {
    std::string names;
    for (const auto &[name, supply] : targets) {
        if (!names.empty()) names += ',';
        names += name;
    }
    return names;
}

ControlReply ok(const std::string &text) {
    return {text.empty() ? std::string("OK") : "OK " + text};
}
ControlReply err(const std::string &reason) {
    return {"ERR " + reason};
}

// Takes a leading target word off `args` when more than `needed` words are there, or always
// when the command needs a target; without one, the command applies to every supply.
std::optional<Targets> pickTargets(Rig &rig, std::vector<std::string_view> &args,
                                   std::size_t needed, bool required, std::string *error) {
    // Leaves *error empty, which tells runControl to answer with the usage text instead of a
    // reason.
    if (required && (args.empty() || !isTargetWord(args[0]))) return std::nullopt;
    // Counting words settles whether a number is a target or a value. With needed = 1, "load 5"
    // sets 5 ohms on every supply, while "load 5 10" sets 10 ohms on the supply at address 5.
    if ((required || args.size() > needed) && isTargetWord(args[0])) {
        std::string_view word = args[0];
        args.erase(args.begin());
        if (scpi::equalsIgnoreCase(word, "tcp")) {
            if (rig.tcp() == nullptr) {
                *error = "no tcp supply";
                return std::nullopt;
            }
            return Targets{{"tcp", rig.tcp()}};
        }
        // The dereference holds because isTargetWord let through only one to three digits. Leading
        // zeros vanish here, so "005" is reported as "5".
        int address = int(*integer(word, 0, 999));
        Supply *supply = rig.onBus(address);
        if (supply == nullptr) {
            *error = "no supply at address " + std::to_string(address);
            return std::nullopt;
        }
        return Targets{{std::to_string(address), supply}};
    }
    Targets all = rig.all();
    if (all.empty()) {
        *error = "no supplies";
        return std::nullopt;
    }
    return all;
}

enum class Target { Optional, Required };
// The largest size_t, so the check against the maximum can't reject a word count.
constexpr std::size_t kAnyWords = std::size_t(-1);

struct Command {
    const char *name;
    Target target;
    std::size_t needed;  // arguments after the target
    std::size_t most;    // kAnyWords: further words belong to the last argument
    const char *usage;
    // Runs only after the count check: targets is not empty and the arguments number from needed
    // to most, so an entry with needed 1 may read a[0] untested.
    std::function<ControlReply(Rig &, Targets &, const std::vector<std::string_view> &)> run;
};

ControlReply forEach(Targets &targets, const std::function<void(Supply &)> &apply) {
    for (auto &[name, supply] : targets)
        apply(*supply);
    return ok(join(targets));
}

// Takes the target off its link for a while; the server closes and reopens what it serves.
ControlReply outage(Targets &t, Link how, std::optional<double> duration, std::string_view text) {
    // The seconds parser's empty result is handled here, so the table entries can pass it on
    // unchecked.
    if (!duration) return err("bad seconds: " + std::string(text));
    // Both users of this function require a target, and pickTargets then returns exactly one.
    Supply &supply = *t[0].second;
    if (supply.link() != Link::Up) return err(t[0].first + " is already off the link");
    auto ends = Supply::Clock::now() + std::chrono::duration_cast<Supply::Clock::duration>(
                                           std::chrono::duration<double>(*duration));
    supply.takeOffLink(how, ends);
    return ok(t[0].first);
}

const std::vector<Command> &commands() {
    using Args = std::vector<std::string_view>;
    // Built once, on first use. Lookup compares the complete name, so "esr" and "esr sticky" are
    // separate entries.
    static const std::vector<Command> table = {
        {"load", Target::Optional, 1, 1, "load [TARGET] OHMS|open",
         [](Rig &, Targets &t, const Args &a) {
             auto value = loadValue(a[0]);
             if (!value) return err("bad load: " + std::string(a[0]));
             return forEach(t, [&](Supply &s) { s.setLoad(*value); });
         }},
        {"delay", Target::Optional, 1, 1, "delay [TARGET] MS",
         [](Rig &, Targets &t, const Args &a) {
             auto ms = integer(a[0], 0, kMaxDelayMs);
             if (!ms) return err("bad delay: " + std::string(a[0]));
             return forEach(t, [&](Supply &s) { s.faults().delayMs = int(*ms); });
         }},
        {"mute", Target::Optional, 1, kAnyWords, "mute [TARGET] COMMAND-PREFIX",
         [](Rig &, Targets &t, const Args &a) {
             // Joins the words with single blanks, so runs of blanks in the typed prefix collapse
             // to one.
             std::string prefix;
             for (std::string_view w : a) {
                 if (!prefix.empty()) prefix += ' ';
                 prefix += w;
             }
             // Prefixes add up over repeated commands until unmute clears the list.
             return forEach(t, [&](Supply &s) { s.faults().mutes.push_back(prefix); });
         }},
        {"unmute", Target::Optional, 0, 0, "unmute [TARGET]",
         [](Rig &, Targets &t, const Args &) {
             return forEach(t, [](Supply &s) { s.faults().mutes.clear(); });
         }},
        {"garbage", Target::Optional, 1, 1, "garbage [TARGET] on|off",
         [](Rig &, Targets &t, const Args &a) {
             auto on = onOff(a[0]);
             if (!on) return err("expected on or off");
             return forEach(t, [&](Supply &s) { s.faults().garbage = *on; });
         }},
        {"overlong", Target::Optional, 1, 1, "overlong [TARGET] on|off",
         [](Rig &, Targets &t, const Args &a) {
             auto on = onOff(a[0]);
             if (!on) return err("expected on or off");
             return forEach(t, [&](Supply &s) { s.faults().overlong = *on; });
         }},
        {"extra", Target::Optional, 1, 1, "extra [TARGET] on|off|once",
         [](Rig &, Targets &t, const Args &a) {
             bool once = scpi::equalsIgnoreCase(a[0], "once");
             auto on = onOff(a[0]);
             if (!on && !once) return err("expected on, off or once");
             return forEach(t, [&](Supply &s) {
                 // Both flags are written each time, so the modes replace one another: "on"
                 // cancels a pending once, and "once" turns off the lasting mode.
                 s.faults().extra = on.value_or(false);
                 s.faults().extraOnce = once;
             });
         }},
        {"drop", Target::Optional, 1, 1, "drop [TARGET] N|off",
         [](Rig &rig, Targets &t, const Args &a) {
             // Only a TCP connection can be dropped; without a target this means the tcp supply.
             if (t.size() != 1 || t[0].second != rig.tcp()) {
                 // A single target here is a supply other than the tcp one, so it is refused.
                 // Several targets mean that none was named, and the command is redirected to the
                 // tcp supply.
                 if (rig.tcp() == nullptr || t.size() == 1) {
                     return err("drop works on the tcp supply only");
                 }
                 t = {{"tcp", rig.tcp()}};
             }
             // Stays empty for "off", which clears an earlier count.
             std::optional<int> after;
             if (!scpi::equalsIgnoreCase(a[0], "off")) {
                 auto n = integer(a[0], 1, 1000000000);
                 if (!n) return err("bad count: " + std::string(a[0]));
                 after = int(*n);
             }
             return forEach(t, [&](Supply &s) { s.faults().dropAfter = after; });
         }},
        {"esr", Target::Optional, 1, 1, "esr [TARGET] BITS [sticky]",
         [](Rig &, Targets &t, const Args &a) {
             auto bits = integer(a[0], 0, 255);
             if (!bits) return err("bad bits: " + std::string(a[0]));
             return forEach(t, [&](Supply &s) { s.orEsr(unsigned(*bits)); });
         }},
        {"esr sticky", Target::Optional, 1, 1, "esr [TARGET] BITS sticky",
         [](Rig &, Targets &t, const Args &a) {
             auto bits = integer(a[0], 0, 255);
             if (!bits) return err("bad bits: " + std::string(a[0]));
             // Assigns rather than ORs, so a later command replaces the sticky bits and "esr 0
             // sticky" sets them to zero.
             return forEach(t, [&](Supply &s) { s.faults().stickyEsr = unsigned(*bits); });
         }},
        {"powercycle", Target::Required, 0, 1, "powercycle TARGET [SECONDS]",
         [](Rig &, Targets &t, const Args &a) {
             // The target is always taken first: "powercycle 5" means address 5 for the default
             // time, not five seconds.
             if (a.empty()) return outage(t, Link::PoweredOff, kDefaultPowerCycleSeconds, "");
             return outage(t, Link::PoweredOff, seconds(a[0]), a[0]);
         }},
        {"down", Target::Required, 1, 1, "down TARGET SECONDS",
         [](Rig &, Targets &t, const Args &a) {
             return outage(t, Link::Down, seconds(a[0]), a[0]);
         }},
        {"state", Target::Optional, 0, 0, "state [TARGET]",
         [](Rig &, Targets &t, const Args &) {
             // Without a target this works only when the rig holds a single supply.
             if (t.size() != 1) return err("several supplies: name one");
             // Must come before describe(), so that the reply reflects the state after this step.
             t[0].second->advance();
             return ok("target=" + t[0].first + " " + t[0].second->describe());
         }},
    };
    return table;
}

}  // namespace

ControlReply runControl(Rig &rig, std::string_view line) {
    std::vector<std::string_view> args = words(line);
    if (args.empty()) return err("empty command");
    // A copy of its own, because it is lowered and may be renamed below, while the other words
    // keep their case.
    std::string name(args[0]);
    for (char &c : name)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    args.erase(args.begin());

    if (name == "quit") return {"OK bye", true};
    if (name == "help") {
        std::string text;
        for (const Command &c : commands()) {
            // Names with a blank are internal variants; their form is already covered by the usage
            // text of the plain command.
            if (std::string_view(c.name).find(' ') == std::string_view::npos) {
                text += std::string(c.usage) + "; ";
            }
        }
        return ok(text + "line; list; help; quit");
    }
    if (name == "line") {
        if (!args.empty()) return err("usage: line");
        if (rig.bus().empty()) return err("no bus");
        return ok(rig.serialLine().text());
    }
    if (name == "list") {
        std::string names;
        for (const auto &[n, s] : rig.all())
            names += " " + n;
        return {"OK" + names};
    }
    // "esr ... sticky": the bits stay in every *ESR? answer instead of being OR-ed in once.
    if (name == "esr" && !args.empty() && scpi::equalsIgnoreCase(args.back(), "sticky")) {
        name = "esr sticky";
        args.pop_back();
    }
    for (const Command &c : commands()) {
        if (name != c.name) continue;
        std::string error;
        const bool required = c.target == Target::Required;
        std::optional<Targets> targets = pickTargets(rig, args, c.needed, required, &error);
        if (!targets) return err(error.empty() ? std::string("usage: ") + c.usage : error);
        // Counted after the target is gone: "load 5 10 20" leaves two arguments where one is
        // allowed and gets the usage reply.
        if (args.size() < c.needed || args.size() > c.most) {
            return err(std::string("usage: ") + c.usage);
        }
        return c.run(rig, *targets, args);
    }
    return err("unknown command: " + name);
}

}  // namespace quven::sim
