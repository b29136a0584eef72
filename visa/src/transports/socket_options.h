// Socket calls with Linux specifics: options, time-outs, connecting within a time.
#pragma once

#include <cstdint>

#include "deadline.h"
#include "visa.h"

namespace quven::visa::sock {

// TCP_NODELAY on or off.
bool setNoDelay(int fd, bool on);
// SO_KEEPALIVE; when on, probes start after 60 s idle, every 60 s, 5 of them.
bool setKeepAlive(int fd, bool on);
// SO_RCVTIMEO / SO_SNDTIMEO in microseconds; 0 waits without end.
bool setTimeout(int fd, bool receive, int64_t micros);

// Connects to host:port within the deadline, trying each address the name resolves to.
// VI_SUCCESS with *fd set (blocking mode), VI_ERROR_TMO, or VI_ERROR_RSRC_NFOUND (name unknown,
// connection refused or unreachable).
ViStatus connectTcp(const char *host, uint16_t port, const Deadline &deadline, int *fd);

}  // namespace quven::visa::sock
