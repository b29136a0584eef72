// Helpers of the VISA layer tests: a resource manager, a loopback TCP server, a pseudo-terminal.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "visa.h"

namespace quven::visa::test {

// A resource manager session for one test.
class ResourceManager {
  public:
    ResourceManager() { EXPECT_EQ(viOpenDefaultRM(&rm_), VI_SUCCESS); }
    ~ResourceManager() { viClose(rm_); }
    ViSession handle() const { return rm_; }

    // Opens a resource; VI_NULL (and a test failure) when that fails.
    ViSession open(const std::string &name) {
        ViSession io = VI_NULL;
        ViStatus st = viOpen(rm_, name.c_str(), VI_NULL, VI_NULL, &io);
        EXPECT_EQ(st, VI_SUCCESS) << name;
        return io;
    }

  private:
    ViSession rm_ = VI_NULL;
};

// Waits up to ms for fd to become readable.
inline bool readable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// Reads one line (without '\n') from fd; false on end of stream or after ms of silence.
inline bool readLine(int fd, std::string *line, int ms = 5000) {
    line->clear();
    for (;;) {
        if (!readable(fd, ms)) return false;
        char c;
        ssize_t n = ::read(fd, &c, 1);
        if (n <= 0) return false;
        if (c == '\n') return true;
        line->push_back(c);
    }
}

inline void writeAll(int fd, const std::string &bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

// Everything that arrives on fd until it stays silent for ms.
inline std::string drain(int fd, int ms = 200) {
    std::string out;
    char buf[512];
    while (readable(fd, ms)) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
    return out;
}

// A TCP server on 127.0.0.1 with a free port; each connection runs `serve` on its own thread.
class TcpServer {
  public:
    explicit TcpServer(std::function<void(int fd)> serve, int backlog = 8)
        : serve_(std::move(serve)) {
        listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listen_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listen_, backlog), 0);
        socklen_t len = sizeof a;
        getsockname(listen_, reinterpret_cast<sockaddr *>(&a), &len);
        port_ = ntohs(a.sin_port);
        acceptor_ = std::thread([this] { acceptLoop(); });
    }
    ~TcpServer() {
        stop_ = true;
        shutdown(listen_, SHUT_RDWR);
        acceptor_.join();
        {
            std::lock_guard lock(mutex_);
            for (int fd : connections_)
                shutdown(fd, SHUT_RDWR);
        }
        for (std::thread &t : workers_)
            t.join();
        ::close(listen_);
    }

    uint16_t port() const { return port_; }
    std::string resource() const {
        return "TCPIP0::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
    }

  private:
    void acceptLoop() {
        while (!stop_) {
            int fd = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) {
                if (stop_) return;
                continue;
            }
            std::lock_guard lock(mutex_);
            connections_.push_back(fd);
            workers_.emplace_back([this, fd] {
                serve_(fd);
                ::close(fd);
            });
        }
    }

    std::function<void(int)> serve_;
    int listen_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> connections_;
    std::vector<std::thread> workers_;
};

// A pseudo-terminal: the test holds the master, the layer opens the slave by its path.
class Pty {
  public:
    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(master_, 0);
        EXPECT_EQ(grantpt(master_), 0);
        EXPECT_EQ(unlockpt(master_), 0);
        char name[128];
        EXPECT_EQ(ptsname_r(master_, name, sizeof name), 0);
        slave_ = name;
        // The master must be raw as well, or line feeds and carriage returns get rewritten.
        termios t{};
        tcgetattr(master_, &t);
        cfmakeraw(&t);
        tcsetattr(master_, TCSANOW, &t);
    }
    ~Pty() { closeMaster(); }

    int master() const { return master_; }
    const std::string &slavePath() const { return slave_; }
    std::string resource() const { return "ASRL" + slave_ + "::INSTR"; }
    void closeMaster() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

  private:
    int master_ = -1;
    std::string slave_;
};

}  // namespace quven::visa::test
