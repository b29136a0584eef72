/*
 * Turns the command line into an Options value, or into an error text at the first argument that
 * is wrong. Two tables drive the parsing: one maps option names to setters that check and store a
 * value, the other maps flag names to the bool they switch on. A loop matches each argument
 * against both, and checks across options follow once all arguments are read, since options may
 * come in any order. A new option needs an entry in one of the tables and a line in the usage
 * text.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "line_assembler.h"
#include "scpi.h"

namespace quven::sim {

namespace {

// Accepts the text only if all of it is one decimal number within min and max. "80x" fails because
// parsing stops before the end, and a leading space or "+" fails because from_chars takes neither.
// A number too large for long is reported through ec.
std::optional<long> number(const std::string &text, long min, long max) {
    long value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < min ||
        value > max) {
        return std::nullopt;
    }
    return value;
}

// "[HOST:]PORT"; an IPv6 host goes in brackets: "[::1]:5025".
bool parseHostPort(const std::string &text, std::string *host, int *port) {
    std::string portText = text;
    // For "[::1]:5025" the "]:" is found at 4, so the host is the 3 characters from 1, "::1", and
    // the port text starts at 6. The brackets keep the colons of the address apart from the one
    // before the port.
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find("]:");
        if (close == std::string::npos) return false;
        *host = text.substr(1, close - 1);
        portText = text.substr(close + 2);
    } else if (std::size_t colon = text.rfind(':'); colon != std::string::npos) {
        *host = text.substr(0, colon);
        portText = text.substr(colon + 1);
    }
    auto p = number(portText, 0, 65535);
    // Text without a colon is a port alone, and *host keeps what the caller put in, here the
    // default 127.0.0.1. An empty host, as in ":5025", is refused.
    if (!p || host->empty()) return false;
    *port = int(*p);
    return true;
}

}  // namespace

// The default model, bus address and line limit are taken from their constants, so they follow a
// change there. The baud rates, value ranges and other defaults are plain text and have to be kept
// in step by hand.
std::string usage() {
    return "usage: quven-sim [--tcp [HOST:]PORT] [--model MODEL]\n"
           "                 [--serial] [--instrument ADDRESS=MODEL[@BAUD]]...\n"
           "                 [--line-time] [--turnaround MS] [--timed]\n"
           "                 [--control PORT] [--log FILE|-] [--exit-with-stdin]\n"
           "                 [--load OHMS|open] [--delay MS] [--mute COMMAND]... [--garbage]\n"
           "                 [--overlong] [--extra] [--drop-after N] [--esr BITS]\n"
           "                 [--list-models] [--help] [--version]\n"
           "\n"
           "  --tcp [HOST:]PORT         one supply on a TCP port (host 127.0.0.1 by default,\n"
           "                            port 0 picks a free port)\n"
           "  --model MODEL             model of the TCP supply (default " +
           std::string(kDefaultModel) +
           ")\n"
           "  --serial                  an RS-485 bus on a pseudo-terminal\n"
           "  --instrument ADDR=MODEL[@BAUD]\n"
           "                            a supply at address 1-255 on the bus, at 4800, 9600,\n"
           "                            19200, 38400, 57600 or 115200 baud (default 115200;\n"
           "                            repeatable; default: one " +
           std::string(kDefaultModel) + " at address " + std::to_string(kDefaultBusAddress) +
           ")\n"
           "  --line-time               the bus takes the time the line's rate needs\n"
           "  --turnaround MS           with --line-time: pause before each answer (default 1)\n"
           "  --timed                   outputs ramp at their ramp times in real time\n"
           "  --control PORT            control channel port on 127.0.0.1 (default 0: free)\n"
           "  --log FILE|-              transcript of the traffic (- for standard error)\n"
           "  --exit-with-stdin         stop when standard input reaches its end\n"
           "  --load OHMS|open          load resistance of every supply (default open)\n"
           "  --delay MS                delay every answer\n"
           "  --mute COMMAND            never answer commands starting with COMMAND\n"
           "  --garbage                 answer with garbage\n"
           "  --overlong                answer with lines longer than 511 bytes\n"
           "  --extra                   send every answer line twice\n"
           "  --drop-after N            drop the TCP connection after N command lines\n"
           "  --esr BITS                event status bits present in every *ESR? answer\n"
           "\n"
           "Ready lines on standard output, one per link, the control line last:\n"
           "  QUVEN-SIM READY TCP <host> <port>\n"
           "  QUVEN-SIM READY SERIAL <pseudo-terminal path>\n"
           "  QUVEN-SIM READY CONTROL 127.0.0.1 <port>\n"
           "Lines longer than " +
           std::to_string(kMaxLineBytes) + " bytes are discarded with error -223.\n";
}

// When the error is not empty, the options hold only what was read up to that point, so a caller
// has to look at the error first.
ParsedOptions parseOptions(const std::vector<std::string> &args) {
    ParsedOptions parsed;
    Options &o = parsed.options;
    // The dereference needs kDefaultModel to be in the catalogue. The same holds for the default
    // bus supply at the end.
    o.tcpModel = *findModel(kDefaultModel);
    // These record that the option was given. The stored values cannot tell, since tcpModel and
    // turnaroundMs hold a default from the start.
    bool modelGiven = false, turnaroundGiven = false;
    std::string &error = parsed.error;

    // Options with a value, each with what it does to the options; false on a bad value.
    using Setter = std::function<bool(const std::string &)>;
    // The setters hold references to locals of this function, so the table must not outlive the
    // call. A setter may store something before it returns false, which does no harm because
    // parsing stops there with an error.
    const std::vector<std::pair<std::string, Setter>> valued = {
        {"--tcp",
         [&](const std::string &v) {
             o.tcp = true;
             return parseHostPort(v, &o.tcpHost, &o.tcpPort);
         }},
        {"--model",
         [&](const std::string &v) {
             auto m = findModel(v);
             if (m) o.tcpModel = *m;
             modelGiven = true;
             return m.has_value();
         }},
        {"--instrument",
         [&](const std::string &v) {
             // ADDRESS=MODEL[@BAUD]
             std::size_t eq = v.find('='), at = v.find('@');
             if (eq == std::string::npos) return false;
             auto address = number(v.substr(0, eq), 1, 255);
             // With "7=M@9600", eq is 1 and at is 3, so the model is the 3 - 1 - 1 = 1 character
             // from 2, "M". Without "@", at is npos, and as a length that means the rest of the
             // text.
             auto model = findModel(v.substr(eq + 1, at == std::string::npos ? at : at - eq - 1));
             int baud = kDefaultBaud;
             if (at != std::string::npos) {
                 const std::string rate = v.substr(at + 1);
                 // The rate is compared as text, so only the exact spelling of a known rate
                 // passes: "09600" is refused.
                 auto known = std::find_if(std::begin(kSupplyRates), std::end(kSupplyRates),
                                           [&](int r) { return std::to_string(r) == rate; });
                 if (known == std::end(kSupplyRates)) return false;
                 baud = *known;
             }
             if (!address || !model) return false;
             // An address can be given once. A second supply there is reported as a bad value
             // rather than replacing the first.
             for (const BusInstrument &i : o.instruments) {
                 if (i.address == *address) return false;
             }
             o.instruments.push_back({int(*address), *model, baud});
             return true;
         }},
        {"--turnaround",
         [&](const std::string &v) {
             scpi::Numeric n;
             // The range test is written as a negation so that a NaN, for which every comparison
             // is false, is refused too. Numeric forms other than a plain value are refused by the
             // kind test.
             if (scpi::parseNumeric(v, &n) != scpi::kNoError ||
                 n.kind != scpi::Numeric::Kind::Value || !(n.value >= 0.0 && n.value <= 1000.0)) {
                 return false;
             }
             o.turnaroundMs = n.value;
             turnaroundGiven = true;
             return true;
         }},
        {"--control",
         [&](const std::string &v) {
             auto p = number(v, 0, 65535);
             if (p) o.controlPort = int(*p);
             return p.has_value();
         }},
        {"--log",
         [&](const std::string &v) {
             o.logPath = v;
             return !v.empty();
         }},
        {"--load",
         [&](const std::string &v) {
             if (v == "open") {
                 // The last --load wins, so "--load 5 --load open" ends with no load.
                 o.load.reset();
                 return true;
             }
             scpi::Numeric n;
             // A load of 0 ohms is accepted and there is no upper bound, while the negated
             // comparison also turns a NaN away.
             if (scpi::parseNumeric(v, &n) != scpi::kNoError ||
                 n.kind != scpi::Numeric::Kind::Value || !(n.value >= 0.0)) {
                 return false;
             }
             o.load = n.value;
             return true;
         }},
        {"--delay",
         [&](const std::string &v) {
             auto ms = number(v, 0, 600000);
             if (ms) o.faults.delayMs = int(*ms);
             return ms.has_value();
         }},
        {"--mute",
         [&](const std::string &v) {
             // Each --mute adds to the list, unlike options such as --delay, where a later value
             // replaces the earlier one.
             o.faults.mutes.push_back(v);
             return !v.empty();
         }},
        {"--drop-after",
         [&](const std::string &v) {
             auto n = number(v, 1, 1000000000);
             if (n) o.faults.dropAfter = int(*n);
             return n.has_value();
         }},
        {"--esr",
         [&](const std::string &v) {
             auto bits = number(v, 0, 255);
             if (bits) o.faults.stickyEsr = unsigned(*bits);
             return bits.has_value();
         }},
    };
    const std::vector<std::pair<std::string, bool *>> flags = {
        {"--serial", &o.serial},
        {"--garbage", &o.faults.garbage},
        {"--overlong", &o.faults.overlong},
        {"--extra", &o.faults.extra},
        {"--exit-with-stdin", &o.exitWithStdin},
        {"--line-time", &o.lineTime},
        {"--timed", &o.timed},
        {"--help", &o.help},
        {"-h", &o.help},
        {"--version", &o.version},
        {"--list-models", &o.listModels},
    };

    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string name = args[i], value;
        bool inlineValue = false;
        // Only the first "=" splits, and only after a leading "--". So "--instrument=7=M" becomes
        // the name "--instrument" and the value "7=M".
        if (std::size_t eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        bool known = false;
        for (const auto &[flag, target] : flags) {
            if (name != flag) continue;
            known = true;
            if (inlineValue) {
                error = flag + " takes no value";
                return parsed;
            }
            *target = true;
        }
        for (const auto &[option, set] : valued) {
            if (name != option) continue;
            known = true;
            if (!inlineValue) {
                if (i + 1 >= args.size()) {
                    error = option + " needs a value";
                    return parsed;
                }
                // The next argument is taken as the value whatever it looks like: "--log --tcp"
                // names a log file "--tcp". Moving i on keeps the outer loop from reading it as an
                // option.
                value = args[++i];
            }
            if (!set(value)) {
                error = "bad value for ";
                error += option;
                error += ": ";
                error += value;
                return parsed;
            }
        }
        if (!known) {
            error = "unknown option: " + args[i];
            return parsed;
        }
    }
    // These requests need no link, so the checks below would only get in their way. A wrong
    // argument has already been reported by now, even beside --help.
    if (o.help || o.version || o.listModels) return parsed;
    if (!o.tcp && !o.serial) {
        error = "no link: give --tcp and/or --serial";
    } else if (!o.instruments.empty() && !o.serial) {
        error = "--instrument needs --serial";
    } else if (modelGiven && !o.tcp) {
        error = "--model is for the TCP supply; bus supplies take --instrument ADDRESS=MODEL";
    } else if (o.faults.dropAfter && !o.tcp) {
        error = "--drop-after needs --tcp";
    } else if (o.lineTime && !o.serial) {
        error = "--line-time needs --serial";
    } else if (turnaroundGiven && !o.lineTime) {
        error = "--turnaround needs --line-time";
    }
    // The default supply is added last, not put in at the start. Otherwise it would stay beside
    // the supplies the user names, and an --instrument at the default address would be refused as
    // a duplicate.
    if (o.serial && o.instruments.empty()) {
        o.instruments.push_back({kDefaultBusAddress, *findModel(kDefaultModel), kDefaultBaud});
    }
    return parsed;
}

}  // namespace quven::sim
