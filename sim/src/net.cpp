/*
 * Makes and reads the descriptors that the simulator talks through: TCP listeners and connections,
 * and a pseudo-terminal pair standing in for the bus. Listeners, accepted connections and the
 * pseudo-terminal's master are put in non-blocking mode, so a caller is expected to poll them and
 * to keep what writeSome could not place. Functions that make something close what they opened
 * when a later step fails, and on success the caller owns the descriptors. No state is kept
 * between calls.
 */
#include "net.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace quven::sim::net {

namespace {

// Gives the address without a name lookup, so it cannot stall on a DNS server. When the conversion
// fails the result is "?" and *port keeps the value the caller put there.
std::string numericHost(const sockaddr *addr, socklen_t length, int *port) {
    char host[NI_MAXHOST] = "", service[NI_MAXSERV] = "";
    if (getnameinfo(addr, length, host, sizeof host, service, sizeof service,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
        return "?";
    }
    if (port != nullptr) *port = static_cast<int>(std::strtol(service, nullptr, 10));
    return host;
}

bool setCloseOnExec(int fd) {
    return fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

bool setNonBlocking(int fd) {
    // The present flags are read first because F_SETFL replaces the whole set, and setting
    // O_NONBLOCK alone would clear the others.
    int flags = fcntl(fd, F_GETFL);
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Walks the addresses the host resolves to and keeps the first that can be bound and listened on.
// A name with both an IPv6 and an IPv4 address therefore gets one listener, not two. If all fail,
// the error tells the reason for the last one tried.
std::optional<Listener> listenTcp(const std::string &host, int port, std::string *error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo *found = nullptr;
    std::string service = std::to_string(port);
    if (int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        *error = host + ": " + gai_strerror(rc);
        return std::nullopt;
    }
    std::string lastError = "no address";
    for (addrinfo *a = found; a != nullptr; a = a->ai_next) {
        int fd = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
        if (fd < 0) {
            lastError = std::strerror(errno);
            continue;
        }
        int one = 1;
        // Lets a restarted simulator bind its port again while connections of the previous run are
        // still in TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        if (bind(fd, a->ai_addr, a->ai_addrlen) != 0 || listen(fd, 16) != 0 ||
            !setNonBlocking(fd) || !setCloseOnExec(fd)) {
            // The text is taken before close(), which may overwrite errno.
            lastError = std::strerror(errno);
            close(fd);
            continue;
        }
        // Asks the kernel for the address really bound: with port 0 it has picked a free one,
        // which is known only from here.
        sockaddr_storage bound{};
        socklen_t length = sizeof bound;
        getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &length);
        Listener l;
        l.fd = fd;
        l.host = numericHost(reinterpret_cast<sockaddr *>(&bound), length, &l.port);
        freeaddrinfo(found);
        return l;
    }
    freeaddrinfo(found);
    *error = host + ":" + service + ": " + lastError;
    return std::nullopt;
}

int accept(int listener, std::string *peer) {
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    int fd = ::accept(listener, reinterpret_cast<sockaddr *>(&from), &length);
    if (fd < 0) return -1;
    int port = 0;
    std::string host = numericHost(reinterpret_cast<sockaddr *>(&from), length, &port);
    *peer = host + ":" + std::to_string(port);
    int one = 1;
    // Answers go out at once: the driver reads them right after its query.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    setNonBlocking(fd);
    setCloseOnExec(fd);
    return fd;
}

std::optional<Pty> openPty(std::string *error) {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        *error = std::string("pseudo-terminal: ") + std::strerror(errno);
        if (pty.master >= 0) close(pty.master);
        return std::nullopt;
    }
    const char *name = ptsname(pty.master);
    if (name == nullptr) {
        *error = std::string("ptsname: ") + std::strerror(errno);
        close(pty.master);
        return std::nullopt;
    }
    pty.path = name;
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of this process, which
    // would tie its signals to the bus.
    pty.slave = open(name, O_RDWR | O_NOCTTY);
    if (pty.slave < 0) {
        *error = pty.path + ": " + std::strerror(errno);
        close(pty.master);
        return std::nullopt;
    }
    // Raw: no echo of our answers back to us, no line editing, no translation of CR and LF.
    // A client that opens the slave may set its own modes; these hold until it does.
    termios t{};
    if (tcgetattr(pty.slave, &t) == 0) {
        t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        t.c_oflag &= ~tcflag_t(OPOST);
        t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
        t.c_cflag |= CS8;
        // A blocking read of the slave returns as soon as one byte is there, with no timer.
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // The supplies' default rate, so that a client that sets none is understood.
        cfsetispeed(&t, B115200);
        cfsetospeed(&t, B115200);
        tcsetattr(pty.slave, TCSANOW, &t);
    }
    setNonBlocking(pty.master);
    setCloseOnExec(pty.master);
    setCloseOnExec(pty.slave);
    return pty;
}

// Turns the terminal settings back into plain numbers. The speed constants need a table because
// POSIX does not promise that B9600 equals 9600.
std::optional<SerialLine> lineOf(int fd) {
    struct Rate {
        speed_t constant;
        int baud;
    };
    static constexpr Rate kRates[] = {
        {B0, 0},           {B50, 50},         {B75, 75},         {B110, 110},
        {B134, 134},       {B150, 150},       {B200, 200},       {B300, 300},
        {B600, 600},       {B1200, 1200},     {B1800, 1800},     {B2400, 2400},
        {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
        {B57600, 57600},   {B115200, 115200}, {B230400, 230400}, {B460800, 460800},
        {B500000, 500000}, {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000},
    };
    termios t{};
    if (tcgetattr(fd, &t) != 0) return std::nullopt;
    SerialLine line;
    line.baud = -1;  // a rate outside the table matches no supply
    speed_t speed = cfgetospeed(&t);
    for (const Rate &r : kRates) {
        if (r.constant == speed) line.baud = r.baud;
    }
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    for (int bits = 5; bits <= 8; ++bits) {
        // CSIZE is a mask of several bits, so the field is compared as a whole. For CS8 the match
        // comes at bits = 8, which is kSizes[3].
        if ((t.c_cflag & CSIZE) == kSizes[bits - 5]) line.dataBits = bits;
    }
    // PARODD has a meaning only while PARENB is set, so PARENB is tested first.
    line.parity = (t.c_cflag & PARENB) == 0 ? 'N' : (t.c_cflag & PARODD) != 0 ? 'O' : 'E';
    line.stopBits = (t.c_cflag & CSTOPB) != 0 ? 2 : 1;
    return line;
}

long writeSome(int fd, const char *data, std::size_t size, bool socket) {
    while (true) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a
        // SIGPIPE that would end the process. send() works on sockets only, hence write() for the
        // pseudo-terminal.
        ssize_t n = socket ? send(fd, data, size, MSG_NOSIGNAL) : write(fd, data, size);
        if (n >= 0) return long(n);
        if (errno == EINTR) continue;
        // A full buffer is no error: 0 tells the caller to keep the data and try again later,
        // while -1 means giving up the link.
        if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
        return -1;
    }
}

}  // namespace quven::sim::net
