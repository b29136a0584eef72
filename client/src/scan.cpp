// Scanning: the identification queries over a serial port at each rate and address, and over
// TCP connections to each host and port. No driver session is opened (see scan.h).
#include "quven/scan.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace quven {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The pause an instrument is given after it answered, before the next query.
constexpr milliseconds kAnswerPause{35};
// An identification answer is one short line; more than this is not one.
constexpr std::size_t kMaxAnswer = 512;
// The second query goes to a supply that has just answered: it gets at least this long.
constexpr milliseconds kIdentityTimeout{500};
// The comment a saved entry carries, so an overwrite removes it with its section.
constexpr std::string_view kScanNote = "# found by quven scan: ";

// Reads errno, so call it straight after the failing call, before anything else can overwrite the
// value.
std::string systemError(const std::string &what) {
    return what + ": " + std::error_code(errno, std::generic_category()).message();
}

// An owned file descriptor.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    // The source is set to -1 so that its destructor does not close the descriptor that now
    // belongs to this object.
    Fd(Fd &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    Fd &operator=(Fd &&) = delete;
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_;
};

// Sends all the bytes or returns false at the deadline or on a real error. The descriptors are
// non-blocking, so a write may take only part of the text; the rest is kept in the view and tried
// again.
bool writeAll(int fd, std::string_view bytes, Clock::time_point deadline) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n > 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return false;
        // Reached when the output buffer is full. The wait is limited to the time left, and a poll
        // that times out leads to one more write attempt before the loop gives up.
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    }
    return true;
}

// One line (without its line end and a carriage return before it), or nullopt when none came
// by the deadline, the peer closed, or the stop flag was set.
std::optional<std::string> readLine(int fd, Clock::time_point deadline,
                                    const std::atomic<bool> *stop) {
    std::string line;
    for (;;) {
        if (stop && stop->load()) return std::nullopt;
        const auto now = Clock::now();
        if (now >= deadline) return std::nullopt;
        // Rounded up: a wait cut down to 0 ms would spin through the last millisecond.
        const auto left = std::chrono::ceil<milliseconds>(deadline - now);
        // Slices keep a stop request prompt even while a longer answer is awaited.
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
        if (ready < 0 && errno != EINTR) return std::nullopt;
        // A timed-out slice and an interrupted poll both go back to the top, where the stop flag
        // and the deadline are checked again.
        if (ready <= 0) continue;
        char buf[256];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // Poll has reported the descriptor ready, so zero bytes here means a closed or hung-up
        // peer and not merely an empty buffer.
        if (n == 0) return std::nullopt;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::nullopt;
        }
        // Bytes after the first line end in this buffer are discarded. That suits the exchange
        // used here, in which one query is sent and one line is awaited before the next query.
        for (ssize_t i = 0; i < n; ++i) {
            if (buf[i] == '\n') {
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            }
            line.push_back(buf[i]);
        }
        // Checked after a whole chunk, so the line can pass the limit by up to one buffer before
        // it is rejected. Without it, a device that streams data without a line end would grow the
        // string until the deadline.
        if (line.size() > kMaxAnswer) return std::nullopt;
    }
}

// Sleeps in steps of at most 10 ms so that a stop request ends the pause early.
void pause(milliseconds time, const std::atomic<bool> *stop) {
    const auto until = Clock::now() + time;
    while (Clock::now() < until && !(stop && stop->load())) {
        std::this_thread::sleep_for(
            std::min<Clock::duration>(until - Clock::now(), milliseconds(10)));
    }
}

// Empty fields are kept, so positions stay meaningful: "a,,c" gives three fields. Empty text gives
// one empty field. Quotes have no special role.
std::vector<std::string> splitFields(std::string_view text) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        fields.emplace_back(text.substr(start, comma - start));
        if (comma == std::string_view::npos) return fields;
        start = comma + 1;
    }
}

