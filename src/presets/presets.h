// The ramp times' range table, which the attribute table registers.
#pragma once

#include "core/driver.h"

extern IviRangeTable attrRampTimeRangeTable;
