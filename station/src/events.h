// The station's event stream: every event is formatted once and handed to each subscriber's own
// queue, so a slow reader never holds up the others or the worker that published.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "model.h"

namespace quven::station {

// Built once by the hub and shared read-only; a failed allocation while building one ends the
// program like any other.
struct Event {  // NOLINT(bugprone-exception-escape)
    std::uint64_t seq = 0;
    std::string type;
    std::string supply;
    Json body;         // the whole JSON object, type, seq, supply and time included
    std::string wire;  // the Server-Sent Events form, ready to send
};

class EventHub;

class Subscription {
  public:
    enum class Status { event, timeout, closed };
    // Waits for the next event for at most `wait`; `closed` once the hub closed or this reader
    // fell too far behind.
    Status next(std::chrono::milliseconds wait, std::shared_ptr<const Event> &event);
    ~Subscription();

  private:
    friend class EventHub;
    Subscription(EventHub &hub, std::set<std::string> supplies)
        : hub_(hub), supplies_(std::move(supplies)) {}
    void push(const std::shared_ptr<const Event> &event);
    void close();

    EventHub &hub_;
    const std::set<std::string> supplies_;  // empty: every supply
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::shared_ptr<const Event>> queue_;
    bool closed_ = false;
};

class EventHub {
  public:
    static constexpr std::size_t kMaxBehind = 1024;
    static constexpr std::size_t kMaxSubscribers = 64;

    // Adds type, seq, supply and time to `fields` and sends the event to every subscriber.
    std::shared_ptr<const Event> publish(const std::string &type, const std::string &supply,
                                         Json fields, SystemTime time);
    // Null when the hub is closed or already serves kMaxSubscribers.
    std::shared_ptr<Subscription> subscribe(std::set<std::string> supplies);
    std::size_t subscribers() const;
    // Ends every stream; later subscriptions are refused.
    void close();

  private:
    friend class Subscription;
    void leave(Subscription *subscription);

    mutable std::mutex mutex_;
    std::vector<Subscription *> subscribers_;
    std::uint64_t seq_ = 0;
    bool closed_ = false;
};

}  // namespace quven::station
