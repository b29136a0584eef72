// `quven scan`: finds supplies on serial ports and on the LAN with the client library's scan,
// which sends the two identification queries and nothing else. The command line is checked
// whole before the first byte goes out.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands.h"
#include "report.h"
#include "quven/error.h"
#include "quven/scan.h"
#include "values.h"

namespace quven::cli {

namespace {

using Clock = std::chrono::steady_clock;

// It sits at file scope because a signal handler is given no context pointer. The handler sets it
// and scan() receives its address, so this flag is the one link between a signal and the running
// scan.
std::atomic<bool> gStop{false};

void onScanSignal(int /*signal*/) {
    gStop.store(true);
}

// SIGINT and SIGTERM end the scan at the next probe; a second one ends the tool at once
// (the handler is reset after the first).
class StopOnSignal {
  public:
    StopOnSignal() {
        // Cleared before the handlers go in: a signal that arrives right after sigaction() then
        // keeps its mark instead of being wiped, and a stop left from an earlier scan does not end
        // this one.
        gStop.store(false);
        struct sigaction action {};
        action.sa_handler = onScanSignal;
        sigemptyset(&action.sa_mask);
        // SA_RESTART is not set, so a blocking system call may return early with EINTR when the
        // signal comes, instead of waiting to its end.
        action.sa_flags = SA_RESETHAND;
        sigaction(SIGINT, &action, &oldInt_);
        sigaction(SIGTERM, &action, &oldTerm_);
    }
    // Puts back the dispositions saved by the constructor. runScan keeps the object in an inner
    // block, so saving and printing run with the signals behaving as they did before the scan.
    ~StopOnSignal() {
        sigaction(SIGINT, &oldInt_, nullptr);
        sigaction(SIGTERM, &oldTerm_, nullptr);
    }
    StopOnSignal(const StopOnSignal &) = delete;
    StopOnSignal &operator=(const StopOnSignal &) = delete;

