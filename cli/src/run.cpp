// quven run: plays a sequence file on one or more supplies. Every output the run switched on is
// switched off again, in the reverse order, when anything goes wrong or the user stops it.
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

#include "commands.h"
#include "report.h"
#include "quven/sequence_run.h"
#include "quven/supply.h"
#include "quven/supply_rail.h"
#include "session.h"

namespace quven::cli {

namespace {

namespace qs = quven::sequence;

// A signal handler takes no argument of its own, so the running stop request is published here.
// Null means that no run is listening and the handler does nothing.
std::atomic<qs::StopRequest *> activeStop{nullptr};

extern "C" void onStopSignal(int signal) {
    qs::StopRequest *stop = activeStop.load();
    if (stop == nullptr) return;
    // Read before request() so that this signal doesn't count itself: the message below appears
    // only when a stop had already been asked for.
    bool again = stop->count() > 0;
    stop->request(signal == SIGTERM ? qs::Cause::Terminated : qs::Cause::Interrupted);
    if (again) {
        static const char message[] =
            "\nquven: run: the safe stop goes on: switching the outputs off first\n";
        // write() may be called from a signal handler, while the stdio functions may not. The
        // length leaves out the terminating zero.
        ssize_t written = write(STDERR_FILENO, message, sizeof message - 1);
        (void)written;
    }
}

// Ctrl-C and SIGTERM request the safe stop for as long as the run lasts.
class StopSignals {
  public:
    explicit StopSignals(qs::StopRequest &stop) {
        // The pointer is set before the handlers are installed; the other way round, a signal
        // arriving in between would find null and be lost.
        activeStop.store(&stop);
        // The empty braces leave sa_flags at zero, thus without SA_RESTART: a blocking system call
        // that a signal interrupts can return early with EINTR instead of being resumed.
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        for (int s : {SIGINT, SIGTERM})
            sigaction(s, &action, &saved_[s == SIGINT ? 0 : 1]);
    }
    ~StopSignals() {
        // Reverse of the constructor: the old handlers come back first, so a signal that arrives
        // before the pointer is cleared gets its former treatment instead of being swallowed by
        // the null test.
        sigaction(SIGINT, &saved_[0], nullptr);
        sigaction(SIGTERM, &saved_[1], nullptr);
        activeStop.store(nullptr);
    }
    // A copy would put the saved handlers back a second time, and clear activeStop while the
    // original still needs it.
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

  private:
    struct sigaction saved_[2]{};
};

// The progress line on stderr: redrawn on a terminal, a line per step otherwise; what the safe
// stop does always on lines of its own.
class Progress : public qs::Observer {
  public:
    Progress() : tty_(isatty(STDERR_FILENO) != 0) {}
    // Ends a line still open on the terminal, so that whatever is printed after the run starts on
    // a fresh one.
    ~Progress() override { endLine(); }
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    void progress(const qs::PlannedStep &step, double elapsed, double remaining) override {
        std::string line =
            step.text + "  elapsed " + clockText(elapsed) + "  remaining " + clockText(remaining);
        if (tty_) {
            // Goes back to the first column and erases to the end of the line, so a shorter text
            // leaves no remains of a longer one. No newline follows, which open_ remembers.
            std::fprintf(stderr, "\r\033[K%s", line.c_str());
            open_ = true;
        } else if (step.text != last_) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        // Off a terminal, repeated calls with the same step text print just one line, with the
        // times of the first call.
        last_ = step.text;
    }

    void record(const qs::LogRow &row) override {
        std::string text;
        if (row.event == "off") {
            text = "safe stop: " + row.supply + " output off";
        } else if (row.event == "off-failed") {
            text =
                "safe stop: could not switch off " + row.value + " -- its output may still be on";
        } else if (row.event == "note") {
            text = row.supply + ": " + row.name + ": " + row.value;
        } else {
            // Other events leave before endLine(), so ordinary log rows don't break up the line
            // being redrawn.
            return;
        }
        endLine();
        std::fprintf(stderr, "quven: run: %s\n", text.c_str());
    }

  private:
    // Clearing open_ makes a second call harmless: two messages in a row get no blank line between
    // them.
    void endLine() {
        if (open_) std::fputc('\n', stderr);
        open_ = false;
    }

