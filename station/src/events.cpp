/*
 * Numbers events, formats them once and fans them out to one queue per reader. publish() holds the
 * hub's mutex from numbering to the last push, so each queue gets its events in sequence order.
 * Locks nest hub first, then subscription; a reader waiting in next() uses only its own mutex and
 * doesn't block a publisher. A subscription leaves the hub in its destructor, so the hub must
 * outlive it.
 */
#include "events.h"

#include <algorithm>

namespace quven::station {

void Subscription::push(const std::shared_ptr<const Event> &event) {
    if (!supplies_.empty() && supplies_.count(event->supply) == 0) return;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        if (queue_.size() >= EventHub::kMaxBehind) {
            // Dropping events silently would show a reader a state that never was; closing
            // makes the browser reconnect and read the state afresh.
            closed_ = true;
            queue_.clear();
        } else {
            queue_.push_back(event);
        }
    }
    wake_.notify_one();
}

void Subscription::close() {
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
    }
    wake_.notify_all();
}

Subscription::Status Subscription::next(std::chrono::milliseconds wait,
                                        std::shared_ptr<const Event> &event) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, wait, [this] { return closed_ || !queue_.empty(); });
    // The queue is looked at before closed_, so events queued before close() are still delivered.
    // After an overflow the queue is empty and the reader sees closed at once.
    if (!queue_.empty()) {
        event = std::move(queue_.front());
        queue_.pop_front();
        return Status::event;
    }
    return closed_ ? Status::closed : Status::timeout;
}

Subscription::~Subscription() {
    hub_.leave(this);
}

std::shared_ptr<const Event> EventHub::publish(const std::string &type, const std::string &supply,
                                               Json fields, SystemTime time) {
    auto event = std::make_shared<Event>();
    event->type = type;
    event->supply = supply;
    std::lock_guard lock(mutex_);
    event->seq = ++seq_;
    Json body = {{"type", type}, {"seq", event->seq}, {"supply", supply}, {"time", isoTime(time)}};
    for (auto &[key, value] : fields.items())
        body[key] = std::move(value);
    // A dump without indentation stays on one line, as a data field needs. The replace handler
    // substitutes invalid UTF-8, which would otherwise throw.
    event->wire = "id: " + std::to_string(event->seq) + "\nevent: " + type +
                  "\ndata: " + body.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    event->body = std::move(body);
    std::shared_ptr<const Event> shared = event;
    for (auto *s : subscribers_)
        s->push(shared);
    return shared;
}

std::shared_ptr<Subscription> EventHub::subscribe(std::set<std::string> supplies) {
    std::lock_guard lock(mutex_);
    if (closed_ || subscribers_.size() >= kMaxSubscribers) return nullptr;
    // The constructor is private, so make_shared cannot reach it.
    std::shared_ptr<Subscription> s(new Subscription(*this, std::move(supplies)));
    subscribers_.push_back(s.get());
    return s;
}

std::size_t EventHub::subscribers() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

void EventHub::close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (auto *s : subscribers_)
        s->close();
}

// Waits for a publish in progress, so the raw pointers it loops over stay valid.
void EventHub::leave(Subscription *subscription) {
    std::lock_guard lock(mutex_);
    subscribers_.erase(std::remove(subscribers_.begin(), subscribers_.end(), subscription),
                       subscribers_.end());
}

}  // namespace quven::station
