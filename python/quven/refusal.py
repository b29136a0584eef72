"""Why the driver refused a value, in plain words.

The driver decides what it refuses (its record stays a bare "invalid value"); this explains the
refusal afterwards from the model's maxima and the partner limits, testing in the driver's own
order, so the explanation names the rule that actually failed. The same rules and words as the
C++ client library."""

from __future__ import annotations

import math
from dataclasses import dataclass
from typing import Optional

from .constants import CurrentLimitBehavior

# The rating is recovered from the largest voltage level and current limit (1.05 x the rating);
# the other bounds are the driver's factors of it.
_LEVEL_FACTOR = 1.05
_PROTECTION_FACTOR = 1.1
_UVL_FACTOR = 0.95
MAX_RAMP_TIME = 99.9

# quantity name -> unit; the names are the settings' names everywhere.
UNITS = {
    "voltage": "V", "ovp_limit": "V", "uvl": "V", "current_limit": "A", "ocp_limit": "A",
    "ramp_up_time": "s", "ramp_down_time": "s", "current_limit_behavior": "",
}

# attribute id -> quantity name
QUANTITY_OF_ATTRIBUTE = {
    1250001: "voltage", 1250003: "ovp_limit", 1250005: "current_limit", 1150003: "ocp_limit",
    1150004: "uvl", 1150005: "ramp_up_time", 1150008: "ramp_down_time",
    1250004: "current_limit_behavior",
}


@dataclass
class Limits:
    """The limits the driver's checks compare with, as read from an open session."""
    max_voltage: float
    max_current: float
    voltage: float
    current_limit: float
    ovp_limit: float
    ocp_limit: float
    uvl: float

    @property
    def max_ovp(self) -> float:
        return _PROTECTION_FACTOR * (self.max_voltage / _LEVEL_FACTOR)

    @property
    def max_ocp(self) -> float:
        return _PROTECTION_FACTOR * (self.max_current / _LEVEL_FACTOR)

    @property
    def max_uvl(self) -> float:
        return _UVL_FACTOR * (self.max_voltage / _LEVEL_FACTOR)


def format_number(value: float) -> str:
    """Up to ten significant digits, no trailing zeros."""
    if math.isnan(value):
        return "nan"
    if math.isinf(value):
        return "inf" if value > 0 else "-inf"
    return f"{value + 0.0:.10g}" if value != 0 else "0"


def _with_unit(value: float, unit: str) -> str:
    return f"{format_number(value)} {unit}"


def needs_limits(quantity: str, value: float) -> bool:
    """Whether explaining this refusal needs the session's limits."""
    fixed = quantity in ("current_limit_behavior", "ramp_up_time", "ramp_down_time")
    return not (fixed or math.isnan(value) or value < 0)


def explain(quantity: str, value: float, limits: Optional[Limits]) -> str:
    """The reason `value` is refused for `quantity` as one sentence; "" when no rule explains it
    (or the limits are needed and not known)."""
    unit = UNITS[quantity]
    if quantity == "current_limit_behavior":
        return (f"{format_number(value)} is not a current limit behavior: "
                f"{int(CurrentLimitBehavior.REGULATE)} (regulate) or "
                f"{int(CurrentLimitBehavior.TRIP)} (trip)")
    if math.isnan(value):
        return "not a number: a setting must be a number"
    v = _with_unit(value, unit)
    if value < 0:
        return f"{v}: a setting cannot be negative"
    if quantity in ("ramp_up_time", "ramp_down_time"):
        if value > MAX_RAMP_TIME:
            return f"{v} is above the longest ramp time, {_with_unit(MAX_RAMP_TIME, unit)}"
        return ""
    if limits is None:
        return ""

    def above(bound: float, what: str) -> str:
        return f"{v} is above the largest {what} this model accepts, {_with_unit(bound, unit)}"

    if quantity == "voltage":
        if value > limits.max_voltage:
            return above(limits.max_voltage, "voltage")
        if value < limits.uvl:
            return f"{v} is below the under-voltage limit {_with_unit(limits.uvl, unit)}"
        if value > limits.ovp_limit:
            return (f"{v} is above the OVP limit {_with_unit(limits.ovp_limit, unit)}: "
                    "raise the OVP limit first")
    elif quantity == "ovp_limit":
        if value > limits.max_ovp:
            return above(limits.max_ovp, "OVP limit")
        if value < limits.voltage:
            return (f"{v} is below the voltage setpoint {_with_unit(limits.voltage, unit)}: "
                    "lower the voltage first")
    elif quantity == "current_limit":
        if value > limits.max_current:
            return above(limits.max_current, "current limit")
        if value > limits.ocp_limit:
            return f"{v} is above the OCP limit {_with_unit(limits.ocp_limit, unit)}"
    elif quantity == "ocp_limit":
        if value > limits.max_ocp:
            return above(limits.max_ocp, "OCP limit")
        if value < limits.current_limit:
            return (f"{v} is below the current limit "
                    f"{_with_unit(limits.current_limit, unit)}: lower the current limit first")
    elif quantity == "uvl":
        if value > limits.max_uvl:
            return above(limits.max_uvl, "under-voltage limit")
        if value > limits.voltage:
            return (f"{v} is above the voltage setpoint {_with_unit(limits.voltage, unit)}: "
                    "raise the voltage first")
    return ""