// The length test comes first because the later steps skip three characters. "QUV60-25" passes,
// while "QUV" alone and "QUV60x" do not.
bool isModelText(std::string_view model) {
    return model.size() > 3 && model.substr(0, 3) == "QUV" &&
           std::all_of(model.begin() + 3, model.end(),
                       [](char c) { return (c >= '0' && c <= '9') || c == '.' || c == '-'; });
}

// Fills in manufacturer, serial and firmware from a *IDN? answer.
void takeIdentity(std::string_view answer, Found &found) {
    const std::vector<std::string> f = splitFields(answer);
    if (!f.empty()) found.manufacturer = f[0];
    if (f.size() >= 3) found.serial = f[2];
    if (f.size() >= 4) found.firmware = f[3];
}

// Counts probes and reports them; shared by the LAN workers.
class Meter {
  public:
    Meter(std::size_t total, const ScanProgressFn &report)
        : total_(total), report_(report), start_(Clock::now()) {}
    // Called once per finished probe, from several threads during a LAN scan. The callback runs
    // with the mutex held, so reports arrive one at a time and in order, but a slow callback holds
    // up the other workers.
    void step(const std::string &current, std::size_t found) {
        std::lock_guard<std::mutex> hold(mutex_);
        ++done_;
        if (!report_) return;
        ScanProgress p;
        p.done = done_;
        p.total = total_;
        p.found = found;
        p.elapsed = Clock::now() - start_;
        // Assumes the remaining probes take as long on average as those done: 10 of 40 finished in
        // 5 s gives 5 * 30 / 10 = 15 s. The estimate is left at its default after the last probe.
        if (done_ > 0 && done_ < total_) {
            p.remaining = p.elapsed * static_cast<long>(total_ - done_) / static_cast<long>(done_);
        }
        p.current = current;
        report_(p);
    }

  private:
    std::mutex mutex_;
    std::size_t done_ = 0;
    std::size_t total_;
    // A reference, not a copy: the callable given to the constructor must outlive the meter.
    const ScanProgressFn &report_;
    Clock::time_point start_;
};

speed_t speedOf(int baud) {
    switch (baud) {
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        // B0 is no usable rate; in termios it asks for a hang-up. Rates in a plan are matched
        // against kScanBaudRates by checkPlan before a port is opened, so a rate added there needs
        // a case here too.
        default:
            return B0;
    }
}

bool setLine(int fd, int baud) {
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return false;
    ::cfmakeraw(&t);
    // Sets eight data bits, no parity, one stop bit and no hardware flow control. The stop bit and
    // flow control flags are cleared here because cfmakeraw leaves them as the previous user of
    // the port set them.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // With both at zero a read returns at once with whatever has arrived. All waiting is done by
    // poll in readLine, which can then honour the deadline and the stop flag.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    ::cfsetispeed(&t, speedOf(baud));
    ::cfsetospeed(&t, speedOf(baud));
    return ::tcsetattr(fd, TCSANOW, &t) == 0;
}

// One query on a quiet line: what arrived before it is dropped first.
std::optional<std::string> ask(int fd, bool serial, const std::string &text, milliseconds wait,
                               const std::atomic<bool> *stop) {
    // A late answer to an earlier probe would otherwise be read as the answer to this one and
    // credited to the wrong address or rate. TCP connections are not flushed, as each target gets
    // its own.
    if (serial) ::tcflush(fd, TCIFLUSH);
    // One deadline covers both sending and receiving: if writing takes 20 ms of a 100 ms wait, 80
    // ms remain for the answer.
    const auto deadline = Clock::now() + wait;
    if (!writeAll(fd, text, deadline)) return std::nullopt;
    return readLine(fd, deadline, stop);
}

// Asks for the model and, when one answers, for the rest of its identity.
std::optional<Found> identify(int fd, bool serial, const std::string &prefix, milliseconds wait,
                              const std::atomic<bool> *stop) {
    // On a serial line the prefix selects the address, so address 7 is asked with "A007*IDNX?".
    // Over TCP the prefix is empty.
    const auto idnx = ask(fd, serial, prefix + "*IDNX?\n", wait, stop);
    if (!idnx) return std::nullopt;
    Found found;
    found.model = modelFromIdnx(*idnx);
    if (found.model.empty()) return std::nullopt;
    pause(kAnswerPause, stop);
    // The supply counts as found once its model is known. If this second query fails, the result
    // is still returned, only without manufacturer, serial and firmware.
    if (const auto idn =
            ask(fd, serial, prefix + "*IDN?\n", std::max(wait, kIdentityTimeout), stop)) {
        takeIdentity(*idn, found);
        pause(kAnswerPause, stop);
    }
    return found;
}

