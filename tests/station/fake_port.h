// A scripted supply for the station's tests: settings kept in memory, limit checks like the
// driver's (UVL <= voltage <= OVP, current <= OCP), and switches to make it fail or hang.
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
        std::vector<std::pair<Field, double>> applied;  // every apply() that got through
        std::set<Field> refuse;                         // fields refused whatever the value
        bool linkDown = false;                          // every call fails: connection lost
        bool hang = false;                              // calls wait until released
        bool hanging = false;                           // a call is waiting now
        int opens = 0;
        std::vector<std::string> lines;  // gateway lines in arrival order
    };

    explicit FakePort(Shared &shared) : s_(shared) {}

    void open() override {
        enter();
        std::lock_guard lock(s_.mutex);
        ++s_.opens;
    }
    void close() noexcept override {}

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
    void apply(Field field, double value) override {
        enter();
        std::lock_guard lock(s_.mutex);
        Settings next = s_.settings;
        next.set(field, value);
        const bool fits = next.get(Field::uvl) <= next.get(Field::voltage) &&
                          next.get(Field::voltage) <= next.get(Field::ovpLimit) &&
                          next.get(Field::currentLimit) <= next.get(Field::ocpLimit) &&
                          value >= 0.0;
        if (s_.refuse.count(field) || !fits) {
            throw SupplyFailure(FailureKind::refused, -1074135024, "0xBFFA0010",
                                "Invalid value for parameter or property.",
                                std::string(info(field).name) + " refused");
        }
        s_.settings = next;
        s_.applied.emplace_back(field, value);
        if (field == Field::output) s_.reading.output = value != 0.0;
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
            throw SupplyFailure(FailureKind::link, -1073807194, "0xBFFF00A6", "Connection lost.",
                                "");
        }
    }

    Shared &s_;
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
