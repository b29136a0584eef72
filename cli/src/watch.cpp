// The live readout: voltage, current, power, mode and trips, redrawn in place on a terminal,
// one line per sample otherwise, optionally appended to a CSV file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <sys/stat.h>

#include "commands.h"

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
    "time,elapsed_s,voltage_V,current_A,power_W,mode,ov_trip,oc_trip\n";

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

CsvLog openCsv(const std::string &path) {
    CsvLog csv(std::fopen(path.c_str(), "a"));
    if (!csv) throw UsageError("--csv " + path + ": cannot write: " + std::strerror(errno));
    // A long run may be resumed into the same log: the header only starts a new or empty file.
    struct stat st {};
    if (fstat(fileno(csv.get()), &st) == 0 && st.st_size == 0) {
        std::fputs(kCsvHeader, csv.get());
        std::fflush(csv.get());
    }
    return csv;
}

void watch(Supply &s, const WatchOptions &options, std::FILE *csv, bool json) {
    const bool redraw = !json && isatty(STDOUT_FILENO) == 1;
    StopSignals signals;
    const auto start = std::chrono::steady_clock::now();
    long long samples = 0;
    for (;;) {
        const auto taken = std::chrono::steady_clock::now();
        const Reading r = s.read();
        ++samples;
        const std::string time = utcTime();
        const char *mode = modeName(r.mode);
        if (csv != nullptr) {
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "%.3f",
                          std::chrono::duration<double>(taken - start).count());
            std::fprintf(csv, "%s,%s,%s,%s,%s,%s,%d,%d\n", time.c_str(), elapsed,
                         formatReal(r.voltage).c_str(), formatReal(r.current).c_str(),
                         formatReal(r.power()).c_str(), mode, r.overVoltageTrip ? 1 : 0,
                         r.overCurrentTrip ? 1 : 0);
            std::fflush(csv);  // a log that is cut off still holds every sample taken
        }
        if (json) {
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
        } else {
            char line[200];
            std::snprintf(line, sizeof line, "%12s V  %12s A  %12s W  %-7s",
                          formatReal(r.voltage).c_str(), formatReal(r.current).c_str(),
                          formatReal(r.power()).c_str(), mode);
            std::string text = line;
            if (r.overVoltageTrip) text += "  OV TRIP";
            if (r.overCurrentTrip) text += "  OC TRIP";
            if (csv != nullptr)
                text += "  " + std::to_string(samples) + " samples -> " + options.csv;
            if (redraw) {
                std::printf("\r\033[K%s", text.c_str());  // back to the line start, clear it
            } else {
                std::printf("%s\n", text.c_str());
            }
            std::fflush(stdout);
        }
        if (options.count != 0 && samples >= options.count) break;
        double spent =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - taken).count();
        if (signals.wait(options.interval > spent ? options.interval - spent : 0.0)) break;
    }
    if (redraw) std::printf("\n");
    if (csv != nullptr && !json) {
        std::printf("%lld samples written to %s\n", samples, options.csv.c_str());
    }
    std::fflush(stdout);
}

}  // namespace quven::cli
