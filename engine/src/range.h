// Range-table matching and real comparison shared by the attribute pipeline and the table
// functions.
#pragma once

#include "ivi.h"

namespace quven::ivi {

inline bool isTableEnd(const IviRangeTableEntry &e) {
    return e.cmdString == IVI_RANGE_TABLE_END_STRING;
}

inline bool validTableType(const IviRangeTable &t) {
    return t.type == IVI_VAL_DISCRETE || t.type == IVI_VAL_RANGED || t.type == IVI_VAL_COERCED;
}

// First entry that accepts v (discrete: equal; ranged and coerced: min <= v <= max, bounds
// included). Written so that a NaN matches nothing.
const IviRangeTableEntry *matchEntry(const IviRangeTable &t, ViReal64 v, ViInt32 *index);

// Saturating conversion (NaN gives 0): table values are doubles, ViInt32 callers get integers.
ViInt32 toInt32(ViReal64 v);

// 0 = equal to the given number of significant digits (0 means 14).
ViInt32 compareReal(ViInt32 precision, ViReal64 cached, ViReal64 value);

inline bool validPrecision(ViInt32 precision) {
    return precision >= 0 && precision <= 15;
}

}  // namespace quven::ivi
