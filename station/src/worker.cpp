#include "worker.h"

#include <algorithm>

#include "metrics.h"

namespace quven::station {

namespace {

using namespace std::chrono_literals;

constexpr auto kFirstRetry = 500ms;
constexpr auto kLastRetry = 10s;

double seconds(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

}  // namespace

ErrorInfo ErrorInfo::from(const SupplyFailure &failure) {
    return {failure.kind, failure.status, failure.hex, failure.description, failure.reason};
}

std::vector<std::pair<Field, double>> planPatch(const Settings &current, const Patch &patch) {
    std::vector<std::pair<Field, double>> plan;
    const auto add = [&](Field f, auto &&when) {
        const auto wanted = patch.get(f);
        if (wanted && when(current.get(f), *wanted)) plan.emplace_back(f, *wanted);
    };
    const auto always = [](double, double) { return true; };
    const auto up = [](double now, double wanted) { return wanted >= now; };
    const auto down = [](double now, double wanted) { return wanted < now; };
    // Upper limits rise and the lower limit falls before the setpoints move, and the reverse
    // after them, so the setpoints always sit inside the limits in force.
    // The OCP limit cannot be set while the behaviour is trip: regulate comes before the OCP
    // moves and trip after them.
    const auto regulate = [](double, double wanted) { return wanted == 0.0; };
    const auto trip = [](double, double wanted) { return wanted != 0.0; };
    add(Field::output, [](double, double wanted) { return wanted == 0.0; });
    add(Field::currentLimitBehavior, regulate);
    add(Field::ovpLimit, up);
    add(Field::ocpLimit, up);
    add(Field::uvl, down);
    add(Field::voltage, always);
    add(Field::currentLimit, always);
    add(Field::ovpLimit, down);
    add(Field::ocpLimit, down);
    add(Field::uvl, up);
    add(Field::currentLimitBehavior, trip);
    add(Field::ovpEnabled, always);
    add(Field::rampUpTime, always);
    add(Field::rampDownTime, always);
    add(Field::powerOnLast, always);
    add(Field::output, [](double, double wanted) { return wanted != 0.0; });
    return plan;
}

struct Worker::Job {
    enum class State { queued, running, finished, cancelled };
    std::function<void(SupplyPort &)> fn;
    Effect effect;
    std::mutex mutex;
    std::condition_variable wake;
    State state = State::queued;
    Result result;
};

Worker::Worker(SupplyConfig config, std::unique_ptr<SupplyPort> port, EventHub &hub,
               Metrics &metrics)
    : config_(std::move(config)), port_(std::move(port)), hub_(hub), metrics_(metrics) {
    port_->onLinkEvent([this](const LinkEvent &event) { onPortLink(event); });
}

Worker::~Worker() {
    stop();
}

void Worker::start() {
    thread_ = std::thread([this] { loop(); });
}

void Worker::stop() {
    {
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueWake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool Worker::waitOpened(Clock::duration wait) {
    std::unique_lock lock(stateMutex_);
    return openedWake_.wait_for(lock, wait, [this] { return opened_; });
}

SupplyView Worker::view() const {
    std::lock_guard lock(stateMutex_);
    SupplyView v{config_,
                 link_,
                 error_,
                 identity_,
                 settings_,
                 sample_,
                 std::vector<Json>(events_.begin(), events_.end())};
    if (gatewayPort_) v.config.gatewayPort = gatewayPort_;
    return v;
}

void Worker::setGatewayPort(int port) {
    std::lock_guard lock(stateMutex_);
    gatewayPort_ = port;
}

bool Worker::linkUp() const {
    std::lock_guard lock(stateMutex_);
    return link_ == Link::up;
}

void Worker::emit(const std::string &type, Json fields) {
    const auto event =
        hub_.publish(type, config_.name, std::move(fields), std::chrono::system_clock::now());
    if (type == "sample") return;
    std::lock_guard lock(stateMutex_);
    events_.push_back(event->body);
    if (events_.size() > kKeptEvents) events_.pop_front();
}

void Worker::setLink(Link link, const std::string &event, const std::string &message,
                     const std::vector<std::string> &differences) {
    {
        std::lock_guard lock(stateMutex_);
        if (link_ == link && differences.empty() && event != "state_changed" &&
            event != "restored" && event != "gave_up") {
            return;
        }
        link_ = link;
    }
    Json fields = {{"link", linkName(link)}, {"event", event}, {"message", message}};
    if (!differences.empty()) fields["differences"] = differences;
    emit("link", std::move(fields));
}

void Worker::onPortLink(const LinkEvent &event) {
    setLink(event.link, event.event, event.message, event.differences);
    if (event.event == "state_changed" || event.event == "restored") {
        settingsStale_ = true;
        staleSource_ = "poll";
    }
}

void Worker::failed(const SupplyFailure &failure) {
    {
        std::lock_guard lock(stateMutex_);
        error_ = ErrorInfo::from(failure);
    }
    if (failure.kind != FailureKind::link && failure.kind != FailureKind::timeout) return;
    if (port_->reconnects()) return;  // the port reports its own link events
    bool wasUp = false;
    {
        std::lock_guard lock(stateMutex_);
        wasUp = link_ == Link::up;
    }
    if (wasUp) {
        lostSince_ = Clock::now();
        retryDelay_ = {};
    }
    setLink(Link::lost, "lost", failure.description);
    // A supply that does not answer holds its bus for a whole time-out at every try, so it is
    // tried less and less often; a session whose link is gone is opened afresh.
    backOff();
    if (failure.kind == FailureKind::link) {
        if (sessionOpen_) port_->close();
        sessionOpen_ = false;
    }
}

void Worker::backOff() {
    retryDelay_ = retryDelay_ == Clock::duration{}
                      ? Clock::duration(kFirstRetry)
                      : std::min<Clock::duration>(retryDelay_ * 2, kLastRetry);
    nextRetry_ = Clock::now() + retryDelay_;
}

void Worker::openSession() {
    bool reopened = false;
    try {
        port_->close();
        port_->open();
        sessionOpen_ = true;
        const Identity identity = port_->identify();
        const Settings settings = port_->readSettings();
        std::optional<Settings> before;
        Link was = Link::reconnecting;
        {
            std::lock_guard lock(stateMutex_);
            before = settings_;
            was = link_;
            identity_ = identity;
            settings_ = settings;
            error_.reset();
        }
        if (before) publishSettingsChange(*before, settings, "poll");
        reopened = was == Link::lost;
        const std::string message =
            reopened
                ? "reconnected after " +
                      std::to_string(static_cast<long>(seconds(Clock::now() - lostSince_))) + " s"
                : "opened " + identity.model;
        setLink(Link::up, reopened ? "reconnected" : "up", message);
        retryDelay_ = {};
    } catch (const SupplyFailure &failure) {
        {
            std::lock_guard lock(stateMutex_);
            error_ = ErrorInfo::from(failure);
        }
        if (sessionOpen_) port_->close();
        sessionOpen_ = false;
        bool first = false;
        {
            std::lock_guard lock(stateMutex_);
            first = link_ == Link::reconnecting;
        }
        if (first) lostSince_ = Clock::now();
        setLink(Link::lost, "lost", failure.description);
        backOff();
    }
    {
        std::lock_guard lock(stateMutex_);
        opened_ = true;
    }
    openedWake_.notify_all();
}

void Worker::publishSettingsChange(const Settings &before, const Settings &after,
                                   const std::string &source) {
    Json changed = Json::object();
    for (const auto &f : fields()) {
        if (before.get(f.field) != after.get(f.field)) {
            changed[std::string(f.name)] = fieldJson(f.field, after.get(f.field));
        }
    }
    if (changed.empty()) return;
    emit("settings", {{"changed", std::move(changed)}, {"source", source}});
}

void Worker::refreshSettings(const std::string &source) {
    settingsStale_ = false;
    try {
        const Settings after = port_->readSettings();
        std::optional<Settings> before;
        {
            std::lock_guard lock(stateMutex_);
            before = settings_;
            settings_ = after;
        }
        if (before) publishSettingsChange(*before, after, source);
    } catch (const SupplyFailure &failure) {
        failed(failure);
    }
}

void Worker::poll() {
    const auto started = Clock::now();
    try {
        const Reading reading = port_->read();
        metrics_.observePoll(config_.name, seconds(Clock::now() - started));
        const Sample sample{std::chrono::system_clock::now(), reading};
        std::optional<Sample> previous;
        bool outputMoved = false;
        bool wasUp = false;
        {
            std::lock_guard lock(stateMutex_);
            previous = sample_;
            sample_ = sample;
            outputMoved = settings_ && (settings_->get(Field::output) != 0.0) != reading.output;
            wasUp = link_ == Link::up;
            error_.reset();
        }
        if (!wasUp && !port_->reconnects()) {
            setLink(Link::up, "reconnected",
                    "answers again after " +
                        std::to_string(static_cast<long>(seconds(Clock::now() - lostSince_))) +
                        " s");
        }
        emit("sample", {{"sample", toJson(sample)}});
        const Trips before = previous ? previous->reading.trips : Trips{};
        if (reading.trips != before) {
            emit("trip", {{"trips", toJson(reading.trips)}});
            // A trip switches the output off behind the driver's back.
            settingsStale_ = true;
            if (staleSource_.empty()) staleSource_ = "poll";
        }
        if (outputMoved) {
            settingsStale_ = true;
            if (staleSource_.empty()) staleSource_ = "poll";
        }
        if (settingsStale_) {
            const std::string source = staleSource_.empty() ? "poll" : staleSource_;
            staleSource_.clear();
            refreshSettings(source);
        }
    } catch (const SupplyFailure &failure) {
        metrics_.pollError(config_.name);
        failed(failure);
    }
}

void Worker::runJob(Job &job) {
    {
        std::lock_guard lock(job.mutex);
        if (job.state == Job::State::cancelled) return;
        job.state = Job::State::running;
    }
    Result result;
    std::optional<ErrorInfo> linkError;
    bool up = false;
    {
        std::lock_guard lock(stateMutex_);
        up = link_ == Link::up;
        linkError = error_;
    }
    if (!up) {
        result.outcome = Outcome::linkDown;
        result.error = linkError;
    } else {
        try {
            job.fn(*port_);
            if (!job.effect.action.empty()) {
                Json fields = {{"action", job.effect.action}};
                if (job.effect.preset) fields["preset"] = *job.effect.preset;
                emit("action", std::move(fields));
            }
        } catch (const SupplyFailure &failure) {
            result.outcome = Outcome::failed;
            result.error = ErrorInfo::from(failure);
            // A gateway query that gets no answer is the client's odd line, not a lost link.
            if (!(job.effect.gateway && failure.kind == FailureKind::timeout)) failed(failure);
        }
        if (job.effect.settings) refreshSettings("api");
        if (job.effect.gateway) {
            settingsStale_ = true;
            staleSource_ = "gateway";
        }
    }
    {
        std::lock_guard lock(job.mutex);
        job.state = Job::State::finished;
        job.result = std::move(result);
    }
    job.wake.notify_all();
}

Worker::Result Worker::run(std::function<void(SupplyPort &)> fn, Clock::duration wait,
                           Effect effect) {
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    job->effect = std::move(effect);
    {
        std::lock_guard lock(queueMutex_);
        if (stopping_) return {Outcome::stopped, std::nullopt};
        jobs_.push_back(job);
    }
    queueWake_.notify_all();
    std::unique_lock lock(job->mutex);
    if (!job->wake.wait_for(lock, wait, [&] { return job->state == Job::State::finished; })) {
        if (job->state == Job::State::queued) job->state = Job::State::cancelled;
        return {Outcome::timedOut,
                ErrorInfo{FailureKind::timeout, std::nullopt, "",
                          "the supply did not finish the request in time",
                          "waited " + std::to_string(seconds(wait)).substr(0, 4) +
                              " s for the supply's worker"}};
    }
    return job->result;
}

Worker::Result Worker::applyPatch(const Patch &patch, Clock::duration wait) {
    return run(
        [this, patch](SupplyPort &port) {
            std::optional<Settings> known;
            {
                std::lock_guard lock(stateMutex_);
                known = settings_;
            }
            const Settings now = known ? *known : port.readSettings();
            std::vector<std::pair<Field, double>> done;
            try {
                for (const auto &[field, value] : planPatch(now, patch)) {
                    port.apply(field, value);
                    done.emplace_back(field, now.get(field));
                }
            } catch (const SupplyFailure &) {
                // Put back what was changed, newest first, so each step stays inside the
                // limits of the one before; a failure there leaves the re-read to tell.
                for (auto it = done.rbegin(); it != done.rend(); ++it) {
                    try {
                        port.apply(it->first, it->second);
                    } catch (const SupplyFailure &) {
                    }
                }
                throw;
            }
        },
        wait, Effect{true, "", std::nullopt, false});
}

void Worker::loop() {
    openSession();
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(config_.pollInterval));
    auto nextPoll = Clock::now() + interval;
    for (;;) {
        std::shared_ptr<Job> job;
        bool pollDue = false;
        {
            std::unique_lock lock(queueMutex_);
            const auto wakeAt = sessionOpen_ && linkUp() ? nextPoll : nextRetry_;
            queueWake_.wait_until(lock, wakeAt, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            pollDue = Clock::now() >= wakeAt;
            if (!pollDue && !jobs_.empty()) {
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
        }
        if (job) {
            runJob(*job);
            continue;
        }
        if (!pollDue) continue;
        if (!sessionOpen_) {
            openSession();
        } else {
            poll();
        }
        const auto now = Clock::now();
        nextPoll += interval;
        if (nextPoll < now) nextPoll = now + interval;
    }
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard lock(queueMutex_);
        left.swap(jobs_);
    }
    for (auto &job : left) {
        {
            std::lock_guard lock(job->mutex);
            if (job->state == Job::State::queued) {
                job->state = Job::State::finished;
                job->result = {Outcome::stopped, std::nullopt};
            }
        }
        job->wake.notify_all();
    }
    port_->close();
}

}  // namespace quven::station
