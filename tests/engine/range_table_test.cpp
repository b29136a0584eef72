// The three range-table kinds in the set pipeline, and the table look-up functions.
#include <cmath>

#include "engine_support.h"

using namespace engine_test;

namespace {

// Checks how range tables decide which values an attribute accepts and what gets stored, and how
// the look-up functions search such tables directly. The three shared tables cover exact matches,
// an interval, and intervals that replace the value. Fixture tests attach a table to an attribute
// and send values through check, set and get; the look-up tests pass tables straight to the
// functions and need no session. String tables and the precision-based comparison of reals are
// covered at the end.
IviRangeTableEntry discreteEntries[] = {{1, 0, 0, const_cast<ViString>("ONE"), 101},
                                        {4, 0, 0, const_cast<ViString>("FOUR"), 104},
                                        IVI_RANGE_TABLE_LAST_ENTRY};
// A single interval from -2 to 2 with both ends allowed; an accepted value is stored unchanged.
IviRangeTableEntry rangedEntries[] = {{-2, 2, 0, nullptr, 0}, IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTableEntry coercedEntries[] = {{0, 1, 1, nullptr, 0},
                                       {1, 5, 5, nullptr, 0},  // 1 itself goes to the first entry
                                       {5, 10, 10, nullptr, 0},
                                       IVI_RANGE_TABLE_LAST_ENTRY};
IviRangeTable discrete = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, nullptr, discreteEntries};
IviRangeTable ranged = {IVI_VAL_RANGED, VI_TRUE, VI_TRUE, nullptr, rangedEntries};
IviRangeTable coerced = {IVI_VAL_COERCED, VI_TRUE, VI_TRUE, nullptr, coercedEntries};

constexpr ViAttr kReal = 1200050;

class EngineRangeTableTest : public EngineTest {
  protected:
    // A ViReal64 attribute that lives in the engine only, checked by the given table.
    void useTable(IviRangeTable *table) {
        // With no read or write callback the value never leaves the engine. The default of 0.0 is
        // what a get returns after a rejected set, which is why failing rows expect 0.
        ASSERT_EQ(Ivi_AddAttributeViReal64(vi, kReal, "TEST_ATTR_REAL", 0.0, 0, VI_NULL, VI_NULL,
                                           table, 0),
                  VI_SUCCESS);
    }
};

TEST_F(EngineRangeTableTest, EachKindValidatesAndCoerces) {
    // NaN compares false with everything, so a check written as "below min or above max" would let
    // it through. Each table kind therefore has a NaN row.
    const double nan = std::nan("");
    struct Case {
        IviRangeTable *table;
        ViReal64 value;
        ViStatus status;
        ViReal64 stored;  // after a successful set
    } cases[] = {
        {&discrete, 1, VI_SUCCESS, 1},
        {&discrete, 4, VI_SUCCESS, 4},
        {&discrete, 2, IVI_ERROR_INVALID_VALUE, 0},
        {&discrete, nan, IVI_ERROR_INVALID_VALUE, 0},
        {&ranged, -2, VI_SUCCESS, -2},  // bounds included
        {&ranged, 2, VI_SUCCESS, 2},
        {&ranged, 0.5, VI_SUCCESS, 0.5},
        {&ranged, 2.0000001, IVI_ERROR_INVALID_VALUE, 0},
        {&ranged, nan, IVI_ERROR_INVALID_VALUE, 0},
        {&ranged, -INFINITY, IVI_ERROR_INVALID_VALUE, 0},
        {&coerced, 0.2, VI_SUCCESS, 1},
        {&coerced, 1, VI_SUCCESS, 1},  // first matching entry wins
        {&coerced, 1.5, VI_SUCCESS, 5},
        {&coerced, 10, VI_SUCCESS, 10},
        {&coerced, 10.5, IVI_ERROR_INVALID_VALUE, 0},
        {&coerced, nan, IVI_ERROR_INVALID_VALUE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.table->type << " value " << c.value);
        // A fresh session for each row lets the same attribute id be added again and puts the
        // stored value back to the default.
        reopen("");
        useTable(c.table);
        // The check alone must give the same verdict as the real set.
        EXPECT_EQ(Ivi_CheckAttributeViReal64(vi, "", kReal, 0, c.value), c.status);
        EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "", kReal, 0, c.value), c.status);
        // The start value matches no expected result, so a get that wrote nothing would be
        // noticed.
        ViReal64 v = -99;
        ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "", kReal, 0, &v), VI_SUCCESS);
        EXPECT_EQ(v, c.stored);
    }
}