void scanSerialPort(const std::string &path, const ScanPlan &plan, const std::vector<int> &rates,
                    const std::vector<int> &addresses, Meter &meter, ScanResult &result,
                    const std::atomic<bool> *stop) {
    // O_NOCTTY keeps the port from becoming the controlling terminal of the process, and
    // O_NONBLOCK keeps open from waiting for a carrier signal. Closing the descriptor on any
    // return also releases the lock taken below.
    Fd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        result.problems.push_back(systemError(path));
        return;
    }
    // The same advisory lock a driver session takes: a port in use by another program is left
    // alone, since probing it would mix our queries into its conversation.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            result.busyPorts.push_back(path);
        } else {
            result.problems.push_back(systemError(path + ": cannot lock"));
        }
        return;
    }
    if (!::isatty(fd.get())) {
        result.problems.push_back(path + ": not a serial port");
        return;
    }
    // The rate is the outer loop, so the line is set up once per rate and not once per probe. A
    // silent line costs the full time-out each time: 255 addresses at 100 ms take about 25.5 s for
    // one rate.
    for (int baud : rates) {
        if (!setLine(fd.get(), baud)) {
            result.problems.push_back(
                systemError(path + ": cannot set " + std::to_string(baud) + " baud"));
            return;
        }
        const std::string where = path + " at " + std::to_string(baud);
        for (int address : addresses) {
            if (stop && stop->load()) return;
            // checkPlan limits addresses to 1 to 255, so the text is four characters, such as
            // "A007".
            char prefix[8];
            std::snprintf(prefix, sizeof prefix, "A%03d", address);
            // A hit does not end the loop, so several supplies sharing the line under different
            // addresses can be found in one pass.
            if (auto found = identify(fd.get(), true, prefix, plan.probeTimeout, stop)) {
                found->resource = "ASRL" + path + "::INSTR";
                found->address = address;
                found->baud = baud;
                found->options = "DriverSetup=MCADDR:" + std::to_string(address) +
                                 ";Baudrate:" + std::to_string(baud);
                // The entry is moved from here, so its fields must be complete before this line.
                result.found.push_back(std::move(*found));
            }
            meter.step(where, result.found.size());
        }
    }
}

struct Target {
    std::string host;
    std::uint16_t port;
};

// "host" for a name or IPv4 address, "[addr]" for IPv6, as a resource name writes them.
std::string resourceHost(const std::string &host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// A connection within the time-out, or an invalid Fd.
Fd connectTo(const Target &t, milliseconds timeout, std::string &problem) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const std::string port = std::to_string(t.port);
    if (const int rc = ::getaddrinfo(t.host.c_str(), port.c_str(), &hints, &list); rc != 0) {
        problem = t.host + ": " + ::gai_strerror(rc);
        return Fd();
    }
    for (addrinfo *a = list; a != nullptr; a = a->ai_next) {
        Fd s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (!s) continue;
        if (::connect(s.get(), a->ai_addr, a->ai_addrlen) != 0) {
            // A non-blocking connect normally reports EINPROGRESS and completes later. Any other
            // error rules this address out, and leaving the iteration closes its socket.
            if (errno != EINPROGRESS) continue;
            pollfd p{s.get(), POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) continue;
            // Poll also reports a socket writable when the connection has failed, so SO_ERROR is
            // what tells success from refusal.
            int error = 0;
            socklen_t len = sizeof error;
            if (::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
                continue;
            }
        }
        const int one = 1;
        ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        ::freeaddrinfo(list);
        return s;
    }
    ::freeaddrinfo(list);
    return Fd();
}

