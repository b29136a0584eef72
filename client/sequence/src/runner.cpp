// The runner: one thread, one loop over the planned actions. While an action is not yet due,
// the supplies are read in turn, one at a time and only when a reading fits before the action,
// so background logging does not make settings late.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <initializer_list>
#include <string_view>

#include <fcntl.h>
#include <strings.h>
#include <poll.h>
#include <unistd.h>

#include "quven/sequence_run.h"

namespace quven::sequence {

namespace {

// Plays a plan's timed actions against power supplies and turns a failure into an orderly
// switch-off. run() waits for an action's due time in idleUntil(), which fills spare time with
// partial readings, then hands the action to execute(). Calls made for actions and readings go
// through guarded(), which rides out a lost link or throws Stopped; run() catches that, logs the
// stop and calls safeStop(). StopRequest shares a cause and a pipe with the clock, so a sleeping
// run wakes when asked to end. Plan times count from start_, and shift_ moves them after a wait.
// CsvLog and JsonLinesLog turn LogRow values into text.
struct CauseRow {
    Cause cause;
    const char *name;
    int exitCode;
};

// The exit codes of `quven run`; 2 is the command line's or the file's problem.
constexpr CauseRow kCauses[] = {
    {Cause::Completed, "completed", 0},
    {Cause::Failed, "failed", 1},
    {Cause::Trip, "trip", 3},
    {Cause::Refused, "refused setting", 4},
    {Cause::Limit, "limit exceeded", 5},
    {Cause::LinkLost, "link lost", 6},
    {Cause::Timeout, "wait timed out", 7},
    {Cause::StateChanged, "state changed", 8},
    {Cause::Interrupted, "interrupted", 130},
    {Cause::Terminated, "terminated", 143},
};

// Looks the cause up by value, so the order of the table does not matter except for its second
// row: a cause without a row is reported as that one, "failed" with exit code 1.
const CauseRow &row(Cause cause) {
    for (const CauseRow &r : kCauses) {
        if (r.cause == cause) return r;
    }
    return kCauses[1];
}

// The cast drops what is finer than the clock's tick, so a due time is at most one tick early.
std::chrono::steady_clock::duration seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(s));
}

double toSeconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// %g keeps six significant digits and drops trailing zeros: 12.0 gives "12" and 0.1234567 gives
// "0.123457". It serves messages and setting values; measured values go through fixed().
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Parts of a message, joined.
std::string joined(std::initializer_list<std::string_view> parts) {
    std::string text;
    for (std::string_view part : parts)
        text += part;
    return text;
}

// A field is quoted just when it holds a comma, a quote or a line break, and inner quotes are
// doubled: a "b" becomes "a ""b""". Step texts and error messages can hold such characters, which
// would otherwise shift the columns.
std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + "\"";
}

// A text as a JSON string, quotes included.
std::string jsonText(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char code[8];
                    std::snprintf(code, sizeof code, "\\u%04x", static_cast<unsigned char>(c));
                    out += code;
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Both flags give "ov+oc", one gives its own half, and no trip gives an empty text, so the log
// column stays blank.
std::string tripText(const Reading &r) {
    return r.overVoltage ? (r.overCurrent ? "ov+oc" : "ov") : (r.overCurrent ? "oc" : "");
}

std::string fixed(double value, int digits) {
    char text[48];
    std::snprintf(text, sizeof text, "%.*f", digits, value);
    return text;
}

// to_time_t carries whole seconds only, so the milliseconds are taken separately from the same
// time point; reading the clock twice could pair a second with the wrong fraction.
std::string utc(std::chrono::system_clock::time_point now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(ms.count()));
    return text;
}

// What a part of a reading is taken to cost before it has been timed: one exchange on a
// network link with the driver's pause after a query.
constexpr double kFirstPartCost = 0.05;

}  // namespace

const char *name(Cause cause) {
    return row(cause).name;
}
int exitCode(Cause cause) {
    return row(cause).exitCode;
}

int Outcome::exitCode() const {
    return sequence::exitCode(cause);
}

// ---- stop requests and the clock ------------------------------------------------------------

StopRequest::StopRequest() {
    // Non-blocking, so that request() cannot hang on a full pipe; close-on-exec, so that a program
    // started from this process does not inherit the ends.
    if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("cannot create the stop request's pipe");
    }
}

StopRequest::~StopRequest() {
    for (int fd : pipe_) {
        if (fd >= 0) close(fd);
    }
}

