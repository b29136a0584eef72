// The option string of Ivi_SpecificDriverNew.
#include <string>

#include "engine_support.h"

using namespace engine_test;

namespace {

// Opens sessions with different option strings and checks what the engine makes of them. Accepted
// strings are judged by the six mode attributes, gathered into one comparable value, and by the
// driver setup text. Rejected strings must yield a specific status, a null handle and an error
// text that names the faulty part. Each table row gets its own session or its own cleared error
// state, so no row depends on another.
struct Modes {
    ViBoolean rangeCheck, queryStatus, cache, simulate, recordCoercions, interchangeCheck;
};

Modes modesOf(ViSession vi) {
    // The order of these ids must match the field order of Modes, because the values are returned
    // by position. Swapping two would compare the wrong modes without a compile error.
    const ViAttr ids[] = {
        IVI_ATTR_RANGE_CHECK, IVI_ATTR_QUERY_INSTRUMENT_STATUS, IVI_ATTR_CACHE,
        IVI_ATTR_SIMULATE,    IVI_ATTR_RECORD_COERCIONS,        IVI_ATTR_INTERCHANGE_CHECK};
    ViBoolean v[6] = {};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(Ivi_GetAttributeViBoolean(vi, "", ids[i], 0, &v[i]), VI_SUCCESS);
    return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

// Compares field by field, since a plain struct has no built-in equality here. A new mode must be
// added here too, or differences in it would go unnoticed.
bool operator==(const Modes &a, const Modes &b) {
    return a.rangeCheck == b.rangeCheck && a.queryStatus == b.queryStatus && a.cache == b.cache &&
           a.simulate == b.simulate && a.recordCoercions == b.recordCoercions &&
           a.interchangeCheck == b.interchangeCheck;
}

TEST(EngineOptionString, GoodStringsSetTheSessionModes) {
    struct Case {
        const char *options;
        // Values follow the field order of Modes, so {1, 0, 1, 0, 0, 0} means range checking and
        // caching on and the rest off, which is the default. The mixed-case row switches both off
        // and simulation on, giving {0, 0, 0, 1, 0, 0}.
        Modes modes;
        const char *driverSetup;
    } cases[] = {
        {"", {1, 0, 1, 0, 0, 0}, ""},
        {nullptr, {1, 0, 1, 0, 0, 0}, ""},
        {"Simulate=1", {1, 0, 1, 1, 0, 0}, ""},
        {" simulate = TRUE , RANGECHECK=vi_false,cache=0", {0, 0, 0, 1, 0, 0}, ""},
        {"QueryInstrStatus=VI_TRUE, RecordCoercions=true, InterchangeCheck=1, Spy=0",
         {1, 1, 1, 0, 1, 1},
         ""},
        {"Simulate=1,Simulate=0", {1, 0, 1, 0, 0, 0}, ""},  // the last one counts
        {"Simulate=1,", {1, 0, 1, 1, 0, 0}, ""},
        // DriverSetup takes the rest of the string, commas, colons and semicolons included.
        {"Simulate=1, DriverSetup= MCADDR:5;Baudrate:9600, Cache=0",
         {1, 0, 1, 1, 0, 0},
         "MCADDR:5;Baudrate:9600, Cache=0"},
        {"DriverSetup=", {1, 0, 1, 0, 0, 0}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options ? c.options : "(null)");
        ViSession vi = VI_NULL;
        ASSERT_EQ(Ivi_SpecificDriverNew("TEST", c.options, &vi), VI_SUCCESS);
        EXPECT_TRUE(modesOf(vi) == c.modes);
        EXPECT_EQ(getString(vi, IVI_ATTR_DRIVER_SETUP), c.driverSetup);
        // These direct queries must agree with the attributes read above.
        EXPECT_EQ(Ivi_Simulating(vi), c.modes.simulate);
        EXPECT_EQ(Ivi_RangeChecking(vi), c.modes.rangeCheck);
        EXPECT_EQ(Ivi_QueryInstrStatus(vi), c.modes.queryStatus);
        EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    }
}

TEST(EngineOptionString, BadStringsFailWithTheStandardStatusAndNameTheEntry) {
    struct Case {
        const char *options;
        ViStatus status;
        // Text that must occur somewhere in the elaboration; the full wording is left open.
        const char *named;
    } cases[] = {
        {"Simulate=1, Fast=1", IVI_ERROR_BAD_OPTION_NAME, "Fast"},
        {"Simulate=maybe", IVI_ERROR_BAD_OPTION_VALUE, "maybe"},
        {"Cache=2", IVI_ERROR_BAD_OPTION_VALUE, "Cache"},
        {"Simulate=", IVI_ERROR_MISSING_OPTION_VALUE, "Simulate"},
        {"RangeCheck", IVI_ERROR_MISSING_OPTION_VALUE, "RangeCheck"},
        {"=1", IVI_ERROR_MISSING_OPTION_NAME, "=1"},
        {"DriverSetup", IVI_ERROR_MISSING_OPTION_VALUE, "DriverSetup"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        // A failed creation leaves no session to hold the error, so it is read through handle 0.
        // Clearing that first keeps one row's error out of the next.
        Ivi_ClearErrorInfo(VI_NULL);
        // The nonzero start value proves that a failure writes VI_NULL to the output.
        ViSession vi = 12345;
        EXPECT_EQ(Ivi_SpecificDriverNew("TEST", c.options, &vi), c.status);
        EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
        Taken t = takeError(VI_NULL);
        EXPECT_EQ(t.primary, c.status);
        EXPECT_NE(t.elaboration.find(c.named), std::string::npos) << t.elaboration;
    }
    // Without a place to return the handle, creation must fail with its own status rather than the
    // one for a bad prefix.
    EXPECT_EQ(Ivi_SpecificDriverNew("TEST", "", nullptr), IVI_ERROR_NULL_POINTER);
    ViSession vi = VI_NULL;
    EXPECT_EQ(Ivi_SpecificDriverNew("", "", &vi), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Ivi_SpecificDriverNew(nullptr, "", &vi), IVI_ERROR_INVALID_PARAMETER);
}

}  // namespace
