/*
 * Turns cpp-httplib requests into calls of the Api and writes its answers back, either as a plain
 * body or as an event stream fed by a hub subscription. One handler takes every path of the
 * registered methods, so routing is left to the Api. The constructor sets up the handlers,
 * listen() binds the port, and start() then serves on a thread that stop() ends and joins. The Api
 * and the hub are held by reference and must outlive the server.
 */
#include "http.h"

#include <httplib.h>

#include <chrono>

#include "request.h"

namespace quven::station {

namespace {

using namespace std::chrono_literals;

// Longest silence on a stream. The ping sent after it gives the write a chance to fail when the
// client has gone, which frees the thread.
constexpr auto kKeepAlive = 15s;

// A header the client did not send becomes an empty string.
HttpRequest convert(const httplib::Request &req) {
    HttpRequest r;
    r.method = req.method;
    r.path = req.path;
    for (const auto &[key, value] : req.params)
        r.query.emplace_back(key, value);
    r.body = req.body;
    r.contentType = req.get_header_value("Content-Type");
    r.authorization = req.get_header_value("Authorization");
    r.cookie = req.get_header_value("Cookie");
    r.origin = req.get_header_value("Origin");
    r.host = req.get_header_value("Host");
    return r;
}

}  // namespace

HttpServer::HttpServer(Api &api, EventHub &hub)
    : api_(api), hub_(hub), server_(std::make_unique<httplib::Server>()) {
    // The server takes ownership of the pool. With 64 + 32 = 96 threads, 32 are left for requests
    // even when every stream slot is taken.
    server_->new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    server_->set_payload_max_length(kMaxBody + 1);
    server_->set_keep_alive_timeout(5);
    // Headers and body go out in separate writes: without this, a kept-alive client waits for
    // the delayed acknowledgement of the first before it sees the second.
    server_->set_tcp_nodelay(true);
    const auto handler = [this](const httplib::Request &req, httplib::Response &res) {
        HttpResponse answer = api_.handle(convert(req));
        for (const auto &[name, value] : answer.headers)
            res.set_header(name, value);
        res.set_header("Cache-Control", "no-store");
        if (!answer.stream) {
            res.status = answer.status;
            res.set_content(answer.body, answer.contentType);
            return;
        }
        auto subscription = hub_.subscribe(answer.streamSupplies);
        if (!subscription) {
            const auto busy = errorResponse(503, "too many event streams",
                                            "at most 64 streams are served at once");
            res.status = busy.status;
            res.set_content(busy.body, busy.contentType);
            return;
        }
        // Asks an nginx proxy in front not to hold back events in its buffer.
        res.set_header("X-Accel-Buffering", "no");
        // The provider is called again for each chunk and its captures are const, so the flag
        // lives behind a pointer. The captured subscription leaves the hub when the provider is
        // destroyed.
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream", [subscription, first](std::size_t, httplib::DataSink &sink) {
                // The first chunk goes out without waiting for an event, and tells the browser to
                // wait 2 s before it reconnects.
                if (*first) {
                    *first = false;
                    static constexpr std::string_view kHello = "retry: 2000\n\n";
                    return sink.write(kHello.data(), kHello.size());
                }
                std::shared_ptr<const Event> event;
                switch (subscription->next(kKeepAlive, event)) {
                    case Subscription::Status::event:
                        return sink.write(event->wire.data(), event->wire.size());
                    case Subscription::Status::timeout: {
                        static constexpr std::string_view kPing = ": ping\n\n";
                        return sink.write(kPing.data(), kPing.size());
                    }
                    case Subscription::Status::closed:
                        break;
                }
                // Ends the chunked body properly; returning false would count as a failed
                // transfer.
                sink.done();
                return true;
            });
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Patch(".*", handler);
    server_->Put(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    // cpp-httplib also calls this for error answers of the Api; those already have a body and are
    // left alone.
    server_->set_error_handler([](const httplib::Request &, httplib::Response &res) {
        // Errors the HTTP layer found itself (a body over the limit, a request it could not
        // parse) get the same JSON envelope as the API's own.
        if (!res.body.empty()) return;
        const auto answer = errorResponse(
            res.status, res.status == 413 ? "request body too large" : "malformed HTTP request",
            res.status == 413 ? "at most 64 KiB" : "");
        res.set_content(answer.body, answer.contentType);
    });
}

HttpServer::~HttpServer() {
    stop();
}

bool HttpServer::listen(const ListenAddress &endpoint, std::string &error) {
    // Port 0 lets the system choose, and port() then reports the number it chose.
    if (endpoint.port == 0) {
        port_ = server_->bind_to_any_port(endpoint.host);
        if (port_ <= 0) {
            error = "cannot listen on " + endpoint.host;
            return false;
        }
        return true;
    }
    if (!server_->bind_to_port(endpoint.host, endpoint.port)) {
        error = "cannot listen on " + endpoint.host + ":" + std::to_string(endpoint.port) +
                " (in use, or not an address of this machine)";
        return false;
    }
    port_ = endpoint.port;
    return true;
}

void HttpServer::start() {
    thread_ = std::thread([this] { server_->listen_after_bind(); });
}

void HttpServer::stop() {
    // Not joinable means never started or already stopped, so the destructor can follow an
    // explicit stop().
    if (!thread_.joinable()) return;
    server_->stop();
    thread_.join();
}

}  // namespace quven::station
