#include "quven/reconnect.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

namespace quven {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr ViStatus kConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
constexpr ViStatus kIoError = static_cast<ViStatus>(0xBFFF003E);
constexpr ViStatus kInvalidObject = static_cast<ViStatus>(0xBFFF000E);

// The instrument answers with seven significant digits: closer than this is the same value.
bool same(double a, double b) {
    return std::fabs(a - b) <= 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)});
}

std::string number(double value, const char *unit) {
    char text[48];
    std::snprintf(text, sizeof text, "%.7g %s", value, unit);
    return text;
}

std::string seconds(Clock::duration d) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", std::chrono::duration<double>(d).count());
    return text;
}

std::string listed(const std::vector<SettingDifference> &differences) {
    std::string text;
    for (const SettingDifference &d : differences) {
        text += (text.empty() ? "" : ", ") + d.setting + " " + d.before + " -> " + d.after;
    }
    return text;
}

// Whether a call changes a setting, so the settings it leaves are worth remembering. An
// invalidated cache counts too: the settings read after it are the instrument's own (the
// setpoints of a recalled preset, which the cache read right after the recall does not know).
bool changesSettings(std::string_view function) {
    constexpr std::string_view kChanging[] = {
        "QUVEN_Configure",         "QUVEN_SetAttribute",          "QUVEN_SetRamp",
        "QUVEN_PowerOnMode",       "QUVEN_RecallMemory",          "QUVEN_reset",
        "QUVEN_ResetWithDefaults", "QUVEN_ResetOutputProtection", "QUVEN_InvalidateAllAttributes"};
    return std::any_of(std::begin(kChanging), std::end(kChanging), [&](std::string_view prefix) {
        return function.substr(0, prefix.size()) == prefix &&
               // QUVEN_ConfigureMemory stores a preset and changes no setting.
               function != "QUVEN_ConfigureMemory";
    });
}

class Policy {
  public:
    Policy(const ReconnectPolicy &policy, LinkEventHandler onEvent)
        : policy_(policy), onEvent_(std::move(onEvent)) {}

    void start(Supply &supply) {
        Inside inside(*this);
        model_ = supply.getString(QUVEN_ATTR_INSTRUMENT_MODEL);
        known_ = supply.settings();
    }

    ViStatus operator()(Supply &supply, std::string_view function, DriverCall call) {
        if (inside_) return call(supply.handle());
        if (!gaveUp_.empty()) throw Error(kConnectionLost, std::string(function), gaveUp_);
        if (lost_) reconnect(supply, function);
        // A failed attempt leaves the session closed; the hook sees such calls to reopen it.
        if (!supply.isOpen()) {
            throw Error(kInvalidObject, std::string(function), "the session is closed");
        }
        const ViStatus status = call(supply.handle());
        if (isLinkLoss(status) || (status == kTimeout && ++timeouts_ >= policy_.timeoutsForLoss)) {
            markLost(function, status);
        } else if (status != kTimeout) {
            timeouts_ = 0;
            if (status >= 0 && changesSettings(function)) remember(supply);
        }
        return status;
    }

  private:
    // Calls made by the policy itself pass straight through.
    struct Inside {
        explicit Inside(Policy &p) : p(p) { p.inside_ = true; }
        ~Inside() { p.inside_ = false; }
        Policy &p;
    };

    void emit(LinkEventKind kind, std::string message, milliseconds down = milliseconds(0),
              std::vector<SettingDifference> differences = {}) {
        if (onEvent_) onEvent_(LinkEvent{kind, std::move(message), down, std::move(differences)});
    }

    void remember(Supply &supply) {
        Inside inside(*this);
        try {
            known_ = supply.settings();
        } catch (const Error &) {
            // The next call shows what is wrong; the last known settings stay as they were.
        }
    }

    void markLost(std::string_view function, ViStatus status) {
        lost_ = true;
        timeouts_ = 0;
        lastAttempt_.clear();
        lostAt_ = Clock::now();
        delay_ = policy_.firstDelay;
        nextAttempt_ = lostAt_ + delay_;
        emit(LinkEventKind::Lost, "link lost: " + std::string(function) + " failed with " +
                                      hexStatus(status) +
                                      (status == kTimeout ? " (no answer)" : ""));
    }

    [[noreturn]] void giveUp(std::string_view function, std::string message) {
        gaveUp_ = message;
        lost_ = false;
        emit(LinkEventKind::GaveUp, message,
             std::chrono::duration_cast<milliseconds>(Clock::now() - lostAt_));
        throw Error(kConnectionLost, std::string(function), std::move(message));
    }