// Spreads every host and port pair over a pool of threads. Connecting and querying run without the
// lock, so a slow host delays only its own worker; the lock is held just while a result is stored
// and reported.
void scanHosts(const ScanPlan &plan, const std::vector<std::uint16_t> &ports, Meter &meter,
               ScanResult &result, const std::atomic<bool> *stop) {
    std::vector<Target> targets;
    for (const std::string &host : plan.hosts) {
        for (std::uint16_t port : ports)
            targets.push_back({host, port});
    }
    std::atomic<std::size_t> next{0};
    std::mutex mutex;  // guards result
    auto work = [&] {
        for (;;) {
            // The atomic increment hands each index to exactly one worker. Indexes past the end
            // simply end the worker, so no queue or end marker is needed.
            const std::size_t i = next.fetch_add(1);
            if (i >= targets.size() || (stop && stop->load())) return;
            const Target &t = targets[i];
            std::string problem;
            Fd fd = connectTo(t, plan.connectTimeout, problem);
            std::optional<Found> found;
            if (fd) found = identify(fd.get(), false, "", plan.probeTimeout, stop);
            std::lock_guard<std::mutex> hold(mutex);
            // A name that cannot be resolved fails for each of its ports with the same text, so it
            // is listed once. The search is done under the lock, as other workers append to the
            // same list.
            if (!problem.empty() && std::find(result.problems.begin(), result.problems.end(),
                                              problem) == result.problems.end()) {
                result.problems.push_back(problem);
            }
            if (found) {
                found->resource =
                    "TCPIP::" + resourceHost(t.host) + "::" + std::to_string(t.port) + "::SOCKET";
                result.found.push_back(std::move(*found));
            }
            // Still under the lock, so the count of found supplies matches the list. The meter
            // takes its own mutex inside this one; keep that order.
            meter.step(t.host + ":" + std::to_string(t.port), result.found.size());
        }
    };
    // No more threads than targets: 3 targets with a limit of 16 start 3 workers, and an empty
    // list starts none.
    const std::size_t workers =
        std::min<std::size_t>(targets.size(), std::max(1u, plan.maxConnections));
    std::vector<std::thread> pool;
    for (std::size_t i = 0; i < workers; ++i)
        pool.emplace_back(work);
    // The workers refer to locals of this function, so all of them must have ended before it
    // returns.
    for (std::thread &t : pool)
        t.join();
}

bool validBaud(int baud) {
    return std::find(std::begin(kScanBaudRates), std::end(kScanBaudRates), baud) !=
           std::end(kScanBaudRates);
}

// Replaces each character outside the kept set by a dash, so "AB 12/3" becomes "AB-12-3" and no
// bracket or space can disturb a section header. Different inputs can give the same output;
// saveToStore numbers such clashes.
std::string sanitized(std::string_view text) {
    std::string out;
    for (char c : text) {
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        out.push_back(keep ? c : '-');
    }
    return out;
}

// Carriage returns count as blank, so files with Windows line ends are read the same way.
std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The section a line opens, or "" when it opens none.
std::string sectionOf(const std::string &line) {
    const std::string t = trimmed(line);
    return t.size() >= 2 && t.front() == '[' && t.back() == ']' ? trimmed(t.substr(1, t.size() - 2))
                                                                : std::string();
}

}  // namespace

// Takes the text between the first comma and the next H: "X,QUV60-25H1" gives "QUV60-25". Anything
// that does not have this form gives an empty string, which identify() treats as no supply, so
// noise or another kind of device is not listed.
std::string modelFromIdnx(std::string_view answer) {
    const std::size_t comma = answer.find(',');
    if (comma == std::string_view::npos) return {};
    const std::size_t h = answer.find('H', comma + 1);
    if (h == std::string_view::npos) return {};
    const std::string_view model = answer.substr(comma + 1, h - comma - 1);
    return isModelText(model) ? std::string(model) : std::string();
}

