// quven: the driver's command-line tool. Every command opens one session, does its work and
// closes it again; nothing here talks to the instrument except through the public functions.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "commands.h"
#include "values.h"

namespace quven::cli {

namespace {

// Printed by usageError right after its message, so it has to end with a line feed of its own.
constexpr const char *kUsage =
    "usage: quven [-r RESOURCE] [-o OPTIONS] [--timeout SECONDS] [--trace] [--json] COMMAND "
    "[ARGS...]\n"
    "Run 'quven --help' for the commands and 'quven COMMAND --help' for one of them.\n";

// The parser writes into these fields through references bound in Tool's constructor, so they hold
// their final values only after parsing.
struct Globals {
    std::string resource;
    std::string options;
    std::string trace;  // destination of the I/O trace; empty: none
    // Kept apart from the destination so that --trace and --trace-file can be given together; the
    // file then wins.
    bool traceToStderr = false;
    bool json = false;
    double timeout = 0;  // seconds; 0: the driver's default
};

constexpr double kMaxTimeout = 600.0;     // the driver takes 1 ms to 600 s
constexpr double kMaxInterval = 86400.0;  // a day between samples is plenty

// What the command line asked for, filled in by the parser's callbacks.
struct Chosen {
    std::string path;  // "set voltage", for messages
    bool needsSession = true;
    // Returns the exit status. The pointer is null when needsSession is false.
    std::function<int(Supply *)> run;
    std::function<void()> prepare;  // before the session opens: files a command needs
};

// Climbs from the chosen command to the root, which is left out because it has no parent. For
// `quven set voltage` the path is first "voltage", then "set " is put in front, giving "set
// voltage".
std::string commandPath(const CLI::App *app) {
    std::string path;
    for (const CLI::App *a = app; a != nullptr && a->get_parent() != nullptr; a = a->get_parent()) {
        path.insert(0, path.empty() ? a->get_name() : a->get_name() + " ");
    }
    return path;
}

// Runs while parsing, and an empty string means the name is accepted. The attr commands depend on
// this check: they look the name up again and dereference the result without a test.
CLI::Validator attributeName() {
    return CLI::Validator(
        [](std::string &name) -> std::string {
            return findAttribute(name) ? std::string()
                                       : "unknown attribute '" + name + "' (see 'quven attr list')";
        },
        "NAME|ID");
}

// Zero is refused, which leaves 0 in Globals::timeout free to mean that no timeout was given. The
// lambda keeps the pointer `what` and not a copy of the text, so callers have to pass a string
// that outlives the parser, such as a literal.
CLI::Validator atMost(double limit, const char *what) {
    return CLI::Validator(
        [limit, what](std::string &text) -> std::string {
            auto v = parseReal(text);
            if (!v || *v <= 0.0) return "'" + text + "' is not a positive number";
            if (*v > limit) return "'" + text + "' is more than " + what;
            return {};
        },
        "SECONDS");
}

// The failure as one JSON object on stdout, for scripts that run with --json.
void printJsonFailure(const Error &e) {
    // The labels are empty because this record goes out as JSON only, where the keys name the
    // fields.
    Record inner = Record()
                       .integer("status", "", e.status())
                       .text("hex", "", e.hex())
                       .text("function", "", e.function())
                       .text("description", "", e.description())
                       .text("reason", "", e.reason());
    std::printf("{\"error\":%s}\n", toJson(inner).c_str());
    std::fflush(stdout);
}

// The work is split in two: the constructor declares the options and commands, and main() parses
// and then runs what the callbacks left in chosen_. Options refer to g_ and callbacks hold `this`,
// so a Tool must stay at the address where it was built.
class Tool {
  public:
    Tool() : app_("Control a QUV DC power supply through the QUVEN driver.", "quven") {
        app_.fallthrough();  // the global options may also follow the command
        // Exactly one command is required, so one callback fills chosen_ per run.
        app_.require_subcommand(1, 1);
        app_.set_version_flag("--version", std::string("quven ") +
                                               std::to_string(QUVEN_MAJOR_VERSION) + "." +
                                               std::to_string(QUVEN_MINOR_VERSION));
        // A value on the command line takes precedence; the environment variable is read only when
        // the option is absent.
        app_.add_option("-r,--resource", g_.resource,
                        "VISA resource (TCPIP::host::port::SOCKET, ASRL<device>::INSTR) or "
                        "logical name; default $QUVEN_RESOURCE")
            ->envname("QUVEN_RESOURCE");
        app_.add_option(
            "-o,--options", g_.options,
            "IVI option string, e.g. \"Simulate=1\" or \"DriverSetup=MCADDR:5;Baudrate:9600\"");
        app_.add_flag("--trace", g_.traceToStderr,
                      "Show the bytes on the wire (the VISA I/O trace) on stderr");
        app_.add_option("--trace-file", g_.trace, "Append the I/O trace to FILE instead");
        app_.add_option("--timeout", g_.timeout,
                        "Seconds to wait for each answer (0.001 to 600; default 5)")
            ->check(atMost(kMaxTimeout, "600 seconds"));
        app_.add_flag("--json", g_.json, "Machine-readable output: one JSON object");
        // Comes after fallthrough() because subcommands copy that setting from their parent when
        // they are created.
        addCommands();
    }