TEST_F(EngineRangeTableTest, Int32AttributesUseTheirTableToo) {
    ViInt32 v = 0;
    // Mode 2 is accepted and 3 is refused; the get afterwards shows that the refused set left the
    // 2 in place.
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "1", kMode, 0, 2), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi, "1", kMode, 0, 3), IVI_ERROR_INVALID_VALUE);
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "1", kMode, 0, &v), VI_SUCCESS);
    EXPECT_EQ(v, 2);
    IviRangeTablePtr stored = nullptr;
    // The pointer must be that of the driver's own table, not of a copy.
    ASSERT_EQ(Ivi_GetStoredRangeTablePtr(vi, kMode, &stored), VI_SUCCESS);
    EXPECT_EQ(stored, &modeTable);
}

TEST_F(EngineRangeTableTest, RangeTableCallbackTakesPrecedence) {
    // The lambda captures nothing, so it converts to the plain function pointer the engine takes.
    // It can still reach the ranged table because that has static storage.
    static auto callback = [](ViSession, ViConstString, ViAttr,
                              IviRangeTablePtr *table) -> ViStatus {
        *table = &ranged;
        return VI_SUCCESS;
    };
    // The two tables disagree on both test values: the discrete one allows 4 but not 0.5, the
    // ranged one 0.5 but not 4. If the callback were ignored, both results below would flip.
    useTable(&discrete);
    ASSERT_EQ(Ivi_SetAttrRangeTableCallback(vi, kReal, callback), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "", kReal, 0, 0.5), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "", kReal, 0, 4), IVI_ERROR_INVALID_VALUE);
    IviRangeTablePtr effective = nullptr;
    ASSERT_EQ(Ivi_GetAttrRangeTable(vi, "", kReal, &effective), VI_SUCCESS);
    EXPECT_EQ(effective, &ranged);
}

TEST(EngineRangeTableLookup, EntriesByValueAndIndex) {
    ViInt32 n = 0, min = 0, max = 0, co = 0, index = -1, cmdValue = 0;
    ViString cmd = nullptr;
    // The terminating entry is not counted, so two real entries give 2.
    ASSERT_EQ(Ivi_GetRangeTableNumEntries(&discrete, &n), VI_SUCCESS);
    EXPECT_EQ(n, 2);

    // Indexes start at zero, so the second entry, holding 4, is reported as 1.
    ASSERT_EQ(Ivi_GetViInt32EntryFromValue(4, &discrete, &min, &max, &co, &index, &cmd, &cmdValue),
              VI_SUCCESS);
    EXPECT_EQ(index, 1);
    EXPECT_STREQ(cmd, "FOUR");
    EXPECT_EQ(cmdValue, 104);
    // Each output is optional; with all of them null the call only tells whether the value is in
    // the table.
    EXPECT_EQ(Ivi_GetViInt32EntryFromValue(4, &discrete, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, nullptr),
              VI_SUCCESS);
    // The same value 3 fails in the discrete table, which needs an exact match, but succeeds in
    // the coerced one, where it lies between 1 and 5 and maps to 5.
    EXPECT_EQ(Ivi_GetViInt32EntryFromValue(3, &discrete, &min, &max, &co, &index, &cmd, &cmdValue),
              IVI_ERROR_INVALID_VALUE);
    ASSERT_EQ(Ivi_GetViInt32EntryFromValue(3, &coerced, &min, &max, &co, &index, &cmd, &cmdValue),
              VI_SUCCESS);
    EXPECT_EQ(min, 1);
    EXPECT_EQ(co, 5);

    ASSERT_EQ(Ivi_GetViInt32EntryFromIndex(0, &discrete, &min, nullptr, nullptr, &cmd, nullptr),
              VI_SUCCESS);
    EXPECT_EQ(min, 1);
    EXPECT_STREQ(cmd, "ONE");
    // Valid indexes are 0 and 1. Index 2 is the position of the terminator, which must not be
    // handed out as an entry.
    for (ViInt32 bad : {-1, 2}) {
        EXPECT_EQ(Ivi_GetViInt32EntryFromIndex(bad, &discrete, &min, &max, &co, &cmd, &cmdValue),
                  IVI_ERROR_INVALID_VALUE);
    }
    EXPECT_EQ(Ivi_GetRangeTableNumEntries(nullptr, &n), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_GetViInt32EntryFromValue(1, nullptr, &min, &max, &co, &index, &cmd, &cmdValue),
              IVI_ERROR_NULL_POINTER);
}

