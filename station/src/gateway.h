// The SCPI gateway of one supply: a TCP line server whose lines run on the supply's worker, so
// they take their turn with the polling and with other gateway clients.
#pragma once

#include <atomic>
#include <chrono>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quven::station {

class Worker;
class Metrics;

class Gateway {
  public:
    static constexpr std::size_t kMaxLine = 4096;
    static constexpr std::size_t kMaxClients = 16;

    Gateway(Worker &worker, Metrics &metrics, std::chrono::steady_clock::duration wait);
    ~Gateway();
    Gateway(const Gateway &) = delete;
    Gateway &operator=(const Gateway &) = delete;

    // Listens on the loopback address; false with `error` set when the port cannot be had.
    bool listen(int port, std::string &error);
    int port() const { return port_; }
    void start();
    void stop();

  private:
    struct Client {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> done{false};
    };

    void acceptLoop();
    void serve(Client &client);
    void reap(bool all);

    Worker &worker_;
    Metrics &metrics_;
    const std::chrono::steady_clock::duration wait_;
    int listener_ = -1;
    int wake_[2] = {-1, -1};
    int port_ = 0;
    std::thread thread_;
    std::mutex clientsMutex_;
    std::list<std::unique_ptr<Client>> clients_;
    std::atomic<bool> stopping_{false};
};

}  // namespace quven::station
