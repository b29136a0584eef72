// The HTTP server: carries requests from cpp-httplib to the Api and streams events.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "api.h"
#include "config.h"

namespace httplib {
class Server;
}

namespace quven::station {

class HttpServer {
  public:
    // Threads for requests; each open event stream holds one of them.
    static constexpr std::size_t kThreads = EventHub::kMaxSubscribers + 32;

    HttpServer(Api &api, EventHub &hub);
    ~HttpServer();
    HttpServer(const HttpServer &) = delete;
    HttpServer &operator=(const HttpServer &) = delete;

    bool listen(const ListenAddress &endpoint, std::string &error);
    int port() const { return port_; }
    void start();
    void stop();

  private:
    Api &api_;
    EventHub &hub_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace quven::station
