// The one way the station talks to a supply. The worker of a supply is the only caller of its
// port, so an implementation needs no locking of its own. The real one sits on the client
// library; tests use a scripted one.
#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "model.h"

namespace quven::station {

// How a failed call is reported to an HTTP client, and what it means for the link.
enum class FailureKind {
    refused,  // the driver or the supply refused a value: 422
    timeout,  // the supply did not answer in time: 504, and the link counts as lost
    link,     // the link is gone: 409, and the link counts as lost
    other,    // anything else: 500
};

class SupplyFailure : public std::runtime_error {
  public:
    SupplyFailure(FailureKind kind, std::optional<long> status, std::string hex,
                  std::string description, std::string reason)
        : std::runtime_error(description),
          kind(kind),
          status(status),
          hex(std::move(hex)),
          description(std::move(description)),
          reason(std::move(reason)) {}

    FailureKind kind;
    std::optional<long> status;
    std::string hex;
    std::string description;
    std::string reason;
};

struct InstrumentError {
    long code = 0;
    std::string message;
};

struct Preset {
    double voltage = 0.0;
    double current = 0.0;
};

// One setting that differs after a reconnect, its values as text ("12 V", "on").
struct Difference {
    std::string setting;
    std::string before;
    std::string after;
};

// What a port reports about its link (the client library's reconnect policy): it reopens a lost
// link itself, on a later call.
struct LinkEvent {
    Link link = Link::up;
    std::string event;  // "lost", "reconnected", "state_changed", "gave_up"
    std::string message;
    std::vector<Difference> differences;  // state_changed
};

class SupplyPort {
  public:
    virtual ~SupplyPort() = default;

    // Every call below may throw SupplyFailure.
    virtual void open() = 0;
    virtual void close() noexcept = 0;
    // A lost link fails the call that finds it; later calls reopen it (with a back-off, failing
    // at once while no attempt is due) and report what happened through this callback.
    void onLinkEvent(std::function<void(const LinkEvent &)> callback) {
        linkCallback_ = std::move(callback);
    }

    virtual Identity identify() = 0;
    // Settings as the supply has them now (not from a cache), output included.
    virtual Settings readSettings() = 0;
    virtual Reading read() = 0;
    // Takes the supply from `now` to `wanted` in the project's one order of settings (each step
    // passes the limit checks); a refusal throws with the steps before it done. Returns the
    // settings as they are then, from what was read and set (nothing more is read).
    virtual Settings applySettings(const Settings &now, const Settings &wanted) = 0;
    virtual void protectionReset() = 0;
    virtual void savePreset(int number, Preset preset) = 0;
    virtual Preset preset(int number) = 0;
    virtual void recallPreset(int number) = 0;
    virtual std::vector<InstrumentError> drainErrors() = 0;
    virtual void reset() = 0;
    // One line as a client would send it to the supply; query() returns its answer.
    virtual void command(const std::string &line) = 0;
    virtual std::string query(const std::string &line) = 0;

  protected:
    void reportLink(const LinkEvent &event) {
        if (linkCallback_) linkCallback_(event);
    }

  private:
    std::function<void(const LinkEvent &)> linkCallback_;
};

}  // namespace quven::station
