// The live readout: voltage, current, power, mode and trips, redrawn in place on a terminal,
// one line per sample otherwise, optionally appended to a CSV file; with --reconnect it goes on
// through a lost link, each event of the link a row of its own.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "commands.h"
#include "quven/reconnect.h"

namespace quven::cli {

namespace {

// SIGINT and SIGTERM stay blocked while the readout runs: a signal that comes in during an
// instrument exchange waits until the exchange is over, and the wait between samples ends as
// soon as one is pending. The previous mask comes back at the end.
class StopSignals {
  public:
    StopSignals() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGINT);
        sigaddset(&set_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &set_, &old_);
    }
    ~StopSignals() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    // Waits up to `seconds`; true when a stop signal arrived.
    bool wait(double seconds) const {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            auto left = deadline - std::chrono::steady_clock::now();
            if (left < std::chrono::nanoseconds::zero()) left = std::chrono::nanoseconds::zero();
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            timespec timeout{static_cast<time_t>(ns / 1000000000),
                             static_cast<long>(ns % 1000000000)};
            int got = sigtimedwait(&set_, nullptr, &timeout);
            if (got > 0) return true;
            if (errno == EAGAIN) return false;  // the time is up
            // EINTR: another signal; wait on for what is left. Anything else would spin.
            if (errno != EINTR) {
                throw std::runtime_error(std::string("waiting between samples failed: ") +
                                         std::strerror(errno));
            }
        }
    }

  private:
    sigset_t set_{};
    sigset_t old_{};
};

constexpr const char *kCsvHeader =
    "time,elapsed_s,voltage_V,current_A,power_W,mode,ov_trip,oc_trip";
constexpr const char *kCsvEventColumns = ",event,message";

std::string csvHeader(bool reconnect) {
    return std::string(kCsvHeader) + (reconnect ? kCsvEventColumns : "");
}

// A CSV field that may hold commas or quotes.
std::string quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        out += c;
        if (c == '"') out += '"';
    }
    return out + "\"";
}

std::string utcTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  ts.tv_nsec / 1000000);
    return text;
}

}  // namespace

CsvLog openCsv(const std::string &path, bool reconnect) {
    // "a+": reads see the file from the start, writes always go to its end.
    CsvLog csv(std::fopen(path.c_str(), "a+"));
    if (!csv) throw UsageError("--csv " + path + ": cannot write: " + std::strerror(errno));
    const std::string header = csvHeader(reconnect);
    // A long run may be resumed into the same log: the header only starts a new or empty file.
    struct stat st {};
    if (fstat(fileno(csv.get()), &st) == 0 && st.st_size == 0) {
        std::fprintf(csv.get(), "%s\n", header.c_str());
        std::fflush(csv.get());
        return csv;
    }
    // Rows under another header would not line up with its columns.
    std::string first(header.size() + 2, '\0');
    std::rewind(csv.get());
    if (std::fgets(first.data(), static_cast<int>(first.size()), csv.get()) == nullptr) {
        first.clear();
    }
    first.resize(std::strlen(first.c_str()));
    while (!first.empty() && (first.back() == '\n' || first.back() == '\r'))
        first.pop_back();
    if (first != header) {
        throw UsageError("--csv " + path + ": the file holds another log (its first line is not " +
                         header + "): give a new file" +
                         (reconnect ? "" : ", or add --reconnect to resume a --reconnect log"));
    }
    return csv;
}

namespace {

// What the watch writes and prints: samples, and with reconnect the events of the link.
class Output {
  public:
    Output(const WatchOptions &options, std::FILE *csv, bool json)
        : options_(options),
          csv_(csv),
          json_(json),
          redraw_(!json && isatty(STDOUT_FILENO) == 1),
          start_(std::chrono::steady_clock::now()) {}

    void sample(const Reading &r, long long samples, std::chrono::steady_clock::time_point taken) {
        // A reconnect within the read comes before the measurement.
        taken = std::max(taken, lastEvent_);
        const std::string time = utcTime();
        const char *mode = modeName(r.mode);
        if (csv_ != nullptr) {
            std::fprintf(csv_, "%s,%s,%s,%s,%s,%s,%d,%d%s\n", time.c_str(), elapsed(taken).c_str(),
                         formatReal(r.voltage).c_str(), formatReal(r.current).c_str(),
                         formatReal(r.power()).c_str(), mode, r.overVoltageTrip ? 1 : 0,
                         r.overCurrentTrip ? 1 : 0, options_.reconnect ? ",," : "");
            std::fflush(csv_);  // a log that is cut off still holds every sample taken
        }
        if (json_) {
            print(Record()
                      .text("time", "time", time)
                      .real("voltage", "voltage", r.voltage, "V")
                      .real("current", "current", r.current, "A")
                      .real("power", "power", r.power(), "W")
                      .text("mode", "mode", mode)
                      .flag("ov_trip", "over-voltage trip", r.overVoltageTrip)
                      .flag("oc_trip", "over-current trip", r.overCurrentTrip)
                      .integer("sample", "sample", samples),
                  true);
            return;
        }
        char line[200];
        std::snprintf(line, sizeof line, "%12s V  %12s A  %12s W  %-7s",
                      formatReal(r.voltage).c_str(), formatReal(r.current).c_str(),
                      formatReal(r.power()).c_str(), mode);
        std::string text = line;
        if (r.overVoltageTrip) text += "  OV TRIP";
        if (r.overCurrentTrip) text += "  OC TRIP";
        if (csv_ != nullptr) text += "  " + std::to_string(samples) + " samples -> " + options_.csv;
        if (redraw_) {
            std::printf("\r\033[K%s", text.c_str());  // back to the line start, clear it
            drawn_ = true;
        } else {
            std::printf("%s\n", text.c_str());
        }
        std::fflush(stdout);
    }

