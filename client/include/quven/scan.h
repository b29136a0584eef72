// Finding supplies: serial ports probed at each rate and address, hosts probed on their ports.
//
//     quven::ScanPlan plan;
//     plan.serialPorts = {"/dev/ttyUSB0"};
//     quven::ScanResult result = quven::scan(plan);
//     for (const quven::Found &f : result.found) std::cout << f.resource << "\n";
//
// A scan changes nothing on a supply: it sends the two identification queries ("*IDNX?" for the
// model, "*IDN?" for serial number and firmware) and nothing else, so it opens no driver session
// (an opening would switch the supply to remote and set its status registers). It talks to the
// ports and sockets itself.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quven {

// The rates a supply's serial port can be set to, in the order a scan tries them: the
// factory setting first.
inline constexpr int kScanBaudRates[] = {115200, 57600, 38400, 19200, 9600, 4800};
inline constexpr std::uint16_t kDefaultLanPort = 8003;
// A subnet scan probes at most this many addresses.
inline constexpr std::size_t kMaxScanHosts = 1024;

struct ScanPlan {
    std::vector<std::string> serialPorts;           // device paths ("/dev/ttyUSB0")
    std::vector<int> baudRates;                     // empty: kScanBaudRates
    std::vector<int> addresses;                     // empty: 1..255
    std::vector<std::string> hosts;                 // names or addresses (IPv4, IPv6)
    std::vector<std::uint16_t> ports;               // empty: kDefaultLanPort
    std::chrono::milliseconds probeTimeout{50};     // the wait for one answer
    std::chrono::milliseconds connectTimeout{300};  // the wait for one TCP connection
    unsigned maxConnections = 32;                   // TCP probes at once
};

// One supply that answered.
struct Found {
    std::string resource;        // as an opening takes it
    std::string options;         // "DriverSetup=MCADDR:5;Baudrate:9600" on a serial port
    std::optional<int> address;  // serial only
    std::optional<int> baud;     // serial only
    std::string model;           // from *IDNX?
    std::string manufacturer;    // from *IDN?
    std::string serial;
    std::string firmware;
};

struct ScanProgress {
    std::size_t done = 0;  // probes made
    std::size_t total = 0;
    std::size_t found = 0;
    std::chrono::steady_clock::duration elapsed{};
    // Estimate from the pace so far; zero until there is one.
    std::chrono::steady_clock::duration remaining{};
    std::string current;  // what is being probed: "/dev/ttyUSB0 at 9600", "127.0.0.1:8003"
};

struct ScanResult {
    std::vector<Found> found;
    std::vector<std::string> busyPorts;  // held by another program: skipped
    // Ports or hosts that could not be probed at all, each with the reason in a line.
    std::vector<std::string> problems;
    bool stopped = false;  // the caller's stop flag ended the scan early
};

// Checks a plan before anything is sent; returns one line naming what is wrong, or "".
std::string checkPlan(const ScanPlan &plan);

// Expands "192.168.1.0/24" (or a single address) into the host addresses it holds; nullopt
// with `error` set when the text is not a CIDR or holds more than kMaxScanHosts addresses.
// For a prefix shorter than /31 the network and broadcast addresses are left out.
std::optional<std::vector<std::string>> expandSubnet(std::string_view cidr, std::string &error);

using ScanProgressFn = std::function<void(const ScanProgress &)>;

// Runs the plan: serial ports one after the other (one bus, one conversation at a time), then
// the hosts with at most plan.maxConnections probes at once. `stop`, when given and set, ends
// the scan within one probe time; what was found so far is returned.
ScanResult scan(const ScanPlan &plan, const ScanProgressFn &progress = {},
                const std::atomic<bool> *stop = nullptr);

// Parses an identification answer: the model from a *IDNX? answer ("X,<model>H,..."); the
// fields of a *IDN? answer ("manufacturer,model,serial,firmware"). Empty when it does not fit.
std::string modelFromIdnx(std::string_view answer);

// Serial ports present here: /dev/serial/by-id links (stable across re-plugging) with the device
// they point to, then the ttyUSB*, ttyACM* and ttyS* devices.
struct SerialPort {
    std::string path;
    std::string target;  // where a by-id link points; "" for a device
};
std::vector<SerialPort> listSerialPorts(const std::string &devRoot = "/dev");

// Adds each found supply to the store file (usually configStorePath() of quven/error.h) as a
// logical name (`name` gives it: "psu-<serial>" by default); a name already in the file is kept
// unless `overwrite`. Returns the names written and, in `skipped`, those left alone. Throws
// std::runtime_error naming the file when it cannot be read or written.
std::string logicalNameFor(const Found &found);
std::vector<std::string> saveToStore(const std::string &path, const std::vector<Found> &found,
                                     bool overwrite, std::vector<std::string> &skipped);

}  // namespace quven
