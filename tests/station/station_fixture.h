// A station of scripted supplies, each with its shared state in reach of the test.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "fake_port.h"
#include "station.h"

namespace quven::station::testing {

class FakeStation {
  public:
    explicit FakeStation(std::vector<std::string> names, double timeout = 2.0) {
        StationConfig config;
        config.timeout = timeout;
        for (const auto &name : names) {
            config.supplies.push_back({name, "FAKE::" + name, "", 0.05, std::nullopt});
            auto &shared = shared_[name];
            shared = std::make_unique<FakePort::Shared>();
            shared->settings = roomySettings();
        }
        station_ = std::make_unique<Station>(config, [this](const SupplyConfig &s) {
            return std::make_unique<FakePort>(*shared_.at(s.name));
        });
        station_->start(std::chrono::seconds(5));
    }

    Station &station() { return *station_; }
    FakePort::Shared &supply(const std::string &name) { return *shared_.at(name); }
    Worker &worker(const std::string &name) { return *station_->find(name); }

    // Waits up to five seconds for `done` to hold (the workers run under ThreadSanitizer too).
    template <class F>
    static bool eventually(F &&done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

  private:
    std::map<std::string, std::unique_ptr<FakePort::Shared>> shared_;
    std::unique_ptr<Station> station_;
};

}  // namespace quven::station::testing
