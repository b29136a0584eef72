// Range tables, string-value tables and the compare-with-precision rule.
#include <cmath>
#include <cstring>
#include <limits>

#include "range.h"
#include "session.h"

namespace quven::ivi {

// Looks up IVI range tables and string-value tables, and compares reals to a number of significant
// digits. The C entry points at the end pass a converter, kAsInt or kAsReal, to shared templates
// that check the table, find an entry and copy it out. This search returns the first matching
// entry: a discrete table needs exact equality, while other types include both minValue and
// maxValue. NaN matches nothing, and *index is written only on a match. Tables must be closed by
// an entry that isTableEnd accepts, or by a null string in string tables, since no length is
// passed.
const IviRangeTableEntry *matchEntry(const IviRangeTable &t, ViReal64 v, ViInt32 *index) {
    if (!t.rangeValues) return nullptr;
    ViInt32 i = 0;
    for (const IviRangeTableEntry *e = t.rangeValues; !isTableEnd(*e); ++e, ++i) {
        const bool match = t.type == IVI_VAL_DISCRETE
                               ? v == e->discreteOrMinValue
                               : (v >= e->discreteOrMinValue && v <= e->maxValue);
        if (match) {
            if (index) *index = i;
            return e;
        }
    }
    return nullptr;
}

// Saturates instead of casting blindly, because converting an out-of-range double to an integer is
// undefined in C++. So 3e9 gives 2147483647 and NaN gives 0; values in range lose their fraction,
// 2.9 becoming 2 and -2.9 becoming -2.
ViInt32 toInt32(ViReal64 v) {
    if (std::isnan(v)) return 0;
    if (v >= static_cast<ViReal64>(std::numeric_limits<ViInt32>::max())) {
        return std::numeric_limits<ViInt32>::max();
    }
    if (v <= static_cast<ViReal64>(std::numeric_limits<ViInt32>::min())) {
        return std::numeric_limits<ViInt32>::min();
    }
    return static_cast<ViInt32>(v);
}

// Returns 0 for equal within the precision, otherwise -1 or 1 as cached lies below or above value.
// The difference is taken relative to cached, so argument order matters: with precision 2, cached
// 11.05 equals value 10 (0.095 < 0.1), but cached 10 differs from 11.05 (0.105).
ViInt32 compareReal(ViInt32 precision, ViReal64 cached, ViReal64 value) {
    // Also settles two equal infinities, whose difference below would be NaN and so never count as
    // equal.
    if (cached == value) return 0;
    const int digits = precision == 0 ? 14 : precision;
    // Precision 3 gives 0.01, so cached 100 equals 100.5 (0.005) but is below 102 (0.02).
    // Precision 0 stands for 14 digits, a tolerance of 1e-13.
    const double tolerance = std::pow(10.0, -(digits - 1));
    // A cached zero cannot be divided by, so value itself must then lie within the tolerance.
    const bool equal = cached == 0.0 ? std::fabs(value) < tolerance
                                     : std::fabs(cached - value) / std::fabs(cached) < tolerance;
    if (equal) return 0;
    return cached < value ? -1 : 1;
}

namespace {

template <class Out>
void put(Out *dst, Out v) {
    // A null output pointer means the caller does not want that field.
    if (dst) *dst = v;
}

// The end marker is not counted, and a table without rangeValues has 0 entries.
ViInt32 countEntries(const IviRangeTable &t) {
    ViInt32 n = 0;
    if (t.rangeValues) {
        for (const IviRangeTableEntry *e = t.rangeValues; !isTableEnd(*e); ++e)
            ++n;
    }
    return n;
}

// Outputs of the ViInt32 and ViReal64 entry functions differ only in the number type.
template <class Num, class Conv>
ViStatus entryOut(const IviRangeTableEntry &e, Conv conv, Num *discreteOrMin, Num *max,
                  Num *coerced, ViString *cmdString, ViInt32 *cmdValue) {
    // put deduces one type from both arguments, so conv must return exactly Num.
    put(discreteOrMin, conv(e.discreteOrMinValue));
    put(max, conv(e.maxValue));
    put(coerced, conv(e.coercedValue));
    // Only the pointer is handed out; the text still belongs to the table and must not be used
    // after it.
    put(cmdString, e.cmdString);
    put(cmdValue, e.cmdValue);
    return VI_SUCCESS;
}

template <class Num, class Conv>
ViStatus entryFromValue(ViReal64 value, IviRangeTablePtr table, Conv conv, Num *discreteOrMin,
                        Num *max, Num *coerced, ViInt32 *tableIndex, ViString *cmdString,
                        ViInt32 *cmdValue) {
    if (!table) return IVI_ERROR_NULL_POINTER;
    if (!validTableType(*table)) return IVI_ERROR_INVALID_RANGE_TABLE;
    ViInt32 index = 0;
    const IviRangeTableEntry *e = matchEntry(*table, value, &index);
    // No output has been written yet, so a failed look-up leaves the caller's variables as they
    // were.
    if (!e) return IVI_ERROR_INVALID_VALUE;
    put(tableIndex, index);
    return entryOut(*e, conv, discreteOrMin, max, coerced, cmdString, cmdValue);
}

template <class Num, class Conv>
ViStatus entryFromIndex(ViInt32 index, IviRangeTablePtr table, Conv conv, Num *discreteOrMin,
                        Num *max, Num *coerced, ViString *cmdString, ViInt32 *cmdValue) {
    if (!table) return IVI_ERROR_NULL_POINTER;
    // Keeps the access below off the end marker: with 3 entries, 0 to 2 are accepted. A null
    // rangeValues counts as 0 entries, so it is never dereferenced.
    if (index < 0 || index >= countEntries(*table)) return IVI_ERROR_INVALID_VALUE;
    return entryOut(table->rangeValues[index], conv, discreteOrMin, max, coerced, cmdString,
                    cmdValue);
}

constexpr auto kAsReal = [](ViReal64 v) { return v; };
constexpr auto kAsInt = [](ViReal64 v) { return toInt32(v); };

}  // namespace

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_GetViInt32EntryFromValue(ViInt32 value, IviRangeTablePtr table,
                                               ViInt32 *discreteOrMinValue, ViInt32 *maxValue,
                                               ViInt32 *coercedValue, ViInt32 *tableIndex,
                                               ViString *cmdString, ViInt32 *cmdValue) {
    // Each ViInt32 is exact as a double, so the match is not rounded. The outputs are converted
    // back, so a table bound of 2.5 is reported as 2.
    return entryFromValue<ViInt32>(static_cast<ViReal64>(value), table, kAsInt, discreteOrMinValue,
                                   maxValue, coercedValue, tableIndex, cmdString, cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViInt32EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                               ViInt32 *discreteOrMinValue, ViInt32 *maxValue,
                                               ViInt32 *coercedValue, ViString *cmdString,
                                               ViInt32 *cmdValue) {
    return entryFromIndex<ViInt32>(index, table, kAsInt, discreteOrMinValue, maxValue, coercedValue,
                                   cmdString, cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViReal64EntryFromValue(ViReal64 value, IviRangeTablePtr table,
                                                ViReal64 *discreteOrMinValue, ViReal64 *maxValue,
                                                ViReal64 *coercedValue, ViInt32 *tableIndex,
                                                ViString *cmdString, ViInt32 *cmdValue) {
    return entryFromValue<ViReal64>(value, table, kAsReal, discreteOrMinValue, maxValue,
                                    coercedValue, tableIndex, cmdString, cmdValue);
}

ViStatus _VI_FUNC Ivi_GetViReal64EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                                ViReal64 *discreteOrMinValue, ViReal64 *maxValue,
                                                ViReal64 *coercedValue, ViString *cmdString,
                                                ViInt32 *cmdValue) {
    return entryFromIndex<ViReal64>(index, table, kAsReal, discreteOrMinValue, maxValue,
                                    coercedValue, cmdString, cmdValue);
}

ViStatus _VI_FUNC Ivi_GetRangeTableNumEntries(IviRangeTablePtr table, ViInt32 *numEntries) {
    if (!table || !numEntries) return IVI_ERROR_NULL_POINTER;
    *numEntries = countEntries(*table);
    return VI_SUCCESS;
}

ViStatus _VI_FUNC Ivi_GetValueFromTable(const IviStringValueEntry *table, ViConstString string,
                                        ViInt32 *value) {
    if (!table || !string || !value) return IVI_ERROR_NULL_POINTER;
    for (const IviStringValueEntry *e = table; e->string; ++e) {
        // The comparison is case-sensitive, and the first of several equal strings wins.
        if (std::strcmp(e->string, string) == 0) {
            *value = e->value;
            return VI_SUCCESS;
        }
    }
    return IVI_ERROR_INVALID_VALUE;
}

ViStatus _VI_FUNC Ivi_GetStringFromTable(const IviStringValueEntry *table, ViInt32 value,
                                         ViConstString *string) {
    if (!table || !string) return IVI_ERROR_NULL_POINTER;
    // The null string ends the table before that entry's value is looked at. If several entries
    // share a value, the first one's string is returned.
    for (const IviStringValueEntry *e = table; e->string; ++e) {
        if (e->value == value) {
            *string = e->string;
            return VI_SUCCESS;
        }
    }
    return IVI_ERROR_INVALID_VALUE;
}

ViStatus _VI_FUNC Ivi_CompareWithPrecision(ViInt32 comparePrecision, ViReal64 a, ViReal64 b,
                                           ViInt32 *result) {
    if (!result) return IVI_ERROR_NULL_POINTER;
    // Checked before compareReal, which turns the precision straight into an exponent. The first
    // value, a, is the reference for the relative difference.
    if (!validPrecision(comparePrecision)) return IVI_ERROR_INVALID_VALUE;
    *result = compareReal(comparePrecision, a, b);
    return VI_SUCCESS;
}

}  // extern "C"