// Returns the first problem as text, or an empty string for a usable plan. Empty lists pass,
// because scan() replaces empty rates, addresses and ports by defaults. The limits on the
// time-outs also keep them within the int that poll takes.
std::string checkPlan(const ScanPlan &plan) {
    for (int baud : plan.baudRates) {
        if (!validBaud(baud)) {
            return "baud rate " + std::to_string(baud) +
                   " is not one a supply can use (4800, 9600, 19200, 38400, 57600, 115200)";
        }
    }
    for (int address : plan.addresses) {
        if (address < 1 || address > 255) {
            return "address " + std::to_string(address) + " is outside 1 to 255";
        }
    }
    for (std::uint16_t port : plan.ports) {
        if (port == 0) return "port 0 is not a port a supply listens on (1 to 65535)";
    }
    if (plan.probeTimeout.count() < 1 || plan.probeTimeout.count() > 10000) {
        return "the probe time-out must lie between 1 ms and 10 s";
    }
    if (plan.connectTimeout.count() < 1 || plan.connectTimeout.count() > 10000) {
        return "the connect time-out must lie between 1 ms and 10 s";
    }
    if (plan.maxConnections < 1 || plan.maxConnections > 256) {
        return "the number of connections at once must lie between 1 and 256";
    }
    if (plan.hosts.size() > kMaxScanHosts) {
        return "a scan probes at most " + std::to_string(kMaxScanHosts) + " hosts, not " +
               std::to_string(plan.hosts.size());
    }
    for (const std::string &host : plan.hosts) {
        if (host.empty()) return "an empty host name";
    }
    for (const std::string &port : plan.serialPorts) {
        if (port.empty()) return "an empty serial port name";
    }
    return {};
}

std::optional<std::vector<std::string>> expandSubnet(std::string_view cidr, std::string &error) {
    const std::size_t slash = cidr.find('/');
    const std::string address(cidr.substr(0, slash));
    in_addr base{};
    if (::inet_pton(AF_INET, address.c_str(), &base) != 1) {
        error = "'" + std::string(cidr) + "' is not an IPv4 subnet (for example 192.168.1.0/24)";
        return std::nullopt;
    }
    // Without a slash the text is one address, treated as a /32.
    int bits = 32;
    if (slash != std::string_view::npos) {
        const std::string_view b = cidr.substr(slash + 1);
        // The length and digit tests run before std::stoi, which could otherwise throw. The value
        // is stored in bits within the condition, so it is set whenever this test lets the text
        // through.
        if (b.empty() || b.size() > 2 || !std::all_of(b.begin(), b.end(), ::isdigit) ||
            (bits = std::stoi(std::string(b))) > 32) {
            error = "'" + std::string(cidr) + "': the prefix length must be 0 to 32";
            return std::nullopt;
        }
    }
    // Computed in 64 bits because a /0 covers 2^32 addresses, one more than 32 bits can hold.
    const std::uint64_t size = std::uint64_t{1} << (32 - bits);
    // Up to /30 the network and broadcast addresses are left out, so a /24 gives 256 - 2 = 254
    // hosts. A /31 gives both of its addresses and a /32 its single one.
    const std::uint64_t hosts = bits < 31 ? size - 2 : size;
    if (hosts > kMaxScanHosts) {
        error = "'" + std::string(cidr) + "' holds " + std::to_string(hosts) +
                " addresses; a scan takes at most " + std::to_string(kMaxScanHosts) +
                " (a /22): give a smaller subnet";
        return std::nullopt;
    }
    // Shifting a 32-bit value by 32 is undefined, so a prefix of 0 gets its mask separately.
    const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
    // Host bits in the input are dropped: a /24 given with a last byte of 77 still starts from 0.
    // The arithmetic needs host byte order, hence the conversion here and back in the loop.
    const std::uint32_t network = ntohl(base.s_addr) & mask;
    std::vector<std::string> out;
    // For a /24 the offsets run from 1 to 254, for a /31 from 0 to 1, and for a /32 only 0 is
    // used.
    for (std::uint64_t i = bits < 31 ? 1 : 0; i < (bits < 31 ? size - 1 : size); ++i) {
        in_addr a{htonl(static_cast<std::uint32_t>(network + i))};
        char text[INET_ADDRSTRLEN];
        out.emplace_back(::inet_ntop(AF_INET, &a, text, sizeof text));
    }
    return out;
}

