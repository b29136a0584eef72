// Serial resources (ASRL<n>::INSTR, ASRL<device path>::INSTR).
//
// Sessions on one device share one open port inside the process: an RS-485 bus carries several
// instruments, one session per address, and their I/O must go through one lock and one receive
// buffer. The line settings belong to the port; the last session to set one wins.
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "transports/builtin.h"
#include "transports/serial_termios.h"

namespace quven::visa {
namespace {

struct SerialPort {
    SerialPort(std::string p, int f) : path(std::move(p)), fd(f) {}
    ~SerialPort() { ::close(fd); }
    SerialPort(const SerialPort &) = delete;
    SerialPort &operator=(const SerialPort &) = delete;

    const std::string path;
    const int fd;
    Wire wire;
    std::mutex settingsMutex;  // taken after wire.io when both are needed
    serial::Settings settings;
};

// Open ports by resolved device path.
std::shared_ptr<SerialPort> acquirePort(const std::string &device, ViStatus *st) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<SerialPort>> ports;

    char resolved[PATH_MAX];
    if (::realpath(device.c_str(), resolved) == nullptr) {
        *st = errno == EACCES ? VI_ERROR_NPERMISSION : VI_ERROR_RSRC_NFOUND;
        return nullptr;
    }
    std::lock_guard lock(mutex);
    for (auto it = ports.begin(); it != ports.end();) {
        it = it->second.expired() ? ports.erase(it) : std::next(it);
    }
    if (auto it = ports.find(resolved); it != ports.end()) {
        if (auto port = it->second.lock()) return port;
    }
    int fd = -1;
    if ((*st = serial::openPort(resolved, &fd)) < 0) return nullptr;
    auto port = std::make_shared<SerialPort>(resolved, fd);
    // A port opened for the first time gets the VISA defaults; later sessions find it as the
    // earlier ones left it.
    if ((*st = serial::apply(fd, port->settings)) < 0) return nullptr;
    ports[resolved] = port;
    return port;
}

ViStatus lostOrIo(int err) {
    // A vanished USB adapter or a closed pseudo-terminal master.
    return (err == EIO || err == ENXIO || err == ENODEV) ? VI_ERROR_CONN_LOST : VI_ERROR_IO;
}

// Waits for the descriptor within the deadline: VI_SUCCESS when ready.
ViStatus waitFor(int fd, short events, const Deadline &deadline) {
    pollfd p{fd, events, 0};
    for (;;) {
        int rc = ::poll(&p, 1, deadline.pollMs());
        if (rc < 0 && errno == EINTR) continue;
        if (rc < 0) return VI_ERROR_IO;
        if (rc == 0) return VI_ERROR_TMO;
        if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return VI_ERROR_CONN_LOST;
        return VI_SUCCESS;
    }
}

class SerialTransport final : public Transport {
  public:
    explicit SerialTransport(std::shared_ptr<SerialPort> port) : port_(std::move(port)) {}

    ViUInt16 interfaceType() const override { return VI_INTF_ASRL; }
    Wire &wire() override { return port_->wire; }

    ViStatus write(const ViByte *data, size_t n, const Deadline &deadline, size_t *sent) override {
        size_t done = 0;
        ViStatus st = VI_SUCCESS;
        while (done < n) {
            ssize_t k = ::write(port_->fd, data + done, n - done);
            if (k > 0) {
                done += static_cast<size_t>(k);
                continue;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && errno != EAGAIN) {
                st = lostOrIo(errno);
                break;
            }
            if ((st = waitFor(port_->fd, POLLOUT, deadline)) < 0) break;
        }
        *sent = done;
        return st;
    }

    // Waits for the port to be readable first: a reply has rarely arrived by the time it is
    // asked for, and a read that finds nothing is a system call for nothing.
    ViStatus read(ViByte *buf, size_t cap, const Deadline &deadline, size_t *got) override {
        *got = 0;
        for (;;) {
            pollfd p{port_->fd, POLLIN, 0};
            const int rc = ::poll(&p, 1, deadline.pollMs());
            if (rc < 0 && errno == EINTR) continue;
            if (rc < 0) return VI_ERROR_IO;
            if (rc == 0) return VI_ERROR_TMO;
            ssize_t k = ::read(port_->fd, buf, cap);
            if (k > 0) {
                *got = static_cast<size_t>(k);
                return VI_SUCCESS;
            }
            if (k < 0 && errno == EINTR) continue;
            if (k < 0 && errno != EAGAIN) return lostOrIo(errno);
            // Ready but nothing to read: a hang-up with nothing left is the end.
            if (p.revents & (POLLHUP | POLLERR | POLLNVAL)) return VI_ERROR_CONN_LOST;
            if (deadline.expired()) return VI_ERROR_TMO;
        }
    }

