// Sockets and the pseudo-terminal: the operating-system side of the simulator's links.
#pragma once

#include <optional>
#include <string>

#include "serial_line.h"

namespace quven::sim::net {

struct Listener {
    int fd = -1;
    std::string host;  // numeric address bound
    int port = 0;      // port bound (the one picked when 0 was asked)
};

// A non-blocking TCP listener; nothing (with *error set) when it cannot be made.
std::optional<Listener> listenTcp(const std::string &host, int port, std::string *error);

// Accepts one connection: non-blocking, no Nagle delay, its peer as "host:port"; -1 if none.
int accept(int listener, std::string *peer);

// A pseudo-terminal pair in raw mode. The slave stays open here as well, so that the master
// neither hangs up nor fails while no client has the slave open.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;
};
std::optional<Pty> openPty(std::string *error);

// The line as the terminal is set now (whoever set it last: on a pseudo-terminal both ends
// share one setting); nothing when it cannot be read.
std::optional<SerialLine> lineOf(int fd);

bool setNonBlocking(int fd);

// Writes as much as the descriptor takes now; the number of bytes written, or -1 when the
// peer is gone.
long writeSome(int fd, const char *data, std::size_t size, bool socket);

}  // namespace quven::sim::net
