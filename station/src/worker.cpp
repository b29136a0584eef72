/*
 * Runs one supply on one thread: opens it, polls it and carries out the requests other threads
 * hand over. run() queues a job and waits for its result, while loop() takes either the due poll
 * or the oldest job and makes the calls to the port. stateMutex_ guards what view() copies out,
 * queueMutex_ the queue and the stop flag, and each job has a mutex for its own state and result.
 * The stale flag and its source are used by the worker thread alone and need no lock. State is
 * stored before the event that tells of it goes out.
 */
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

// Shared by the caller waiting in run() and the worker thread, whichever lets go last. The mutex
// guards state and result; fn and effect are set before the job is queued and not replaced
// afterwards.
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
    // The port calls this back from inside its own calls, so onPortLink() runs on the worker
    // thread. It is set before start(), and the captured pointer holds because the worker owns the
    // port.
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
        // The flag is set under the queue's mutex so that loop() cannot test it, miss the change
        // and then sleep through the wake-up.
        std::lock_guard lock(queueMutex_);
        stopping_ = true;
    }
    queueWake_.notify_all();
    // Waits for a port call in progress to end. The joinable() test lets stop() be called again,
    // as the destructor does, and covers a worker that was never started.
    if (thread_.joinable()) thread_.join();
}

// True once the first opening was tried, whether or not it worked; false when the time ran out. A
// wait already used up, even a negative one, just reports the present state.
bool Worker::waitOpened(Clock::duration wait) {
    std::unique_lock lock(stateMutex_);
    return openedWake_.wait_for(lock, wait, [this] { return opened_; });
}

