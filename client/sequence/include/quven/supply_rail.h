// A quven::Supply as a rail of a run.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "quven/sequence_run.h"
#include "quven/supply.h"

namespace quven::sequence {

// The order in which the values of one step reach a supply, so that no check of the driver
// refuses a value that the step as a whole makes valid: limits that widen first, then the
// setpoints, then limits that narrow; a behaviour of regulate first and of trip last (the OCP
// limit cannot be set while the behaviour is trip). `current` holds the supply's settings now.
struct Present {
    double voltage = 0;
    double ovpLimit = 0;
    double ocpLimit = 0;
    double uvl = 0;
};
std::vector<SettingValue> applyOrder(const std::vector<SettingValue> &values,
                                     const Present &current);

// Link failures (a lost connection, a time-out, an I/O error) are LinkLost; any other failure
// of a setting is Refused, of a reading Failed.
RailError::Kind classify(ViStatus status, bool setting);

// The settings a supply is in once `values` have been applied to `before`, as a step of the run
// applies them.
Settings applied(Settings before, const std::vector<SettingValue> &values);

class SupplyRail : public Rail {
  public:
    // With an allowance above 0 the supply gets the client library's reconnect policy: a lost
    // link is opened again with a growing pause for at most that many seconds, nothing is
    // restored; a request on `stop` ends the pauses at once. Reads the settings the run starts
    // from; throws quven::Error.
    explicit SupplyRail(Supply &supply, double linkAllowance = 0,
                        const StopRequest *stop = nullptr);
    ~SupplyRail() override;
    SupplyRail(const SupplyRail &) = delete;
    SupplyRail &operator=(const SupplyRail &) = delete;
    void apply(const std::vector<SettingValue> &values) override;
    void output(bool on) override;
    Reading read() override;
    void safeOff() override;
    Recovery recover(double seconds) override;
    // Voltage, current, mode, and the trips only when the output is off (a trip switches the
    // output off): each part one or a few queries.
    std::size_t readingParts() const override { return 4; }
    void readPart(std::size_t part, Reading &into) override;

  private:
    template <typename F>
    auto guard(bool setting, F &&call) -> decltype(call());

    bool stopping() const { return stop_ != nullptr && stop_->requested(); }

    Supply &supply_;
    const StopRequest *stop_;
    bool policy_ = false;
    bool gaveUp_ = false;               // the policy ended: every call through it fails
    std::string model_;                 // the model the run started with
    Settings known_;                    // the settings the run left the supply in
    std::optional<Settings> intended_;  // those a setting that failed on a lost link wanted
    std::string linkNews_;              // what the policy said last
};

}  // namespace quven::sequence
