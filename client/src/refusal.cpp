/*
 * Works out, as readable text, why a supply setting is refused, by testing the value again on the
 * client side. The session overload of explainRefusal reads the present settings and maxima
 * through readLimits and passes them to the overload that does the comparing. Values that can be
 * judged without the instrument skip that read. Limits are read afresh on each such call, so the
 * text reflects the settings at that moment. An empty string means that no test failed or that the
 * limits could not be read, so it is no proof that a value is acceptable.
 */
#include "quven/refusal.h"

#include <cmath>
#include <cstdio>

namespace quven {

namespace {

constexpr double kMaxRampTime = 99.9;

// The rating is recovered from the largest voltage level and current limit (1.05 x the rating);
// the other bounds are the driver's factors of it.
constexpr double kLevelFactor = 1.05;
constexpr double kProtectionFactor = 1.1;
constexpr double kUvlFactor = 0.95;

const char *unitOf(Quantity q) {
    switch (q) {
        case Quantity::Voltage:
        case Quantity::OvpLimit:
        case Quantity::Uvl:
            return "V";
        case Quantity::CurrentLimit:
        case Quantity::OcpLimit:
            return "A";
        case Quantity::RampUpTime:
        case Quantity::RampDownTime:
            return "s";
        case Quantity::CurrentLimitBehavior:
            return "";
    }
    return "";
}

std::string withUnit(double value, const char *unit) {
    return formatNumber(value) + " " + unit;
}

}  // namespace

std::string formatNumber(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    // Ten significant digits hide binary rounding, so 0.1 + 0.2 prints as 0.3. The longest such
    // text, with a sign, a point and an exponent such as e-308, takes 17 characters and fits.
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value == 0.0 ? 0.0 : value);  // no "-0"
    return text;
}

std::optional<Quantity> quantityOf(ViAttr attribute) {
    switch (attribute) {
        case QUVEN_ATTR_VOLTAGE_LEVEL:
            return Quantity::Voltage;
        case QUVEN_ATTR_OVP_LIMIT:
            return Quantity::OvpLimit;
        case QUVEN_ATTR_CURRENT_LIMIT:
            return Quantity::CurrentLimit;
        case QUVEN_ATTR_OCP_LIMIT:
            return Quantity::OcpLimit;
        case QUVEN_ATTR_UVL:
            return Quantity::Uvl;
        case QUVEN_ATTR_RAMP_UP_TIME:
            return Quantity::RampUpTime;
        case QUVEN_ATTR_RAMP_DOWN_TIME:
            return Quantity::RampDownTime;
        case QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR:
            return Quantity::CurrentLimitBehavior;
        default:
            return std::nullopt;
    }
}

std::optional<Limits> readLimits(ViSession vi) {
    Limits l;
    // A negative status counts as failure, while zero and positive ones pass. The chain stops at
    // the first failure, and a partly filled l is then never returned.
    bool ok = QUVEN_QueryMaxVoltageLevel(vi, "", 0.0, &l.maxVoltage) >= 0 &&
              QUVEN_QueryMaxCurrentLimit(vi, "", 0.0, &l.maxCurrent) >= 0 &&
              QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_VOLTAGE_LEVEL, &l.voltage) >= 0 &&
              QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_CURRENT_LIMIT, &l.currentLimit) >= 0 &&
              QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_OVP_LIMIT, &l.ovpLimit) >= 0 &&
              QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_OCP_LIMIT, &l.ocpLimit) >= 0 &&
              QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_UVL, &l.uvl) >= 0;
    if (!ok) {
        QUVEN_ClearError(vi);
        return std::nullopt;
    }
    // With a largest level of 63 V the rating is 63 / 1.05 = 60 V, which gives 66 V as the largest
    // OVP limit and 57 V as the largest under-voltage limit.
    const double ratedVoltage = l.maxVoltage / kLevelFactor;
    const double ratedCurrent = l.maxCurrent / kLevelFactor;
    l.maxOvp = kProtectionFactor * ratedVoltage;
    l.maxOcp = kProtectionFactor * ratedCurrent;
    l.maxUvl = kUvlFactor * ratedVoltage;
    return l;
}

