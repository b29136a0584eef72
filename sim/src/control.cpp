/*
 * Executes one text command against the simulated supplies and returns a one-line reply.
 * runControl splits the line, answers quit, help and list itself, and looks the other names up in
 * a table. For a table command it first resolves the optional target, then checks the number of
 * arguments left, then runs the handler. Handlers validate their value before they touch a supply,
 * so a rejected value changes none of them. The argument words are views into the caller's line,
 * which must stay alive until the reply is built.
 */
#include "control.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <optional>
#include <vector>

#include "scpi.h"

namespace quven::sim {

namespace {

using Targets = std::vector<std::pair<std::string, Supply *>>;

// Ten minutes; the bound also lets the value fit the int it is stored in.
constexpr long kMaxDelayMs = 600000;

// Carriage return counts as a separator, so a line ending in "\r\n" leaves no stray character on
// its last word. Runs of blanks produce no empty words.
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

// Only the shape is checked: "7" may be an address or a value, and pickTargets decides which by
// counting the words. Four digits or a hexadecimal number never name a target.
bool isTargetWord(std::string_view w) {
    if (scpi::equalsIgnoreCase(w, "tcp")) return true;
    return !w.empty() && w.size() <= 3 &&
           w.find_first_not_of("0123456789") == std::string_view::npos;
}

// Reads decimal or 0x-prefixed hexadecimal: "0x1F" gives 31, while "010" is ten, not octal. A bare
// "0x" is too short for the prefix rule and fails as decimal, because parsing stops at the "x".
std::optional<long> integer(std::string_view w, long min, long max) {
    int base = 10;
    if (w.size() > 2 && w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
        w.remove_prefix(2);
        base = 16;
    }
    long value = 0;
    auto [end, ec] = std::from_chars(w.data(), w.data() + w.size(), value, base);
    // The whole word must be consumed, so "12ab" is refused instead of read as 12.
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
    // The two levels of optional differ in meaning: an empty outer one is a bad word, an empty
    // inner one is an open circuit. Returning nullopt here would report "open" as an error.
    if (scpi::equalsIgnoreCase(w, "open")) return std::optional<double>();
    scpi::Numeric n;
    // Written as !(value >= 0) so that NaN, which fails every comparison, is rejected too.
    if (scpi::parseNumeric(w, &n) != scpi::kNoError || n.kind != scpi::Numeric::Kind::Value ||
        !(n.value >= 0.0) || !std::isfinite(n.value)) {
        return std::nullopt;
    }
    return std::optional<double>(n.value);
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

// Takes a leading target word off `args` when more than `needed` words are there; without one,
// the command applies to every supply.
std::optional<Targets> pickTargets(Rig &rig, std::vector<std::string_view> &args,
                                   std::size_t needed, std::string *error) {
    // The count settles the ambiguity. With one argument needed, "load 5" puts 5 ohms on all
    // supplies, whereas "load 5 10" puts 10 ohms on the supply at address 5.
    if (args.size() > needed && isTargetWord(args[0])) {
        std::string_view word = args[0];
        args.erase(args.begin());
        if (scpi::equalsIgnoreCase(word, "tcp")) {
            if (rig.tcp() == nullptr) {
                *error = "no tcp supply";
                return std::nullopt;
            }
            return Targets{{"tcp", rig.tcp()}};
        }
        // The result can be dereferenced unchecked because isTargetWord let through only one to
        // three digits, which always lie in 0 to 999.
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

// A handler runs after the count check, so a[0] exists whenever `needed` is 1, and the target list
// it gets is never empty.
struct Command {
    const char *name;
    std::size_t needed;  // arguments after the optional target
    bool variadic;       // further words belong to the last argument
    const char *usage;
    std::function<ControlReply(Rig &, Targets &, const std::vector<std::string_view> &)> run;
};

// Calls `apply` before returning, which is why handlers may capture their local values by
// reference. The reply names the supplies touched, as in "OK tcp,5".
ControlReply forEach(Targets &targets, const std::function<void(Supply &)> &apply) {
    for (auto &[name, supply] : targets)
        apply(*supply);
    return ok(join(targets));
}

const std::vector<Command> &commands() {
    using Args = std::vector<std::string_view>;
    // Built on the first call and kept. The name "esr sticky" contains a space, so no single typed
    // word can match it; runControl selects it by rewriting the name.
    static const std::vector<Command> table = {
        {"load", 1, false, "load [TARGET] OHMS|open",
         [](Rig &, Targets &t, const Args &a) {
             auto value = loadValue(a[0]);
             if (!value) return err("bad load: " + std::string(a[0]));
             return forEach(t, [&](Supply &s) { s.setLoad(*value); });
         }},
        {"delay", 1, false, "delay [TARGET] MS",
         [](Rig &, Targets &t, const Args &a) {
             auto ms = integer(a[0], 0, kMaxDelayMs);
             if (!ms) return err("bad delay: " + std::string(a[0]));
             return forEach(t, [&](Supply &s) { s.faults().delayMs = int(*ms); });
         }},
        {"mute", 1, true, "mute [TARGET] COMMAND-PREFIX",
         [](Rig &, Targets &t, const Args &a) {
             // The words were split apart earlier, so the prefix is put together again with single
             // spaces, whatever spacing was typed.
             std::string prefix;
             for (std::string_view w : a) {
                 if (!prefix.empty()) prefix += ' ';
                 prefix += w;
             }
             // Prefixes accumulate over repeated commands until unmute clears them all.
             return forEach(t, [&](Supply &s) { s.faults().mutes.push_back(prefix); });
         }},
        {"unmute", 0, false, "unmute [TARGET]",
         [](Rig &, Targets &t, const Args &) {
             return forEach(t, [](Supply &s) { s.faults().mutes.clear(); });
         }},
        {"garbage", 1, false, "garbage [TARGET] on|off",
         [](Rig &, Targets &t, const Args &a) {
             auto on = onOff(a[0]);
             if (!on) return err("expected on or off");
             return forEach(t, [&](Supply &s) { s.faults().garbage = *on; });
         }},
        {"overlong", 1, false, "overlong [TARGET] on|off",
         [](Rig &, Targets &t, const Args &a) {
             auto on = onOff(a[0]);
             if (!on) return err("expected on or off");
             return forEach(t, [&](Supply &s) { s.faults().overlong = *on; });
         }},
        {"drop", 1, false, "drop [TARGET] N|off",
         [](Rig &rig, Targets &t, const Args &a) {
             // Only a TCP connection can be dropped; without a target this means the tcp supply.
             if (t.size() != 1 || t[0].second != rig.tcp()) {
                 // A list of one that is not the tcp supply is an error, whether it was named or
                 // is the only supply present. A longer list means no target was given, so it is
                 // narrowed to the tcp supply.
                 if (rig.tcp() == nullptr || t.size() == 1) {
                     return err("drop works on the tcp supply only");
                 }
                 t = {{"tcp", rig.tcp()}};
             }
             // Stays empty for "off", which switches the fault off in the assignment below.
             std::optional<int> after;
             if (!scpi::equalsIgnoreCase(a[0], "off")) {
                 auto n = integer(a[0], 1, 1000000000);
                 if (!n) return err("bad count: " + std::string(a[0]));
                 after = int(*n);
             }
             return forEach(t, [&](Supply &s) { s.faults().dropAfter = after; });
         }},
        {"esr", 1, false, "esr [TARGET] BITS [sticky]",
         [](Rig &, Targets &t, const Args &a) {
             auto bits = integer(a[0], 0, 255);
             if (!bits) return err("bad bits: " + std::string(a[0]));
             return forEach(t, [&](Supply &s) { s.orEsr(unsigned(*bits)); });
         }},
        {"esr sticky", 1, false, "esr [TARGET] BITS sticky",
         [](Rig &, Targets &t, const Args &a) {
             auto bits = integer(a[0], 0, 255);
             if (!bits) return err("bad bits: " + std::string(a[0]));
             // Replaces the earlier sticky bits instead of adding to them, so "esr 0 sticky"
             // clears them.
             return forEach(t, [&](Supply &s) { s.faults().stickyEsr = unsigned(*bits); });
         }},
        {"state", 0, false, "state [TARGET]",
         [](Rig &, Targets &t, const Args &) {
             // The reply describes one supply, so the target may be left out only when the rig
             // holds just one.
             if (t.size() != 1) return err("several supplies: name one");
             return ok("target=" + t[0].first + " " + t[0].second->describe());
         }},
    };
    return table;
}

}  // namespace

ControlReply runControl(Rig &rig, std::string_view line) {
    std::vector<std::string_view> args = words(line);
    if (args.empty()) return err("empty command");
    // A copy, so only the command name is lower-cased; the arguments keep the case they were typed
    // in.
    std::string name(args[0]);
    for (char &c : name)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    args.erase(args.begin());

    if (name == "quit") return {"OK bye", true};
    if (name == "help") {
        std::string text;
        for (const Command &c : commands()) {
            // Skips "esr sticky", whose form the usage text of "esr" already shows.
            if (std::string_view(c.name).find(' ') == std::string_view::npos) {
                text += std::string(c.usage) + "; ";
            }
        }
        return ok(text + "list; help; quit");
    }
    if (name == "list") {
        std::string names;
        for (const auto &[n, s] : rig.all())
            names += " " + n;
        return {"OK" + names};
    }
    // "esr ... sticky": the bits stay in every *ESR? answer instead of being OR-ed in once.
    if (name == "esr" && !args.empty() && scpi::equalsIgnoreCase(args.back(), "sticky")) {
        // Dropping the last word first keeps the count right: "esr 5 32 sticky" leaves "5 32",
        // which reads as address 5 and bits 32.
        name = "esr sticky";
        args.pop_back();
    }
    for (const Command &c : commands()) {
        if (name != c.name) continue;
        std::string error;
        // Must come before the count check because it removes the target word from args. An
        // unknown address is therefore reported ahead of a usage error.
        std::optional<Targets> targets = pickTargets(rig, args, c.needed, &error);
        if (!targets) return err(error);
        if (args.size() < c.needed || (args.size() > c.needed && !c.variadic)) {
            return err(std::string("usage: ") + c.usage);
        }
        return c.run(rig, *targets, args);
    }
    return err("unknown command: " + name);
}

}  // namespace quven::sim
