// Raw TCP socket resources (TCPIP::host::port::SOCKET).
//
// The socket stays blocking and each call is bounded by SO_RCVTIMEO / SO_SNDTIMEO, which are
// re-set only when the time left differs from them noticeably: a query costs one send and one
// recv, the same system calls as a bare socket exchange.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "transports/builtin.h"
#include "transports/socket_options.h"

namespace quven::visa {
namespace {

// Largest gap, in microseconds, between the time-out set on the socket and the time left before
// the option is set again. With 500000 set, 498500 left keeps it (1500 apart) and 497000 left
// replaces it (3000 apart).
constexpr int64_t kTimeoutSlackUs = 2000;

// Errors that end the connection for good: failure() and readArrived() set lost_ for them, while
// other errors leave it as it is.
bool isConnectionLoss(int err) {
    switch (err) {
        case EPIPE:
        case ECONNRESET:
        case ECONNABORTED:
        case ENOTCONN:
        case ETIMEDOUT:  // keep-alive probes went unanswered
        case EHOSTUNREACH:
        case ENETUNREACH:
            return true;
        default:
            return false;
    }
}

// Owns the connected descriptor from construction on and closes it in the destructor. Once lost_
// is set, later reads and writes fail without a system call.
class TcpSocketTransport final : public Transport {
  public:
    explicit TcpSocketTransport(int fd) : fd_(fd) { sock::setNoDelay(fd_, true); }
    ~TcpSocketTransport() override { ::close(fd_); }

    ViUInt16 interfaceType() const override { return VI_INTF_TCPIP; }
    Wire &wire() override { return wire_; }

    ViStatus write(const ViByte *data, size_t n, const Deadline &deadline, size_t *sent) override {
        size_t done = 0;
        ViStatus st = VI_SUCCESS;
        while (done < n && st == VI_SUCCESS) {
            if (lost_) {
                st = VI_ERROR_CONN_LOST;
                break;
            }
            int flags = prepare(false, deadline);
            // Without MSG_NOSIGNAL, sending on a closed connection raises SIGPIPE, which ends the
            // process by default; with it the call fails with EPIPE.
            ssize_t k = ::send(fd_, data + done, n - done, flags | MSG_NOSIGNAL);
            if (k >= 0) {
                done += static_cast<size_t>(k);
                continue;
            }
            // VI_SUCCESS from failure() keeps the loop going, and prepare() then works out the
            // time left anew.
            st = failure(errno, flags, deadline);
        }
        *sent = done;
        return st;
    }

    ViStatus read(ViByte *buf, size_t cap, const Deadline &deadline, size_t *got) override {
        *got = 0;
        for (;;) {
            if (lost_) return VI_ERROR_CONN_LOST;
            int flags = prepare(true, deadline);
            ssize_t k = ::recv(fd_, buf, cap, flags);
            if (k > 0) {
                *got = static_cast<size_t>(k);
                return VI_SUCCESS;
            }
            // cap must be above zero: a zero-length recv also returns 0.
            if (k == 0) {  // the peer closed
                lost_ = true;
                return VI_ERROR_CONN_LOST;
            }
            if (ViStatus st = failure(errno, flags, deadline); st != VI_SUCCESS) return st;
        }
    }

    // One non-blocking recv: the whole cost of checking for unasked bytes before a command.
    ViStatus readArrived(ViByte *buf, size_t cap, size_t *got) override {
        *got = 0;
        for (;;) {
            if (lost_) return VI_ERROR_CONN_LOST;
            ssize_t k = ::recv(fd_, buf, cap, MSG_DONTWAIT);
            if (k > 0) {
                *got = static_cast<size_t>(k);
                return VI_SUCCESS;
            }
            if (k == 0) {
                lost_ = true;
                return VI_ERROR_CONN_LOST;
            }
            if (errno == EINTR) continue;
            // Nothing waiting is success with *got at 0, not a time-out.
            if (errno == EAGAIN || errno == EWOULDBLOCK) return VI_SUCCESS;
            if (isConnectionLoss(errno)) lost_ = true;
            return lost_ ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
        }
    }

    ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
        // Attributes other than these two are accepted without effect.
        bool ok = true;
        if (attr == VI_ATTR_TCPIP_NODELAY) ok = sock::setNoDelay(fd_, value != VI_FALSE);
        if (attr == VI_ATTR_TCPIP_KEEPALIVE) ok = sock::setKeepAlive(fd_, value != VI_FALSE);
        return ok ? VI_SUCCESS : VI_ERROR_NSUP_ATTR_STATE;
    }

    // shutdown() wakes a call blocked in another thread, yet the descriptor stays reserved until
    // the destructor, so its number cannot be reused under that call.
    void interrupt() override { ::shutdown(fd_, SHUT_RDWR); }

  private:
    // Bounds the next blocking call by the deadline; MSG_DONTWAIT when no time is left.
    int prepare(bool receive, const Deadline &deadline) {
        int64_t want = 0;  // 0: no limit
        if (!deadline.infinite()) {
            // Rounded up, so that a fraction of a microsecond left becomes 1 and not 0, which
            // would wait without end.
            auto left =
                std::chrono::ceil<std::chrono::microseconds>(deadline.at() - Deadline::Clock::now())
                    .count();
            if (left <= 0) return MSG_DONTWAIT;
            want = left;
        }
        int64_t &current = receive ? rcvTimeoutUs_ : sndTimeoutUs_;
        // Going between limited and unlimited sets the option whatever the gap: with 0 set and
        // 1500 wanted, the slack alone would keep an endless wait.
        if (current < 0 || (want == 0) != (current == 0) ||
            std::llabs(current - want) > kTimeoutSlackUs) {
            if (sock::setTimeout(fd_, receive, want)) current = want;
        }
        return 0;
    }

    // VI_SUCCESS to try again, else the status of a failed call.
    ViStatus failure(int err, int flags, const Deadline &deadline) {
        if (err == EINTR) return VI_SUCCESS;
        if (err == EAGAIN || err == EWOULDBLOCK) {
            // Within the slack the socket's time-out can run out before the deadline; the call is
            // then repeated for the rest.
            return (flags & MSG_DONTWAIT) != 0 || deadline.expired() ? VI_ERROR_TMO : VI_SUCCESS;
        }
        if (isConnectionLoss(err)) {
            lost_ = true;
            return VI_ERROR_CONN_LOST;
        }
        return VI_ERROR_IO;
    }

    const int fd_;
    Wire wire_;
    std::atomic<bool> lost_{false};
    // -1 forces the first call that may block to set the option.
    int64_t rcvTimeoutUs_ = -1;
    int64_t sndTimeoutUs_ = -1;
};

}  // namespace

ViStatus openTcpSocket(const ResourceName &name, ViUInt32 openTimeoutMs,
                       std::unique_ptr<Transport> *out) {
    int fd = -1;
    ViStatus st =
        sock::connectTcp(name.host.c_str(), name.port, Deadline::after(openTimeoutMs), &fd);
    if (st < 0) return st;
    *out = std::make_unique<TcpSocketTransport>(fd);
    return VI_SUCCESS;
}

}  // namespace quven::visa
