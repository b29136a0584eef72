// Output attributes: callbacks and range tables registered by the attribute model.
#pragma once

#include "core/driver.h"

// Declares what the attribute model needs for the output attributes; the tables are defined beside
// the functions that use them, and the value types given below must match those in the callback
// definitions.
extern IviRangeTable attrCurrentLimitBehaviorRangeTable;
extern IviRangeTable rangeTypeRangeTable;
extern IviRangeTable outputStateRangeTable;
extern IviRangeTable measurementTypeRangeTable;

QUVEN_DECLARE_RW(OutputEnabled, ViBoolean);
QUVEN_DECLARE_RW(VoltageLevel, ViReal64);
QUVEN_DECLARE_RW(OVPLimit, ViReal64);
QUVEN_DECLARE_RW(CurrentLimitBehavior, ViInt32);
QUVEN_DECLARE_RW(CurrentLimit, ViReal64);
QUVEN_DECLARE_RW(OCPLimit, ViReal64);
QUVEN_DECLARE_RW(UVL, ViReal64);

QUVEN_DECLARE_CHECK(VoltageLevel);
QUVEN_DECLARE_CHECK(OVPLimit);
QUVEN_DECLARE_CHECK(CurrentLimit);
QUVEN_DECLARE_CHECK(OCPLimit);
QUVEN_DECLARE_CHECK(UVL);
