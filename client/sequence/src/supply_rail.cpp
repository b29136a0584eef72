// Runs a step's values, outputs and readings on a client Supply, and rides out a lost link
// through the client library's reconnect policy.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include <poll.h>

#include "quven/reconnect.h"
#include "quven/supply_rail.h"

namespace quven::sequence {

namespace {

// VISA's link failures: the connection closed, no answer in time, an I/O error on the port.
constexpr ViStatus kLinkStatuses[] = {
    static_cast<ViStatus>(0xBFFF00A6),  // connection lost
    static_cast<ViStatus>(0xBFFF0015),  // time-out
    static_cast<ViStatus>(0xBFFF003E),  // I/O error
    static_cast<ViStatus>(0xBFFF0011),  // resource not found (gone)
};

int stage(const SettingValue &v, const Present &now) {
    switch (v.setting) {
        case Setting::CurrentLimitBehavior:
            return v.value != 0 ? 4 : 0;
        case Setting::OvpLimit:
            return v.value >= now.ovpLimit ? 1 : 3;
        case Setting::OcpLimit:
            return v.value >= now.ocpLimit ? 1 : 3;
        case Setting::Uvl:
            return v.value <= now.uvl ? 1 : 3;
        case Setting::Voltage:
        case Setting::CurrentLimit:
            return 2;
        default:
            return 3;
    }
}

std::string listed(const std::vector<SettingDifference> &differences) {
    std::string text;
    for (const SettingDifference &d : differences)
        text += (text.empty() ? "" : ", ") + d.setting + " " + d.before + " -> " + d.after;
    return text;
}

// The differences, without the OVP switch: only the driver keeps it, so a new session starts
// with its own; the limit the supply holds is compared all the same.
std::vector<SettingDifference> differences(const Settings &a, const Settings &b) {
    std::vector<SettingDifference> out = compareSettings(a, b);
    std::erase_if(out, [](const SettingDifference &d) { return d.setting == "ovp_enabled"; });
    return out;
}

// Sleeps for `d`, or less when a stop is requested; false then.
bool pause(const StopRequest *stop, std::chrono::steady_clock::duration d) {
    if (stop == nullptr) {
        std::this_thread::sleep_for(d);
        return true;
    }
    const auto until = std::chrono::steady_clock::now() + d;
    while (!stop->requested()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) return true;
        pollfd fd{stop->fd(), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    }
    return false;
}

}  // namespace

Settings applied(Settings s, const std::vector<SettingValue> &values) {
    auto given = [&](Setting setting) -> const SettingValue * {
        for (const SettingValue &v : values) {
            if (v.setting == setting) return &v;
        }
        return nullptr;
    };
    for (const SettingValue &v : values) {
        switch (v.setting) {
            case Setting::Voltage:
                s.voltage = v.value;
                break;
            case Setting::CurrentLimit:
                s.currentLimit = v.value;
                break;
            case Setting::CurrentLimitBehavior:
                s.currentLimitBehavior =
                    v.value != 0 ? CurrentLimitBehavior::Trip : CurrentLimitBehavior::Regulate;
                break;
            case Setting::OvpEnabled:
                s.ovpEnabled = v.value != 0;
                break;
            case Setting::OvpLimit: {
                const SettingValue *enabled = given(Setting::OvpEnabled);
                s.ovpEnabled = enabled == nullptr || enabled->value != 0;
                s.ovpLimit = v.value;
                break;
            }
            case Setting::OcpLimit:
                s.ocpLimit = v.value;
                break;
            case Setting::Uvl:
                s.uvl = v.value;
                break;
            case Setting::RampUpTime:
                s.rampUpTime = v.value;
                break;
            case Setting::RampDownTime:
                s.rampDownTime = v.value;
                break;
            case Setting::PowerOnLast:
                s.powerOnLast = v.value != 0;
                break;
        }
    }
    return s;
}

std::vector<SettingValue> applyOrder(const std::vector<SettingValue> &values,
                                     const Present &current) {
    std::vector<SettingValue> ordered = values;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const SettingValue &a, const SettingValue &b) {
                         return stage(a, current) < stage(b, current);
                     });
    return ordered;
}

