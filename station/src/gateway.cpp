/*
 * Accepts loopback TCP clients, runs each line they send on the supply's worker and returns the
 * answer to queries. listen() must succeed before start(), which runs acceptLoop() on its own
 * thread; that loop gives each client a thread in serve(). A pipe wakes the accept thread and a
 * socket shutdown wakes the clients. The client list is guarded by clientsMutex_, and reap() joins
 * the threads and closes their sockets.
 */
#include "gateway.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "metrics.h"
#include "worker.h"

namespace quven::station {

namespace {

// One send may take only part of the data: if 6 of 10 bytes go out, the next call starts at offset
// 6 with 4 left. MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE.
bool sendAll(int fd, const std::string &data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

Gateway::Gateway(Worker &worker, Metrics &metrics, std::chrono::steady_clock::duration wait)
    : worker_(worker), metrics_(metrics), wait_(wait) {}

Gateway::~Gateway() {
    stop();
    if (listener_ >= 0) ::close(listener_);
    for (const int fd : wake_) {
        if (fd >= 0) ::close(fd);
    }
}

bool Gateway::listen(int port, std::string &error) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::pipe2(wake_, O_CLOEXEC) != 0) {
        error = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    const int yes = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // The gateway cannot ask for a token (SCPI clients have no way to send one), so it is
    // reachable from this machine only.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    if (::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        error = std::error_code(errno, std::generic_category()).message();
        return false;
    }
    // With port 0 the kernel picks a free one, so the real number is read back from the socket.
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
    port_ = ntohs(address.sin_port);
    return true;
}

void Gateway::start() {
    thread_ = std::thread([this] { acceptLoop(); });
}

void Gateway::stop() {
    // The exchange lets the destructor call this again after an explicit stop().
    if (stopping_.exchange(true)) return;
    // The accept thread polls without a timeout and would not notice stopping_ by itself; the byte
    // wakes it.
    if (wake_[1] >= 0) {
        const char byte = 0;
        (void)!::write(wake_[1], &byte, 1);
    }
    // The accept thread ends first, so no client can join the list after reap(true) has emptied
    // it.
    if (thread_.joinable()) thread_.join();
    reap(true);
}

void Gateway::reap(bool all) {
    std::list<std::unique_ptr<Client>> finished;
    {
        std::lock_guard lock(clientsMutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            if (all || (*it)->done) {
                // Wakes a thread blocked in recv. The descriptor is closed only after the join
                // below, so its number cannot be reused while serve() still holds it.
                if (all) ::shutdown((*it)->fd, SHUT_RDWR);
                finished.push_back(std::move(*it));
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto &c : finished) {
        if (c->thread.joinable()) c->thread.join();
        ::close(c->fd);
    }
}

void Gateway::acceptLoop() {
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0 || stopping_) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // Reaping before the count frees the slots of clients that have gone; with 16 still
        // connected, the next one is accepted and closed at once.
        reap(false);
        std::lock_guard lock(clientsMutex_);
        if (clients_.size() >= kMaxClients) {
            ::close(fd);
            continue;
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        auto client = std::make_unique<Client>();
        client->fd = fd;
        // Moving the unique_ptr into the list leaves the Client where it is, so the thread's
        // reference stays valid until reap() has joined it.
        Client &ref = *client;
        clients_.push_back(std::move(client));
        ref.thread = std::thread([this, &ref] { serve(ref); });
    }
}

void Gateway::serve(Client &client) {
    std::string pending;
    bool discarding = false;  // inside a line longer than kMaxLine
    char buffer[4096];
    while (!stopping_) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t end = 0;
        bool alive = true;
        while (alive && (end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            // This newline ends the overlong line, so only its tail is dropped and the next line
            // runs normally.
            if (discarding) {
                discarding = false;
                continue;
            }
            while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
                line.pop_back();
            if (line.empty()) continue;
            metrics_.gatewayLine(worker_.name());
            const bool isQuery = line.find('?') != std::string::npos;
            // The job holds its own copy of the line and a share of the answer, so it refers to
            // nothing on this stack.
            auto answer = std::make_shared<std::string>();
            const auto result = worker_.run(
                [line, isQuery, answer](SupplyPort &port) {
                    if (isQuery) {
                        *answer = port.query(line);
                    } else {
                        port.command(line);
                    }
                },
                wait_, Worker::Effect{false, "", std::nullopt, true});
            if (isQuery && result.outcome == Worker::Outcome::done) {
                alive = sendAll(client.fd, *answer + "\n");
            }
        }
        // What remains here has no newline yet. Clearing it alone would let the rest of the line
        // run as a command of its own, hence the flag.
        if (pending.size() > kMaxLine) {
            pending.clear();
            discarding = true;
        }
        if (!alive) break;
    }
    client.done = true;
}

}  // namespace quven::station
