/*
 * Serves the simulated supplies from one poll loop: run() reads bytes, cuts them into lines and
 * hands each line to the rig or to the control commands. Replies go through queue() into an
 * endpoint's `delayed` list, move to `out` when they fall due, and flush() writes as much as the
 * descriptor takes. A failing client is only marked `closing`; endpoints are erased in run()
 * alone, so references held further down the call chain stay valid. start() must succeed before
 * run(), which relies on the signal pipe and the control listener.
 */
#include "server.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "control.h"

namespace quven::sim {

namespace {

// A signal handler gets no object, so the pipe's write end sits in a global; -1 means that nobody
// listens. A second Server's start() would point it at its own pipe, so only one can take signals
// at a time.
int gSignalWrite = -1;

// Does nothing but write(), which POSIX allows in a handler; run() sees the pipe become readable
// and does the stopping. If the pipe is full the byte is lost, but the bytes already in it wake
// the loop just as well.
void onSignal(int) {
    if (gSignalWrite >= 0) {
        char byte = 1;
        ssize_t ignored = write(gSignalWrite, &byte, 1);
        (void)ignored;
    }
}

std::string addressName(int address) {
    // Room for the address range with its terminator: 7 gives "A007", 255 gives "A255".
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "A%03d", address);
    return buffer;
}

}  // namespace

Server::Server(Rig &rig, const Options &options, Transcript &transcript)
    : rig_(rig), options_(options), log_(transcript) {}

Server::~Server() {
    for (auto &e : endpoints_) {
        // The serial endpoint borrows the master descriptor that pty_ owns and closes below;
        // closing it here too would close the same number twice.
        if (e->kind != Kind::Serial) close(e->fd);
    }
    if (tcp_ && tcp_->fd >= 0) close(tcp_->fd);
    if (control_) close(control_->fd);
    if (pty_) {
        close(pty_->master);
        close(pty_->slave);
    }
    // Reset before the pipe is closed, so that a late signal finds -1 and does not write to a
    // descriptor that is gone.
    gSignalWrite = -1;
    for (int fd : signalPipe_) {
        if (fd >= 0) close(fd);
    }
}

