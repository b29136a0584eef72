// A quven::Supply as a rail of a run.
#pragma once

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

class SupplyRail : public Rail {
  public:
    explicit SupplyRail(Supply &supply) : supply_(supply) {}
    void apply(const std::vector<SettingValue> &values) override;
    void output(bool on) override;
    Reading read() override;
    void safeOff() override;
    // Voltage, current, mode, and the trips only when the output is off (a trip switches the
    // output off): each part one or a few queries.
    std::size_t readingParts() const override { return 4; }
    void readPart(std::size_t part, Reading &into) override;

  private:
    template <typename F>
    auto guard(bool setting, F &&call) -> decltype(call());

    Supply &supply_;
};

}  // namespace quven::sequence
