// Bare line clients for the floor of the link benchmarks: one write() of the command and
// blocking read()s until the line feed, with nothing of ours in between; and a minimal echo peer
// that answers every line at once, the floor of the loopback itself.
#pragma once

#include <atomic>
#include <string>
#include <string_view>
#include <thread>

namespace quven::bench {

class RawLink {
  public:
    static RawLink tcp(int port);                    // 127.0.0.1, TCP_NODELAY; throws
    static RawLink serial(const std::string &path);  // raw mode; throws
    RawLink(RawLink &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    RawLink &operator=(RawLink &&) = delete;
    ~RawLink();

    // Sends the bytes and reads one answer line into `answer` (line feed included); false when
    // the link fails or 5 s pass.
    bool query(std::string_view command, std::string &answer);
    // Sends the bytes only.
    bool send(std::string_view bytes);
    // One non-blocking read, as the driver makes before each command to drop unasked input:
    // true when nothing was waiting.
    bool nothingWaiting();

  private:
    explicit RawLink(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Answers every line it receives on one TCP connection with `answer`.
class EchoPeer {
  public:
    explicit EchoPeer(std::string answer);  // listens on 127.0.0.1, a free port; throws
    ~EchoPeer();
    EchoPeer(const EchoPeer &) = delete;
    EchoPeer &operator=(const EchoPeer &) = delete;

    int port() const { return port_; }

  private:
    void serve();

    std::string answer_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace quven::bench
