// termios specifics of serial ports and pseudo-terminals. A pseudo-terminal takes the rate, stop
// bits and flow control (without physical effect) but keeps 8 data bits and no parity.
#pragma once

#include <cstddef>

#include "visa.h"

namespace quven::visa::serial {

// The line settings of a port, in VISA's terms; the defaults are VISA's.
struct Settings {
    ViUInt32 baud = 9600;
    ViUInt16 dataBits = 8;
    ViUInt16 parity = VI_ASRL_PAR_NONE;
    ViUInt16 stopBits = VI_ASRL_STOP_ONE;
    ViUInt16 flow = VI_ASRL_FLOW_NONE;
    ViUInt8 xonChar = 0x11;
    ViUInt8 xoffChar = 0x13;
};

// Opens a tty non-blocking for raw I/O. VI_ERROR_RSRC_NFOUND (missing or not a tty),
// VI_ERROR_NPERMISSION, VI_ERROR_RSRC_BUSY.
ViStatus openPort(const char *path, int *fd);

// Applies the settings; VI_ERROR_NSUP_ATTR_STATE when the port refuses them (a rate without a
// termios constant, DTR/DSR flow control, 1.5 stop bits with more than 5 data bits, a setting
// the line does not hold afterwards); the caller restores the previous settings.
ViStatus apply(int fd, const Settings &settings);

// Bytes waiting in the kernel's receive buffer.
size_t bytesWaiting(int fd);
ViStatus sendBreak(int fd);
// Waits until the transmit buffer has gone out, or drops it.
ViStatus flushOutput(int fd, bool discard);

}  // namespace quven::visa::serial
