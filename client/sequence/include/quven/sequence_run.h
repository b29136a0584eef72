// Playing a plan on supplies, with the safe stop.
//
// The runner keeps time against a monotonic clock from the start of the run, reads every supply
// in the background, checks every reading against the file's limits and for trips, and on any
// cause to stop switches off every output the run switched on, in the reverse order of the
// power-up. Supplies, clock and stop requests come in through small interfaces, so the runner
// is tested without instruments and used by the CLI and by tools on the client library alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "quven/plan.h"
#include "quven/sequence.h"

namespace quven::sequence {

struct Reading {
    double voltage = 0;
    double current = 0;
    Mode mode = Mode::Off;
    bool overVoltage = false;  // tripped
    bool overCurrent = false;
};

// A supply's failure, sorted by what the run does about it.
class RailError : public std::runtime_error {
  public:
    enum class Kind {
        Refused,   // the driver or the supply refused a setting
        LinkLost,  // the link is gone or the supply does not answer
        Failed,    // anything else
    };
    RailError(Kind kind, const std::string &message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

// What became of a lost link.
struct Recovery {
    enum class Result {
        Back,          // the same supply answers again, in the state the run left it
        NotBack,       // not within the allowance, or the rail has no way to reconnect
        StateChanged,  // back, but its settings changed while it was gone (a power cycle?)
    };
    Result result = Result::NotBack;
    std::string message;  // how long it was down, the last failure, or what changed
    // Back after a setting failed: whether the supply shows that setting (it reached the
    // supply before the link went) or still the settings before it (it never arrived).
    bool settingInEffect = true;
};

// One supply as the run sees it. Every call may throw RailError.
class Rail {
  public:
    virtual ~Rail() = default;
    // Applies the values of one step, in an order the supply's limit checks accept.
    virtual void apply(const std::vector<SettingValue> &values) = 0;
    virtual void output(bool on) = 0;
    virtual Reading read() = 0;
    // The same reading in parts, each one short exchange, so that background readings fit
    // between settings that come close together. Part k fills what it reads into `into`.
    virtual std::size_t readingParts() const { return 1; }
    virtual void readPart(std::size_t part, Reading &into) {
        if (part == 0) into = read();
    }
    // Switches the output off for the safe stop. A rail that can open its link again does so
    // once when the link is gone, since an output left on is worse than a new session.
    virtual void safeOff() { output(false); }
    // After a call failed with a lost link: waits at most `seconds` for the same supply to
    // answer again and compares its settings with those the run left it in. Nothing is sent
    // again here. A rail without a way to reconnect says NotBack at once.
    virtual Recovery recover(double seconds) {
        (void)seconds;
        return {};
    }
};

// Why a run ended. The exit code of `quven run` follows from it.
enum class Cause {
    Completed,
    Trip,
    Refused,
    Limit,
    LinkLost,
    StateChanged,  // a supply came back from a lost link in another state
    Timeout,
    Interrupted,  // SIGINT, Ctrl-C
    Terminated,   // SIGTERM
    Failed,
};
const char *name(Cause cause);
int exitCode(Cause cause);

// A request to stop, safe to make from a signal handler. The first cause is kept; later
// requests are counted, and never cut the safe stop short.
class StopRequest {
  public:
    StopRequest();
    ~StopRequest();
    StopRequest(const StopRequest &) = delete;
    StopRequest &operator=(const StopRequest &) = delete;

    // Async-signal-safe.
    void request(Cause cause);
    std::optional<Cause> requested() const;
    int count() const { return count_.load(); }
    // Readable when a request has been made; for waiting with poll().
    int fd() const { return pipe_[0]; }

  private:
    std::atomic<int> cause_{-1};
    std::atomic<int> count_{0};
    int pipe_[2] = {-1, -1};
};

class Clock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~Clock() = default;
    virtual time_point now() = 0;
    // Sleeps until `when`; returns early, false, when a stop is requested.
    virtual bool sleepUntil(time_point when) = 0;
};

// The steady clock, woken by a StopRequest.
class SteadyClock : public Clock {
  public:
    explicit SteadyClock(const StopRequest &stop) : stop_(stop) {}
    time_point now() override { return std::chrono::steady_clock::now(); }
    bool sleepUntil(time_point when) override;

