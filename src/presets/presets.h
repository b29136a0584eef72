// Ramp-time and power-on attributes: callbacks and range table registered by the attribute
// model.
#pragma once

#include "core/driver.h"

extern IviRangeTable attrRampTimeRangeTable;

QUVEN_DECLARE_RW(RampUpTime, ViReal64);
QUVEN_DECLARE_RW(RampDownTime, ViReal64);
QUVEN_DECLARE_RW(PowerOnMode, ViBoolean);
