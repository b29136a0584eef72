// Output range tables: the current-limit behaviour's, which the attribute table registers, and
// those the output functions look their arguments up in.
#pragma once

#include "core/driver.h"

// Declares what the attribute model needs for the output attributes; the tables are defined beside
// the functions that use them, and the value types given below must match those in the callback
// definitions.
extern IviRangeTable attrCurrentLimitBehaviorRangeTable;
extern IviRangeTable rangeTypeRangeTable;
extern IviRangeTable outputStateRangeTable;
extern IviRangeTable measurementTypeRangeTable;
