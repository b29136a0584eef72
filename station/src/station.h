// The station: its supplies' workers, the event hub and the metrics they share.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config.h"
#include "events.h"
#include "metrics.h"
#include "port.h"
#include "worker.h"

namespace quven::station {

using PortFactory = std::function<std::unique_ptr<SupplyPort>(const SupplyConfig &)>;

class Station {
  public:
    Station(const StationConfig &config, const PortFactory &makePort);
    ~Station();

    // Starts every worker and waits (at most `wait`) until each has tried to open its supply.
    void start(std::chrono::steady_clock::duration wait);
    // Ends the event streams and every worker; each session is closed.
    void stop();

    Worker *find(const std::string &name) const;
    std::vector<SupplyView> views() const;
    EventHub &hub() { return hub_; }
    Metrics &metrics() { return metrics_; }
    std::chrono::steady_clock::duration requestTimeout() const { return timeout_; }

  private:
    EventHub hub_;
    Metrics metrics_;
    std::vector<std::unique_ptr<Worker>> workers_;
    std::chrono::steady_clock::duration timeout_;
};

}  // namespace quven::station
