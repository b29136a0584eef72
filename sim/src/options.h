// The command line of quven-sim.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "serial_line.h"
#include "supply.h"

namespace quven::sim {

struct BusInstrument {
    int address = 0;
    Model model;
    int baud = kDefaultBaud;
};

struct Options {
    bool tcp = false;
    std::string tcpHost = "127.0.0.1";
    int tcpPort = 0;
    Model tcpModel;  // the default model unless --model
    bool serial = false;
    std::vector<BusInstrument> instruments;
    bool lineTime = false;      // pace the bus at the line's rate
    double turnaroundMs = 1.0;  // with lineTime: from the end of a request to the answer
    bool timed = false;         // outputs ramp in real time
    int controlPort = 0;
    std::string logPath;  // empty: no transcript; "-": standard error
    Faults faults;        // applied to every supply at start
    std::optional<double> load;
    bool exitWithStdin = false;
    bool help = false;
    bool version = false;
    bool listModels = false;
};

inline constexpr int kDefaultBusAddress = 7;  // the driver's default address

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the command line is good
};

ParsedOptions parseOptions(const std::vector<std::string> &args);

std::string usage();

}  // namespace quven::sim