  private:
    struct sigaction oldInt_ {};
    struct sigaction oldTerm_ {};
};

// The cap of nine digits keeps the value at 999999999 or less, which fits a 32-bit int, so the
// std::stoi calls that follow this test cannot throw out_of_range. Signs, spaces and empty text
// are refused too.
bool allDigits(const std::string &text) {
    return !text.empty() && text.size() <= 9 &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The caller passes the option's name in `what` so that the error says which option was wrong.
// Leading zeros are accepted: "007" gives 7.
int wholeNumber(const std::string &text, const std::string &what) {
    if (!allDigits(text)) throw UsageError(what + ": '" + text + "' is not a whole number");
    return std::stoi(text);
}

// "1-10,12" (the commas already split by the parser): each piece a number or a range.
std::vector<int> parseAddresses(const std::vector<std::string> &pieces) {
    // The set sorts and merges overlapping pieces: "5,1-3,2" becomes 1, 2, 3, 5. With no pieces
    // the result is empty, which runScan counts as all 255 addresses.
    std::set<int> addresses;
    for (const std::string &piece : pieces) {
        // Without a dash, find() gives npos and substr() takes the whole piece. "-5" has an empty
        // first half and "1-2-3" leaves "2-3" as the second, so wholeNumber refuses both.
        const std::size_t dash = piece.find('-');
        const std::string first = piece.substr(0, dash);
        const int low = wholeNumber(first, "--address");
        int high = low;
        if (dash != std::string::npos) high = wholeNumber(piece.substr(dash + 1), "--address");
        // Both ends are checked before the loop that fills the set, so a piece like "1-999999999"
        // is refused here and the loop runs at most 255 times.
        for (int a : {low, high}) {
            if (a < 1 || a > 255) {
                throw UsageError("--address " + piece + ": address " + std::to_string(a) +
                                 " is outside 1 to 255");
            }
        }
        // The message offers the range the right way round: "10-1" is answered with "(1-10)".
        if (high < low) {
            throw UsageError("--address " + piece + ": a range goes from low to high (" +
                             std::to_string(high) + "-" + std::to_string(low) + ")");
        }
        for (int a = low; a <= high; ++a)
            addresses.insert(a);
    }
    return {addresses.begin(), addresses.end()};
}

std::vector<int> parseRates(const std::vector<std::string> &pieces) {
    std::vector<int> rates;
    for (const std::string &piece : pieces) {
        const int rate = wholeNumber(piece, "--baud");
        if (std::find(std::begin(kScanBaudRates), std::end(kScanBaudRates), rate) ==
            std::end(kScanBaudRates)) {
            throw UsageError("--baud " + piece +
                             ": not a rate a supply can use (4800, 9600, 19200, 38400, 57600, "
                             "115200)");
        }
        // A linear search drops repeats but keeps the order given, unlike the sorted addresses:
        // "9600,115200,9600" becomes 9600, 115200.
        if (std::find(rates.begin(), rates.end(), rate) == rates.end()) rates.push_back(rate);
    }
    return rates;
}

std::vector<std::uint16_t> parsePorts(const std::vector<std::string> &pieces) {
    std::vector<std::uint16_t> ports;
    for (const std::string &piece : pieces) {
        const int port = wholeNumber(piece, "--port");
        // The range is tested while the value is still an int. After narrowing to 16 bits, 70000
        // would have turned into 4464 and looked like a valid port.
        if (port < 1 || port > 65535) {
            throw UsageError("--port " + piece + ": a TCP port lies between 1 and 65535");
        }
        if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
            ports.push_back(static_cast<std::uint16_t>(port));
        }
    }
    return ports;
}

// SECONDS, or a number with "ms" or "s" after it.
std::chrono::milliseconds parseTime(const std::string &text, const std::string &option,
                                    double lowMs, double highMs) {
    std::string number = text;
    double scale = 1000.0;
    // "ms" has to be tested before "s", because "50ms" ends in "s" as well and would be cut to
    // "50m". The size tests keep a bare "ms" or "s" from being cut to nothing.
    if (number.size() > 2 && number.compare(number.size() - 2, 2, "ms") == 0) {
        number.resize(number.size() - 2);
        scale = 1.0;
    } else if (number.size() > 1 && number.back() == 's') {
        number.pop_back();
    }
    const std::optional<double> value = parseReal(number);
    if (!value) throw UsageError(option + ": '" + text + "' is not a number of seconds");
    // From here on the value is in milliseconds, the unit of both limits: "50ms" is 50 x 1, "0.05"
    // is 0.05 x 1000, also 50, and "2s" is 2000.
    const double ms = *value * scale;
    if (ms < lowMs || ms > highMs) {
        throw UsageError(option + ": " + text + " is outside " + formatReal(lowMs / 1000) + " to " +
                         formatReal(highMs / 1000) + " seconds");
    }
    // Rounds to the nearest millisecond, so "1.5ms" becomes 2. The floor of 1 keeps the result
    // from rounding to a zero timeout if a caller passes a lower limit under half a millisecond.
    return std::chrono::milliseconds(std::max(1LL, std::llround(ms)));
}

// A port as given: a device path, or the ASRL resource of one ("ASRL1::INSTR" is ttyS0).
std::string portPath(const std::string &given) {
    std::string path = given;
    const std::string suffix = "::INSTR";
    // The length test asks for at least one character between prefix and suffix. "ASRL::INSTR"
    // therefore stays as it is and is looked up as a plain path.
    if (path.rfind("ASRL", 0) == 0 && path.size() > 4 + suffix.size() &&
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) == 0) {
        // Cuts out the middle: "ASRL/dev/ttyUSB0::INSTR" gives "/dev/ttyUSB0", while
        // "ASRL1::INSTR" gives "1", which the next step turns into "/dev/ttyS0", since the
        // resource numbers start at 1 and the device numbers at 0.
        path = path.substr(4, path.size() - 4 - suffix.size());
        if (allDigits(path) && std::stoi(path) >= 1) {
            path = "/dev/ttyS" + std::to_string(std::stoi(path) - 1);
        }
    }
    struct stat st {};
    if (path.empty()) throw UsageError("--serial: an empty port name");
    // stat() follows symbolic links, so a by-id link is judged by the device behind it. The port
    // is not opened here; only its existence and file type are checked.
    if (::stat(path.c_str(), &st) != 0) {
        throw UsageError("--serial " + given + ": " + std::strerror(errno) +
                         " (see 'quven list' for the ports here)");
    }
    if (!S_ISCHR(st.st_mode)) throw UsageError("--serial " + given + ": not a serial device");
    return path;
}

// The device a port name leads to.
std::string deviceOf(const std::string &path) {
    // With a null second argument realpath() allocates the result, which must be freed here. If it
    // fails, the path itself serves as the device, and free() accepts the null pointer.
    char *real = ::realpath(path.c_str(), nullptr);
    std::string device = real ? real : path;
    std::free(real);
    return device;
}

// The ports `quven list` shows; a by-id link comes first and stands for the device it points
// to (see makePlan), since the link's name survives re-plugging.
std::vector<std::string> defaultPorts() {
    std::vector<std::string> ports;
    for (const SerialPort &p : listSerialPorts())
        ports.push_back(p.path);
    return ports;
}

// A host the scan can reach: an address, or a name that resolves now (so a typing error is a
// bad command line, found before any probe goes out).
void checkHost(const std::string &host) {
    if (host.empty()) throw UsageError("--host: an empty host name");
    // The zeroed family field means both IPv4 and IPv6 answers count. Only the return code is
    // used: the address list is freed, and the plan keeps the host as it was typed.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *list = nullptr;
    const int rc = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
    if (rc != 0) throw UsageError("--host " + host + ": " + ::gai_strerror(rc));
    ::freeaddrinfo(list);
}

// Turns the raw option texts into a checked plan and throws UsageError at the first fault. The
// pure text checks come first, so a mistyped number is reported without waiting for name lookups.
ScanPlan makePlan(const ScanOptions &o) {
    ScanPlan plan;
    plan.baudRates = parseRates(o.baud);
    plan.addresses = parseAddresses(o.addresses);
    plan.ports = parsePorts(o.ports);
    plan.probeTimeout = parseTime(o.probeTimeout, "--probe-timeout", 1, 10000);
    plan.connectTimeout = parseTime(o.connectTimeout, "--connect-timeout", 1, 10000);
    const int connections = wholeNumber(o.connections, "--connections");
    if (connections < 1 || connections > 256) {
        throw UsageError("--connections " + o.connections + ": between 1 and 256");
    }
    plan.maxConnections = static_cast<unsigned>(connections);
    // Without a host or subnet only serial ports would be scanned and the TCP port would have no
    // effect, so the combination is refused rather than ignored.
    if (!o.ports.empty() && o.hosts.empty() && o.subnets.empty()) {
        throw UsageError("--port goes with --host or --subnet");
    }
    for (const std::string &host : o.hosts) {
        checkHost(host);
        plan.hosts.push_back(host);
    }
    for (const std::string &cidr : o.subnets) {
        std::string error;
        // An empty result means the text was refused, and `error` then holds the reason. Subnet
        // addresses go in after the hosts given by name, so when duplicates are removed the --host
        // entry is the one that stays.
        const auto hosts = expandSubnet(cidr, error);
        if (!hosts) throw UsageError("--subnet " + error);
        plan.hosts.insert(plan.hosts.end(), hosts->begin(), hosts->end());
    }
    // Without a LAN target the serial ports are scanned, all of them unless named.
    if ((o.serialOption != nullptr && o.serialOption->count() > 0) || plan.hosts.empty()) {
        // `--serial` alone leaves one empty value behind.
        for (const std::string &port : o.serialPorts) {
            // Named ports are checked one by one, and empty values are skipped. If nothing is left
            // after that, the default list takes over.
            if (!port.empty()) plan.serialPorts.push_back(portPath(port));
        }
        if (plan.serialPorts.empty()) plan.serialPorts = defaultPorts();
    }
    // A host or device named twice (a --host inside a --subnet, a by-id link and its device)
    // is probed once.
    std::set<std::string> seen;
    // insert().second is false for a text already seen, so the first mention stays and later ones
    // go. The comparison is by text: a host name and its own numeric address count as two hosts.
    std::erase_if(plan.hosts, [&seen](const std::string &h) { return !seen.insert(h).second; });
    seen.clear();
    // Duplicates are found by the resolved device, but the path that stays is the one given first.
    // A by-id link listed ahead of its device is therefore kept and the device path dropped.
    std::erase_if(plan.serialPorts,
                  [&seen](const std::string &p) { return !seen.insert(deviceOf(p)).second; });
    // Counted after duplicates are gone, so overlapping subnets are not charged twice. The limit
    // is on hosts, not on hosts times ports.
    if (plan.hosts.size() > kMaxScanHosts) {
        throw UsageError("a scan probes at most " + std::to_string(kMaxScanHosts) +
                         " addresses, these are " + std::to_string(plan.hosts.size()) +
                         ": give a smaller subnet");
    }
    if (const std::string problem = checkPlan(plan); !problem.empty()) {
        throw UsageError("scan: " + problem);
    }
    return plan;
}

// Progress on stderr: a bar redrawn in place on a terminal, a line at every tenth otherwise.
class ProgressView {
  public:
    ProgressView() : terminal_(::isatty(STDERR_FILENO) == 1) {
        winsize w{};
        // The width stays at 80 when the terminal cannot tell its size or reports 20 columns or
        // fewer. That also keeps `width_ - 1` in draw() from wrapping below zero.
        if (terminal_ && ::ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 20) {
            width_ = w.ws_col;
        }
    }