    // Parsing only records the choice; files are checked and the session is opened afterwards,
    // outside the parser. The status is 2 for a command line at fault, 1 for a failure, and
    // otherwise what the command returns.
    int main(int argc, char **argv) {
        try {
            // The help, version and required-argument exceptions derive from ParseError, so their
            // handlers have to stand before the general one. For help and version, exit() prints
            // the text and returns 0.
            app_.parse(argc, argv);
        } catch (const CLI::CallForHelp &e) {
            return app_.exit(e);
        } catch (const CLI::CallForAllHelp &e) {
            return app_.exit(e);
        } catch (const CLI::CallForVersion &e) {
            return app_.exit(e);
        } catch (const CLI::RequiredError &e) {
            // The parser tests for a missing command before it complains about words it did
            // not know; the unknown word is the better message.
            std::vector<std::string> unknown = app_.remaining(true);
            if (!unknown.empty()) {
                return usageError("unknown command or option '" + unknown.front() + "'");
            }
            return usageError(e.what());
        } catch (const CLI::ParseError &e) {
            return usageError(e.what());
        }
        try {
            // Commands without a session leave here, before a resource is demanded, so `quven
            // list` works with no instrument configured. They also skip the trace check and
            // prepare.
            if (!chosen_.needsSession) return chosen_.run(nullptr);
            if (g_.resource.empty()) {
                return usageError("no instrument: give -r RESOURCE or set QUVEN_RESOURCE");
            }
            checkTraceFile();
            // Runs before the session opens, so a bad argument or a log file that cannot be opened
            // stops the command with the instrument untouched.
            if (chosen_.prepare) chosen_.prepare();
            // A trace file given as well is kept, since the flag fills in only an empty
            // destination.
            if (g_.traceToStderr && g_.trace.empty()) g_.trace = "stderr";
            Connection connection{g_.resource, g_.options, g_.trace, std::nullopt};
            if (g_.timeout > 0) {
                // Rounds to whole milliseconds but never to 0: 1.5 s becomes 1500, while 0.0004 s
                // would round to 0 and is raised to 1.
                connection.timeout = std::chrono::milliseconds(
                    std::max(1LL, static_cast<long long>(std::llround(g_.timeout * 1000))));
            }
            // Declared outside the inner try so that the supply outlives it. Only a failure to
            // open then gets the "cannot open" text; errors from the command itself reach the
            // outer handler.
            std::optional<Supply> supply;
            try {
                supply.emplace(openSupply(connection));
            } catch (const Error &e) {
                return failure(e, "cannot open " + g_.resource + ": " + failureText(e));
            }
            // The supply is destroyed when this block is left, after the command has returned or
            // thrown.
            return chosen_.run(&*supply);
        } catch (const UsageError &e) {
            return usageError(e.what());
        } catch (const Error &e) {
            return failure(e, failureText(e));
        } catch (const std::exception &e) {
            // Out of memory and the like: one line, never an abort.
            std::fprintf(stderr, "quven: %s: %s\n", chosen_.path.c_str(), e.what());
            return 1;
        }
    }

