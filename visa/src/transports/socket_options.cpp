/*
 * Sets TCP and time-out options on a socket and opens TCP connections bounded by a deadline.
 * Connecting resolves the host, then tries the addresses one after another against the same
 * deadline, each on a fresh non-blocking socket that is closed again unless it connects. The
 * option setters report failure as false and leave the descriptor open, so its owner decides what
 * follows.
 */
#include "transports/socket_options.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace quven::visa::sock {

bool setNoDelay(int fd, bool on) {
    int v = on ? 1 : 0;
    return setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &v, sizeof v) == 0;
}

bool setKeepAlive(int fd, bool on) {
    int v = on ? 1 : 0;
    if (setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &v, sizeof v) != 0) return false;
    if (!on) return true;
    // Without these the kernel waits two hours before the first probe.
    int idle = 60, interval = 60, count = 5;
    // A peer that vanishes from an idle connection is given up after about 60 + 5 * 60 = 360 s.
    return setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) == 0 &&
           setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count) == 0;
}

bool setTimeout(int fd, bool receive, int64_t micros) {
    timeval tv{};
    // 2500000 becomes 2 s and 500000 us; tv_usec must stay below one million or the kernel refuses
    // the value.
    tv.tv_sec = static_cast<time_t>(micros / 1000000);
    tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
    return setsockopt(fd, SOL_SOCKET, receive ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof tv) == 0;
}

namespace {

// One address: non-blocking connect, then wait for it within the deadline.
ViStatus connectOne(const addrinfo *ai, const Deadline &deadline, int *out) {
    int fd = socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (fd < 0) return VI_ERROR_RSRC_NFOUND;
    int rc = connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno != EINPROGRESS) {
        close(fd);
        return VI_ERROR_RSRC_NFOUND;
    }
    if (rc != 0) {
        pollfd p{fd, POLLOUT, 0};
        for (;;) {
            rc = poll(&p, 1, deadline.pollMs());
            if (rc < 0 && errno == EINTR) continue;
            break;
        }
        if (rc == 0) {
            close(fd);
            return VI_ERROR_TMO;
        }
        // POLLOUT is also raised when the connect failed; SO_ERROR holds the real outcome.
        int err = 0;
        socklen_t len = sizeof err;
        if (rc < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
            close(fd);
            return VI_ERROR_RSRC_NFOUND;
        }
    }
    // Callers get a blocking socket, since SO_RCVTIMEO and SO_SNDTIMEO do not make a non-blocking
    // one wait.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return VI_ERROR_SYSTEM_ERROR;
    }
    *out = fd;
    return VI_SUCCESS;
}

}  // namespace

ViStatus connectTcp(const char *host, uint16_t port, const Deadline &deadline, int *fd) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    addrinfo *list = nullptr;
    if (getaddrinfo(host, service, &hints, &list) != 0 || list == nullptr)
        return VI_ERROR_RSRC_NFOUND;
    ViStatus st = VI_ERROR_RSRC_NFOUND;
    // The status returned is that of the last address tried: a refusal followed by a time-out
    // gives VI_ERROR_TMO.
    for (const addrinfo *ai = list; ai != nullptr; ai = ai->ai_next) {
        st = connectOne(ai, deadline, fd);
        if (st == VI_SUCCESS || deadline.expired()) break;
    }
    freeaddrinfo(list);
    return st;
}

}  // namespace quven::visa::sock
