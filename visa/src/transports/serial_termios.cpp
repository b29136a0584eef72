#include "transports/serial_termios.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace quven::visa::serial {
namespace {

struct Rate {
    ViUInt32 baud;
    speed_t constant;
};

// The rates termios names; others would need termios2, which no supported instrument uses.
constexpr Rate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// Exact match only: 9600 gives B9600, while 9601 returns false and leaves *out alone; no rate is
// rounded to a neighbour.
bool speedOf(ViUInt32 baud, speed_t *out) {
    for (const Rate &r : kRates) {
        if (r.baud == baud) {
            *out = r.constant;
            return true;
        }
    }
    return false;
}

}  // namespace

ViStatus openPort(const char *path, int *fd) {
    int f = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (f < 0) {
        switch (errno) {
            case EACCES:
            case EPERM:
                return VI_ERROR_NPERMISSION;
            case EBUSY:
                return VI_ERROR_RSRC_BUSY;
            default:
                return VI_ERROR_RSRC_NFOUND;
        }
    }
    if (!isatty(f)) {
        ::close(f);
        return VI_ERROR_RSRC_NFOUND;
    }
    // One program per port: a second one would read the first one's answers. The lock belongs
    // to this open descriptor, which the sessions of this process share, so it goes with the
    // last close. A file system without locks leaves the port unlocked rather than unusable.
    if (flock(f, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
        ::close(f);
        return VI_ERROR_RSRC_BUSY;
    }
    *fd = f;
    return VI_SUCCESS;
}

ViStatus apply(int fd, const Settings &s) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return VI_ERROR_IO;
    // Must come before the size and parity bits are chosen: cfmakeraw itself sets CS8 and clears
    // PARENB.
    cfmakeraw(&t);
    // The code below only adds bits, so old ones must go first; otherwise a change from even
    // parity and two stop bits to 8N1 would keep PARENB and CSTOPB.
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY | INPCK);
    // Reads never block in the kernel: poll() carries the time-out.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;

    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    // Also guards the index below: 5 picks kSizes[0], 8 picks kSizes[3].
    if (s.dataBits < 5 || s.dataBits > 8) return VI_ERROR_NSUP_ATTR_STATE;
    t.c_cflag |= kSizes[s.dataBits - 5];

    switch (s.parity) {
        case VI_ASRL_PAR_NONE:
            break;
        case VI_ASRL_PAR_ODD:
            t.c_cflag |= PARENB | PARODD;
            break;
        case VI_ASRL_PAR_EVEN:
            t.c_cflag |= PARENB;
            break;
        // With CMSPAR the parity bit is constant, and PARODD selects its value: set for mark (1),
        // clear for space (0).
        case VI_ASRL_PAR_MARK:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case VI_ASRL_PAR_SPACE:
            t.c_cflag |= PARENB | CMSPAR;
            break;
        default:
            return VI_ERROR_NSUP_ATTR_STATE;
    }
    if (s.parity != VI_ASRL_PAR_NONE) t.c_iflag |= INPCK;

    switch (s.stopBits) {
        case VI_ASRL_STOP_ONE:
            break;
        case VI_ASRL_STOP_TWO:
            t.c_cflag |= CSTOPB;
            break;
        case VI_ASRL_STOP_ONE5:
            // UARTs send 1.5 stop bits for CSTOPB with 5 data bits; termios has no other way.
            if (s.dataBits != 5) return VI_ERROR_NSUP_ATTR_STATE;
            t.c_cflag |= CSTOPB;
            break;
        default:
            return VI_ERROR_NSUP_ATTR_STATE;
    }

    // flow is a bit mask: RTS/CTS and XON/XOFF may be combined, but a DTR/DSR bit refuses the
    // whole request.
    if (s.flow & VI_ASRL_FLOW_DTR_DSR) return VI_ERROR_NSUP_ATTR_STATE;  // no termios flag
    if (s.flow & VI_ASRL_FLOW_RTS_CTS) t.c_cflag |= CRTSCTS;
    if (s.flow & VI_ASRL_FLOW_XON_XOFF) {
        t.c_iflag |= IXON | IXOFF;
        t.c_cc[VSTART] = static_cast<cc_t>(s.xonChar);
        t.c_cc[VSTOP] = static_cast<cc_t>(s.xoffChar);
    }

    speed_t speed = 0;
    if (!speedOf(s.baud, &speed)) return VI_ERROR_NSUP_ATTR_STATE;
    if (cfsetispeed(&t, speed) != 0 || cfsetospeed(&t, speed) != 0) return VI_ERROR_NSUP_ATTR_STATE;
    if (tcsetattr(fd, TCSANOW, &t) != 0) return VI_ERROR_NSUP_ATTR_STATE;
    // Drivers may drop what they cannot do without failing (a pseudo-terminal keeps CS8 and no
    // parity whatever it is told): a setting counts only if the line holds it.
    constexpr tcflag_t kLine = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;
    termios now{};
    if (tcgetattr(fd, &now) != 0) return VI_ERROR_IO;
    // If 7 data bits were asked for and CS8 is read back, the masked flags differ and the setting
    // is refused.
    if ((now.c_cflag & kLine) != (t.c_cflag & kLine) || cfgetospeed(&now) != speed) {
        return VI_ERROR_NSUP_ATTR_STATE;
    }
    return VI_SUCCESS;
}

size_t bytesWaiting(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 && n > 0 ? static_cast<size_t>(n) : 0;
}

ViStatus sendBreak(int fd) {
    // tcsendbreak works on the descriptor alone; it shares no state between threads.
    return tcsendbreak(fd, 0) == 0 ? VI_SUCCESS : VI_ERROR_IO;  // NOLINT(concurrency-mt-unsafe)
}

ViStatus flushOutput(int fd, bool discard) {
    // tcdrain has no time limit of its own; TCOFLUSH drops unsent output and leaves received bytes
    // alone.
    int rc = discard ? tcflush(fd, TCOFLUSH) : tcdrain(fd);
    return rc == 0 ? VI_SUCCESS : VI_ERROR_IO;
}

}  // namespace quven::visa::serial
