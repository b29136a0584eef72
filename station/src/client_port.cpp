#include "client_port.h"

#include <optional>
#include <utility>

#include "quven/reconnect.h"
#include "quven/supply.h"

namespace quven::station {

namespace {

// VISA statuses that say the link itself failed; the client library passes them through.
constexpr ViStatus kConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
constexpr ViStatus kIoError = static_cast<ViStatus>(0xBFFF003E);
constexpr ViStatus kNotFound = static_cast<ViStatus>(0xBFFF0011);
constexpr ViStatus kSystemError = static_cast<ViStatus>(0xBFFF0000);
constexpr ViStatus kInvalidParameter = static_cast<ViStatus>(0xBFFA000F);

FailureKind kindOf(ViStatus status) {
    switch (status) {
        case kTimeout:
            return FailureKind::timeout;
        case kConnectionLost:
        case kIoError:
        case kNotFound:
        case kResourceBusy:
        case kSystemError:
            return FailureKind::link;
        case kInvalidValue:
        case kInvalidParameter:
        case kInstrumentStatus:
        case QUVEN_ERROR_CONF_OCP_ERROR:
            return FailureKind::refused;
        default:
            break;
    }
    return FailureKind::other;
}

SupplyFailure translate(const Error &e) {
    return SupplyFailure(kindOf(e.status()), e.status(), e.hex(), e.description(), e.reason());
}

Mode modeOf(quven::Mode mode) {
    switch (mode) {
        case quven::Mode::ConstantVoltage:
            return Mode::cv;
        case quven::Mode::ConstantCurrent:
            return Mode::cc;
        case quven::Mode::Off:
            return Mode::off;
        case quven::Mode::Unknown:
            break;
    }
    return Mode::unknown;
}

quven::Settings clientSettings(const Settings &s) {
    quven::Settings out;
    out.voltage = s.get(Field::voltage);
    out.currentLimit = s.get(Field::currentLimit);
    out.currentLimitBehavior = s.get(Field::currentLimitBehavior) != 0.0
                                   ? CurrentLimitBehavior::Trip
                                   : CurrentLimitBehavior::Regulate;
    out.ovpEnabled = s.get(Field::ovpEnabled) != 0.0;
    out.ovpLimit = s.get(Field::ovpLimit);
    out.ocpLimit = s.get(Field::ocpLimit);
    out.uvl = s.get(Field::uvl);
    out.rampUpTime = s.get(Field::rampUpTime);
    out.rampDownTime = s.get(Field::rampDownTime);
    out.powerOnLast = s.get(Field::powerOnLast) != 0.0;
    out.output = s.get(Field::output) != 0.0;
    return out;
}

Settings stationSettings(const quven::Settings &s) {
    Settings out;
    out.set(Field::voltage, s.voltage);
    out.set(Field::currentLimit, s.currentLimit);
    out.set(Field::currentLimitBehavior,
            s.currentLimitBehavior == CurrentLimitBehavior::Trip ? 1.0 : 0.0);
    out.set(Field::ovpEnabled, s.ovpEnabled ? 1.0 : 0.0);
    out.set(Field::ovpLimit, s.ovpLimit);
    out.set(Field::ocpLimit, s.ocpLimit);
    out.set(Field::uvl, s.uvl);
    out.set(Field::rampUpTime, s.rampUpTime);
    out.set(Field::rampDownTime, s.rampDownTime);
    out.set(Field::powerOnLast, s.powerOnLast ? 1.0 : 0.0);
    out.set(Field::output, s.output ? 1.0 : 0.0);
    return out;
}

// A station serves for days: it never gives up on a silent supply and keeps trying every 10 s
// at most. It keeps its own pace, so a call never waits for an attempt. Two time-outs in a row
// count as a lost link: each one holds the supply's bus for a whole time-out. Nothing is set
// again after a reopen.
ReconnectPolicy stationPolicy() {
    ReconnectPolicy policy;
    policy.giveUpAfter = std::chrono::milliseconds(0);
    policy.timeoutsForLoss = 2;
    policy.wait = [](std::chrono::milliseconds) { return false; };
    return policy;
}

class ClientPort final : public SupplyPort {
  public:
    explicit ClientPort(const SupplyConfig &config) {
        parameters_.resource = config.resource;
        parameters_.options = config.options;
    }

    void open() override {
        guard([&] {
            supply_.emplace(parameters_);
            enableReconnect(*supply_, stationPolicy(),
                            [this](const quven::LinkEvent &event) { linkEvent(event); });
            last_ = supply_->settings();
        });
    }

    void close() noexcept override {
        if (!supply_) return;
        try {
            supply_->close();
        } catch (const Error &) {
            // A session whose link is gone cannot close cleanly; it is released all the same.
        }
        supply_.reset();
    }

