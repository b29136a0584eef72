/*
 * Builds one worker for each configured supply, hands them the same hub and metrics, and starts,
 * stops and looks them up as a group.
 */
#include "station.h"

namespace quven::station {

Station::Station(const StationConfig &config, const PortFactory &makePort)
    : timeout_(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(config.timeout))) {
    for (const auto &supply : config.supplies) {
        workers_.push_back(std::make_unique<Worker>(supply, makePort(supply), hub_, metrics_));
    }
}

Station::~Station() {
    stop();
}

void Station::start(std::chrono::steady_clock::duration wait) {
    for (auto &w : workers_)
        w->start();
    // One deadline for all workers: of a 5 s wait, a first worker that takes 3 s leaves 2 s for
    // the next.
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (auto &w : workers_)
        w->waitOpened(deadline - std::chrono::steady_clock::now());
}

void Station::stop() {
    // Comes first so the event streams end without waiting for the joins below, each of which may
    // sit out a call to a supply.
    hub_.close();
    for (auto &w : workers_)
        w->stop();
}

Worker *Station::find(const std::string &name) const {
    for (const auto &w : workers_) {
        if (w->name() == name) return w.get();
    }
    return nullptr;
}

std::vector<SupplyView> Station::views() const {
    std::vector<SupplyView> out;
    out.reserve(workers_.size());
    for (const auto &w : workers_)
        out.push_back(w->view());
    return out;
}

}  // namespace quven::station