  private:
    // A driver failure: one line on stderr, and with --json one object on stdout.
    int failure(const Error &e, const std::string &text) const {
        // The path was set during parsing, so the message names the full command, such as "set
        // voltage".
        std::fprintf(stderr, "quven: %s: %s\n", chosen_.path.c_str(), text.c_str());
        if (g_.json) printJsonFailure(e);
        return 1;
    }

    // A trace file that cannot be written is the command line's fault, found before anything
    // is opened (the VISA layer would otherwise drop the trace without a word).
    void checkTraceFile() const {
        if (g_.trace.empty() || g_.trace == "stderr") return;
        // Append mode creates a missing file but keeps the contents of an existing one, where "w"
        // would empty an earlier trace.
        std::FILE *f = std::fopen(g_.trace.c_str(), "a");
        if (f == nullptr) {
            throw UsageError("--trace-file " + g_.trace +
                             ": cannot write: " + std::strerror(errno));
        }
        std::fclose(f);
    }

    // Prints the message and the short usage text to stderr, and returns the status 2 that main()
    // passes on.
    static int usageError(const std::string &message) {
        std::fprintf(stderr, "quven: %s\n%s", message.c_str(), kUsage);
        return 2;
    }

    // Registers what a (sub)command does once the parser has chosen it.
    void on(CLI::App *cmd, const std::function<int(Supply *)> &run, bool needsSession = true,
            const std::function<void()> &prepare = {}) {
        // The lambda copies its arguments because it runs during parsing, long after this call has
        // returned. The command pointer stays valid since app_ owns the command.
        cmd->callback([this, cmd, run, needsSession, prepare] {
            chosen_ = {commandPath(cmd), needsSession, run, prepare};
        });
    }

    // A command whose whole result is one record.
    void onRecord(CLI::App *cmd, const std::function<Record(Supply &)> &make) {
        // The pointer is dereferenced without a test, which holds because on() is called with its
        // default of needing a session.
        on(cmd, [this, make](Supply *s) {
            print(make(*s), g_.json);
            return 0;
        });
    }

    // The order of registration is the order in the help. footAll comes last because it visits the
    // commands that exist at that moment.
    void addCommands() {
        onRecord(app_.add_subcommand("info", "Identification, model, firmware and driver revision"),
                 [](Supply &s) { return info(s); });
        onRecord(app_.add_subcommand("status",
                                     "Output, mode (CV/CC/OFF), trips, measurements, setpoints "
                                     "and limits"),
                 [](Supply &s) { return status(s); });
        addSet();
        addOutputAndMeasure();
        addPreset();
        addUtilities();
        addAttr();
        addProtection();
        addList();
        addScpi();
        addWatch();
        // The parser keeps references into this object, and it is used again after parsing, so the
        // callback's copy of the shared pointer keeps it alive beyond this function.
        auto run = std::make_shared<RunOptions>();
        on(
            addRunCommand(app_, *run),
            [this, run](Supply *) {
                // The global options are copied when the command runs, not here at registration,
                // when g_ still holds its defaults.
                run->timeout = g_.timeout;
                // Repeats main()'s rule that a trace file beats --trace, because a command without
                // a session returns before main() applies it.
                run->trace = g_.traceToStderr && g_.trace.empty() ? "stderr" : g_.trace;
                return runSequence(*run, g_.json);
            },
            false);
        auto scanOptions = std::make_shared<ScanOptions>();
        // The scan needs no session of its own, so it is registered without one and reads the
        // --json flag when it runs.
        on(
            addScanCommand(app_, *scanOptions),
            [this, scanOptions](Supply *) { return runScan(*scanOptions, g_.json); }, false);
        footAll(&app_);
    }

    // The global options are the parent's; every command's help says where they are.
    static void footAll(CLI::App *app) {
        // The filter that accepts everything is needed: without one, get_subcommands returns the
        // commands that were parsed, and none have been yet. The recursion reaches nested commands
        // such as "preset save".
        for (CLI::App *sub : app->get_subcommands([](CLI::App *) { return true; })) {
            sub->footer(
                "Global options (-r RESOURCE, -o OPTIONS, --timeout, --trace, --trace-file, "
                "--json) "
                "may "
                "stand before or after the command; see 'quven --help'.");
            footAll(sub);
        }
    }