TEST(EngineRangeTableLookup, RealTablesSaturateIntoInt32) {
    // These bounds do not fit into 32 bits, and in C++ converting such a double directly is
    // undefined. The look-up must clamp them to the nearest limit and turn NaN into 0.
    static IviRangeTableEntry wide[] = {{-1e300, 1e300, NAN, nullptr, 0},
                                        IVI_RANGE_TABLE_LAST_ENTRY};
    static IviRangeTable table = {IVI_VAL_RANGED, VI_TRUE, VI_TRUE, nullptr, wide};
    // The coerced value starts at 7 so that the expected 0 must have been written by the call.
    ViInt32 min = 0, max = 0, co = 7;
    ASSERT_EQ(Ivi_GetViInt32EntryFromIndex(0, &table, &min, &max, &co, nullptr, nullptr),
              VI_SUCCESS);
    EXPECT_EQ(min, INT32_MIN);
    EXPECT_EQ(max, INT32_MAX);
    EXPECT_EQ(co, 0);
}

TEST(EngineRangeTableLookup, StringValueTables) {
    static IviStringValueEntry table[] = {{10, const_cast<ViString>("Alpha")},
                                          {20, const_cast<ViString>("Beta")},
                                          IVI_STRING_VALUE_TABLE_END};
    ViInt32 v = 0;
    ViConstString s = nullptr;
    // The look-up works both ways, from text to number and from number to text; an entry missing
    // in either direction is an invalid value.
    ASSERT_EQ(Ivi_GetValueFromTable(table, "Beta", &v), VI_SUCCESS);
    EXPECT_EQ(v, 20);
    EXPECT_EQ(Ivi_GetValueFromTable(table, "beta", &v), IVI_ERROR_INVALID_VALUE);  // whole, exact
    EXPECT_EQ(Ivi_GetValueFromTable(table, "Bet", &v), IVI_ERROR_INVALID_VALUE);
    ASSERT_EQ(Ivi_GetStringFromTable(table, 10, &s), VI_SUCCESS);
    EXPECT_STREQ(s, "Alpha");
    EXPECT_EQ(Ivi_GetStringFromTable(table, 30, &s), IVI_ERROR_INVALID_VALUE);
}

TEST(EngineComparePrecision, DigitsDecideEquality) {
    // Precision counts significant digits: at 3, 100 and 100.05 are equal while 100 and 102 are
    // not. Precision 0 still tolerates a difference of 1e-15 but not 1e-12. Against zero a purely
    // relative test would never match, yet 1e-5 must equal 0 at 5 digits. NaN is not even equal to
    // itself.
    struct Case {
        ViInt32 precision;
        ViReal64 a, b;
        bool equal;
    } cases[] = {
        {0, 1.0, 1.0 + 1e-15, true}, {0, 1.0, 1.0 + 1e-12, false}, {3, 100.0, 100.05, true},
        {3, 100.0, 102.0, false},    {5, 0.0, 1e-5, true},         {5, 0.0, 1e-3, false},
        {14, NAN, NAN, false},
    };
    for (const Case &c : cases) {
        ViInt32 result = 99;
        ASSERT_EQ(Ivi_CompareWithPrecision(c.precision, c.a, c.b, &result), VI_SUCCESS);
        // Only zero against nonzero is checked; the sign of a nonzero result is left open.
        EXPECT_EQ(result == 0, c.equal) << c.precision << " " << c.a << " " << c.b;
    }
    ViInt32 result = 0;
    EXPECT_EQ(Ivi_CompareWithPrecision(-1, 1, 1, &result), IVI_ERROR_INVALID_VALUE);
}

}  // namespace