    void operator()(const ScanProgress &p) {
        // Stored before the early returns, so finish() knows the latest state even when this
        // update is not drawn.
        last_ = p;
        const auto now = Clock::now();
        if (terminal_) {
            // Redraws at most every 100 ms, but the last update always passes, so the bar ends at
            // its full count.
            if (p.done < p.total && now - drawn_ < std::chrono::milliseconds(100)) return;
            drawn_ = now;
            draw(p);
            return;
        }
        // Integer division makes steps of a tenth: with 200 probes the value changes at 20, 40 and
        // so on up to 200, and a line is printed at each change. If one update jumps over several
        // tenths, one line stands for them all. A total of 0 counts as complete, which avoids
        // dividing by zero.
        const std::size_t tenth = p.total == 0 ? 10 : p.done * 10 / p.total;
        if (tenth == tenth_) return;
        tenth_ = tenth;
        std::fprintf(stderr, "quven: scan: %zu/%zu probes (%zu%%), %zu found, %s\n", p.done,
                     p.total, p.total == 0 ? 100 : p.done * 100 / p.total, p.found,
                     p.done >= p.total ? "done" : (left(p) + " left").c_str());
        std::fflush(stderr);
    }

    // Takes the bar off the screen before the results are printed.
    void finish() const {
        // Returns to the first column and erases to the end of the line. With a total still at 0
        // there is no progress to clear away.
        if (terminal_ && last_.total > 0) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

  private:
    static std::string left(const ScanProgress &p) {
        return p.remaining.count() > 0
                   ? clockText(std::chrono::duration<double>(p.remaining).count())
                   : std::string("--:--");
    }

    void draw(const ScanProgress &p) const {
        constexpr std::size_t kBar = 24;
        // 50 of 200 probes give 50 x 24 / 200 = 6 marks and 18 dashes. `done` must not exceed
        // `total`, because `kBar - filled` is unsigned and would wrap.
        const std::size_t filled = p.total == 0 ? kBar : p.done * kBar / p.total;
        std::string line = "[" + std::string(filled, '#') + std::string(kBar - filled, '-') + "] ";
        char numbers[160];
        std::snprintf(numbers, sizeof numbers, "%zu/%zu probes %3zu%%  %zu found  %s left  ",
                      p.done, p.total, p.total == 0 ? 100 : p.done * 100 / p.total, p.found,
                      left(p).c_str());
        line += numbers;
        line += p.current;
        // One screen line, or the carriage return would no longer reach its start.
        if (line.size() > width_ - 1) line.resize(width_ - 1);
        std::fprintf(stderr, "\r\033[K%s", line.c_str());
        std::fflush(stderr);
    }

    bool terminal_;
    std::size_t width_ = 80;
    std::size_t tenth_ = 0;
    Clock::time_point drawn_{};
    ScanProgress last_{};
};

std::string orDash(const std::string &text) {
    return text.empty() ? "-" : text;
}

void printTable(const std::vector<Found> &found) {
    std::vector<std::vector<std::string>> rows = {
        {"RESOURCE", "ADDRESS", "BAUD", "MODEL", "SERIAL", "FIRMWARE"}};
    for (const Found &f : found) {
        rows.push_back({f.resource, f.address ? std::to_string(*f.address) : "-",
                        f.baud ? std::to_string(*f.baud) : "-", orDash(f.model), orDash(f.serial),
                        orDash(f.firmware)});
    }
    // A first pass finds the widest cell of each column, headings included, because padding can
    // only be worked out once every row is known.
    std::vector<std::size_t> widths(rows.front().size(), 0);
    for (const auto &row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    }
    for (const auto &row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            // Two spaces part the columns: "12" under the 7-letter heading ADDRESS gets 7 - 2 + 2
            // = 7 spaces if no cell is wider. The last column gets none, so lines carry no
            // trailing blanks.
            if (i + 1 < row.size()) line += std::string(widths[i] - row[i].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    }
}

void printJson(const std::vector<Found> &found) {
    std::string out = "[";
    for (const Found &f : found) {
        Record r;
        r.text("resource", "", f.resource);
        // Options, address and baud are left out when absent, while the identity fields further
        // down are written even when empty, so a reader can count on those keys.
        if (!f.options.empty()) r.text("options", "", f.options);
        if (f.address) r.integer("address", "", *f.address);
        if (f.baud) r.integer("baud", "", *f.baud);
        r.text("model", "", f.model)
            .text("manufacturer", "", f.manufacturer)
            .text("serial", "", f.serial)
            .text("firmware", "", f.firmware);
        // `out` starts as "[", so a length above 1 means a record is already there and needs a
        // comma. With nothing found the output is "[]", still a valid array.
        if (out.size() > 1) out += ",";
        out += toJson(r);
    }
    std::printf("%s]\n", out.c_str());
}

std::string joined(const std::vector<std::string> &names) {
    std::string out;
    for (const std::string &n : names)
        out += (out.empty() ? "" : ", ") + n;
    return out;
}

}  // namespace

CLI::App *addScanCommand(CLI::App &app, ScanOptions &o) {
    CLI::App *cmd = app.add_subcommand(
        "scan", "Find supplies on serial ports (every rate and address) and on the LAN");
    // CLI11 writes the parsed values straight into `o`, so `o` must outlive the parsing. The
    // expected count of 0 to unlimited is what lets `--serial` stand without a port.
    cmd->add_option("--serial", o.serialPorts,
                    "Serial ports to probe; without PORT (or with no --host/--subnet at all): "
                    "every port 'quven list' shows")
        ->expected(0, -1)
        ->type_name("PORT");
    // Kept so that makePlan can see from count() that `--serial` was given, even when no port
    // followed it and a LAN target is named as well.
    o.serialOption = cmd->get_option("--serial");
    cmd->add_option("--baud", o.baud,
                    "Rates to try, e.g. 9600,115200 (default: 115200, 57600, 38400, 19200, "
                    "9600, 4800)")
        ->delimiter(',')
        ->type_name("RATE,...");
    cmd->add_option("--address", o.addresses, "Bus addresses to try, e.g. 1-10,12 (default 1-255)")
        ->delimiter(',')
        ->type_name("A-B,...");
    cmd->add_option("--probe-timeout", o.probeTimeout,
                    "Seconds to wait for each answer (default 0.05; \"50ms\" works too)")
        ->type_name("SECONDS");
    cmd->add_option("--host", o.hosts, "A host to probe (repeatable)")
        ->delimiter(',')
        ->type_name("HOST");
    cmd->add_option("--port", o.ports, "TCP ports to probe on each host (default 8003)")
        ->delimiter(',')
        ->type_name("N,...");
    cmd->add_option("--subnet", o.subnets,
                    "Every address of an IPv4 subnet, e.g. 192.168.1.0/24 (at most 1024)")
        ->type_name("CIDR");
    cmd->add_option("--connect-timeout", o.connectTimeout,
                    "Seconds to wait for a TCP connection (default 0.3)")
        ->type_name("SECONDS");
    cmd->add_option("--connections", o.connections, "TCP probes at once (default 32, at most 256)")
        ->type_name("N");
    CLI::Option *save = cmd->add_flag(
        "--save", o.save, "Add what is found to the configuration store as logical names");
    cmd->add_flag("--force", o.force, "With --save: replace names already in the store")
        ->needs(save);
    return cmd;
}

// Results go to stdout and everything else to stderr, so the output can be piped. Returns 0 for a
// finished scan, 1 when there was nothing to probe or the save failed, and 130 when interrupted.
int runScan(const ScanOptions &options, bool json) {
    const ScanOptions &o = options;
    const ScanPlan plan = makePlan(o);
    if (plan.serialPorts.empty() && plan.hosts.empty()) {
        std::fprintf(stderr,
                     "quven: scan: no serial port here (see 'quven list'); name one with "
                     "--serial PORT, or scan the LAN with --host or --subnet\n");
        return 1;
    }
    // Empty lists in the plan stand for the defaults, so they are counted as such here. One port
    // at 6 rates and 255 addresses makes 1530 probes, and at 0.05 s each the message announces
    // about 76.5 s.
    const std::size_t rates =
        plan.baudRates.empty() ? std::size(kScanBaudRates) : plan.baudRates.size();
    const std::size_t addresses = plan.addresses.empty() ? 255 : plan.addresses.size();
    const std::size_t serialProbes = plan.serialPorts.size() * rates * addresses;
    const std::size_t lanPorts = std::max<std::size_t>(plan.ports.size(), 1);
    const std::size_t lanProbes = plan.hosts.size() * lanPorts;
    std::string what;
    // The time estimate takes the full timeout for each serial probe, one after another. LAN
    // probes are not part of it.
    if (serialProbes > 0) {
        what = std::to_string(plan.serialPorts.size()) + " serial port" +
               (plan.serialPorts.size() == 1 ? "" : "s") + " (" + std::to_string(rates) +
               (rates == 1 ? " rate x " : " rates x ") + std::to_string(addresses) +
               (addresses == 1 ? " address, about " : " addresses, about ") +
               clockText(std::chrono::duration<double>(plan.probeTimeout).count() *
                         static_cast<double>(serialProbes)) +
               ")";
    }
    if (lanProbes > 0) {
        what += (what.empty() ? "" : " and ") + std::to_string(plan.hosts.size()) + " host" +
                (plan.hosts.size() == 1 ? "" : "s") + " x " + std::to_string(lanPorts) + " port" +
                (lanPorts == 1 ? "" : "s");
    }
    std::fprintf(stderr, "quven: scan: %s\n", what.c_str());
    std::fflush(stderr);

    ProgressView view;
    const auto start = Clock::now();
    ScanResult result;
    {
        StopOnSignal signals;
        // The view goes in through a lambda that holds a reference. If the view itself were handed
        // over and copied, its last state would end up in the copy and finish() would not clear
        // the bar.
        result = scan(
            plan, [&view](const ScanProgress &p) { view(p); }, &gStop);
    }
    view.finish();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    for (const std::string &port : result.busyPorts) {
        std::fprintf(stderr, "quven: scan: %s is in use by another program: skipped\n",
                     port.c_str());
    }
    for (const std::string &problem : result.problems)
        std::fprintf(stderr, "quven: scan: %s\n", problem.c_str());

    std::vector<std::string> written;
    std::vector<std::string> kept;
    std::string saveError;
    // A failed save is caught and held back, so what the scan found is still printed. The message
    // and the exit code follow further down.
    if (o.save && !result.found.empty()) {
        try {
            written = saveToStore(configStorePath(), result.found, o.force, kept);
        } catch (const std::exception &e) {
            saveError = e.what();
        }
    }

    if (json) {
        printJson(result.found);
    } else if (!result.found.empty()) {
        printTable(result.found);
    }
    // stdout may be buffered while stderr is not, so without this flush the summary could appear
    // ahead of the table.
    std::fflush(stdout);

    const std::size_t n = result.found.size();
    std::fprintf(stderr, "quven: scan: %s%zu suppl%s found in %.1f s\n",
                 result.stopped ? "interrupted: " : "", n, n == 1 ? "y" : "ies", seconds);
    if (o.save) {
        const std::string store = configStorePath();
        if (!written.empty()) {
            std::fprintf(stderr, "quven: scan: saved to %s: %s\n", store.c_str(),
                         joined(written).c_str());
        }
        if (!kept.empty()) {
            std::fprintf(stderr,
                         "quven: scan: already in the store, left as they are (--force "
                         "replaces them): %s\n",
                         joined(kept).c_str());
        }
        if (!saveError.empty()) {
            std::fprintf(stderr, "quven: scan: cannot save: %s\n", saveError.c_str());
            // This return comes before the test for an interrupted scan, so a failed save gives 1
            // even when the scan was stopped early.
            return 1;
        }
    } else if (n > 0 && !json) {
        // The first supply found serves as the example. Its options are put in quotes so that the
        // shell passes them on as one argument.
        const Found &f = result.found.front();
        std::string open = "quven -r " + f.resource;
        if (!f.options.empty()) open += " -o \"" + f.options + "\"";
        std::fprintf(stderr, "quven: scan: open one with: %s info (or keep them: --save)\n",
                     open.c_str());
    }
    // 130 is the shell convention for an end by SIGINT, 128 + 2. A stop by SIGTERM gives the same
    // code here.
    if (result.stopped) return 130;
    // Nothing could be probed at all: every serial port busy or unusable, no LAN target.
    const bool probedNothing =
        n == 0 && !plan.serialPorts.empty() && plan.hosts.empty() &&
        result.busyPorts.size() + result.problems.size() >= plan.serialPorts.size();
    // With three serial ports, two busy and one with a problem, 2 + 1 reaches 3 and the result is
    // 1. If a port is left over or a LAN target was named, finding nothing is a normal outcome and
    // gives 0.
    return probedNothing ? 1 : 0;
}

}  // namespace quven::cli