    // A line on stderr, and a row of its own in the CSV log and the JSON lines.
    void event(const LinkEvent &e) {
        endLine();
        std::fprintf(stderr, "quven: watch: %s\n", e.message.c_str());
        std::fflush(stderr);
        const std::string time = utcTime();
        const char *name = linkEventName(e.kind);
        lastEvent_ = std::chrono::steady_clock::now();
        if (csv_ != nullptr) {
            std::fprintf(csv_, "%s,%s,,,,,,,%s,%s\n", time.c_str(), elapsed(lastEvent_).c_str(),
                         name, quoted(e.message).c_str());
            std::fflush(csv_);
        }
        if (json_) {
            Record r = Record().text("time", "time", time).text("event", "event", name);
            r.text("message", "message", e.message);
            if (e.kind == LinkEventKind::Reconnected || e.kind == LinkEventKind::GaveUp) {
                r.real("down", "down", std::chrono::duration<double>(e.down).count(), "s");
            }
            if (e.kind == LinkEventKind::StateChanged || e.kind == LinkEventKind::Restored) {
                std::vector<Record> items;
                for (const SettingDifference &d : e.differences) {
                    items.push_back(Record()
                                        .text("setting", "", d.setting)
                                        .text("before", "", d.before)
                                        .text("after", "", d.after));
                }
                r.list("differences", "differences", std::move(items));
            }
            print(r, true);
        }
    }

    void warning(const std::string &text) {
        endLine();
        std::fprintf(stderr, "quven: watch: warning: %s\n", text.c_str());
        std::fflush(stderr);
    }

    void finish(long long samples) {
        endLine();
        if (csv_ != nullptr && !json_) {
            std::printf("%lld samples written to %s\n", samples, options_.csv.c_str());
        }
        std::fflush(stdout);
    }

  private:
    std::string elapsed(std::chrono::steady_clock::time_point at) const {
        char text[32];
        std::snprintf(text, sizeof text, "%.3f",
                      std::chrono::duration<double>(at - start_).count());
        return text;
    }

    // A redrawn line is ended before anything else is printed under it.
    void endLine() {
        if (!drawn_) return;
        std::printf("\n");
        std::fflush(stdout);
        drawn_ = false;
    }

    const WatchOptions &options_;
    std::FILE *csv_;
    bool json_;
    bool redraw_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::steady_clock::time_point lastEvent_{};
};

}  // namespace

int watch(Supply &s, const WatchOptions &options, std::FILE *csv, bool json) {
    StopSignals signals;
    Output out(options, csv, json);
    bool gaveUp = false;
    bool stopped = false;  // a stop signal came during the back-off of a reconnect
    bool lost = false;     // the last failure was reported as a lost link
    if (options.reconnect) {
        ReconnectPolicy policy;
        policy.giveUpAfter = std::chrono::milliseconds(std::llround(options.giveUpAfter * 1000.0));
        policy.restore = options.restore;
        policy.restoreOutput = options.restoreOutput;
        policy.wait = [&](std::chrono::milliseconds d) {
            stopped = signals.wait(std::chrono::duration<double>(d).count());
            return !stopped;
        };
        enableReconnect(s, policy, [&](const LinkEvent &e) {
            if (e.kind == LinkEventKind::Lost) lost = true;
            if (e.kind == LinkEventKind::GaveUp) gaveUp = true;
            out.event(e);
        });
    }
    long long samples = 0;
    for (;;) {
        const auto taken = std::chrono::steady_clock::now();
        try {
            lost = false;
            const Reading r = s.read();
            ++samples;
            out.sample(r, samples, taken);
        } catch (const Error &e) {
            if (!options.reconnect) throw;
            if (gaveUp) {
                out.finish(samples);
                return kWatchGaveUp;
            }
            if (stopped) break;
            // A lost link is an event row already. A time-out short of a lost link misses the
            // sample, and the watch goes on; any other failure ends it.
            if (!lost) {
                if (e.status() != kTimeout && !isLinkLoss(e.status())) throw;
                out.warning("no sample: " + failureText(e));
            }
        }
        if (options.count != 0 && samples >= options.count) break;
        double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count();
        if (signals.wait(options.interval > spent ? options.interval - spent : 0.0)) break;
    }
    out.finish(samples);
    return 0;
}

}  // namespace quven::cli