// The cause is stored before the byte is written, so a sleeper woken by the pipe finds requested()
// already set.
void StopRequest::request(Cause cause) {
    count_.fetch_add(1);
    int none = -1;
    // The first cause wins: the exchange succeeds only while cause_ is still -1. After an
    // interrupt, a later SIGTERM raises the count but the run still ends as interrupted.
    cause_.compare_exchange_strong(none, static_cast<int>(cause));
    // The pipe stays readable from now on: every later sleep returns at once.
    const char byte = 's';
    ssize_t written = write(pipe_[1], &byte, 1);
    (void)written;  // full pipe: a request is already pending
}

// A negative value means that nothing was requested, so cause_ has to start at -1 and the Cause
// values must not be negative.
std::optional<Cause> StopRequest::requested() const {
    int cause = cause_.load();
    if (cause < 0) return std::nullopt;
    return static_cast<Cause>(cause);
}

// Returns true once the time has come and false when a stop request cut the sleep short. The time
// left is worked out anew on each pass, so a signal that interrupts ppoll() does not lengthen the
// sleep.
bool SteadyClock::sleepUntil(time_point when) {
    for (;;) {
        if (stop_.requested()) return false;
        auto left = when - now();
        if (left <= decltype(left)::zero()) return true;
        auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // Whole seconds and the remainder: 1.5 s becomes 1 and 500000000. ppoll() takes
        // nanoseconds, where poll() would round to milliseconds and blur the due times.
        timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
        pollfd fd{stop_.fd(), POLLIN, 0};
        int ready = ppoll(&fd, 1, &ts, nullptr);
        if (ready > 0) return false;
        if (ready < 0 && errno != EINTR) return !stop_.requested();
    }
}

// ---- the log --------------------------------------------------------------------------------

std::string LogTime::of(double elapsed) {
    auto since = std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::duration<double>(elapsed));
    // The wall clock is read once, at the first row, and set back by that row's elapsed time. With
    // a first row at 2.5 s and a clock of 12:00:02.5 the start is 12:00:00, and a row at 10 s is
    // stamped 12:00:10. Later changes to the system clock therefore cannot make the stamps jump or
    // run backwards.
    if (!started_) {
        start_ = std::chrono::system_clock::now() - since;
        started_ = true;
    }
    return utc(start_ + since);
}

CsvLog::CsvLog(std::ostream &out, bool header) : out_(out) {
    if (header) out_ << CsvLog::header() << '\n' << std::flush;
}

const char *CsvLog::header() {
    return "time,elapsed_s,planned_s,step,supply,event,name,value,voltage_V,current_A,power_W,"
           "mode,trip";
}

// The field order must match header(). The event is written without csvField(), so it must stay a
// plain word without commas or quotes.
void CsvLog::record(const LogRow &row) {
    out_ << time_.of(row.elapsed) << ',' << fixed(row.elapsed, 6) << ','
         << (row.planned ? fixed(*row.planned, 6) : "") << ',' << csvField(row.step) << ','
         << csvField(row.supply) << ',' << row.event << ',' << csvField(row.name) << ','
         << csvField(row.value) << ',';
    if (row.reading) {
        const Reading &r = *row.reading;
        out_ << fixed(r.voltage, 6) << ',' << fixed(r.current, 6) << ','
             << fixed(r.voltage * r.current, 6) << ',' << name(r.mode) << ',' << tripText(r);
    } else {
        // Four commas after the one that follows the value leave five empty fields, so a row
        // without a reading still has the header's 13 columns.
        out_ << ",,,,";
    }
    // Flushed row by row, so what was logged before a crash has already left the stream's buffer.
    out_ << '\n' << std::flush;
}

// Unlike the CSV row, which keeps empty columns, the planned time and the measured values are left
// out when absent, so a reader must treat those keys as optional.
void JsonLinesLog::record(const LogRow &row) {
    out_ << "{\"time\":" << jsonText(time_.of(row.elapsed))
         << ",\"elapsed_s\":" << fixed(row.elapsed, 6);
    if (row.planned) out_ << ",\"planned_s\":" << fixed(*row.planned, 6);
    out_ << ",\"step\":" << jsonText(row.step) << ",\"supply\":" << jsonText(row.supply)
         << ",\"event\":" << jsonText(row.event) << ",\"name\":" << jsonText(row.name)
         << ",\"value\":" << jsonText(row.value);
    if (row.reading) {
        const Reading &r = *row.reading;
        out_ << ",\"voltage_V\":" << fixed(r.voltage, 6) << ",\"current_A\":" << fixed(r.current, 6)
             << ",\"power_W\":" << fixed(r.voltage * r.current, 6)
             << ",\"mode\":" << jsonText(name(r.mode)) << ",\"trip\":" << jsonText(tripText(r));
    }
    out_ << "}\n" << std::flush;
}