// On failure the descriptors opened so far stay in the members, and the destructor closes them.
// With options_.tcp set the rig must already hold a TCP supply, because its model is read for the
// transcript.
bool Server::start(std::string *error) {
    if (pipe(signalPipe_) != 0) {
        *error = std::string("pipe: ") + std::strerror(errno);
        return false;
    }
    for (int fd : signalPipe_) {
        // Both ends must not block: the handler cannot wait for room, and run() drains the read
        // end until a read finds nothing.
        net::setNonBlocking(fd);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    gSignalWrite = signalPipe_[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &action, nullptr);
    // Writing to a connection the peer has closed then returns an error, which flush() handles;
    // the default action of SIGPIPE would end the process.
    std::signal(SIGPIPE, SIG_IGN);

    if (options_.tcp) {
        tcp_ = net::listenTcp(options_.tcpHost, options_.tcpPort, error);
        if (!tcp_) return false;
        log_.note("tcp", "listening on " + tcp_->host + " port " + std::to_string(tcp_->port) +
                             ", model " + rig_.tcp()->model().name);
    }
    if (options_.serial) {
        pty_ = net::openPty(error);
        if (!pty_) return false;
        auto e = std::make_unique<Endpoint>();
        e->id = nextId_++;
        e->fd = pty_->master;
        e->kind = Kind::Serial;
        e->who = "serial";
        endpoints_.push_back(std::move(e));
        for (const auto &[address, supply] : rig_.bus()) {
            log_.note("serial", "bus on " + pty_->path + ": " + addressName(address) + " " +
                                    supply->model().name);
        }
    }
    control_ = net::listenTcp("127.0.0.1", options_.controlPort, error);
    if (!control_) return false;
    return true;
}

std::vector<std::string> Server::readyLines() const {
    std::vector<std::string> lines;
    if (tcp_) {
        lines.push_back("QUVEN-SIM READY TCP " + tcp_->host + " " + std::to_string(tcp_->port));
    }
    if (pty_) lines.push_back("QUVEN-SIM READY SERIAL " + pty_->path);
    if (control_)
        lines.push_back("QUVEN-SIM READY CONTROL 127.0.0.1 " + std::to_string(control_->port));
    return lines;
}

// Accepts until no connection is waiting. The count is taken anew for each one and per kind, so
// TCP clients cannot use up the places of the control channel. With 16 present the next is
// accepted and closed at once; one that is still closing counts until run() erases it.
void Server::acceptOn(const net::Listener &listener, Kind kind) {
    while (true) {
        std::string peer;
        int fd = net::accept(listener.fd, &peer);
        if (fd < 0) return;
        std::size_t count = std::count_if(endpoints_.begin(), endpoints_.end(),
                                          [kind](const auto &e) { return e->kind == kind; });
        std::string who = (kind == Kind::TcpClient ? "tcp " : "control ") + peer;
        if (count >= kMaxClients) {
            log_.note(who, "refused: too many connections");
            close(fd);
            continue;
        }
        auto e = std::make_unique<Endpoint>();
        e->id = nextId_++;
        e->fd = fd;
        e->kind = kind;
        e->who = who;
        log_.note(who, "connected");
        endpoints_.push_back(std::move(e));
    }
}

// An answer due in 500 ms followed by one without delay makes the second wait as well, so
// `delayed` is sorted by due time. releaseDue() and pollTimeout() depend on that when they look
// only at the front.
void Server::queue(Endpoint &e, std::string bytes, Clock::time_point due, std::string who,
                   int address) {
    // Answers keep their order even when the delay changes between them.
    if (!e.delayed.empty()) due = std::max(due, e.delayed.back().due);
    e.delayed.push_back({due, std::move(bytes), std::move(who), address});
    releaseDue(e);
}

void Server::releaseDue(Endpoint &e) {
    Clock::time_point now = Clock::now();
    while (!e.delayed.empty() && e.delayed.front().due <= now) {
        Delayed &d = e.delayed.front();
        // Exactly 1048576 pending bytes are still accepted. Beyond that the bus loses just this
        // answer, since its endpoint has to last for the whole run, while a client is cut off.
        if (e.out.size() + d.bytes.size() > kMaxPendingBytes) {
            if (e.kind == Kind::Serial) {
                log_.note(d.who, "answer discarded: the client does not read");
            } else {
                e.closing = true;
                // This destroys the element `d` refers to, which is why the note below uses e.who
                // and the return skips pop_front().
                e.delayed.clear();
                e.out.clear();
                log_.note(e.who, "closing: the client does not read");
                return;
            }
        } else {
            log_.sent(d.who, d.bytes);
            e.out += d.bytes;
        }
        e.delayed.pop_front();
    }
    flush(e);
}

// Writes until `out` is empty or the descriptor takes no more. What is left stays in `out`, and a
// non-empty `out` makes run() ask for POLLOUT, so the rest goes out on a later pass.
void Server::flush(Endpoint &e) {
    while (!e.out.empty()) {
        long n = net::writeSome(e.fd, e.out.data(), e.out.size(), e.kind != Kind::Serial);
        if (n < 0) {
            if (e.kind == Kind::Serial) {
                log_.note(e.who, std::string("write failed: ") + std::strerror(errno));
                e.out.clear();
            } else {
                e.closing = true;
                e.out.clear();
                e.delayed.clear();
            }
            return;
        }
        if (n == 0) return;
        e.out.erase(0, std::size_t(n));
    }
}

void Server::closeEndpoint(Endpoint &e, const std::string &why) {
    log_.note(e.who, why);
    close(e.fd);
    // The -1 marks the endpoint for removal by run().
    e.fd = -1;
}

void Server::handleLine(Endpoint &e, const Line &line) {
    if (e.closing) return;  // a dropped connection takes nothing more
    log_.received(e.who, line.text);
    switch (e.kind) {
        case Kind::ControlClient: {
            // Refreshes the port settings first, so that a control command sees the line as it is
            // now and not as it was at the last bus request.
            if (pty_) lookAtTheLine();
            ControlReply reply =
                line.overlong ? ControlReply{"ERR line too long"} : runControl(rig_, line.text);
            queue(e, reply.line + "\n", Clock::now(), e.who);
            if (reply.quit) stop_ = true;
            return;
        }
        case Kind::TcpClient: {
            Supply &supply = *rig_.tcp();
            Outcome outcome = line.overlong ? rig_.tooLongTcp() : rig_.receiveTcp(line.text);
            for (const std::string &n : outcome.notes)
                log_.note(e.who, n);
            Clock::time_point due =
                Clock::now() + std::chrono::milliseconds(supply.faults().delayMs);
            for (Answer &a : outcome.answers)
                queue(e, std::move(a.line), due, e.who);
            // Counts request lines, answered or not: with 2, the first line leaves 1 and the
            // second reaches 0 and drops the connection. The answers just queued still go out,
            // because run() closes only once `out` and `delayed` are empty.
            if (std::optional<int> &left = supply.faults().dropAfter; left && --*left <= 0) {
                left.reset();
                e.closing = true;
                log_.note(e.who, "dropping the connection (fault)");
            }
            return;
        }
        case Kind::Serial: {
            SerialLine serial = lookAtTheLine();
            Outcome outcome = line.overlong ? rig_.tooLongBus(line.text, serial)
                                            : rig_.receiveBus(line.text, serial);
            for (const std::string &n : outcome.notes)
                log_.note(e.who, n);
            // On a paced line the request is on the wire until its last byte (the pseudo-terminal
            // handed it over at once); one station talks at a time, an answer after a turnaround.
            Clock::time_point now = Clock::now(), free = now;
            if (options_.lineTime) {
                // The request occupies the bus for its text and one byte for the line end. At
                // 115200 8N1 a byte is 10 bits or 86805 ns, so "A001*IDN?" takes 10 bytes, about
                // 868 µs, counted from when the bus was last free.
                free = std::max(now, busFreeAt_) + serial.byteTime() * long(line.text.size() + 1);
                busFreeAt_ = free;
            }
            for (Answer &a : outcome.answers) {
                auto delay = std::chrono::milliseconds(rig_.onBus(a.address)->faults().delayMs);
                Clock::time_point due = now + delay;
                if (options_.lineTime) {
                    auto turnaround = std::chrono::duration_cast<Clock::duration>(
                        std::chrono::duration<double, std::milli>(options_.turnaroundMs));
                    // Due is when the last byte would have arrived, as the answer is handed over
                    // whole. After that 868 µs request, without delay, a turnaround of 1 ms and an
                    // answer of 14 bytes (1215 µs) give about 3.08 ms. Updating busFreeAt_ makes a
                    // second answer to the same line wait for the first.
                    due = std::max(busFreeAt_, free + delay) + turnaround +
                          serial.byteTime() * long(a.line.size());
                    busFreeAt_ = due;
                }
                queue(e, std::move(a.line), due, "serial " + addressName(a.address), a.address);
            }
            return;
        }
    }
}

void Server::readFrom(Endpoint &e) {
    char buffer[4096];
    ssize_t n = read(e.fd, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        if (e.kind == Kind::Serial) {
            // Only while no one holds the slave, and ours is held; pause so as not to spin.
            log_.note(e.who,
                      n == 0 ? "end of input" : std::string("read: ") + std::strerror(errno));
            usleep(10000);
            return;
        }
        // End of input counts as the client having gone, even if it shut down only its sending
        // side, so the answers still waiting are dropped.
        e.closing = true;
        e.delayed.clear();
        e.out.clear();
        log_.note(e.who, "closed by the client");
        return;
    }
    std::vector<Line> lines;
    // One read may complete no line, one or several; an unfinished line waits in e.in for the next
    // read.
    e.in.feed(std::string_view(buffer, std::size_t(n)), lines);
    for (const Line &line : lines) {
        if (line.overlong) {
            log_.note(e.who, "line longer than " + std::to_string(kMaxLineBytes) +
                                 " bytes; it began with:");
        }
        handleLine(e, line);
    }
}

// Needs pty_ to be open. When the settings cannot be read, the last known ones stay in force.
SerialLine Server::lookAtTheLine() {
    std::optional<SerialLine> now = net::lineOf(pty_->slave);
    if (now && *now != rig_.serialLine()) {
        log_.note("serial", "line now at " + now->text());
        rig_.setSerialLine(*now);
    }
    return rig_.serialLine();
}

void Server::followOutages() {
    if (tcp_ && rig_.tcp()->link() != Link::Up && tcp_->fd >= 0) {
        // Off the network: new connections are refused until it returns, and the open ones go.
        // The listener closes first, so that no client gets in between.
        close(tcp_->fd);
        // tcp_ itself is kept, because its host and port are needed to listen again. The -1 also
        // keeps this block from running twice in one outage.
        tcp_->fd = -1;
        log_.note("tcp", "off the link; connections refused");
        for (auto &e : endpoints_) {
            if (e->kind == Kind::TcpClient && e->fd >= 0) closeEndpoint(*e, "closed: off the link");
        }
    }
    // Answers still waiting from a bus supply that went off the link are never sent.
    for (auto &e : endpoints_) {
        if (e->kind != Kind::Serial) continue;
        std::erase_if(e->delayed, [this](const Delayed &d) {
            Supply *supply = rig_.onBus(d.address);
            return supply != nullptr && supply->link() != Link::Up;
        });
    }
    // Only then the ends: an outage of no time still cuts what it should.
    for (const auto &[name, how] : rig_.endOutages(Clock::now())) {
        log_.note(name == "tcp" ? "tcp" : "serial " + addressName(std::stoi(name)),
                  how == Link::PoweredOff ? "powered on, back on the link" : "back on the link");
    }
    if (tcp_ && rig_.tcp()->link() == Link::Up && tcp_->fd < 0) {
        std::string error;
        if (std::optional<net::Listener> again = net::listenTcp(tcp_->host, tcp_->port, &error)) {
            tcp_ = again;
            relistenFailed_ = false;
            log_.note("tcp", "listening again on port " + std::to_string(tcp_->port));
        } else if (!relistenFailed_) {
            relistenFailed_ = true;  // said once; tried again every pass
            log_.note("tcp", "cannot listen again: " + error);
        }
    }
}

// Picks the earliest of the next outage end, the front of each `delayed` queue and, after a failed
// attempt to listen again, a retry in 100 ms.
std::optional<timespec> Server::pollTimeout() {
    std::optional<Clock::time_point> next = rig_.nextOutageEnd();
    for (const auto &e : endpoints_) {
        if (!e->delayed.empty() && (!next || e->delayed.front().due < *next)) {
            next = e->delayed.front().due;
        }
    }
    if (tcp_ && tcp_->fd < 0 && relistenFailed_) {
        Clock::time_point retry = Clock::now() + std::chrono::milliseconds(100);
        next = next ? std::min(*next, retry) : retry;
    }
    if (!next) return std::nullopt;
    // To the nanosecond: a paced line's answers are due a few hundred microseconds apart.
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(*next - Clock::now());
    // Something overdue gives 0, so ppoll returns at once. The cap of 60 s costs no more than an
    // idle pass, after which the wait is worked out again.
    wait = std::clamp<std::chrono::nanoseconds>(wait, std::chrono::nanoseconds(0),
                                                std::chrono::seconds(60));
    timespec ts{};
    ts.tv_sec = time_t(wait.count() / 1'000'000'000);
    ts.tv_nsec = long(wait.count() % 1'000'000'000);
    return ts;
}

int Server::run() {
    while (!stop_) {
        followOutages();
        std::erase_if(endpoints_, [](const auto &e) { return e->fd < 0; });
        std::vector<pollfd> fds;
        // These pointers survive acceptOn() adding endpoints in the same pass, because the vector
        // holds unique_ptrs and nothing is erased until the events have been handled.
        std::vector<Endpoint *> polled;  // parallel to fds from `first`
        fds.push_back({signalPipe_[0], POLLIN, 0});
        int stdinIndex = -1, tcpIndex = -1, controlIndex = -1;
        if (options_.exitWithStdin) {
            stdinIndex = int(fds.size());
            fds.push_back({STDIN_FILENO, POLLIN, 0});
        }
        if (tcp_ && tcp_->fd >= 0) {
            tcpIndex = int(fds.size());
            fds.push_back({tcp_->fd, POLLIN, 0});
        }
        controlIndex = int(fds.size());
        fds.push_back({control_->fd, POLLIN, 0});
        std::size_t first = fds.size();
        for (auto &e : endpoints_) {
            // A closing endpoint is not asked for input, but poll reports hang-ups and errors
            // regardless, and readFrom() then drops what is left.
            short events = e->closing ? 0 : POLLIN;
            if (!e->out.empty()) events |= POLLOUT;
            fds.push_back({e->fd, events, 0});
            polled.push_back(e.get());
        }

        std::optional<timespec> timeout = pollTimeout();
        int ready = ppoll(fds.data(), nfds_t(fds.size()), timeout ? &*timeout : nullptr, nullptr);
        // An interrupted wait is no failure: the handler's byte is in the pipe and the next pass
        // finds it.
        if (ready < 0 && errno != EINTR) {
            log_.note("sim", std::string("poll: ") + std::strerror(errno));
            return 1;
        }
        if (ready > 0) {
            if (fds[0].revents != 0) {
                char drain[16];
                while (read(signalPipe_[0], drain, sizeof drain) > 0) {
                }
                log_.note("sim", "signal: stopping");
                stop_ = true;
            }
            if (stdinIndex >= 0 && fds[stdinIndex].revents != 0) {
                char drain[256];
                ssize_t n = read(STDIN_FILENO, drain, sizeof drain);
                if (n <= 0 && !(n < 0 && errno == EINTR)) {
                    log_.note("sim", "end of standard input: stopping");
                    stop_ = true;
                }
            }
            if (tcpIndex >= 0 && (fds[tcpIndex].revents & POLLIN)) acceptOn(*tcp_, Kind::TcpClient);
            if (fds[controlIndex].revents & POLLIN) acceptOn(*control_, Kind::ControlClient);
            for (std::size_t i = first; i < fds.size(); ++i) {
                Endpoint &e = *polled[i - first];
                short revents = fds[i].revents;
                if (revents & POLLOUT) flush(e);
                if (revents & (POLLIN | POLLHUP | POLLERR)) readFrom(e);
            }
        }
        for (auto &e : endpoints_)
            releaseDue(*e);
        // Drop the connections that are done.
        for (auto &e : endpoints_) {
            if (e->kind != Kind::Serial && e->closing && e->out.empty() && e->delayed.empty()) {
                closeEndpoint(*e, "disconnected");
            }
        }
        std::erase_if(endpoints_, [](const auto &e) { return e->fd < 0; });
    }
    // Give the last answers (the control channel's "OK bye") a chance to leave.
    for (auto &e : endpoints_) {
        // Due times no longer count here. Each endpoint gets one flush without waiting, so output
        // its descriptor does not take now is lost.
        for (Delayed &d : e->delayed)
            e->out += d.bytes;
        e->delayed.clear();
        flush(*e);
    }
    return 0;
}

}  // namespace quven::sim
