// The event loop: the TCP link, the bus on the pseudo-terminal and the control channel, served
// from one thread with poll().
#pragma once

#include <chrono>
#include <ctime>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "line_assembler.h"
#include "net.h"
#include "options.h"
#include "rig.h"
#include "transcript.h"

namespace quven::sim {

class Server {
  public:
    static constexpr std::size_t kMaxClients = 16;            // per listener
    static constexpr std::size_t kMaxPendingBytes = 1 << 20;  // unsent output per endpoint

    Server(Rig &rig, const Options &options, Transcript &transcript);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Opens the links and the control listener; false with *error set when one fails.
    bool start(std::string *error);
    // One line per link, then the control line.
    std::vector<std::string> readyLines() const;
    // Serves until a signal, "quit" on the control channel or the end of standard input
    // (with --exit-with-stdin); the exit status.
    int run();

  private:
    using Clock = std::chrono::steady_clock;
    enum class Kind { TcpClient, ControlClient, Serial };
    struct Delayed {
        Clock::time_point due;
        std::string bytes;
        std::string who;
        int address = 0;  // the bus supply it comes from; 0 on TCP and the control channel
    };
    struct Endpoint {
        std::uint64_t id = 0;
        int fd = -1;
        Kind kind = Kind::TcpClient;
        std::string who;
        LineAssembler in;
        std::string out;
        std::deque<Delayed> delayed;
        bool closing = false;  // close once everything queued has gone out
    };

    void acceptOn(const net::Listener &listener, Kind kind);
    void readFrom(Endpoint &e);
    void handleLine(Endpoint &e, const Line &line);
    // Queues bytes to leave at `due` (or later: answers keep their order).
    void queue(Endpoint &e, std::string bytes, Clock::time_point due, std::string who,
               int address = 0);
    // Reads how the bus's port is set now, noting a change in the transcript.
    SerialLine lookAtTheLine();
    // Carries out the outages the control channel started or that have ended.
    void followOutages();
    void releaseDue(Endpoint &e);
    void flush(Endpoint &e);
    void closeEndpoint(Endpoint &e, const std::string &why);
    std::optional<timespec> pollTimeout();  // nothing: wait for an event

    Rig &rig_;
    const Options &options_;
    Transcript &log_;
    std::optional<net::Listener> tcp_, control_;
    std::optional<net::Pty> pty_;
    std::vector<std::unique_ptr<Endpoint>> endpoints_;
    std::uint64_t nextId_ = 1;
    bool stop_ = false;
    bool relistenFailed_ = false;
    Clock::time_point busFreeAt_{};  // with --line-time: when the bus has carried all it has  //
                                     // the TCP port could not be bound again after an outage
    int signalPipe_[2] = {-1, -1};
};

}  // namespace quven::sim