bool isJsonLinesName(const std::string &path) {
    auto endsWith = [&](std::string_view end) {
        // The name must be longer than the ending, so a bare ".jsonl" does not count while
        // "run.JSONL" does. strcasecmp() needs a terminated text, which end.data() gives here
        // because the endings are string literals.
        return path.size() > end.size() &&
               strcasecmp(path.c_str() + path.size() - end.size(), end.data()) == 0;
    };
    return endsWith(".jsonl") || endsWith(".ndjson");
}

// ---- the runner -----------------------------------------------------------------------------

Runner::Runner(const Sequence &sequence, const Plan &plan, std::vector<Rail *> rails, Clock &clock,
               const StopRequest &stop, Observer &observer)
    : seq_(sequence),
      plan_(plan),
      rails_(std::move(rails)),
      clock_(clock),
      stop_(stop),
      observer_(observer) {
    // Supplies are addressed by index throughout, and rails_[i] must belong to seq_.supplies[i]; a
    // length mismatch would lead to reads past the end.
    if (rails_.size() != seq_.supplies.size()) {
        throw std::invalid_argument("one rail for each supply of the sequence");
    }
}

double Runner::elapsed() const {
    return toSeconds(clock_.now() - start_);
}

// A row without a step text gets that of the current step. safeStop() passes its own text, which
// is kept.
void Runner::emit(LogRow row) {
    if (row.step.empty() && step_ < plan_.steps.size()) row.step = plan_.steps[step_].text;
    observer_.record(row);
}

// Turns a pending request into the same exception that failures use, so a stop by signal also ends
// in run()'s handler and the safe stop.
void Runner::checkStop() {
    if (std::optional<Cause> cause = stop_.requested()) {
        throw Stopped{*cause, *cause == Cause::Interrupted ? "stopped by Ctrl-C (SIGINT)"
                              : *cause == Cause::Terminated
                                  ? "stopped by SIGTERM"
                                  : std::string("stop requested: ") + name(*cause)};
    }
}

Outcome Runner::run() {
    Outcome outcome;
    start_ = clock_.now();
    lastProgress_ = start_;
    logEvery_ = seq_.logEvery;
    // The first background round is due at once, not one interval after the start.
    nextRound_ = start_;
    on_.assign(rails_.size(), false);
    // One cost for each part of each supply's reading. The inner size also serves as the number of
    // parts in readBackground(), hence at least 1.
    partCost_.clear();
    for (Rail *rail : rails_)
        partCost_.emplace_back(std::max<std::size_t>(1, rail->readingParts()), kFirstPartCost);
    try {
        for (const Action &action : plan_.actions) {
            step_ = action.step;
            // shift_ is read afresh for each action, so a wait that has just ended moves the
            // actions after it.
            time_point due = start_ + seconds(action.at + shift_);
            idleUntil(due);
            checkStop();
            observer_.progress(plan_.steps[step_], elapsed(),
                               std::max(0.0, plan_.duration + shift_ - elapsed()));
            execute(action, due);
        }
        // Success sets only the message; the cause is the one a new Outcome starts with, which has
        // to be Completed.
        outcome.message = "completed";
    } catch (const Stopped &stopped) {
        outcome.cause = stopped.cause;
        outcome.message = stopped.message;
    }
    outcome.elapsed = elapsed();
    LogRow end;
    end.elapsed = elapsed();
    end.event = outcome.cause == Cause::Completed ? "end" : "stop";
    end.name = name(outcome.cause);
    end.value = outcome.message;
    emit(end);
    // Runs after the closing row, so the log shows why the run stopped before it shows the outputs
    // going off. The elapsed time in the outcome does not include the switching-off.
    if (outcome.cause != Cause::Completed) safeStop(outcome);
    return outcome;
}