    void addSet() {
        CLI::App *set = app_.add_subcommand("set", "Change a setting");
        set->require_subcommand(1, 1);
        // The reference captured below points into the static settings table, so it is still valid
        // when the command runs. Each command gets a value of its own.
        for (const Setting &setting : settings()) {
            CLI::App *cmd = set->add_subcommand(setting.word, setting.help);
            auto value = std::make_shared<double>(0.0);
            cmd->add_option("VALUE", *value, std::string("New value in ") + setting.unit)
                ->required()
                ->check(finiteNumber());
            if (std::string_view(setting.word) == "current") {
                // An empty string means the option was not given, because the check admits just
                // the two words.
                auto behavior = std::make_shared<std::string>();
                cmd->add_option("--behavior", *behavior,
                                "Also set what the limit does: regulate (and raise the OCP limit "
                                "to its maximum) or trip (QUVEN_ConfigureCurrentLimit)")
                    ->check(CLI::IsMember({"regulate", "trip"}, CLI::ignore_case));
                // The case-ignoring check replaces the input with the spelling in its set, so
                // "TRIP" arrives as "trip" and a plain comparison is enough. Without --behavior
                // the current behavior is not passed to the client.
                onRecord(cmd, [&setting, value, behavior](Supply &s) {
                    if (behavior->empty()) return applySetting(s, setting, *value);
                    return applyCurrentLimit(s, *value,
                                             *behavior == "trip" ? CurrentLimitBehavior::Trip
                                                                 : CurrentLimitBehavior::Regulate);
                });
            } else {
                onRecord(cmd,
                         [&setting, value](Supply &s) { return applySetting(s, setting, *value); });
            }
        }
    }

    void addOutputAndMeasure() {
        CLI::App *out = app_.add_subcommand("output", "Switch the output on or off");
        auto state = std::make_shared<std::string>();
        out->add_option("STATE", *state, "on or off")
            ->required()
            ->check(CLI::IsMember({"on", "off"}, CLI::ignore_case));
        // The check has already turned "ON" into "on", and anything but the two words was refused,
        // so the comparison decides between on and off.
        onRecord(out, [state](Supply &s) { return output(s, *state == "on"); });

        CLI::App *meas = app_.add_subcommand("measure", "Measure the output voltage or current");
        auto what = std::make_shared<std::string>();
        meas->add_option("QUANTITY", *what, "voltage or current")
            ->required()
            ->check(CLI::IsMember({"voltage", "current"}, CLI::ignore_case));
        onRecord(meas, [what](Supply &s) { return measure(s, *what == "voltage"); });
    }

    void addPreset() {
        CLI::App *preset = app_.add_subcommand("preset", "Memory presets 1 to 16");
        preset->require_subcommand(1, 1);
        // The three subcommands share these variables, which works because require_subcommand lets
        // only one of them be chosen per run.
        auto number = std::make_shared<ViInt32>(0);
        auto voltage = std::make_shared<double>(0.0);
        auto current = std::make_shared<double>(0.0);

        CLI::App *save =
            preset->add_subcommand("save", "Store a voltage and a current in preset N");
        save->add_option("N", *number, "Preset number, 1 to 16")->required();
        save->add_option("V", *voltage, "Voltage in V")->required()->check(finiteNumber());
        save->add_option("I", *current, "Current in A")->required()->check(finiteNumber());
        // The capture copies the shared pointers and not the numbers, so the lambda sees what the
        // parser stored later.
        onRecord(save, [=](Supply &s) { return presetSave(s, *number, *voltage, *current); });

        CLI::App *show = preset->add_subcommand("show", "Read preset N back");
        show->add_option("N", *number, "Preset number, 1 to 16")->required();
        onRecord(show, [=](Supply &s) { return presetShow(s, *number); });

        CLI::App *recall = preset->add_subcommand("recall", "Make preset N the setpoints");
        recall->add_option("N", *number, "Preset number, 1 to 16")->required();
        onRecord(recall, [=](Supply &s) { return presetRecall(s, *number); });

        onRecord(preset->add_subcommand("clear", "Erase all presets"),
                 [](Supply &s) { return presetClear(s); });
    }