std::string explainRefusal(Quantity quantity, double value, const Limits &limits) {
    const char *unit = unitOf(quantity);
    const std::string v = withUnit(value, unit);
    // Handled before the numeric tests because this quantity has no unit and no range. The value
    // is not checked, so call this only for one that was refused.
    if (quantity == Quantity::CurrentLimitBehavior) {
        return formatNumber(value) +
               " is not a current limit behavior: " + std::to_string(QUVEN_VAL_CURRENT_REGULATE) +
               " (regulate) or " + std::to_string(QUVEN_VAL_CURRENT_TRIP) + " (trip)";
    }
    // Comparisons with NaN are false, so without this test a NaN would pass every bound below and
    // yield an empty text.
    if (std::isnan(value)) return "not a number: a setting must be a number";
    if (value < 0.0) return v + ": a setting cannot be negative";

    // The model's bound, then the partner limits, in the order the driver tests them.
    auto above = [&](double bound, const char *what) {
        return v + " is above the largest " + what + " this model accepts, " +
               withUnit(bound, unit);
    };
    switch (quantity) {
        case Quantity::Voltage:
            // A value equal to a bound passes. With an under-voltage limit of 5 V and an OVP limit
            // of 20 V, 20 is accepted, while 20.5 and 4.9 each get a reason.
            if (value > limits.maxVoltage) return above(limits.maxVoltage, "voltage");
            if (value < limits.uvl)
                return v + " is below the under-voltage limit " + withUnit(limits.uvl, unit);
            if (value > limits.ovpLimit)
                return v + " is above the OVP limit " + withUnit(limits.ovpLimit, unit) +
                       ": raise the OVP limit first";
            break;
        case Quantity::OvpLimit:
            if (value > limits.maxOvp) return above(limits.maxOvp, "OVP limit");
            if (value < limits.voltage)
                return v + " is below the voltage setpoint " + withUnit(limits.voltage, unit) +
                       ": lower the voltage first";
            break;
        case Quantity::CurrentLimit:
            if (value > limits.maxCurrent) return above(limits.maxCurrent, "current limit");
            if (value > limits.ocpLimit)
                return v + " is above the OCP limit " + withUnit(limits.ocpLimit, unit);
            break;
        case Quantity::OcpLimit:
            if (value > limits.maxOcp) return above(limits.maxOcp, "OCP limit");
            if (value < limits.currentLimit)
                return v + " is below the current limit " + withUnit(limits.currentLimit, unit) +
                       ": lower the current limit first";
            break;
        case Quantity::Uvl:
            if (value > limits.maxUvl) return above(limits.maxUvl, "under-voltage limit");
            if (value > limits.voltage)
                return v + " is above the voltage setpoint " + withUnit(limits.voltage, unit) +
                       ": raise the voltage first";
            break;
        case Quantity::RampUpTime:
        case Quantity::RampDownTime:
            if (value > kMaxRampTime)
                return v + " is above the longest ramp time, " + withUnit(kMaxRampTime, unit);
            break;
        case Quantity::CurrentLimitBehavior:
            break;
    }
    return {};
}

std::string explainRefusal(ViSession vi, Quantity quantity, double value) {
    // The ramp times and the behavior have fixed bounds; everything else needs the session.
    if (quantity == Quantity::CurrentLimitBehavior || quantity == Quantity::RampUpTime ||
        quantity == Quantity::RampDownTime || std::isnan(value) || value < 0.0) {
        // The default Limits are only a placeholder: on these paths the other overload returns or
        // breaks before it looks at a limit.
        return explainRefusal(quantity, value, Limits{});
    }
    std::optional<Limits> limits = readLimits(vi);
    return limits ? explainRefusal(quantity, value, *limits) : std::string();
}

}  // namespace quven