// Returns at or after the due time, or throws Stopped. The result of sleepUntil() can be ignored
// because checkStop() at the top of the loop picks up the request that cut a sleep short.
void Runner::idleUntil(time_point due) {
    for (;;) {
        checkStop();
        time_point now = clock_.now();
        if (now >= due) return;
        if (logEvery_ > 0 && now >= nextRound_ && !rails_.empty()) {
            // A part must fit with a quarter to spare, judged by how long it took last time: at
            // the initial 0.05 s, the action must be more than 62.5 ms away.
            bool fits = now + seconds(partCost_[nextRead_][part_] * 1.25) < due;
            // Settings closer together than a part of a reading never starve the supervision:
            // a reading a whole interval late is taken anyway.
            bool overdue = now >= nextRound_ + seconds(std::max(logEvery_, 1.0));
            if (fits || overdue) {
                readBackground();
                continue;
            }
        }
        // Sleeps last a second at most, so that progress keeps being shown and a round waiting for
        // room is looked at again.
        time_point wake = std::min(due, now + std::chrono::seconds(1));
        if (logEvery_ > 0 && nextRound_ > now) wake = std::min(wake, nextRound_);
        clock_.sleepUntil(wake);
        if (clock_.now() - lastProgress_ >= std::chrono::seconds(1)) {
            lastProgress_ = clock_.now();
            observer_.progress(plan_.steps[step_], elapsed(),
                               std::max(0.0, plan_.duration + shift_ - elapsed()));
        }
    }
}

// Runs one call to a supply. It returns true when the call took effect, and false when a reading
// was given up after the link came back; a refusal, a failure or a link that stays away throws
// Stopped. A Stopped thrown inside a handler leaves the function, since handlers of the same try
// do not catch from one another.
template <typename F>
bool Runner::guarded(std::size_t supply, const std::string &what, bool setting, F &&call) {
    const std::string &who = seq_.supplies[supply].name;
    const double allowance = seq_.allowanceOf(supply);
    // A link that keeps coming back only to go again is not ridden out for ever.
    constexpr int kMostLosses = 3;
    for (int losses = 0;; ++losses) {
        try {
            call();
            return true;
        } catch (const RailError &e) {
            switch (e.kind()) {
                case RailError::Kind::Refused:
                    throw Stopped{Cause::Refused,
                                  joined({who, ": ", what, " refused: ", e.what()})};
                case RailError::Kind::LinkLost:
                    break;
                case RailError::Kind::Failed:
                    throw Stopped{Cause::Failed, joined({who, ": ", what, " failed: ", e.what()})};
            }
            const std::string lost = joined({who, ": link lost (", what, ")"});
            if (allowance <= 0) throw Stopped{Cause::LinkLost, joined({lost, ": ", e.what()})};
            // Losses 0, 1 and 2 are ridden out; the fourth arrives with losses at 3 and ends the
            // run, reported as "4 times".
            if (losses == kMostLosses) {
                throw Stopped{Cause::LinkLost, joined({lost, ", ", std::to_string(losses + 1),
                                                       " times in one step: ", e.what()})};
            }
            emit({elapsed(), std::nullopt, "", who, "note", "link lost", std::string(e.what()),
                  std::nullopt});
            const Recovery back = rails_[supply]->recover(allowance);
            checkStop();  // a Ctrl-C during the wait wins over what the wait found
            switch (back.result) {
                case Recovery::Result::NotBack:
                    throw Stopped{Cause::LinkLost,
                                  joined({lost, " and not back within ", number(allowance),
                                          " s: ", back.message.empty() ? e.what() : back.message})};
                case Recovery::Result::StateChanged:
                    throw Stopped{Cause::StateChanged,
                                  joined({who, ": the link came back, but ", back.message})};
                case Recovery::Result::Back:
                    break;
            }
            const char *next = !setting               ? " skipped"
                               : back.settingInEffect ? " had reached the supply"
                                                      : " had not reached the supply: sent again";
            emit({elapsed(), std::nullopt, "", who, "note", "link back",
                  joined({back.message, back.message.empty() ? "" : "; ", what, next}),
                  std::nullopt});
            // A reading is not repeated, as its moment has passed. A setting is sent again unless
            // recover() found it in effect, because the link may have gone after the supply took
            // it.
            if (!setting) return false;
            if (back.settingInEffect) return true;
        } catch (const std::exception &e) {
            throw Stopped{Cause::Failed, joined({who, ": ", what, " failed: ", e.what()})};
        }
    }
}

