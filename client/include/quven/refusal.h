// Why the driver refused a value. The driver decides (its record stays a bare "invalid value");
// this explains the refusal afterwards from the model's maxima and the partner limits, testing
// in the driver's own order, so the explanation names the rule that actually failed.
#pragma once

#include <optional>
#include <string>

#include "QUVEN.h"

namespace quven {

// What a refused value was meant to be.
enum class Quantity {
    Voltage,               // QUVEN_ATTR_VOLTAGE_LEVEL
    OvpLimit,              // QUVEN_ATTR_OVP_LIMIT
    CurrentLimit,          // QUVEN_ATTR_CURRENT_LIMIT
    OcpLimit,              // QUVEN_ATTR_OCP_LIMIT
    Uvl,                   // QUVEN_ATTR_UVL
    RampUpTime,            // QUVEN_ATTR_RAMP_UP_TIME
    RampDownTime,          // QUVEN_ATTR_RAMP_DOWN_TIME
    CurrentLimitBehavior,  // QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR
};

// The quantity an attribute id sets, if the explanation knows it.
std::optional<Quantity> quantityOf(ViAttr attribute);

// The limits the driver's checks compare with, as read from an open session.
struct Limits {
    double maxVoltage = 0;  // the largest voltage level the model accepts (1.05 x rating)
    double maxCurrent = 0;  // the largest current limit the model accepts (1.05 x rating)
    double maxOvp = 0;      // 1.1 x rated voltage
    double maxOcp = 0;      // 1.1 x rated current
    double maxUvl = 0;      // 0.95 x rated voltage
    double voltage = 0;     // the partner settings the session holds
    double currentLimit = 0;
    double ovpLimit = 0;
    double ocpLimit = 0;
    double uvl = 0;
};

// Reads the maxima (QUVEN_QueryMaxVoltageLevel/QueryMaxCurrentLimit) and the partner settings;
// nullopt when any read fails (a simulated session has no model). Clears what the failed read
// recorded, so the caller's next error is its own.
std::optional<Limits> readLimits(ViSession vi);

// The reason `value` is refused for `quantity` under `limits`, as one sentence; empty when no
// rule explains it (the caller then shows the driver's description alone).
std::string explainRefusal(Quantity quantity, double value, const Limits &limits);

// Reads the limits from the session and explains; empty when they cannot be read.
std::string explainRefusal(ViSession vi, Quantity quantity, double value);

// A number the way the explanations print it: up to ten significant digits, no trailing zeros.
std::string formatNumber(double value);

}  // namespace quven
