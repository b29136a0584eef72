// A scripted supply for the station's tests: settings kept in memory, limit checks like the
// driver's (UVL <= voltage <= OVP, current <= OCP), switches to make it fail or hang, and a
// link that reports its loss and its reopening as the client library's policy does.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "port.h"

namespace quven::station::testing {

class FakePort final : public SupplyPort {
  public:
    struct Shared {
        std::mutex mutex;
        std::condition_variable wake;
        Settings settings;
        Reading reading;
        std::vector<std::pair<Field, double>> applied;  // every setting that got through
        std::set<Field> refuse;                         // fields refused whatever the value
        bool linkDown = false;                          // every call fails: connection lost
        bool hang = false;                              // calls wait until released
        bool hanging = false;                           // a call is waiting now
        int opens = 0;
        std::vector<LinkEvent> afterReconnect;  // reported after "reconnected"
        std::vector<std::string> lines;         // gateway lines in arrival order
    };

    explicit FakePort(Shared &shared) : s_(shared) {}

    void open() override {
        enter();
        std::lock_guard lock(s_.mutex);
        ++s_.opens;
        open_ = true;
    }
    void close() noexcept override { open_ = false; }

    Identity identify() override {
        enter();
        Identity id;
        id.model = "QUV20.000-38.000";
        id.ratedVoltage = 20;
        id.ratedCurrent = 38;
        return id;
    }
    Settings readSettings() override {
        enter();
        std::lock_guard lock(s_.mutex);
        return s_.settings;
    }
    Reading read() override {
        enter();
        std::lock_guard lock(s_.mutex);
        return s_.reading;
    }
    // The whole change is checked first; then the fields go in one by one in their table's
    // order, and a refused one stops there, the fields before it changed.
    Settings applySettings(const Settings &now, const Settings &wanted) override {
        enter();
        std::lock_guard lock(s_.mutex);
        const bool fits = wanted.get(Field::uvl) <= wanted.get(Field::voltage) &&
                          wanted.get(Field::voltage) <= wanted.get(Field::ovpLimit) &&
                          wanted.get(Field::currentLimit) <= wanted.get(Field::ocpLimit);
        for (const auto &f : fields()) {
            const double value = wanted.get(f.field);
            if (value == now.get(f.field)) continue;
            if (s_.refuse.count(f.field) || !fits || value < 0.0) {
                throw SupplyFailure(FailureKind::refused, -1074135024, "0xBFFA0010",
                                    "Invalid value for parameter or property.",
                                    std::string(f.name) + " refused");
            }
            s_.settings.set(f.field, value);
            s_.applied.emplace_back(f.field, value);
            if (f.field == Field::output) s_.reading.output = value != 0.0;
        }
        return s_.settings;
    }
    void protectionReset() override { enter(); }
    void savePreset(int, Preset) override { enter(); }
    Preset preset(int number) override {
        enter();
        return {static_cast<double>(number), 0.5};
    }
    void recallPreset(int) override { enter(); }
    std::vector<InstrumentError> drainErrors() override {
        enter();
        return {{-113, "Undefined header"}};
    }
    void reset() override { enter(); }
    void command(const std::string &line) override {
        enter();
        std::lock_guard lock(s_.mutex);
        s_.lines.push_back(line);
    }
    std::string query(const std::string &line) override {
        enter();
        std::lock_guard lock(s_.mutex);
        s_.lines.push_back(line);
        return "answer to " + line;
    }

  private:
    void enter() {
        std::unique_lock lock(s_.mutex);
        if (s_.hang) {
            s_.hanging = true;
            s_.wake.notify_all();
            s_.wake.wait(lock, [&] { return !s_.hang; });
            s_.hanging = false;
        }
        if (s_.linkDown) {
            lock.unlock();
            if (open_ && !lost_) {
                lost_ = true;
                reportLink({Link::lost, "lost", "link lost: Connection lost.", {}});
            }
            throw SupplyFailure(FailureKind::link, -1073807194, "0xBFFF00A6", "Connection lost.",
                                "");
        }
        if (lost_) {
            lost_ = false;
            ++s_.opens;
            lock.unlock();
            reportLink({Link::up, "reconnected", "reconnected after 0.1 s", {}});
            for (const LinkEvent &e : s_.afterReconnect)
                reportLink(e);
        }
    }

    Shared &s_;
    bool open_ = false;  // opened once: a loss from then on is the port's to mend
    bool lost_ = false;
};

// Settings a fresh fake starts with: room to move in every direction.
inline Settings roomySettings() {
    Settings s;
    s.set(Field::voltage, 5);
    s.set(Field::currentLimit, 1);
    s.set(Field::ovpLimit, 10);
    s.set(Field::ocpLimit, 2);
    s.set(Field::uvl, 1);
    return s;
}

}  // namespace quven::station::testing