RailError::Kind classify(ViStatus status, bool setting) {
    for (ViStatus link : kLinkStatuses) {
        if (status == link) return RailError::Kind::LinkLost;
    }
    return setting ? RailError::Kind::Refused : RailError::Kind::Failed;
}

template <typename F>
auto SupplyRail::guard(bool setting, F &&call) -> decltype(call()) {
    try {
        return call();
    } catch (const Error &e) {
        throw RailError(classify(e.status(), setting), e.what());
    }
}

SupplyRail::SupplyRail(Supply &supply, double linkAllowance, const StopRequest *stop)
    : supply_(supply), stop_(stop) {
    model_ = supply_.getString(QUVEN_ATTR_INSTRUMENT_MODEL);
    known_ = supply_.settings();
    if (linkAllowance <= 0) return;
    ReconnectPolicy policy;
    policy.firstDelay = std::chrono::milliseconds(100);
    policy.maxDelay = std::chrono::milliseconds(1000);
    policy.giveUpAfter = std::chrono::milliseconds(
        std::max(1LL, static_cast<long long>(std::llround(linkAllowance * 1000))));
    // The run takes a time-out for a lost link already; the policy reopens after the first.
    policy.timeoutsForLoss = 1;
    policy.restore = false;  // nothing is sent again on a guess: the run compares and decides
    policy.wait = [stop](std::chrono::milliseconds d) { return pause(stop, d); };
    enableReconnect(supply_, policy, [this](const LinkEvent &e) {
        if (e.kind == LinkEventKind::Reconnected || e.kind == LinkEventKind::GaveUp) {
            linkNews_ = e.message;
        }
        if (e.kind == LinkEventKind::GaveUp) gaveUp_ = true;
    });
    policy_ = true;
}

SupplyRail::~SupplyRail() {
    // The policy's handler points here; the supply may outlive the rail.
    if (policy_) supply_.setCallHook({});
}

void SupplyRail::apply(const std::vector<SettingValue> &values) {
    intended_ = applied(known_, values);
    guard(true, [&] {
        // The present limits matter only to a step that moves a limit.
        bool limits = std::any_of(values.begin(), values.end(), [](const SettingValue &v) {
            return v.setting == Setting::OvpLimit || v.setting == Setting::OcpLimit ||
                   v.setting == Setting::Uvl;
        });
        Present now;
        if (limits)
            now = {supply_.voltage(), supply_.ovpLimit(), supply_.ocpLimit(), supply_.uvl()};
        std::vector<SettingValue> ordered = applyOrder(values, now);
        auto given = [&](Setting s) -> const SettingValue * {
            for (const SettingValue &v : ordered) {
                if (v.setting == s) return &v;
            }
            return nullptr;
        };
        for (const SettingValue &v : ordered) {
            switch (v.setting) {
                case Setting::Voltage:
                    supply_.setVoltage(v.value);
                    break;
                case Setting::CurrentLimit:
                    supply_.setCurrentLimit(v.value);
                    break;
                case Setting::CurrentLimitBehavior:
                    supply_.setCurrentLimitBehavior(v.value != 0 ? CurrentLimitBehavior::Trip
                                                                 : CurrentLimitBehavior::Regulate);
                    break;
                case Setting::OvpEnabled: {
                    // With a limit in the same step, the limit's own turn applies both.
                    const SettingValue *limit = given(Setting::OvpLimit);
                    if (limit == nullptr) supply_.configureOvp(v.value != 0, supply_.ovpLimit());
                    break;
                }
                case Setting::OvpLimit: {
                    const SettingValue *enabled = given(Setting::OvpEnabled);
                    supply_.configureOvp(enabled == nullptr || enabled->value != 0, v.value);
                    break;
                }
                case Setting::OcpLimit:
                    supply_.setOcpLimit(v.value);
                    break;
                case Setting::Uvl:
                    supply_.setUvl(v.value);
                    break;
                case Setting::RampUpTime:
                    supply_.setRampUpTime(v.value);
                    break;
                case Setting::RampDownTime:
                    supply_.setRampDownTime(v.value);
                    break;
                case Setting::PowerOnLast:
                    supply_.setPowerOnLast(v.value != 0);
                    break;
            }
        }
        // As the driver holds them now (its cache: no exchange with the supply).
        known_ = supply_.settings();
    });
    intended_.reset();
}