    Identity identify() override {
        return guard([&] {
            const auto id = session().identity();
            Identity out;
            out.manufacturer = id.manufacturer;
            out.model = id.model;
            out.firmware = id.firmware;
            out.identification = id.identification;
            if (const auto limits = readLimits(session().handle())) {
                out.maxVoltage = limits->maxVoltage;
                out.maxCurrentLimit = limits->maxCurrent;
                out.maxOvpLimit = limits->maxOvp;
                out.maxOcpLimit = limits->maxOcp;
                // The protection limits reach 1.1 times the rating.
                out.ratedVoltage = limits->maxOvp / 1.1;
                out.ratedCurrent = limits->maxOcp / 1.1;
            }
            return out;
        });
    }

    Settings readSettings() override {
        return guard([&] {
            // The OVP switch lives in the driver only; invalidating would forget it.
            const bool ovpEnabled = session().ovpEnabled();
            session().invalidateCache();
            last_ = session().settings();
            last_.ovpEnabled = ovpEnabled;
            return stationSettings(last_);
        });
    }

    Reading read() override {
        return guard([&] {
            const auto r = session().read();
            Reading out;
            out.voltage = r.voltage;
            out.current = r.current;
            out.mode = modeOf(r.mode);
            // The supply regulates only while its output is on: the mode tells without a cached
            // attribute.
            out.output = out.mode == Mode::cv || out.mode == Mode::cc;
            out.trips = {r.overVoltageTrip, r.overCurrentTrip};
            return out;
        });
    }

    Settings applySettings(const Settings &now, const Settings &wanted) override {
        return guard([&] {
            quven::applySettings(session(), clientSettings(now), clientSettings(wanted), true);
            // The driver keeps every value it set or read: no query here.
            last_ = session().settings();
            return stationSettings(last_);
        });
    }

    void protectionReset() override {
        guard([&] { session().resetProtection(); });
    }
    void savePreset(int number, Preset preset) override {
        guard([&] { session().savePreset(number, preset.voltage, preset.current); });
    }
    Preset preset(int number) override {
        return guard([&] {
            const auto p = session().preset(number);
            return Preset{p.voltage, p.current};
        });
    }
    void recallPreset(int number) override {
        guard([&] { session().recallPreset(number); });
    }
    std::vector<InstrumentError> drainErrors() override {
        return guard([&] {
            std::vector<InstrumentError> out;
            for (const auto &e : session().errors())
                out.push_back({e.code, e.message});
            return out;
        });
    }
    void reset() override {
        guard([&] { session().reset(); });
    }
    void command(const std::string &line) override {
        guard([&] { session().command(line); });
    }
    std::string query(const std::string &line) override {
        return guard([&] { return session().query(line); });
    }

  private:
    Supply &session() {
        if (!supply_) {
            throw SupplyFailure(FailureKind::link, std::nullopt, "", "the session is not open", "");
        }
        return *supply_;
    }

    template <class F>
    auto guard(F &&f) -> decltype(f()) {
        try {
            return f();
        } catch (const Error &e) {
            throw translate(e);
        } catch (const std::invalid_argument &e) {
            throw SupplyFailure(FailureKind::refused, std::nullopt, "", e.what(), "");
        }
    }

    void linkEvent(const quven::LinkEvent &event) {
        LinkEvent out;
        out.event = linkEventName(event.kind);
        out.message = event.message;
        switch (event.kind) {
            case LinkEventKind::Lost:
            case LinkEventKind::GaveUp:
                out.link = Link::lost;
                break;
            case LinkEventKind::StateChanged:
                // The policy knows only what went through the driver; the station's last read
                // also saw the gateway's lines, trips and the front panel. The policy read the
                // supply just now, so this comes from the driver's cache.
                try {
                    recompare(out, supply_->settings());
                } catch (const Error &) {
                    for (const SettingDifference &d : event.differences)
                        out.differences.push_back({d.setting, d.before, d.after});
                }
                if (out.differences.empty()) return;
                break;
            case LinkEventKind::Reconnected:
            case LinkEventKind::Restored:
                break;
        }
        reportLink(out);
    }

    void recompare(LinkEvent &out, const quven::Settings &now) {
        std::string listed;
        for (const SettingDifference &d : compareSettings(last_, now)) {
            out.differences.push_back({d.setting, d.before, d.after});
            listed += (listed.empty() ? "" : ", ") + d.setting + " " + d.before + " -> " + d.after;
        }
        out.message = "state changed while the link was down (power cycle?): " + listed;
    }

    OpenParameters parameters_;
    std::optional<Supply> supply_;
    quven::Settings last_;  // the settings as this port last read them
};

}  // namespace

std::unique_ptr<SupplyPort> makeClientPort(const SupplyConfig &config) {
    return std::make_unique<ClientPort>(config);
}

}  // namespace quven::station
