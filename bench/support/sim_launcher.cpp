/*
 * Gets the link benchmarks a simulator to talk to, either one named by the environment or a child
 * process started here. simLinks() makes that choice on its first call and keeps the result,
 * failures included, for the rest of the process. For a child, the SimLauncher constructor forks,
 * then reads the child's output through readLine() until the control line reports it ready,
 * collecting the TCP port and serial path on the way. The child's standard input is its lifeline:
 * stop() closes it to ask for the exit, then reaps the process.
 */
#include "support/sim_launcher.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quven::bench {

namespace {

using Clock = std::chrono::steady_clock;

// Reads one line of the child's output before the deadline; false at end of file or time-out.
bool readLine(int fd, std::string &pending, std::string &line, Clock::time_point deadline) {
    // Buffered text is searched before reading again, since one read may bring several lines:
    // "A\nB\n" yields "A" and leaves "B\n" in `pending`. Callers must pass the same `pending` each
    // time.
    for (;;) {
        if (const auto eol = pending.find('\n'); eol != std::string::npos) {
            line = pending.substr(0, eol);
            pending.erase(0, eol + 1);
            return true;
        }
        // Recomputed on each pass, so signals and partial lines cannot extend the deadline. The
        // cast truncates: less than 1 ms left counts as a time-out.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[256];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(n));
    }
}

// The value after `prefix` in a ready line, or "".
std::string after(const std::string &line, const std::string &prefix) {
    // rfind() from position 0 can match only at the start. A line that is just the prefix also
    // gives "".
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

std::string simProgram() {
    if (const char *env = std::getenv("QUVEN_SIM"); env != nullptr && *env != '\0') return env;
#ifdef QUVEN_BENCH_DEFAULT_SIM
    return QUVEN_BENCH_DEFAULT_SIM;
#else
    return "";
#endif
}

}  // namespace

SimLauncher::SimLauncher(const std::string &program, std::vector<std::string> args) {
    args.insert(args.begin(), program);
    for (const char *extra : {"--control", "0", "--exit-with-stdin"})
        args.emplace_back(extra);
    // Close-on-exec keeps the child from inheriting the write end of its own input pipe, which
    // would hide the end of file that stop() relies on.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        throw std::runtime_error("pipe failed");
    }
    // The pointers refer into `args`, which must not change from here to execv().
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    // A failed exec ends in _exit(), which skips the parent's exit handlers and buffers; the
    // parent then sees end of file on the output pipe.
    if (pid_ == 0) {
        ::dup2(in[0], STDIN_FILENO);
        ::dup2(out[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // A throwing constructor runs no destructor, so this path and the one after the wait clean up
    // themselves.
    if (pid_ < 0) {
        ::close(stdinFd_);
        ::close(stdoutFd_);
        throw std::runtime_error("fork failed");
    }
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::string pending, line;
    bool ready = false;
    // The control line ends the wait, so a port or path is recorded only if printed before it.
    // Unrecognised lines are skipped.
    while (!ready && readLine(stdoutFd_, pending, line, deadline)) {
        if (auto port = after(line, "QUVEN-SIM READY TCP 127.0.0.1 "); !port.empty()) {
            tcpPort_ = std::atoi(port.c_str());
        } else if (auto path = after(line, "QUVEN-SIM READY SERIAL "); !path.empty()) {
            serialPath_ = path;
        } else {
            ready = line.rfind("QUVEN-SIM READY CONTROL ", 0) == 0;
        }
    }
    if (!ready) {
        stop();
        throw std::runtime_error("quven-sim (" + program + ") did not get ready");
    }
}

SimLauncher::~SimLauncher() {
    stop();
}

void SimLauncher::stop() {
    if (stdinFd_ >= 0) ::close(stdinFd_);
    stdinFd_ = -1;
    if (pid_ > 0) {
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        int status = 0;
        // 0 means still running; the pid or an error ends the loop.
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            if (Clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    pid_ = -1;
    if (stdoutFd_ >= 0) ::close(stdoutFd_);
    stdoutFd_ = -1;
}

const SimLinks &simLinks() {
    // Static, so the child outlives this call and is ended when the process exits.
    static std::unique_ptr<SimLauncher> child;
    static const SimLinks links = [] {
        SimLinks l;
        // The port decides: without it QUVEN_BENCH_SERIAL is ignored.
        if (const char *port = std::getenv("QUVEN_BENCH_TCP_PORT"); port != nullptr && *port) {
            l.tcpPort = std::atoi(port);
            if (const char *pty = std::getenv("QUVEN_BENCH_SERIAL")) l.serialPath = pty;
            return l;
        }
        const std::string program = simProgram();
        if (program.empty()) {
            l.error = "no simulator: set QUVEN_SIM";
            return l;
        }
        try {
            const std::string bus = std::to_string(kBusAddress) + "=" + kBenchModel;
            child = std::make_unique<SimLauncher>(
                program, std::vector<std::string>{"--tcp", "0", "--model", kBenchModel, "--serial",
                                                  "--instrument", bus});
            l.tcpPort = child->tcpPort();
            l.serialPath = child->serialPath();
        } catch (const std::exception &e) {
            l.error = e.what();
        }
        return l;
    }();
    return links;
}

std::string tcpResource(int port) {
    return "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
}

std::string serialResource(const std::string &path) {
    return "ASRL" + path + "::INSTR";
}

}  // namespace quven::bench
