// The simulator the link benchmarks talk to.
//
// bench/run.sh starts one quven-sim and shares it between our benchmarks and the pyvisa-py peer;
// it passes its links in QUVEN_BENCH_TCP_PORT and QUVEN_BENCH_SERIAL. A benchmark program run on
// its own starts a child simulator instead ($QUVEN_SIM, else the one built with it).
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace quven::bench {

// The model every benchmark supply simulates, and the bus address of the serial one.
inline constexpr const char *kBenchModel = "QUV20.000-38.000";
inline constexpr int kBusAddress = 5;

class SimLauncher {
  public:
    // Runs the simulator with `args` plus "--control 0 --exit-with-stdin" and waits up to 10 s
    // for its ready lines. Throws std::runtime_error when it cannot be started or gets no ready.
    SimLauncher(const std::string &program, std::vector<std::string> args);
    // Ends the child by closing its standard input (SIGKILL after 2 s) and reaps it.
    ~SimLauncher();
    SimLauncher(const SimLauncher &) = delete;
    SimLauncher &operator=(const SimLauncher &) = delete;

    int tcpPort() const { return tcpPort_; }
    const std::string &serialPath() const { return serialPath_; }

  private:
    void stop();

    pid_t pid_ = -1;
    int stdinFd_ = -1;
    int stdoutFd_ = -1;
    int tcpPort_ = 0;
    std::string serialPath_;
};

struct SimLinks {
    int tcpPort = 0;         // 0: none
    std::string serialPath;  // "": none
    std::string error;       // why there are no links
};

// The links of the shared simulator (from the environment) or of a child started on first use
// with a TCP supply and a bus supply at kBusAddress, both kBenchModel.
const SimLinks &simLinks();

std::string tcpResource(int port);                // TCPIP::127.0.0.1::<port>::SOCKET
std::string serialResource(const std::string &);  // ASRL<path>::INSTR

}  // namespace quven::bench
