// One worker thread per supply: the only user of the supply's session. It polls at the supply's
// interval and runs requests (API calls, gateway lines) in arrival order between polls; callers
// wait for their request with a deadline, never on the session itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "config.h"
#include "events.h"
#include "model.h"
#include "port.h"

namespace quven::station {

class Metrics;

struct ErrorInfo {
    FailureKind kind = FailureKind::other;
    std::optional<long> status;
    std::string hex;
    std::string description;
    std::string reason;

    static ErrorInfo from(const SupplyFailure &failure);
};

// What the station knows about one supply at one moment, copied out for a reader.
struct SupplyView {
    SupplyConfig config;
    Link link = Link::reconnecting;
    std::optional<ErrorInfo> error;
    std::optional<Identity> identity;
    std::optional<Settings> settings;
    std::optional<Sample> sample;
    std::vector<Json> events;
};

class Worker {
  public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kKeptEvents = 50;

    Worker(SupplyConfig config, std::unique_ptr<SupplyPort> port, EventHub &hub, Metrics &metrics);
    ~Worker();
    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    void start();
    // Ends the thread after the request it is running and closes the session (outputs stay as
    // they are).
    void stop();
    // Waits until the first attempt to open the supply is over.
    bool waitOpened(Clock::duration wait);

    const std::string &name() const { return config_.name; }
    SupplyView view() const;
    // The port the gateway got (a configured 0 picks one).
    void setGatewayPort(int port);

    enum class Outcome { done, failed, linkDown, timedOut, stopped };
    struct Result {
        Outcome outcome = Outcome::done;
        std::optional<ErrorInfo> error;
    };
    // What a request changes, for the event it leaves behind.
    struct Effect {
        bool settings = false;  // re-read the settings afterwards and publish what changed
        std::string action;     // publish an "action" event with this name when it worked
        std::optional<int> preset;
        bool gateway = false;  // a gateway line: settings are re-read on the next poll
    };
    // Runs `job` on the worker thread, waiting at most `wait`. With the link down the job is not
    // run (linkDown). The job may run after this returned (timedOut), so it owns what it uses.
    Result run(std::function<void(SupplyPort &)> job, Clock::duration wait, Effect effect);

    // A patch applied all or nothing: on a refusal the fields already changed are put back.
    Result applyPatch(const Patch &patch, Clock::duration wait);

  private:
    struct Job;

    void loop();
    void backOff();
    void openSession();
    void poll();
    void runJob(Job &job);
    void failed(const SupplyFailure &failure);
    void setLink(Link link, const std::string &event, const std::string &message,
                 const std::vector<Difference> &differences = {});
    void refreshSettings(const std::string &source);
    void adoptSettings(const Settings &after, const std::string &source);
    void publishSettingsChange(const Settings &before, const Settings &after,
                               const std::string &source);
    void emit(const std::string &type, Json fields);
    void onPortLink(const LinkEvent &event);

    const SupplyConfig config_;
    const std::unique_ptr<SupplyPort> port_;
    EventHub &hub_;
    Metrics &metrics_;

    mutable std::mutex stateMutex_;  // guards the fields below up to the job queue
    Link link_ = Link::reconnecting;
    std::optional<ErrorInfo> error_;
    std::optional<Identity> identity_;
    std::optional<Settings> settings_;
    std::optional<Sample> sample_;
    std::deque<Json> events_;
    bool opened_ = false;
    std::optional<int> gatewayPort_;
    std::condition_variable openedWake_;

    std::mutex queueMutex_;
    std::condition_variable queueWake_;
    std::deque<std::shared_ptr<Job>> jobs_;
    bool stopping_ = false;

    // Worker thread only.
    bool sessionOpen_ = false;
    bool settingsStale_ = false;
    std::string staleSource_;
    Clock::duration retryDelay_{};
    Clock::time_point nextRetry_;
    std::thread thread_;
};

}  // namespace quven::station
