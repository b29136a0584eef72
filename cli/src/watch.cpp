// The live readout: voltage, current and mode, redrawn in place on a terminal, one line per
// sample otherwise, optionally logged to a CSV file.
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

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
            // EINTR: another signal; wait on for what is left.
        }
    }

  private:
    sigset_t set_{};
    sigset_t old_{};
};

struct FileCloser {
    void operator()(std::FILE *f) const { std::fclose(f); }
};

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

void watch(Session &s, const WatchOptions &options, bool json) {
    std::unique_ptr<std::FILE, FileCloser> csv;
    if (!options.csv.empty()) {
        csv.reset(std::fopen(options.csv.c_str(), "w"));
        if (!csv) throw UsageError("cannot write " + options.csv + ": " + std::strerror(errno));
        std::fputs("time,elapsed_s,voltage_V,current_A,mode\n", csv.get());
        std::fflush(csv.get());
    }
    const bool redraw = !json && isatty(STDOUT_FILENO) == 1;
    StopSignals signals;
    const auto start = std::chrono::steady_clock::now();
    long long samples = 0;
    for (;;) {
        const auto taken = std::chrono::steady_clock::now();
        const Sample sample = takeSample(s);
        ++samples;
        const std::string time = utcTime();
        if (csv) {
            char elapsed[32];
            std::snprintf(elapsed, sizeof elapsed, "%.3f",
                          std::chrono::duration<double>(taken - start).count());
            std::fprintf(csv.get(), "%s,%s,%s,%s,%s\n", time.c_str(), elapsed,
                         formatReal(sample.voltage).c_str(), formatReal(sample.current).c_str(),
                         sample.mode.c_str());
            std::fflush(csv.get());  // a log that is cut off still holds every sample taken
        }
        if (json) {
            Record r = Record()
                           .text("time", "time", time)
                           .real("voltage", "voltage", sample.voltage, "V")
                           .real("current", "current", sample.current, "A")
                           .text("mode", "mode", sample.mode)
                           .integer("sample", "sample", samples);
            print(r, true);
        } else {
            char line[160];
            std::snprintf(line, sizeof line, "%12s V  %12s A  %-7s",
                          formatReal(sample.voltage).c_str(), formatReal(sample.current).c_str(),
                          sample.mode.c_str());
            std::string text = line;
            if (csv) text += "  " + std::to_string(samples) + " samples -> " + options.csv;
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
    if (csv && !json) std::printf("%lld samples written to %s\n", samples, options.csv.c_str());
    std::fflush(stdout);
}

}  // namespace quven::cli