    void addUtilities() {
        CLI::App *pon = app_.add_subcommand("power-on", "What the output does at power-on");
        auto mode = std::make_shared<std::string>();
        pon->add_option("MODE", *mode, "last (the state before power-off) or off")
            ->required()
            ->check(CLI::IsMember({"last", "off"}, CLI::ignore_case));
        // Relies on the check above having reduced MODE to "last" or "off" in lower case.
        onRecord(pon, [mode](Supply &s) { return powerOn(s, *mode == "last"); });

        onRecord(app_.add_subcommand("errors", "Read and empty the instrument's error queue"),
                 [](Supply &s) { return errors(s); });

        // Registered with on() and not onRecord() because the exit status depends on the result: a
        // test that ran but did not pass has to end with 1.
        on(app_.add_subcommand("selftest", "Run the instrument's self-test"), [this](Supply *s) {
            ViInt16 result = 0;
            // Printed before the result is judged, so the record appears for a failed test too.
            print(selfTest(*s, &result), g_.json);
            if (result == 0) return 0;
            std::fprintf(stderr, "quven: selftest: the instrument reports result %d\n", result);
            return 1;
        });

        onRecord(
            app_.add_subcommand("reset", "Reset the instrument (*RST) and its status registers"),
            [](Supply &s) { return reset(s); });
    }

    void addAttr() {
        CLI::App *attr =
            app_.add_subcommand("attr", "Read or write any attribute by its constant's name");
        attr->require_subcommand(1, 1);
        // Shared by get and set, of which one runs; each of them needs its own attributeName()
        // check before the lookup is dereferenced.
        auto name = std::make_shared<std::string>();
        auto value = std::make_shared<std::string>();

        CLI::App *get = attr->add_subcommand("get", "Read an attribute");
        get->add_option("NAME", *name,
                        "QUVEN_ATTR_... (the prefix may be left out) or the numeric id")
            ->required()
            ->check(attributeName());
        onRecord(get, [name](Supply &s) { return attrGet(s, *findAttribute(*name)); });

        CLI::App *set = attr->add_subcommand("set", "Write an attribute");
        set->add_option("NAME", *name,
                        "QUVEN_ATTR_... (the prefix may be left out) or the numeric id")
            ->required()
            ->check(attributeName());
        set->add_option("VALUE", *value,
                        "New value: a number, a QUVEN_VAL_... name, text, or on/off")
            ->required();
        onRecord(set,
                 [name, value](Supply &s) { return attrSet(s, *findAttribute(*name), *value); });

        // The list comes from the built-in tables, so no session is opened.
        on(
            attr->add_subcommand("list",
                                 "List the attributes with their ids and types, and the values"),
            [this](Supply *) {
                print(attrList(), g_.json);
                return 0;
            },
            false);
    }