// Throws std::invalid_argument for a plan that checkPlan rejects, before any port or connection is
// opened. Serial ports are scanned one after another on this thread, then the hosts on worker
// threads, so the progress callback must tolerate being called from other threads.
ScanResult scan(const ScanPlan &plan, const ScanProgressFn &progress,
                const std::atomic<bool> *stop) {
    if (const std::string problem = checkPlan(plan); !problem.empty()) {
        throw std::invalid_argument(problem);
    }
    const std::vector<int> rates =
        plan.baudRates.empty()
            ? std::vector<int>(std::begin(kScanBaudRates), std::end(kScanBaudRates))
            : plan.baudRates;
    std::vector<int> addresses = plan.addresses;
    if (addresses.empty()) {
        for (int a = 1; a <= 255; ++a)
            addresses.push_back(a);
    }
    const std::vector<std::uint16_t> ports =
        plan.ports.empty() ? std::vector<std::uint16_t>{kDefaultLanPort} : plan.ports;

    // One step per probe: 2 serial ports at 1 rate with 255 addresses and 4 hosts with 1 port make
    // 510 + 4 = 514.
    Meter meter(plan.serialPorts.size() * rates.size() * addresses.size() +
                    plan.hosts.size() * ports.size(),
                progress);
    ScanResult result;
    for (const std::string &path : plan.serialPorts) {
        if (stop && stop->load()) break;
        scanSerialPort(path, plan, rates, addresses, meter, result, stop);
    }
    if (!plan.hosts.empty() && !(stop && stop->load())) scanHosts(plan, ports, meter, result, stop);
    result.stopped = stop && stop->load();
    // LAN workers finish in no fixed order; sorting makes the listing repeatable.
    std::stable_sort(result.found.begin(), result.found.end(), [](const Found &a, const Found &b) {
        return std::tie(a.resource, a.address, a.baud) < std::tie(b.resource, b.address, b.baud);
    });
    return result;
}

std::vector<SerialPort> listSerialPorts(const std::string &devRoot) {
    // A directory that cannot be opened gives an empty list, so a system without by-id links is no
    // error. The names are sorted because readdir promises no order; the order is textual, so
    // ttyS10 precedes ttyS2.
    auto entries = [](const std::string &dir) {
        std::vector<std::string> names;
        if (DIR *d = ::opendir(dir.c_str())) {
            while (const dirent *e = ::readdir(d)) {
                if (e->d_name[0] != '.') names.emplace_back(e->d_name);
            }
            ::closedir(d);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<SerialPort> ports;
    const std::string byId = devRoot + "/serial/by-id";
    // These links come first because their names stay with the device when it is plugged in again,
    // while ttyUSB numbers can change. The device a link points to is stored beside it, or "" if
    // it does not resolve.
    for (const std::string &name : entries(byId)) {
        std::string path = byId;
        path.append("/").append(name);
        char *real = ::realpath(path.c_str(), nullptr);
        ports.push_back({path, real ? real : ""});
        std::free(real);
    }
    for (const std::string &name : entries(devRoot)) {
        for (std::string_view prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
            // Only digits may follow the prefix, so "ttyS0" is listed but "ttyS" and "ttySAC0" are
            // not.
            if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
                std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                            ::isdigit)) {
                std::string path = devRoot;
                path.append("/").append(name);
                ports.push_back({path, ""});
            }
        }
    }
    return ports;
}

// The serial number is preferred because it does not depend on the port or address. Without one,
// the model and address are used, as in "psu-QUV60-25-a7".
std::string logicalNameFor(const Found &found) {
    if (!found.serial.empty()) return "psu-" + sanitized(found.serial);
    std::string name = "psu-" + sanitized(found.model);
    if (found.address) name += "-a" + std::to_string(*found.address);
    return name;
}