SupplyView Worker::view() const {
    // One lock for the whole copy, so link, error, settings and sample belong to the same moment.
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

// Takes stateMutex_ itself, so callers must have released it.
void Worker::emit(const std::string &type, Json fields) {
    const auto event =
        hub_.publish(type, config_.name, std::move(fields), std::chrono::system_clock::now());
    // Samples come with each successful poll and would soon push the rarer events out of the short
    // list that view() returns.
    if (type == "sample") return;
    std::lock_guard lock(stateMutex_);
    events_.push_back(event->body);
    if (events_.size() > kKeptEvents) events_.pop_front();
}

void Worker::setLink(Link link, const std::string &event, const std::string &message,
                     const std::vector<Difference> &differences) {
    {
        std::lock_guard lock(stateMutex_);
        // Repeating a known state is no news: a second "lost" in a row sends nothing. The two
        // events named here tell something new even when the state stays the same, so they go
        // through.
        if (link_ == link && event != "state_changed" && event != "gave_up") return;
        link_ = link;
    }
    Json fields = {{"link", linkName(link)}, {"event", event}, {"message", message}};
    if (event == "state_changed") {
        Json list = Json::array();
        for (const Difference &d : differences) {
            list.push_back({{"setting", d.setting}, {"before", d.before}, {"after", d.after}});
        }
        fields["differences"] = std::move(list);
    }
    emit("link", std::move(fields));
}

void Worker::onPortLink(const LinkEvent &event) {
    {
        std::lock_guard lock(stateMutex_);
        if (event.link == Link::up) {
            error_.reset();
        } else if (!error_ || error_->kind != FailureKind::link) {
            // The port reports the loss before the failure that caused it reaches failed(); a
            // request refused in between still says why.
            error_ = ErrorInfo{FailureKind::link, std::nullopt, "", event.message, ""};
        }
    }
    setLink(event.link, event.event, event.message, event.differences);
    // What the supply has after a reopen is read again, so the API and the stream show it.
    if (event.event == "reconnected") metrics_.reconnected(config_.name);
    if (event.event == "reconnected" || event.event == "state_changed") {
        // Only marked here, because this runs in the middle of a port call; the next successful
        // poll does the reading.
        settingsStale_ = true;
        staleSource_ = "poll";
    }
}

// Records the reason only. The link state is moved by the port's own report or by openSession().
void Worker::failed(const SupplyFailure &failure) {
    std::lock_guard lock(stateMutex_);
    error_ = ErrorInfo::from(failure);
}

// Doubles the delay up to the cap: 0.5, 1, 2, 4 and 8 s, then 10 s from there on. A successful
// opening sets it back to zero.
void Worker::backOff() {
    retryDelay_ = retryDelay_ == Clock::duration{}
                      ? Clock::duration(kFirstRetry)
                      : std::min<Clock::duration>(retryDelay_ * 2, kLastRetry);
    nextRetry_ = Clock::now() + retryDelay_;
}

void Worker::openSession() {
    try {
        port_->close();
        port_->open();
        // Set before the supply is questioned, so that a failure in identify() or readSettings()
        // makes the handler below close the port again.
        sessionOpen_ = true;
        const Identity identity = port_->identify();
        const Settings settings = port_->readSettings();
        {
            std::lock_guard lock(stateMutex_);
            identity_ = identity;
            settings_ = settings;
            error_.reset();
        }
        // Sent after identity and settings are stored, so a client that reacts to the event finds
        // them in the view.
        setLink(Link::up, "up", "opened " + identity.model);
        retryDelay_ = {};
    } catch (const SupplyFailure &failure) {
        {
            std::lock_guard lock(stateMutex_);
            error_ = ErrorInfo::from(failure);
        }
        if (sessionOpen_) port_->close();
        sessionOpen_ = false;
        setLink(Link::lost, "lost", failure.description);
        // Until the first opening works the station tries again itself; from then on the port
        // reopens a lost link.
        backOff();
    }
    {
        std::lock_guard lock(stateMutex_);
        // Set after a failure too; otherwise a supply that is switched off would hold up
        // waitOpened() for its full time.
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
    // A re-read that found nothing different sends no event.
    if (changed.empty()) return;
    emit("settings", {{"changed", std::move(changed)}, {"source", source}});
}

void Worker::refreshSettings(const std::string &source) {
    // Cleared before the read, not after: if the port reopens the link during the read,
    // onPortLink() sets the flag again and that mark must survive.
    settingsStale_ = false;
    try {
        adoptSettings(port_->readSettings(), source);
    } catch (const SupplyFailure &failure) {
        failed(failure);
    }
}

// Swaps the stored settings under the lock and publishes after releasing it, since emit() locks
// the same mutex. The first settings have nothing to be compared with and send no event.
void Worker::adoptSettings(const Settings &after, const std::string &source) {
    std::optional<Settings> before;
    {
        std::lock_guard lock(stateMutex_);
        before = settings_;
        settings_ = after;
    }
    if (before) publishSettingsChange(*before, after, source);
}

void Worker::poll() {
    const auto started = Clock::now();
    try {
        const Reading reading = port_->read();
        // Only polls that succeed are timed; a failed one is counted by pollError() below.
        metrics_.observePoll(config_.name, seconds(Clock::now() - started));
        const Sample sample{std::chrono::system_clock::now(), reading};
        std::optional<Sample> previous;
        bool outputMoved = false;
        {
            std::lock_guard lock(stateMutex_);
            previous = sample_;
            sample_ = sample;
            // Compares the last known settings with what was just measured: stored as on but read
            // as off means someone or something else switched it. Without stored settings there is
            // nothing to compare.
            outputMoved = settings_ && (settings_->get(Field::output) != 0.0) != reading.output;
            error_.reset();
        }
        emit("sample", {{"sample", toJson(sample)}});
        // With no earlier sample the trips count as clear, so a supply found tripped at its first
        // poll still sends the event. A trip that clears is a change too and sends one as well.
        const Trips before = previous ? previous->reading.trips : Trips{};
        if (reading.trips != before) {
            emit("trip", {{"trips", toJson(reading.trips)}});
            // A trip switches the output off behind the driver's back.
            settingsStale_ = true;
            // Keeps a source noted earlier, so a change made through the gateway is not put down
            // to the poll that noticed it.
            if (staleSource_.empty()) staleSource_ = "poll";
        }
        if (outputMoved) {
            settingsStale_ = true;
            if (staleSource_.empty()) staleSource_ = "poll";
        }
        if (settingsStale_) {
            const std::string source = staleSource_.empty() ? "poll" : staleSource_;
            // Cleared before the re-read, so that a source noted by a reconnect during it is kept
            // for the next poll.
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
        // The caller gave up while the job was still queued, so it must not reach the supply any
        // more.
        if (job.state == Job::State::cancelled) return;
        job.state = Job::State::running;
    }
    Result result;
    std::optional<ErrorInfo> linkError;
    bool up = false;
    {
        std::lock_guard lock(stateMutex_);
        // Checked again although run() did so, because the link may have gone down while the job
        // was queued.
        up = link_ == Link::up;
        linkError = error_;
    }
    if (!up) {
        result.outcome = Outcome::linkDown;
        result.error = linkError;
    } else {
        try {
            job.fn(*port_);
            // Reached only when fn did not throw, so a failed action sends no event.
            if (!job.effect.action.empty()) {
                Json fields = {{"action", job.effect.action}};
                if (job.effect.preset) fields["preset"] = *job.effect.preset;
                emit("action", std::move(fields));
            }
        } catch (const SupplyFailure &failure) {
            result.outcome = Outcome::failed;
            result.error = ErrorInfo::from(failure);
            failed(failure);
            // A gateway query that gets no answer may be the client's odd line: a poll right
            // after it tells that from a supply that stopped answering (two time-outs in a row).
            if (job.effect.gateway && failure.kind == FailureKind::timeout) poll();
        }
        // Done after a failure as well, since the job may have changed some settings before it
        // stopped.
        if (job.effect.settings) refreshSettings("api");
        if (job.effect.gateway) {
            // What a gateway line changed is not known here, so the next successful poll reads the
            // settings again.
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

// Blocks the calling thread, not the worker. After a time-out fn may still be running, so it must
// own what it uses and not refer to the caller's locals.
Worker::Result Worker::run(std::function<void(SupplyPort &)> fn, Clock::duration wait,
                           Effect effect) {
    {
        // With the link down nothing is queued: the answer need not wait for a poll to end.
        std::lock_guard lock(stateMutex_);
        if (link_ != Link::up) return {Outcome::linkDown, error_};
    }
    auto job = std::make_shared<Job>();
    job->fn = std::move(fn);
    job->effect = std::move(effect);
    {
        std::lock_guard lock(queueMutex_);
        // Tested under the same lock that loop() takes for its last sweep, so no job can slip into
        // the queue after it and be left unanswered.
        if (stopping_) return {Outcome::stopped, std::nullopt};
        jobs_.push_back(job);
    }
    queueWake_.notify_all();
    std::unique_lock lock(job->mutex);
    if (!job->wake.wait_for(lock, wait, [&] { return job->state == Job::State::finished; })) {
        // Only a queued job can be called off. One already running goes on and its result is
        // dropped, so a time-out does not mean that the supply was left unchanged.
        if (job->state == Job::State::queued) job->state = Job::State::cancelled;
        // Four characters of the number are shown: 2.5 s prints as "2.500000" and is cut to
        // "2.50".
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
            // Read afresh: a setting that already has its value is not sent, and a change at
            // the supply's own panel is seen by nothing else.
            const Settings now = port.readSettings();
            Settings wanted = now;
            for (const auto &f : fields()) {
                // Fields the patch leaves out keep the value just read, so the port gets a
                // complete target.
                if (const auto value = patch.get(f.field)) wanted.set(f.field, *value);
            }
            try {
                adoptSettings(port.applySettings(now, wanted), "api");
            } catch (const SupplyFailure &) {
                // Back from wherever it stopped, in the same order, so each step stays inside
                // the limits; a failure there leaves the re-read to tell.
                try {
                    // The settings are read again because the failed call does not tell how many
                    // of its steps were done.
                    port.applySettings(port.readSettings(), now);
                } catch (const SupplyFailure &) {
                }
                refreshSettings("api");
                // The request failed even when the way back worked, so the first failure goes on
                // to runJob(), which reports it.
                throw;
            }
        },
        wait, Effect{});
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
            // A lost link is polled on: the port tries to reopen it when an attempt is due.
            const auto wakeAt = sessionOpen_ ? nextPoll : nextRetry_;
            queueWake_.wait_until(lock, wakeAt, [&] { return stopping_ || !jobs_.empty(); });
            if (stopping_) break;
            // A due poll goes before queued jobs, so a steady flow of requests cannot keep the
            // supply from being polled. The jobs stay queued for the next rounds.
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
        // Keeps the rhythm unless a whole interval was missed. With 1 s and a poll due at 5.0,
        // ending at 5.3 leaves the next at 6.0; ending at 6.4 moves it to 7.4 instead of polling
        // in a burst to catch up.
        if (nextPoll < now) nextPoll = now + interval;
    }
    std::deque<std::shared_ptr<Job>> left;
    {
        std::lock_guard lock(queueMutex_);
        // Taken out in one go, so queueMutex_ is not held while the jobs' own mutexes are locked.
        left.swap(jobs_);
    }
    for (auto &job : left) {
        {
            std::lock_guard lock(job->mutex);
            // A job its caller has cancelled is left as it is; the others are answered now, so
            // their callers need not wait out their time.
            if (job->state == Job::State::queued) {
                job->state = Job::State::finished;
                job->result = {Outcome::stopped, std::nullopt};
            }
        }
        job->wake.notify_all();
    }
    // Closed here, on the worker thread, after the last call to the port has ended.
    port_->close();
}

}  // namespace quven::station
