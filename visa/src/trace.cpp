/*
 * Formats each transfer as one text line and sends it to standard error or a file.
 * Trace::fromEnvironment gets its sink from sinkFor, which gives traces with the same destination
 * string the same sink while one is alive. Trace::transfer builds the whole line in memory and
 * only then passes it on, so the sink's mutex is held for the output alone.
 */
#include "trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

#include "status.h"

namespace quven::visa {

// One destination of trace lines; each line goes out in one write(2), so lines of several
// threads or processes appending to one file do not interleave.
class TraceSink {
  public:
    TraceSink(int fd, bool owned) : fd_(fd), owned_(owned) {}
    ~TraceSink() {
        if (owned_) ::close(fd_);
    }
    TraceSink(const TraceSink &) = delete;
    TraceSink &operator=(const TraceSink &) = delete;

    void write(const std::string &line) {
        std::lock_guard lock(mutex_);
        const char *p = line.data();
        size_t left = line.size();
        // After a short write the loop sends the remainder, with the mutex still held so that no
        // other line of this sink gets in between.
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;  // a trace must never disturb the I/O it describes
            p += n;
            left -= static_cast<size_t>(n);
        }
    }

  private:
    std::mutex mutex_;
    int fd_;
    bool owned_;
};

namespace {

constexpr size_t kMaxTracedBytes = 512;

// Sinks by destination, shared by the sessions that trace there; a file closes with its last
// session.
std::shared_ptr<TraceSink> sinkFor(const std::string &destination) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<TraceSink>> sinks;
    std::lock_guard lock(mutex);
    // A new destination gets an empty weak_ptr here, and lock() yields null for it just as for an
    // expired one, so both go on to open. After a failed open the entry stays empty and the next
    // call tries again.
    if (auto existing = sinks[destination].lock()) return existing;
    std::shared_ptr<TraceSink> sink;
    if (destination == "1" || destination == "stderr") {
        // Not owned: the destructor must leave the process's standard error open.
        sink = std::make_shared<TraceSink>(STDERR_FILENO, false);
    } else {
        // O_APPEND moves every write to the current end of the file, which keeps processes sharing
        // it from overwriting each other.
        int fd = ::open(destination.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) {
            std::fprintf(stderr, "QUVEN_VISA_TRACE: cannot open %s for appending\n",
                         destination.c_str());
            return nullptr;
        }
        sink = std::make_shared<TraceSink>(fd, true);
    }
    sinks[destination] = sink;
    return sink;
}

void appendTime(std::string *out) {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm utc{};
    gmtime_r(&ts.tv_sec, &utc);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0. Nanoseconds are cut to microseconds: 1234567 ns
    // gives 1234, printed as .001234.
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ldZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  ts.tv_nsec / 1000);
    out->append(text);
}

}  // namespace

void appendEscaped(std::string *out, const ViByte *data, size_t n) {
    static const char kHex[] = "0123456789ABCDEF";
    for (size_t i = 0; i < n; ++i) {
        ViByte c = data[i];
        switch (c) {
            case '\n':
                out->append("\\n");
                break;
            case '\r':
                out->append("\\r");
                break;
            case '\t':
                out->append("\\t");
                break;
            case '\\':
                out->append("\\\\");
                break;
            // Quote and backslash are escaped because the traced bytes stand between quotes; a
            // bare quote then marks the end of the data.
            case '"':
                out->append("\\\"");
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    out->push_back(static_cast<char>(c));
                } else {
                    // Always two digits, high nibble first: 0x9F becomes \x9F.
                    out->append("\\x");
                    out->push_back(kHex[c >> 4]);
                    out->push_back(kHex[c & 0xF]);
                }
        }
    }
}

Trace Trace::fromEnvironment() {
    Trace t;
    const char *value = std::getenv("QUVEN_VISA_TRACE");
    // sinkFor returns null when the file cannot be opened, which leaves the trace off just like an
    // unset variable.
    if (value != nullptr && *value != '\0') t.sink_ = sinkFor(value);
    return t;
}

void Trace::transfer(ViSession vi, std::string_view resource, char direction, const ViByte *a,
                     size_t na, const ViByte *b, size_t nb, ViStatus status,
                     const char *note) const {
    if (!sink_) return;
    std::string line;
    line.reserve(128 + 2 * (na + nb));
    appendTime(&line);
    char head[32];
    std::snprintf(head, sizeof head, " vi=0x%08X ", static_cast<unsigned>(vi));
    line.append(head);
    line.append(resource);
    line.push_back(' ');
    line.push_back(direction);
    line.append(" \"");
    // The limit covers a and b together, a first. With na = 500 and nb = 100, all of a and 12
    // bytes of b are shown, then "..." follows while the count still says 600.
    size_t shownA = na < kMaxTracedBytes ? na : kMaxTracedBytes;
    size_t shownB = nb < kMaxTracedBytes - shownA ? nb : kMaxTracedBytes - shownA;
    appendEscaped(&line, a, shownA);
    appendEscaped(&line, b, shownB);
    line.push_back('"');
    if (shownA + shownB < na + nb) line.append("...");
    char tail[96];
    std::snprintf(tail, sizeof tail, " (%zu bytes) %s", na + nb,
                  note != nullptr ? note : statusName(status));
    line.append(tail);
    // With a note the numeric status is left out too, since the note stands in for the status.
    if (note == nullptr) {
        std::snprintf(tail, sizeof tail, " 0x%08X", static_cast<unsigned>(status));
        line.append(tail);
    }
    line.push_back('\n');
    sink_->write(line);
}

}  // namespace quven::visa
