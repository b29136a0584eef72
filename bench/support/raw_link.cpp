/*
 * Gives the benchmarks a bare line-based client over TCP or a serial device, and an in-process
 * peer for it to talk to. Both openers end in a RawLink that owns one descriptor, so sending and
 * querying are the same code on either wire. The peer listens on a loopback port and answers from
 * its own thread, which its destructor stops and joins.
 */
#include "support/raw_link.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

namespace quven::bench {

namespace {

constexpr int kTimeoutSeconds = 5;

sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// Turns off Nagle's algorithm, which could hold back a short line while earlier data is
// unacknowledged and so distort a round trip.
void setNoDelay(int fd) {
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// A write may take only part of the bytes, so the view shrinks by what was taken until it is
// empty.
bool writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

}  // namespace

RawLink RawLink::tcp(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket failed");
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        ::close(fd);
        throw std::runtime_error("connect failed");
    }
    setNoDelay(fd);
    // Bounds each blocking read: after 5 s without data it fails with EAGAIN, which query()
    // reports as false.
    const timeval timeout{kTimeoutSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    return RawLink(fd);
}

RawLink RawLink::serial(const std::string &path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw std::runtime_error("cannot open " + path);
    termios tio{};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        // A read blocks until a byte arrives, or for at most the time-out (in tenths).
        tio.c_cc[VMIN] = 0;
        // VTIME counts tenths of a second, so 5 s becomes 50; a silent line then makes read()
        // return 0.
        tio.c_cc[VTIME] = kTimeoutSeconds * 10;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    return RawLink(fd);
}

RawLink::~RawLink() {
    if (fd_ >= 0) ::close(fd_);
}

bool RawLink::send(std::string_view bytes) {
    return writeAll(fd_, bytes);
}

// True only if the socket is open and empty. Waiting bytes are consumed, not peeked at, and a
// closed peer (0) gives false.
bool RawLink::nothingWaiting() {
    char chunk[512];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

bool RawLink::query(std::string_view command, std::string &answer) {
    answer.clear();
    if (!writeAll(fd_, command)) return false;
    char chunk[512];
    // Blocking reads: the least a client can do to wait for an answer.
    while (answer.empty() || answer.back() != '\n') {
        // The time-out applies to each read, not to the whole answer, which may arrive in several
        // chunks.
        const ssize_t n = ::read(fd_, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        answer.append(chunk, static_cast<std::size_t>(n));
    }
    return true;
}

EchoPeer::EchoPeer(std::string answer) : answer_(std::move(answer)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 lets the kernel pick a free port, which getsockname() then reads back.
    sockaddr_in address = loopback(0);
    socklen_t length = sizeof address;
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0) {
        if (listener_ >= 0) ::close(listener_);
        throw std::runtime_error("echo peer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

EchoPeer::~EchoPeer() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    // Join before closing, so that serve() never polls a closed descriptor.
    thread_.join();
    ::close(listener_);
}

void EchoPeer::serve() {
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The 100 ms limit lets the loop notice stop_ without a client.
        if (::poll(&p, 1, 100) <= 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setNoDelay(fd);
        char chunk[512];
        bool open = true;
        while (open && !stop_) {
            pollfd c{fd, POLLIN, 0};
            if (::poll(&c, 1, 100) <= 0) continue;
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n <= 0) break;
            // One answer per line feed received.
            for (ssize_t i = 0; i < n && open; ++i) {
                // Two commands arriving in one read, such as "A\nB\n", get two answers.
                if (chunk[i] == '\n') open = writeAll(fd, answer_);
            }
        }
        ::close(fd);
    }
}

}  // namespace quven::bench
