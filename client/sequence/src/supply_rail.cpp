// Runs a step's values, outputs and readings on a client Supply.
#include <algorithm>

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

}  // namespace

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

void SupplyRail::apply(const std::vector<SettingValue> &values) {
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
    });
}

void SupplyRail::output(bool on) {
    guard(true, [&] { supply_.setOutput(on); });
}

void SupplyRail::safeOff() {
    try {
        output(false);
    } catch (const RailError &e) {
        if (e.kind() != RailError::Kind::LinkLost) throw;
        guard(true, [&] {
            supply_.reopen();
            supply_.setOutput(false);
        });
    }
}

Reading SupplyRail::read() {
    Reading r;
    for (std::size_t part = 0; part < readingParts(); ++part)
        readPart(part, r);
    return r;
}

void SupplyRail::readPart(std::size_t part, Reading &into) {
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
