// Test support: runs quven-sim as a child process for a test and talks to its control channel.
#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace quven::testing {

// The simulator binary from $QUVEN_SIM, or "" when it is not set, so that a suite can skip:
//   if (quven::testing::simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
std::string simPath();

class SimProcess {
  public:
    // Runs $QUVEN_SIM with `args` and "--control 0" and waits up to 10 s for its ready lines.
    // The child also gets "--exit-with-stdin" on a pipe, so it ends with the test process.
    // Throws std::runtime_error when the simulator cannot be started or does not get ready.
    explicit SimProcess(std::vector<std::string> args);
    // Stops the child (SIGTERM, then SIGKILL) and reaps it.
    ~SimProcess();
    SimProcess(const SimProcess &) = delete;
    SimProcess &operator=(const SimProcess &) = delete;

    std::string tcpResource() const;  // "TCPIP::127.0.0.1::<port>::SOCKET", "" without TCP
    int tcpPort() const { return tcpPort_; }
    std::string serialPath() const { return serialPath_; }  // "" without a bus
    std::string serialResource() const;                     // "ASRL<path>::INSTR"
    int controlPort() const { return controlPort_; }
    pid_t pid() const { return pid_; }

    // Sends one control command and returns its reply line without "\n".
    // Throws std::runtime_error when the control channel fails.
    std::string control(const std::string &line);

    // Stops the child now and returns its exit status as waitpid reports it
    // (the destructor does the same and ignores it).
    int stop();

  private:
    pid_t pid_ = -1;
    int stdinPipe_ = -1;  // the child's standard input; closing it ends the child
    int tcpPort_ = 0;
    std::string serialPath_;
    int controlPort_ = 0;
    std::mutex controlMutex_;
    int controlFd_ = -1;
    std::string controlBuffer_;
    std::optional<int> status_;
};

// A raw line client for a TCP port or a pseudo-terminal, for tests that speak the instrument
// protocol themselves.
class LineClient {
  public:
    static LineClient tcp(int port);                    // 127.0.0.1:port; throws on failure
    static LineClient serial(const std::string &path);  // raw mode; throws on failure
    ~LineClient();
    LineClient(LineClient &&other) noexcept;
    LineClient &operator=(LineClient &&other) noexcept;
    LineClient(const LineClient &) = delete;
    LineClient &operator=(const LineClient &) = delete;

    // Writes the bytes as they are (add "\n" yourself); false when the peer is gone.
    bool send(std::string_view bytes);
    // The next line without "\n", or nothing when none comes within the time-out or the peer
    // closes first.
    std::optional<std::string> readLine(
        std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Sends `line` + "\n" and reads one answer line.
    std::optional<std::string> query(std::string_view line,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // Whatever arrives until `quiet` passes without a byte (bounded by ten times `quiet`).
    std::string drain(std::chrono::milliseconds quiet);
    // True once the peer has closed the connection (reads return end of file).
    bool closedByPeer(std::chrono::milliseconds timeout = std::chrono::seconds(5));

  private:
    explicit LineClient(int fd, bool socket) : fd_(fd), socket_(socket) {}
    // Reads what is there within the time-out into buffer_; false on time-out or end of file.
    bool fill(std::chrono::steady_clock::time_point deadline);

    int fd_ = -1;
    bool socket_ = true;
    bool eof_ = false;
    std::string buffer_;
};

}  // namespace quven::testing