    bool pause(Clock::duration d) const {
        if (!policy_.wait) {
            std::this_thread::sleep_for(d);
            return true;
        }
        return policy_.wait(std::chrono::ceil<milliseconds>(d));
    }

    void reconnect(Supply &supply, std::string_view function) {
        Inside inside(*this);
        std::string last = lastAttempt_;  // why the attempt before failed
        std::string model;
        Settings reported;  // the settings the supply reports once it is back
        for (;;) {
            const auto now = Clock::now();
            if (nextAttempt_ > now && !pause(nextAttempt_ - now)) {
                lastAttempt_ = last;
                throw Error(kConnectionLost, std::string(function),
                            "stopped while reconnecting (the link is still down)" +
                                (last.empty() ? "" : "; the last attempt: " + last));
            }
            // The reads right after the reopening belong to the attempt: a link that fails
            // again there is still the same loss, on the same give-up clock.
            try {
                supply.reopen();
                model = supply.getString(QUVEN_ATTR_INSTRUMENT_MODEL);
                if (model == model_) {
                    // Whether over-voltage protection was asked for lives in the session alone
                    // (the supply only sees its limit), so the new session takes it over;
                    // setting it sends nothing.
                    supply.setBoolean(QUVEN_ATTR_OVP_ENABLED, known_.ovpEnabled);
                    reported = supply.settings();
                }
                break;
            } catch (const Error &e) {
                last = e.what();
            }
            const auto down = Clock::now() - lostAt_;
            if (policy_.giveUpAfter.count() > 0 && down >= policy_.giveUpAfter) {
                giveUp(function, "gave up reconnecting after " + seconds(down) + ": " + last);
            }
            delay_ = std::min(delay_ * 2, policy_.maxDelay);
            nextAttempt_ = Clock::now() + delay_;
            if (policy_.giveUpAfter.count() > 0) {
                nextAttempt_ = std::min(nextAttempt_, lostAt_ + policy_.giveUpAfter);
            }
        }
        lost_ = false;
        lastAttempt_.clear();
        const auto down = std::chrono::duration_cast<milliseconds>(Clock::now() - lostAt_);
        if (model != model_) {
            giveUp(function, "another supply answers at " + supply.parameters().resource +
                                 ": it is a " + model + ", this session's supply a " + model_);
        }
        emit(LinkEventKind::Reconnected, "reconnected after " + seconds(down), down);

        const std::vector<SettingDifference> differences = compareSettings(known_, reported);
        if (differences.empty()) return;
        emit(LinkEventKind::StateChanged,
             "state changed while the link was down (power cycle?): " + listed(differences), down,
             differences);
        if (!policy_.restore) {
            known_ = reported;
            return;
        }
        Settings wanted = known_;
        // Under trip before and after, the OCP limit cannot be set: it stays as it is.
        if (wanted.currentLimitBehavior == CurrentLimitBehavior::Trip &&
            reported.currentLimitBehavior == CurrentLimitBehavior::Trip) {
            wanted.ocpLimit = reported.ocpLimit;
        }
        applySettings(supply, reported, wanted, policy_.restoreOutput || !known_.output);
        const std::vector<SettingDifference> left = compareSettings(known_, supply.settings());
        emit(LinkEventKind::Restored,
             left.empty() ? "restore done" : "restore done except: " + listed(left), down, left);
    }

    ReconnectPolicy policy_;
    LinkEventHandler onEvent_;
    bool inside_ = false;
    bool lost_ = false;
    std::string gaveUp_;       // why the policy ended; every later call fails with it
    std::string lastAttempt_;  // why the last attempt to reopen failed
    int timeouts_ = 0;
    std::string model_;
    Settings known_;
    Clock::time_point lostAt_{};
    Clock::time_point nextAttempt_{};
    milliseconds delay_{0};
};

}  // namespace

const char *linkEventName(LinkEventKind kind) {
    switch (kind) {
        case LinkEventKind::Lost:
            return "lost";
        case LinkEventKind::Reconnected:
            return "reconnected";
        case LinkEventKind::StateChanged:
            return "state_changed";
        case LinkEventKind::Restored:
            return "restored";
        case LinkEventKind::GaveUp:
            break;
    }
    return "gave_up";
}

bool isLinkLoss(ViStatus status) {
    return status == kConnectionLost || status == kIoError;
}