void SupplyRail::output(bool on) {
    intended_ = known_;
    intended_->output = on;
    guard(true, [&] { supply_.setOutput(on); });
    known_.output = on;
    intended_.reset();
}

void SupplyRail::safeOff() {
    // A session that a failed reopening left closed goes straight to the next one.
    if (supply_.isOpen()) {
        try {
            output(false);
            return;
        } catch (const RailError &e) {
            if (e.kind() != RailError::Kind::LinkLost) throw;
            // The policy still waits for the link: the runner's recover() gives it its time,
            // unless a stop cut that short.
            if (policy_ && !gaveUp_ && !stopping()) throw;
        }
    }
    // Once more on a session of its own, past the policy; a supply of another model that
    // answers there now is not the run's to switch.
    if (policy_) supply_.setCallHook({});
    policy_ = false;
    guard(true, [&] {
        supply_.reopen();
        const std::string model = supply_.getString(QUVEN_ATTR_INSTRUMENT_MODEL);
        if (model != model_) {
            throw RailError(RailError::Kind::Failed, "another supply answers there now (a " +
                                                         model + ", not the " + model_ +
                                                         "); left alone");
        }
        supply_.setOutput(false);
    });
}

Recovery SupplyRail::recover(double seconds) {
    Recovery out;
    if (!policy_ || gaveUp_) return out;
    const auto start = std::chrono::steady_clock::now();
    const auto deadline = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(seconds));
    linkNews_.clear();
    std::optional<Settings> now;
    while (!now) {
        try {
            // Through the policy: the first call reopens the session, pausing between
            // attempts, until the link is back or the allowance is over.
            supply_.invalidateCache();
            now = supply_.settings();
        } catch (const Error &e) {
            out.message = e.description();  // the probe's function means nothing to a reader
            if (gaveUp_ || stopping() || std::chrono::steady_clock::now() >= deadline) return out;
            pause(stop_,
                  std::min<std::chrono::steady_clock::duration>(
                      std::chrono::milliseconds(100), deadline - std::chrono::steady_clock::now()));
        }
    }
    // What the interrupted setting wanted; with the OVP switched off the driver picks the limit.
    Settings wanted = intended_.value_or(known_);
    if (!wanted.ovpEnabled) wanted.ovpLimit = now->ovpLimit;
    const std::vector<SettingDifference> fromBefore = differences(known_, *now);
    const std::vector<SettingDifference> fromWanted = differences(wanted, *now);
    // A change that is neither the settings before nor the interrupted setting's came from
    // elsewhere: a power cycle, the front panel, another program.
    std::vector<SettingDifference> foreign;
    for (const SettingDifference &d : fromBefore) {
        if (std::any_of(fromWanted.begin(), fromWanted.end(),
                        [&](const SettingDifference &w) { return w.setting == d.setting; })) {
            foreign.push_back(d);
        }
    }
    known_ = *now;
    intended_.reset();
    if (!foreign.empty()) {
        out.result = Recovery::Result::StateChanged;
        out.message =
            "its state changed while the link was down (power cycle?): " + listed(foreign);
        return out;
    }
    out.result = Recovery::Result::Back;
    out.settingInEffect = fromWanted.empty();
    char text[64];
    std::snprintf(text, sizeof text, "answering again after %.1f s",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    out.message = linkNews_.empty() ? text : linkNews_;
    return out;
}

Reading SupplyRail::read() {
    Reading r;
    for (std::size_t part = 0; part < readingParts(); ++part)
        readPart(part, r);
    return r;
}

void SupplyRail::readPart(std::size_t part, Reading &into) {
    intended_.reset();
    guard(false, [&] {
        switch (part) {
            case 0:
                into.voltage = supply_.measureVoltage();
                break;
            case 1:
                into.current = supply_.measureCurrent();
                break;
            case 2: {
                quven::Mode mode = supply_.mode();
                into.mode = mode == quven::Mode::ConstantVoltage   ? Mode::CV
                            : mode == quven::Mode::ConstantCurrent ? Mode::CC
                                                                   : Mode::Off;
                break;
            }
            default:
                if (into.mode == Mode::Off) {
                    into.overVoltage = supply_.inState(OutputState::OverVoltage);
                    into.overCurrent = supply_.inState(OutputState::OverCurrent);
                }
                break;
        }
    });
}

}  // namespace quven::sequence
