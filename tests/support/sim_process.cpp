/*
 * Starts the simulator named by QUVEN_SIM as a child process, learns its ports from the lines it
 * prints, and gives tests line-based channels to talk over. Construction spawns the child with
 * pipes on its standard input and output and reads until the control line arrives. Commands then
 * share one loopback connection, opened on first use and guarded by a mutex. Stopping records the
 * wait status; after that commands are refused and another stop returns the recorded value. The
 * line client does not depend on the child: it owns one socket or terminal descriptor and buffers
 * bytes read past the current line.
 */
#include "sim_process.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <utility>

extern char **environ;

namespace quven::testing {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kReadyTimeout = std::chrono::seconds(10);
constexpr auto kControlTimeout = std::chrono::seconds(10);
constexpr auto kTermGrace = std::chrono::seconds(5);

// Rounds up, so 0.3 ms left becomes 1 ms and callers do not spin on zero waits just before the
// deadline. A deadline already passed gives 0, because poll would take a negative value as an
// endless wait.
int msUntil(Clock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left < 0 ? 0 : int(left);
}

std::runtime_error failure(const std::string &what) {
    return std::runtime_error("quven-sim: " + what);
}

// Returns a connected descriptor that the caller must close, or -1. TCP_NODELAY lets short command
// lines go out without waiting for earlier data to be acknowledged.
int connectLoopback(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(std::uint16_t(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Reads one line from fd into *line, buffering the rest; false on time-out, end or error.
bool readLineFrom(int fd, std::string &buffer, std::string *line, Clock::time_point deadline) {
    while (true) {
        // The buffer is searched before any read: when two lines arrive in one chunk, the second
        // call returns its line without polling.
        std::size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            *line = buffer.substr(0, newline);
            buffer.erase(0, newline + 1);
            return true;
        }
        pollfd p{fd, POLLIN, 0};
        // The wait is recomputed from the fixed deadline on every pass, so signals or a slow
        // trickle of bytes do not extend the total time.
        int ready = poll(&p, 1, msUntil(deadline));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char chunk[4096];
        ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer.append(chunk, std::size_t(n));
    }
}

// Gives the text after the prefix, or "" both when the line starts differently and when nothing
// follows it. Position 0 restricts rfind to the start of the line.
std::string afterPrefix(const std::string &line, const std::string &prefix) {
    return line.rfind(prefix, 0) == 0 ? line.substr(prefix.size()) : std::string();
}

}  // namespace

std::string simPath() {
    const char *path = std::getenv("QUVEN_SIM");
    return path == nullptr ? std::string() : std::string(path);
}

SimProcess::SimProcess(std::vector<std::string> args) {
    std::string path = simPath();
    if (path.empty()) throw failure("QUVEN_SIM is not set");
    args.insert(args.begin(), path);
    for (const char *extra : {"--control", "0", "--exit-with-stdin"})
        args.push_back(extra);
    // The pointers refer to the strings inside args, so args has to be complete by now; a later
    // push_back could move the strings.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int out[2], in[2];
    // Close-on-exec keeps the parent's pipe ends out of the child, while the copies made by dup2
    // stay open there. A child holding the write end of its own input would not see end of file
    // when the test process dies.
    if (pipe2(out, O_CLOEXEC) != 0) throw failure(std::string("pipe: ") + std::strerror(errno));
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        throw failure(std::string("pipe: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    int rc = posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends. With out[1] still open here, a child that exits early
    // would not produce end of file, and the ready loop would wait out its full time-out.
    close(in[0]);
    close(out[1]);
    stdinPipe_ = in[1];
    // posix_spawn returns the error number instead of setting errno. pid_ goes back to -1 so that
    // it cannot be taken for a child.
    if (rc != 0) {
        pid_ = -1;
        close(out[0]);
        close(stdinPipe_);
        stdinPipe_ = -1;
        throw failure(path + ": " + std::strerror(rc));
    }

    // The ready lines: one per link, the control line last.
    Clock::time_point deadline = Clock::now() + kReadyTimeout;
    std::string buffer, line, seen;
    bool ready = false;
    while (!ready && readLineFrom(out[0], buffer, &line, deadline)) {
        seen += line + "\n";
        if (std::string v = afterPrefix(line, "QUVEN-SIM READY TCP "); !v.empty()) {
            tcpPort_ = std::atoi(v.substr(v.rfind(' ') + 1).c_str());
        } else if (std::string v = afterPrefix(line, "QUVEN-SIM READY SERIAL "); !v.empty()) {
            serialPath_ = v;
        } else if (std::string v = afterPrefix(line, "QUVEN-SIM READY CONTROL "); !v.empty()) {
            controlPort_ = std::atoi(v.substr(v.rfind(' ') + 1).c_str());
            ready = true;
        }
    }
    close(out[0]);
    // A constructor that throws gets no destructor call, so the child is stopped and reaped here
    // first. The lines seen so far go into the message.
    if (!ready) {
        int status = stop();
        std::string how = WIFEXITED(status)
                              ? "exited with status " + std::to_string(WEXITSTATUS(status))
                              : "did not get ready within 10 s";
        throw failure(how + (seen.empty() ? std::string() : "; its output:\n" + seen));
    }
}

SimProcess::~SimProcess() {
    stop();
}

int SimProcess::stop() {
    // Once status_ is set the child has been reaped and its pid may belong to another process, so
    // a second call sends no signal.
    if (pid_ > 0 && !status_) {
        kill(pid_, SIGTERM);
        Clock::time_point deadline = Clock::now() + kTermGrace;
        int status = 0;
        pid_t done = 0;
        // WNOHANG makes waitpid return 0 while the child runs, which allows polling every 5 ms
        // until the grace period ends. After SIGKILL the wait may block.
        while ((done = waitpid(pid_, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (done == 0) {
            kill(pid_, SIGKILL);
            done = waitpid(pid_, &status, 0);
        }
        status_ = done == pid_ ? status : -1;
    }
    if (stdinPipe_ >= 0) close(stdinPipe_);
    stdinPipe_ = -1;
    // Waits for a control() call in progress on another thread, so its descriptor is not closed
    // while it reads the reply.
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (controlFd_ >= 0) close(controlFd_);
    controlFd_ = -1;
    return status_.value_or(-1);
}

std::string SimProcess::tcpResource() const {
    return tcpPort_ == 0 ? std::string()
                         : "TCPIP::127.0.0.1::" + std::to_string(tcpPort_) + "::SOCKET";
}

std::string SimProcess::serialResource() const {
    return serialPath_.empty() ? std::string() : "ASRL" + serialPath_ + "::INSTR";
}

std::string SimProcess::control(const std::string &line) {
    // Held from the write to the reply, so that concurrent callers each get the answer to their
    // own command.
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (status_) throw failure("control after the simulator stopped");
    if (controlFd_ < 0) {
        controlFd_ = connectLoopback(controlPort_);
        if (controlFd_ < 0) throw failure("cannot connect to the control channel");
    }
    std::string bytes = line + "\n";
    // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE would end the test
    // process.
    if (send(controlFd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != ssize_t(bytes.size())) {
        throw failure("control channel write failed");
    }
    std::string reply;
    if (!readLineFrom(controlFd_, controlBuffer_, &reply, Clock::now() + kControlTimeout)) {
        throw failure("no reply on the control channel to: " + line);
    }
    return reply;
}

LineClient LineClient::tcp(int port) {
    int fd = connectLoopback(port);
    if (fd < 0) throw failure("cannot connect to port " + std::to_string(port));
    return LineClient(fd, true);
}

LineClient LineClient::serial(const std::string &path) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw failure(path + ": " + std::strerror(errno));
    termios t{};
    if (tcgetattr(fd, &t) == 0) {
        // Turns off echo, line editing, signal characters and newline translation, so bytes pass
        // unchanged. With ICRNL left on, for example, a received "\r" would be read as "\n" and
        // split a line.
        t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        t.c_oflag &= ~tcflag_t(OPOST);
        t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
        t.c_cflag |= CS8;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        tcsetattr(fd, TCSANOW, &t);
    }
    tcflush(fd, TCIOFLUSH);  // nothing left over from an earlier client
    return LineClient(fd, false);
}

LineClient::~LineClient() {
    if (fd_ >= 0) close(fd_);
}

LineClient::LineClient(LineClient &&other) noexcept
    : fd_(other.fd_), socket_(other.socket_), eof_(other.eof_), buffer_(std::move(other.buffer_)) {
    // The moved-from client must not close the descriptor that now belongs to this one.
    other.fd_ = -1;
}

LineClient &LineClient::operator=(LineClient &&other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) close(fd_);
        fd_ = other.fd_;
        socket_ = other.socket_;
        eof_ = other.eof_;
        buffer_ = std::move(other.buffer_);
        other.fd_ = -1;
    }
    return *this;
}

bool LineClient::send(std::string_view bytes) {
    while (!bytes.empty()) {
        // A terminal is not a socket and would refuse ::send, hence write. Either call may take
        // part of the data, so the loop goes on with the remainder.
        ssize_t n = socket_ ? ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL)
                            : ::write(fd_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

// True means that the caller may look again, not that bytes arrived: an interrupted read also
// returns true. A read error is treated as end of file and is remembered in eof_.
bool LineClient::fill(Clock::time_point deadline) {
    if (eof_) return false;
    pollfd p{fd_, POLLIN, 0};
    int ready = poll(&p, 1, msUntil(deadline));
    if (ready <= 0) return false;
    char chunk[4096];
    ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (n <= 0) {
        eof_ = true;
        return false;
    }
    buffer_.append(chunk, std::size_t(n));
    return true;
}

std::optional<std::string> LineClient::readLine(std::chrono::milliseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    while (true) {
        std::size_t newline = buffer_.find('\n');
        if (newline != std::string::npos) {
            std::string line = buffer_.substr(0, newline);
            buffer_.erase(0, newline + 1);
            return line;
        }
        if (!fill(deadline)) return std::nullopt;
    }
}

// Earlier unread lines are not discarded, so the result is the oldest line waiting, which may
// precede the answer to this command.
std::optional<std::string> LineClient::query(std::string_view line,
                                             std::chrono::milliseconds timeout) {
    if (!send(std::string(line) + "\n")) return std::nullopt;
    return readLine(timeout);
}

// With quiet at 50 ms, each wait lasts at most 50 ms and the whole call about 500 ms, even if the
// peer keeps sending. Bytes buffered before the call are returned too.
std::string LineClient::drain(std::chrono::milliseconds quiet) {
    Clock::time_point end = Clock::now() + quiet * 10;
    while (Clock::now() < end && fill(std::min(end, Clock::now() + quiet))) {
    }
    return std::exchange(buffer_, std::string());
}

// Bytes that arrive before the close are kept in buffer_, so readLine can still return them
// afterwards.
bool LineClient::closedByPeer(std::chrono::milliseconds timeout) {
    Clock::time_point deadline = Clock::now() + timeout;
    while (!eof_ && Clock::now() < deadline)
        fill(deadline);
    return eof_;
}

}  // namespace quven::testing