    // The port is non-blocking with VMIN = 0: one read() tells what has arrived.
    ViStatus readArrived(ViByte *buf, size_t cap, size_t *got) override {
        *got = 0;
        for (;;) {
            ssize_t k = ::read(port_->fd, buf, cap);
            if (k >= 0) {
                *got = static_cast<size_t>(k);
                return VI_SUCCESS;
            }
            if (errno == EINTR) continue;
            return errno == EAGAIN ? VI_SUCCESS : lostOrIo(errno);
        }
    }

    ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
        std::lock_guard io(port_->wire.io);  // no byte goes out while the line changes
        std::lock_guard lock(port_->settingsMutex);
        serial::Settings next = port_->settings;
        switch (attr) {
            case VI_ATTR_ASRL_BAUD:
                next.baud = static_cast<ViUInt32>(value);
                break;
            case VI_ATTR_ASRL_DATA_BITS:
                next.dataBits = static_cast<ViUInt16>(value);
                break;
            case VI_ATTR_ASRL_PARITY:
                next.parity = static_cast<ViUInt16>(value);
                break;
            case VI_ATTR_ASRL_STOP_BITS:
                next.stopBits = static_cast<ViUInt16>(value);
                break;
            case VI_ATTR_ASRL_FLOW_CNTRL:
                next.flow = static_cast<ViUInt16>(value);
                break;
            case VI_ATTR_ASRL_XON_CHAR:
                next.xonChar = static_cast<ViUInt8>(value);
                break;
            case VI_ATTR_ASRL_XOFF_CHAR:
                next.xoffChar = static_cast<ViUInt8>(value);
                break;
            default:
                return VI_SUCCESS;
        }
        ViStatus st = serial::apply(port_->fd, next);
        if (st < 0) {
            serial::apply(port_->fd, port_->settings);  // keep the line as it was
            return st;
        }
        port_->settings = next;
        return VI_SUCCESS;
    }

    bool getAttribute(ViAttr attr, ViAttrState *value) override {
        std::lock_guard lock(port_->settingsMutex);
        const serial::Settings &s = port_->settings;
        switch (attr) {
            case VI_ATTR_ASRL_BAUD:
                *value = s.baud;
                return true;
            case VI_ATTR_ASRL_DATA_BITS:
                *value = s.dataBits;
                return true;
            case VI_ATTR_ASRL_PARITY:
                *value = s.parity;
                return true;
            case VI_ATTR_ASRL_STOP_BITS:
                *value = s.stopBits;
                return true;
            case VI_ATTR_ASRL_FLOW_CNTRL:
                *value = s.flow;
                return true;
            case VI_ATTR_ASRL_XON_CHAR:
                *value = s.xonChar;
                return true;
            case VI_ATTR_ASRL_XOFF_CHAR:
                *value = s.xoffChar;
                return true;
            case VI_ATTR_ASRL_AVAIL_NUM:
                *value = serial::bytesWaiting(port_->fd);
                return true;
            default:
                return false;
        }
    }

    ViStatus flushOutput(bool discard) override { return serial::flushOutput(port_->fd, discard); }
    ViStatus sendBreak() override { return serial::sendBreak(port_->fd); }

  private:
    std::shared_ptr<SerialPort> port_;
};

}  // namespace

ViStatus openSerial(const ResourceName &name, ViUInt32 openTimeoutMs,
                    std::unique_ptr<Transport> *out) {
    (void)openTimeoutMs;                                       // opening a tty does not wait
    if (name.devicePath.empty()) return VI_ERROR_RSRC_NFOUND;  // ASRL0
    ViStatus st = VI_SUCCESS;
    std::shared_ptr<SerialPort> port = acquirePort(name.devicePath, &st);
    if (!port) return st;
    *out = std::make_unique<SerialTransport>(std::move(port));
    return VI_SUCCESS;
}

}  // namespace quven::visa