// Adds a section for each found supply and returns the names written. Names already in the file go
// to skipped unless overwrite is set. All edits are made on the lines in memory, so an error
// before the final rename leaves the existing file as it was.
std::vector<std::string> saveToStore(const std::string &path, const std::vector<Found> &found,
                                     bool overwrite, std::vector<std::string> &skipped) {
    if (path.empty()) throw std::runtime_error("no configuration store file: HOME is not set");
    std::vector<std::string> lines;
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists) {
        if (!S_ISREG(st.st_mode)) throw std::runtime_error(path + ": not a regular file");
        std::ifstream in(path);
        if (!in) throw std::runtime_error(systemError(path));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
    }
    std::set<std::string> present;
    for (const std::string &line : lines) {
        if (std::string s = sectionOf(line); !s.empty()) present.insert(s);
    }
    // Drops a section, its lines and the note a scan wrote above it, so an overwritten name
    // appears once.
    auto drop = [&lines](const std::string &name) {
        std::vector<std::string> kept;
        bool inside = false;
        // Copies every line except those from a matching header up to the next header. On a match
        // it also steps back over blank lines and scan notes already copied.
        for (const std::string &line : lines) {
            if (std::string s = sectionOf(line); !s.empty()) {
                inside = s == name;
                while (inside && !kept.empty() &&
                       (trimmed(kept.back()).empty() || kept.back().rfind(kScanNote, 0) == 0)) {
                    kept.pop_back();
                }
            }
            if (!inside) kept.push_back(line);
        }
        lines.swap(kept);
    };
    std::vector<std::string> written;
    std::set<std::string> taken;
    for (const Found &f : found) {
        std::string name = logicalNameFor(f);
        // Names are unique within one call: a second supply with the same name gets "-2", the next
        // "-3".
        for (int n = 2; taken.count(name); ++n)
            name = logicalNameFor(f) + "-" + std::to_string(n);
        // Recorded even if the entry is then skipped, and it keeps a later supply from replacing a
        // section written in this same call.
        taken.insert(name);
        if (present.count(name)) {
            if (!overwrite) {
                skipped.push_back(name);
                continue;
            }
            drop(name);
        }
        if (!lines.empty() && !trimmed(lines.back()).empty()) lines.emplace_back();
        lines.push_back(std::string(kScanNote) + f.model +
                        (f.serial.empty() ? "" : ", serial " + f.serial));
        lines.push_back("[" + name + "]");
        lines.push_back("resource = " + f.resource);
        if (!f.options.empty()) lines.push_back("options  = " + f.options);
        written.push_back(name);
    }
    // With nothing to add, the file is not rewritten and no directory is created.
    if (written.empty()) return written;

    // Written beside the file and renamed over it, so a failure never leaves half a store.
    const std::size_t slash = path.rfind('/');
    if (slash != std::string::npos && slash > 0) {
        const std::string dir = path.substr(0, slash);
        std::string partial;
        // Creates each missing parent in turn: for "/a/b" first "/a", then "/a/b". Starting at 1
        // avoids an empty name for the leading slash, and a directory that already exists is
        // accepted.
        for (std::size_t i = 1; i <= dir.size(); ++i) {
            if (i == dir.size() || dir[i] == '/') {
                partial = dir.substr(0, i);
                if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
                    throw std::runtime_error(systemError(partial));
                }
            }
        }
    }
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        if (!out) throw std::runtime_error(systemError(temporary));
        for (const std::string &line : lines)
            out << line << '\n';
        // Flushing before the check brings out errors such as a full disk while the old file is
        // still in place. The block then closes the stream before the rename.
        out.flush();
        if (!out) throw std::runtime_error(systemError(temporary));
    }
    // The replacement is a new file with default permissions, so the old mode is copied to keep a
    // private store private.
    if (exists) ::chmod(temporary.c_str(), st.st_mode & 07777);
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // The message is built before unlink, which could change errno.
        const std::string message = systemError(path);
        ::unlink(temporary.c_str());
        throw std::runtime_error(message);
    }
    return written;
}

}  // namespace quven