  private:
    const StopRequest &stop_;
};

// One line of the run's log.
struct LogRow {
    double elapsed = 0;             // seconds since the start of the run
    std::optional<double> planned;  // the planned time of a setting
    std::string step;               // the step's text; empty outside the steps
    std::string supply;
    std::string event;  // set, output, reading, off, stop, note
    std::string name;   // the setting, or the cause of a stop
    std::string value;  // the value set, or a message
    std::optional<Reading> reading;
};

// What the run reports as it goes. Every method has a default that does nothing.
class Observer {
  public:
    virtual ~Observer() = default;
    virtual void record(const LogRow &row) { (void)row; }
    // At each action and at least once a second while waiting.
    virtual void progress(const PlannedStep &step, double elapsed, double remaining) {
        (void)step;
        (void)elapsed;
        (void)remaining;
    }
};

// The wall clock (UTC) of a log row: the wall clock at the start of the run plus the row's
// elapsed time, so it never disagrees with the elapsed column.
class LogTime {
  public:
    std::string of(double elapsed);  // "2026-01-05T10:11:12.345Z"

  private:
    std::chrono::system_clock::time_point start_;
    bool started_ = false;
};

// The log as CSV, a header line first.
class CsvLog : public Observer {
  public:
    explicit CsvLog(std::ostream &out, bool header = true);
    void record(const LogRow &row) override;
    static const char *header();

  private:
    std::ostream &out_;
    LogTime time_;
};

// The log as JSON lines: one object a line with the CSV's columns as keys; numbers as numbers,
// and what a row does not have (no planned time, no reading) left out.
class JsonLinesLog : public Observer {
  public:
    explicit JsonLinesLog(std::ostream &out) : out_(out) {}
    void record(const LogRow &row) override;

  private:
    std::ostream &out_;
    LogTime time_;
};

// Whether a log file's name asks for JSON lines (.jsonl, .ndjson) rather than CSV.
bool isJsonLinesName(const std::string &path);

// The outcome of a run.
struct Outcome {
    Cause cause = Cause::Completed;
    std::string message;                   // what happened, naming the supply
    std::vector<std::string> offFailures;  // outputs the safe stop could not switch off
    double elapsed = 0;                    // seconds from the start to the end of the steps
    int exitCode() const;
};

class Runner {
  public:
    // `rails` are in the order of sequence.supplies; they and the rest outlive the runner.
    Runner(const Sequence &sequence, const Plan &plan, std::vector<Rail *> rails, Clock &clock,
           const StopRequest &stop, Observer &observer);
    Outcome run();

  private:
    struct Stopped {
        Cause cause;
        std::string message;
    };
    using time_point = Clock::time_point;

    void idleUntil(time_point due);
    void execute(const Action &action, time_point due);
    void waitUntil(const Action &action, time_point due);
    Reading readAndCheck(std::size_t supply);
    // Takes the next part of the background reading; the last part checks and logs it.
    void readBackground();
    void check(std::size_t supply, const Reading &r, time_point taken);
    // Runs a call on a supply; every failure stops the run with its cause, but a lost link
    // that comes back within the supply's allowance, in the state the run left it. Returns
    // false when a reading was lost that way; a setting (`setting`) that had not reached the
    // supply is sent again once the read-back has shown that.
    template <typename F>
    bool guarded(std::size_t supply, const std::string &what, bool setting, F &&call);
    void checkStop();
    void safeStop(Outcome &outcome);
    double elapsed() const;
    void emit(LogRow row);

    const Sequence &seq_;
    const Plan &plan_;
    std::vector<Rail *> rails_;
    Clock &clock_;
    const StopRequest &stop_;
    Observer &observer_;

    time_point start_{};
    double shift_ = 0;  // seconds the waits for a condition took, added to the plan
    std::size_t step_ = 0;
    std::vector<std::size_t> poweredUp_;  // in the order the run switched them on
    std::vector<bool> on_;                // switched on by the run, for trip checks
    double logEvery_ = 0;
    time_point nextRound_{};
    std::size_t nextRead_ = 0;  // the supply next read in the background
    std::size_t part_ = 0;      // and the part of its reading
    Reading partial_;
    time_point partialStart_{};
    std::vector<std::vector<double>> partCost_;  // seconds each part took last, per supply
    time_point lastProgress_{};
};

}  // namespace quven::sequence