    bool tty_;
    bool open_ = false;
    std::string last_;
};

// Lets the runner report to one observer while several listen. Calls are passed on in list order.
// The pointers are not owned, so the observers must outlive this object.
class Fanout : public qs::Observer {
  public:
    explicit Fanout(std::vector<qs::Observer *> to) : to_(std::move(to)) {}
    void record(const qs::LogRow &row) override {
        for (qs::Observer *o : to_)
            o->record(row);
    }
    void progress(const qs::PlannedStep &step, double elapsed, double remaining) override {
        for (qs::Observer *o : to_)
            o->progress(step, elapsed, remaining);
    }

  private:
    std::vector<qs::Observer *> to_;
};

struct Binding {
    std::string name, resource, options;
};

// Splits at the first '=' and then at the first comma, so both characters may occur again in the
// options: "A=usb0,x=1,y=2" gives name A, resource usb0 and options "x=1,y=2". A missing '=', an
// empty name or nothing after the '=' is a usage error. "A=,x=1" gets through with an empty
// resource, which runSequence reports later.
Binding parseBinding(const std::string &text) {
    std::size_t eq = text.find('=');
    if (eq == std::string::npos || eq == 0 || eq + 1 == text.size()) {
        throw UsageError("--supply " + text + ": give NAME=RESOURCE[,OPTIONS]");
    }
    Binding b{text.substr(0, eq), text.substr(eq + 1), ""};
    if (std::size_t comma = b.resource.find(','); comma != std::string::npos) {
        // The options are copied out first, since resize() then cuts them off the resource.
        b.options = b.resource.substr(comma + 1);
        b.resource.resize(comma);
    }
    return b;
}

// Prints the problems, one a line, and says how many there were; exit status 2.
int reportProblems(const std::vector<qs::Problem> &problems, const std::string &file, bool json) {
    // The items are gathered for JSON while the same problems go to stderr, so people see them in
    // either mode. The labels stay empty because this record is never rendered as text.
    std::vector<Record> items;
    for (const qs::Problem &p : problems) {
        std::fprintf(stderr, "%s\n", qs::format(p).c_str());
        items.push_back(Record()
                            .text("where", "", p.where.file + ":" + std::to_string(p.where.line))
                            .text("message", "", p.message));
    }
    std::fprintf(stderr, "quven: run: %s: %zu problem%s; nothing was sent to any supply\n",
                 file.c_str(), problems.size(), problems.size() == 1 ? "" : "s");
    if (json) print(Record().text("file", "file", file).list("problems", "problems", items), true);
    return 2;
}

// An action applies each of its values to each of its supplies: 2 values on 3 supplies count as 6
// settings.
std::size_t countSettings(const qs::Plan &plan) {
    std::size_t n = 0;
    for (const qs::Action &a : plan.actions)
        n += a.values.size() * a.supplies.size();
    return n;
}

}  // namespace

// The options object is bound by reference and filled in when the app parses its arguments, so it
// must still exist then.
CLI::App *addRunCommand(CLI::App &app, RunOptions &options) {
    CLI::App *cmd = app.add_subcommand(
        "run",
        "Play a sequence file (TOML, or a CSV profile) on one or more supplies; any "
        "fault, Ctrl-C or SIGTERM switches the outputs off in reverse order");
    cmd->add_option("FILE", options.file, "The sequence: .toml, or .csv (time,voltage[,current])")
        ->required();
    cmd->add_option("--supply", options.supplies,
                    "NAME=RESOURCE[,OPTIONS]: binds a supply of the file (repeatable)");
    cmd->add_option("--log", options.log,
                    "Log every setting and reading to FILE: CSV, or JSON lines when its name ends "
                    "in .jsonl or .ndjson");
    cmd->add_flag("--dry-run", options.dryRun,
                  "Check the file, its settings against its limits and the named models' "
                  "ratings; open no session");
    return cmd;
}

// Works in stages, each of which may end the command: bind the supplies, load and check the file,
// plan, open the supplies, check again with their real models, open the log, read the settings,
// run, report. Returns 2 for problems in the sequence, 1 when a supply can't be opened or read or
// is the wrong model, 0 for a clean dry run, and otherwise the outcome's own exit code. Bad
// arguments and an unwritable log throw UsageError.
int runSequence(const RunOptions &options, bool json) {
    std::vector<Binding> bindings;
    for (const std::string &text : options.supplies)
        bindings.push_back(parseBinding(text));
    // Case-sensitive, and a bare ".csv" doesn't count as a profile.
    bool csv = options.file.size() > 4 && options.file.ends_with(".csv");
    // Also guards bindings.front() below, which needs at least one element.
    if (csv && bindings.size() != 1) {
        throw UsageError("run " + options.file +
                         ": a CSV profile plays on one supply: give one --supply NAME=RESOURCE");
    }
    qs::Loaded loaded = qs::loadFile(options.file, csv ? bindings.front().name : "run");
    if (!loaded.sequence) return reportProblems(loaded.problems, options.file, json);
    qs::Sequence &seq = *loaded.sequence;

    // The command line wins over the file. The resource is always replaced, the options only when
    // some were given, so the file's options survive a plain NAME=RESOURCE. If a name is bound
    // twice, the later resource holds.
    for (const Binding &b : bindings) {
        auto it = std::find_if(seq.supplies.begin(), seq.supplies.end(),
                               [&](const qs::SupplySpec &s) { return s.name == b.name; });
        if (it == seq.supplies.end()) {
            std::string known;
            for (const qs::SupplySpec &s : seq.supplies)
                known += (known.empty() ? "" : ", ") + s.name;
            throw UsageError("--supply " + b.name + ": " + options.file + " has no supply '" +
                             b.name + "' (its supplies: " + known + ")");
        }
        it->resource = b.resource;
        if (!b.options.empty()) it->options = b.options;
    }
    // Checked after the bindings are applied, so a file that names no resource is accepted once
    // --supply provides it. Missing resources are added to the same list, and the user sees all of
    // these problems in one go. A dry run needs the resources too.
    std::vector<qs::Problem> problems = qs::checkSequence(seq);
    for (const qs::SupplySpec &s : seq.supplies) {
        if (s.resource.empty()) {
            problems.push_back({s.where, "supply '" + s.name + "' has no resource: give --supply " +
                                             s.name + "=RESOURCE or resource = \"...\""});
        }
    }
    if (!problems.empty()) return reportProblems(problems, options.file, json);
    qs::Plan plan = qs::makePlan(seq);

    // Returns ahead of the loop that opens the supplies, so no session is started and no log file
    // is touched.
    if (options.dryRun) {
        Record r;
        r.text("file", "file", options.file)
            .integer("supplies", "supplies", static_cast<long long>(seq.supplies.size()))
            .integer("steps", "steps", static_cast<long long>(plan.steps.size()))
            .integer("settings", "settings", static_cast<long long>(countSettings(plan)))
            .real("planned_seconds", "planned time", plan.duration, "s")
            .text("result", "result", "no problems found");
        print(r, json);
        return 0;
    }

    // Open every supply before anything is sent; a model other than the file's stops here.
    std::vector<std::unique_ptr<Supply>> supplies;
    // Grows in step with supplies, in the order of seq.supplies; the index ties the three together
    // in the later check and when the rails are built.
    std::vector<std::string> models;
    for (const qs::SupplySpec &s : seq.supplies) {
        Connection connection{s.resource, s.options, options.trace, std::nullopt};
        // Seconds to whole milliseconds, at least 1: 0.25 gives 250, and 0.0004 would round to 0
        // but becomes 1. Zero or less leaves the timeout unset.
        if (options.timeout > 0) {
            connection.timeout = std::chrono::milliseconds(
                std::max(1LL, static_cast<long long>(std::llround(options.timeout * 1000))));
        }
        // Reading the identity is part of opening: if it fails, the supply is reported as one that
        // can't be opened. Returning destroys the Supply objects created so far.
        try {
            supplies.push_back(std::make_unique<Supply>(openSupply(connection)));
            models.push_back(supplies.back()->identity().model);
        } catch (const Error &e) {
            std::fprintf(stderr,
                         "quven: run: %s: cannot open %s: %s (nothing was sent to any supply)\n",
                         s.name.c_str(), s.resource.c_str(), failureText(e).c_str());
            return 1;
        }
        // An empty model in the file accepts whatever answers. Letter case is ignored, and the
        // comparison stops at the first supply that doesn't match.
        if (!s.model.empty() && strcasecmp(s.model.c_str(), models.back().c_str()) != 0) {
            std::fprintf(stderr,
                         "quven: run: %s: the file names model %s, but %s is a %s; nothing was "
                         "sent to any supply\n",
                         s.name.c_str(), s.model.c_str(), s.resource.c_str(),
                         models.back().c_str());
            return 1;
        }
    }
    // The second check is given the models the supplies reported, which weren't known at the first
    // one.
    problems = qs::checkSequence(seq, models);
    if (!problems.empty()) return reportProblems(problems, options.file, json);

    // The log object writes through logFile, which is declared first and therefore destroyed last.
    std::ofstream logFile;
    std::unique_ptr<qs::Observer> fileLog;
    if (!options.log.empty()) {
        // Truncates an existing file. It comes after the checks and the opening of the supplies,
        // so a run refused there leaves an earlier log as it was.
        logFile.open(options.log, std::ios::out | std::ios::trunc);
        if (!logFile) throw UsageError("--log " + options.log + ": cannot write to it");
        if (qs::isJsonLinesName(options.log)) {
            fileLog = std::make_unique<qs::JsonLinesLog>(logFile);
        } else {
            fileLog = std::make_unique<qs::CsvLog>(logFile);
        }
    }
    // Declared before the rails, the clock and the signal guard, which are all given this object,
    // so it outlives them.
    qs::StopRequest stop;
    std::vector<std::unique_ptr<qs::SupplyRail>> rails;
    // The runner takes plain pointers while rails keeps ownership. The objects sit on the heap, so
    // their addresses hold when the vector grows.
    std::vector<qs::Rail *> railPointers;
    for (std::size_t i = 0; i < supplies.size(); ++i) {
        try {
            rails.push_back(
                std::make_unique<qs::SupplyRail>(*supplies[i], seq.allowanceOf(i), &stop));
        } catch (const Error &e) {
            std::fprintf(stderr,
                         "quven: run: %s: cannot read its settings: %s (nothing was sent to any "
                         "supply)\n",
                         seq.supplies[i].name.c_str(), failureText(e).c_str());
            return 1;
        }
        railPointers.push_back(rails.back().get());
    }
    qs::SteadyClock clock(stop);
    qs::Outcome outcome;
    {
        // The inner scope ends the run's helpers before the result is reported: the signal
        // handlers are restored first, then Progress closes its line. Up to here Ctrl-C and
        // SIGTERM keep the handling they had before.
        Progress progress;
        std::vector<qs::Observer *> observers{&progress};
        if (fileLog) observers.push_back(fileLog.get());
        Fanout fanout(observers);
        StopSignals signals(stop);
        qs::Runner runner(seq, plan, railPointers, clock, stop, fanout);
        outcome = runner.run();
    }
    Record r;
    r.text("result", "result", qs::name(outcome.cause));
    if (outcome.cause != qs::Cause::Completed) r.text("message", "message", outcome.message);
    r.real("elapsed_seconds", "elapsed", outcome.elapsed, "s")
        .integer("exit_code", "exit code", outcome.exitCode());
    std::vector<Record> failures;
    for (const std::string &f : outcome.offFailures)
        failures.push_back(Record().text("supply", "", f));
    // Added only when some supply failed to switch off, so in JSON the presence of this member is
    // itself the sign.
    if (!failures.empty()) r.list("not_switched_off", "not switched off", failures);
    // Only a completed run prints its result as text on stdout. A stopped one explains itself on
    // stderr, and with JSON asked for the object still goes to stdout, so a script gets one either
    // way.
    if (outcome.cause == qs::Cause::Completed) {
        print(r, json);
    } else {
        std::fprintf(stderr, "quven: run stopped (%s): %s\n", qs::name(outcome.cause),
                     outcome.message.c_str());
        for (const std::string &f : outcome.offFailures) {
            std::fprintf(stderr, "quven: run: WARNING: %s -- the output may still be on\n",
                         f.c_str());
        }
        if (json) print(r, true);
    }
    return outcome.exitCode();
}

}  // namespace quven::cli