// Reads one part of one supply's reading and moves the turn on. partial_ collects the parts
// between calls, and the finished reading is logged with the time at which its first part began.
void Runner::readBackground() {
    std::size_t supply = nextRead_;
    time_point before = clock_.now();
    if (part_ == 0) {
        partial_ = Reading{};
        partialStart_ = before;
    }
    bool ok = guarded(supply, "reading", false, [&] { rails_[supply]->readPart(part_, partial_); });
    partCost_[supply][part_] = toSeconds(clock_.now() - before);
    // part_ advances only after a successful part. If one is skipped, the whole reading is dropped
    // and the next supply gets its turn, so partial_ is not checked half filled.
    bool complete = ok && ++part_ == partCost_[supply].size();
    if (!ok || complete) {
        part_ = 0;
        if (++nextRead_ == rails_.size()) {
            nextRead_ = 0;
            nextRound_ += seconds(logEvery_);
            // Still more than an interval behind, the schedule restarts from now instead of
            // catching up in a burst. With a 2 s interval and a round due at 10 s that ends at 15
            // s, the next would be 12 s; 14 is less than 15, so it becomes 15 s.
            if (nextRound_ + seconds(logEvery_) < clock_.now()) nextRound_ = clock_.now();
        }
    }
    // Comes last and uses the local index, because nextRead_ may already point at another supply
    // and check() may throw.
    if (complete) check(supply, partial_, partialStart_);
}

Reading Runner::readAndCheck(std::size_t supply) {
    Reading r;
    time_point before = clock_.now();
    if (guarded(supply, "reading", false, [&] { r = rails_[supply]->read(); }))
        check(supply, r, before);
    return r;
}

// The reading is logged before it is judged, so the value that ends a run is in the log.
void Runner::check(std::size_t supply, const Reading &r, time_point taken) {
    const SupplySpec &s = seq_.supplies[supply];
    emit({toSeconds(taken - start_), std::nullopt, "", s.name, "reading", "", "", r});
    // A trip counts only for an output this run has switched on; flags on a supply that is off are
    // logged and do not stop the run.
    if (on_[supply] && (r.overVoltage || r.overCurrent)) {
        throw Stopped{Cause::Trip, s.name + " tripped (" +
                                       (r.overVoltage ? "over-voltage" : "over-current") +
                                       " protection); its output is off"};
    }
    auto over = [&](const char *what, double value, std::optional<double> limit, const char *unit) {
        if (limit && value > *limit) {
            throw Stopped{Cause::Limit, s.name + ": measured " + what + " " + number(value) + " " +
                                            unit + " is above the run's limit " + number(*limit) +
                                            " " + unit};
        }
    };
    over("voltage", r.voltage, s.limits.voltage, "V");
    over("current", r.current, s.limits.current, "A");
    over("power", r.voltage * r.current, s.limits.power, "W");
}

void Runner::execute(const Action &action, time_point due) {
    double planned = action.at + shift_;
    switch (action.kind) {
        case Action::Kind::Set:
            for (std::size_t supply : action.supplies) {
                double sent = elapsed();
                std::string what;
                for (const SettingValue &v : action.values) {
                    what += (what.empty() ? "" : ", ") + std::string(info(v.setting).name) + " " +
                            describe(v.setting, v.value);
                }
                // All values of the step go out in one apply(), so after a lost link they are sent
                // again together.
                guarded(supply, what, true, [&] {
                    sent = elapsed();  // the time of the attempt that took
                    rails_[supply]->apply(action.values);
                });
                for (const SettingValue &v : action.values) {
                    emit({sent, planned, "", seq_.supplies[supply].name, "set",
                          info(v.setting).name, number(v.value), std::nullopt});
                }
            }
            break;
        case Action::Kind::Output:
            for (std::size_t supply : action.supplies) {
                if (action.on) {
                    // Listed before the call: an output whose switching-on failed half-way is
                    // still switched off by the safe stop.
                    std::erase(poweredUp_, supply);
                    // Erasing first keeps a supply in the list once, at the place of its latest
                    // switching-on. Switching it off does not remove it, so a safe stop still
                    // covers it.
                    poweredUp_.push_back(supply);
                }
                double sent = elapsed();
                guarded(supply, action.on ? "output on" : "output off", true, [&] {
                    sent = elapsed();
                    rails_[supply]->output(action.on);
                });
                // Set only after the call has returned, so check() does not take a supply for on
                // while its switching is still in doubt.
                on_[supply] = action.on;
                emit({sent, planned, "", seq_.supplies[supply].name, "output", "output",
                      action.on ? "on" : "off", std::nullopt});
            }
            break;
        case Action::Kind::WaitUntil:
            waitUntil(action, due);
            break;
        case Action::Kind::Measure:
            for (std::size_t supply : action.supplies)
                readAndCheck(supply);
            break;
        case Action::Kind::LogEvery:
            logEvery_ = action.seconds;
            // The next round starts a full interval from now, and a reading in progress is
            // abandoned so that the new rhythm begins with the first supply. An interval of 0
            // turns background reading off.
            nextRound_ = clock_.now() + seconds(action.seconds);
            nextRead_ = 0;
            part_ = 0;
            break;
        case Action::Kind::End:
            break;
    }
}

