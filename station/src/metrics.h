// Counters and poll-time histograms, written out in the Prometheus text format together with
// the gauges of the supplies' latest state.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "worker.h"

namespace quven::station {

// Station hands one instance to its workers, and each of them reports from its own thread, so
// these methods must bear concurrent calls.
class Metrics {
  public:
    // Ascending bounds in seconds, 5 ms to 10 s. Histogram sizes its array from this list, so a
    // new bound also adds a slot.
    static constexpr std::array<double, 11> kPollBuckets{0.005, 0.01, 0.025, 0.05, 0.1, 0.25,
                                                         0.5,   1.0,  2.5,   5.0,  10.0};

    void observePoll(const std::string &supply, double seconds);
    void pollError(const std::string &supply);
    void gatewayLine(const std::string &supply);
    void reconnected(const std::string &supply);
    void request(const std::string &method, int code);

    std::string render(const std::vector<SupplyView> &supplies) const;

  private:
    struct Histogram {
        // One slot per bound; a poll slower than 10 s has no slot of its own here.
        std::array<std::uint64_t, kPollBuckets.size()> buckets{};
        std::uint64_t count = 0;
        double sum = 0.0;
    };

    // Mutable so that the const render() can lock it too.
    mutable std::mutex mutex_;
    std::map<std::string, Histogram> polls_;
    std::map<std::string, std::uint64_t> pollErrors_;
    std::map<std::string, std::uint64_t> gatewayLines_;
    std::map<std::string, std::uint64_t> reconnects_;
    std::map<std::pair<std::string, int>, std::uint64_t> requests_;
};

}  // namespace quven::station