    void addWatch() {
        CLI::App *cmd = app_.add_subcommand(
            "watch", "Live readout of voltage, current and mode until Ctrl-C (or --count samples)");
        auto options = std::make_shared<WatchOptions>();
        cmd->add_option("--interval", options->interval,
                        "Seconds between samples (default 1, at most 86400)")
            ->check(atMost(kMaxInterval, "a day (86400 seconds)"));
        cmd->add_option("--csv", options->csv,
                        "Also append every sample to FILE (CSV; a header starts a new file)");
        // A count of 0, also the default, means to go on until interrupted, which is why zero
        // passes the check.
        cmd->add_option("--count", options->count, "Stop after N samples")
            ->check(CLI::NonNegativeNumber);
        CLI::Option *reconnect = cmd->add_flag(
            "--reconnect", options->reconnect,
            "Keep going through a lost link: reopen with a back-off (0.5 s doubling to 10 s); "
            "each event is a line on stderr and a row of its own; exit 6 when it gives up");
        // Given without --reconnect this is a parse error. Zero is allowed and means never giving
        // up, unlike for --interval.
        cmd->add_option("--give-up-after", options->giveUpAfter,
                        "With --reconnect: seconds from a loss until it gives up (default 300; "
                        "0: never)")
            ->check(CLI::Range(0.0, kMaxInterval))
            ->needs(reconnect);
        CLI::Option *restore =
            cmd->add_flag("--restore", options->restore,
                          "With --reconnect: when the settings changed while the link was down, "
                          "set those seen at the start again (never the output on)")
                ->needs(reconnect);
        // Since --restore in turn needs --reconnect, this flag is accepted only together with
        // both.
        cmd->add_flag("--restore-output", options->restoreOutput,
                      "With --restore: switch the output back on too if it was on")
            ->needs(restore);
        // Holds the log between prepare, which opens it, and the run, which writes to it. It stays
        // null without --csv, and watch then receives a null file.
        auto csv = std::make_shared<CsvLog>();
        on(
            cmd,
            [this, options, csv](Supply *s) { return watch(*s, *options, csv->get(), g_.json); },
            true,
            [options, csv] {
                // The reconnect flag is passed on because it decides the columns, and with them
                // the header.
                if (!options->csv.empty()) *csv = openCsv(options->csv, options->reconnect);
            });
    }

    // A group of its own so that a trip can be cleared without the full reset command.
    void addProtection() {
        CLI::App *protection =
            app_.add_subcommand("protection", "Over-voltage and over-current protection");
        protection->require_subcommand(1, 1);
        onRecord(protection->add_subcommand("reset",
                                            "Clear a trip without *RST: OVP and OCP limits to "
                                            "their maxima, UVL to its minimum"),
                 [](Supply &s) { return protectionReset(s); });
    }

    void addList() {
        // Reads the local machine only, so neither a resource nor a session is needed.
        on(
            app_.add_subcommand("list",
                                "Logical names of the configuration store and the serial "
                                "ports of this machine"),
            [this](Supply *) {
                print(list(), g_.json);
                return 0;
            },
            false);
    }

    void addScpi() {
        CLI::App *cmd = app_.add_subcommand(
            "scpi", "Send a raw SCPI command, framed for the link; a query's answer is printed");
        auto line = std::make_shared<std::string>();
        auto interactive = std::make_shared<bool>(false);
        cmd->add_option("COMMAND", *line, "e.g. \"*IDN?\" or \"SOUR:VOLT 5\"");
        cmd->add_flag("-i,--interactive", *interactive,
                      "A prompt with line editing and history (plain lines from a pipe)");
        on(
            cmd,
            [this, line, interactive](Supply *s) {
                // The count of failed lines is reduced to 1, because an exit status keeps only its
                // low eight bits: 256 failures would otherwise look like success.
                if (*interactive) return scpiInteractive(*s, g_.json) == 0 ? 0 : 1;
                Record r = scpi(*s, *line);
                if (g_.json) {
                    print(r, true);
                } else if (r.fields.size() > 1) {
                    // Only a query has this second field, the answer, which is printed bare.
                    // std::get throws unless it holds a string, as scpi() sets it with text(). A
                    // plain command prints nothing.
                    std::printf("%s\n", std::get<std::string>(r.fields[1].value).c_str());
                }
                return 0;
            },
            true,
            // Checked before a session opens: a wrong command line sends nothing.
            [line, interactive] {
                // The two sides are equal when both or neither are given, so exactly one gets
                // through: "*IDN?" alone compares false with true and passes. An empty COMMAND
                // counts as not given.
                if (*interactive == !line->empty()) throw UsageError("scpi: give COMMAND or -i");
            });
    }

    CLI::App app_;
    Globals g_;
    Chosen chosen_;
};

}  // namespace

}  // namespace quven::cli

// Tool::main handles its own errors; this outer layer also covers the construction of the tool,
// and anything that is not a std::exception.
int main(int argc, char **argv) {
    // Failures are reported as one line, never as an uncaught exception's abort.
    try {
        quven::cli::Tool tool;
        return tool.main(argc, argv);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "quven: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "quven: unexpected failure\n");
    }
    // Reached only after one of the handlers above has printed its line.
    return 1;
}