// Polls until each supply has met the condition once. One that has met it is not read again, even
// if it drifts away while others are awaited.
void Runner::waitUntil(const Action &action, time_point due) {
    const WaitUntilAction &w = action.until;
    time_point deadline = clock_.now() + seconds(w.timeout);
    std::vector<bool> met(action.supplies.size(), false);
    for (;;) {
        checkStop();
        bool all = true;
        for (std::size_t k = 0; k < action.supplies.size(); ++k) {
            if (met[k]) continue;
            Reading r = readAndCheck(action.supplies[k]);
            // A mode, when given, takes precedence; otherwise the voltage must be set. With 12 V
            // and a tolerance of 0.1, a reading of 11.95 V passes and 11.8 V does not.
            met[k] = w.mode ? r.mode == *w.mode : std::fabs(r.voltage - *w.voltage) <= w.tolerance;
            all = all && met[k];
        }
        if (all) break;
        time_point now = clock_.now();
        // Tested after the readings, and the sleep below is cut at the deadline, so supplies get a
        // last reading there and even a zero timeout reads once.
        if (now >= deadline) {
            std::string who;
            for (std::size_t k = 0; k < met.size(); ++k) {
                if (!met[k])
                    who += (who.empty() ? "" : ", ") + seq_.supplies[action.supplies[k]].name;
            }
            std::string cond = w.mode
                                   ? std::string(name(*w.mode))
                                   : number(*w.voltage) + " V (+/- " + number(w.tolerance) + " V)";
            who += " did not reach " + cond;
            who += " within " + number(w.timeout) + " s";
            throw Stopped{Cause::Timeout, who};
        }
        clock_.sleepUntil(std::min(deadline, now + seconds(w.poll)));
        if (clock_.now() - lastProgress_ >= std::chrono::seconds(1)) {
            lastProgress_ = clock_.now();
            observer_.progress(plan_.steps[step_], elapsed(),
                               std::max(0.0, plan_.duration + shift_ - elapsed()));
        }
    }
    // The rest of the plan counts from the moment the condition came true.
    shift_ += std::max(0.0, toSeconds(clock_.now() - due));
}

// Switches off in reverse order of switching-on. It avoids guarded() and checkStop(), which would
// throw and leave the remaining supplies on; a failure is recorded instead and the loop goes on to
// the next supply.
void Runner::safeStop(Outcome &outcome) {
    for (auto it = poweredUp_.rbegin(); it != poweredUp_.rend(); ++it) {
        std::size_t supply = *it;
        const std::string &who = seq_.supplies[supply].name;
        for (int attempt = 0; attempt < 2; ++attempt) {
            double sent = elapsed();
            try {
                rails_[supply]->safeOff();
                emit({sent, std::nullopt, "safe stop", who, "off", "output", "off", std::nullopt});
                break;
            } catch (const RailError &e) {
                // Given its time to come back, in whatever state, it is tried once more.
                if (attempt == 0 && e.kind() == RailError::Kind::LinkLost &&
                    seq_.allowanceOf(supply) > 0) {
                    rails_[supply]->recover(seq_.allowanceOf(supply));
                    continue;
                }
                outcome.offFailures.push_back(who + ": " + e.what());
            } catch (const std::exception &e) {
                outcome.offFailures.push_back(who + ": " + e.what());
            }
            emit({elapsed(), std::nullopt, "safe stop", who, "off-failed", "output",
                  outcome.offFailures.back(), std::nullopt});
            break;
        }
    }
}

}  // namespace quven::sequence