std::vector<SettingDifference> compareSettings(const Settings &before, const Settings &after) {
    std::vector<SettingDifference> out;
    auto real = [&](const char *name, double b, double a, const char *unit) {
        if (!same(b, a)) out.push_back({name, number(b, unit), number(a, unit)});
    };
    auto flag = [&](const char *name, bool b, bool a, const char *yes, const char *no) {
        if (b != a) out.push_back({name, b ? yes : no, a ? yes : no});
    };
    flag("output", before.output, after.output, "on", "off");
    real("voltage", before.voltage, after.voltage, "V");
    real("current_limit", before.currentLimit, after.currentLimit, "A");
    if (before.currentLimitBehavior != after.currentLimitBehavior) {
        out.push_back({"current_limit_behavior", behaviorName(before.currentLimitBehavior),
                       behaviorName(after.currentLimitBehavior)});
    }
    flag("ovp_enabled", before.ovpEnabled, after.ovpEnabled, "on", "off");
    real("ovp_limit", before.ovpLimit, after.ovpLimit, "V");
    real("ocp_limit", before.ocpLimit, after.ocpLimit, "A");
    real("uvl", before.uvl, after.uvl, "V");
    real("ramp_up_time", before.rampUpTime, after.rampUpTime, "s");
    real("ramp_down_time", before.rampDownTime, after.rampDownTime, "s");
    flag("power_on_last", before.powerOnLast, after.powerOnLast, "LAST", "OFF");
    return out;
}

void applySettings(Supply &supply, const Settings &now, const Settings &wanted, bool output) {
    if (output && now.output && !wanted.output) supply.setOutput(false);

    // The OCP limit can be set only under regulate: a change to regulate comes before it moves,
    // a change to trip after.
    const bool toRegulate = wanted.currentLimitBehavior != now.currentLimitBehavior &&
                            wanted.currentLimitBehavior == CurrentLimitBehavior::Regulate;
    if (toRegulate) supply.setCurrentLimitBehavior(wanted.currentLimitBehavior);

    // Limits that make room for the setpoints.
    const bool ovpChanges =
        wanted.ovpEnabled != now.ovpEnabled || !same(wanted.ovpLimit, now.ovpLimit);
    const bool ovpOpens = !wanted.ovpEnabled || wanted.ovpLimit > now.ovpLimit;
    if (ovpChanges && ovpOpens) supply.configureOvp(wanted.ovpEnabled, wanted.ovpLimit);
    if (!same(wanted.uvl, now.uvl) && wanted.uvl < now.uvl) supply.setUvl(wanted.uvl);
    const bool ocpChanges = !same(wanted.ocpLimit, now.ocpLimit);
    if (ocpChanges && wanted.ocpLimit > now.ocpLimit) supply.setOcpLimit(wanted.ocpLimit);

    // The setpoints.
    if (!same(wanted.currentLimit, now.currentLimit)) supply.setCurrentLimit(wanted.currentLimit);
    if (!same(wanted.voltage, now.voltage)) supply.setVoltage(wanted.voltage);

    // Limits that close in on them.
    if (ovpChanges && !ovpOpens) supply.configureOvp(wanted.ovpEnabled, wanted.ovpLimit);
    if (!same(wanted.uvl, now.uvl) && wanted.uvl > now.uvl) supply.setUvl(wanted.uvl);
    if (ocpChanges && wanted.ocpLimit < now.ocpLimit) supply.setOcpLimit(wanted.ocpLimit);
    if (wanted.currentLimitBehavior != now.currentLimitBehavior && !toRegulate) {
        supply.setCurrentLimitBehavior(wanted.currentLimitBehavior);
    }

    if (!same(wanted.rampUpTime, now.rampUpTime)) supply.setRampUpTime(wanted.rampUpTime);
    if (!same(wanted.rampDownTime, now.rampDownTime)) supply.setRampDownTime(wanted.rampDownTime);
    if (wanted.powerOnLast != now.powerOnLast) supply.setPowerOnLast(wanted.powerOnLast);
    if (output && !now.output && wanted.output) supply.setOutput(true);
}

void enableReconnect(Supply &supply, const ReconnectPolicy &policy, LinkEventHandler onEvent) {
    auto state = std::make_shared<Policy>(policy, std::move(onEvent));
    supply.setCallHook([state](Supply &s, std::string_view function, DriverCall call) {
        return (*state)(s, function, call);
    });
    state->start(supply);
}

}  // namespace quven
