// Error records (session and per-thread), parameter positions and status descriptions.
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine_support.h"

using namespace engine_test;

namespace {

using EngineErrorInfoTest = EngineTest;

// The steps share one record and run in order, so each row's outcome depends on what the rows
// before it left. The third row fails to replace INVALID_VALUE only because the second row stored
// it over the warning.
TEST_F(EngineErrorInfoTest, RecordKeepsTheFirstErrorButGivesWayToAWarningOrWhenTold) {
    struct Step {
        ViBoolean overwrite;
        ViStatus primary;
        ViStatus kept;  // primary stored afterwards
    } steps[] = {
        {VI_FALSE, IVI_WARN_NSUP_RESET, IVI_WARN_NSUP_RESET},  // empty record takes anything
        {VI_FALSE, IVI_ERROR_INVALID_VALUE, IVI_ERROR_INVALID_VALUE},  // a warning gives way
        {VI_FALSE, IVI_ERROR_INSTRUMENT_STATUS, IVI_ERROR_INVALID_VALUE},
        {VI_FALSE, IVI_WARN_NSUP_RESET, IVI_ERROR_INVALID_VALUE},
        {VI_TRUE, IVI_ERROR_INSTRUMENT_STATUS, IVI_ERROR_INSTRUMENT_STATUS},
    };
    for (const Step &s : steps) {
        // The secondary code and the text are the same in every step, so only the primary code
        // shows whether the record was replaced. The call returns VI_SUCCESS even when the record
        // keeps its old error.
        ASSERT_EQ(Ivi_SetErrorInfo(vi, s.overwrite, s.primary, VI_ERROR_PARAMETER2, "why"),
                  VI_SUCCESS);
        ViInt32 primary = 0;
        // Read through the attribute, not takeError, which would empty the record and leave the
        // next step nothing to compete with.
        ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_PRIMARY_ERROR, 0, &primary), VI_SUCCESS);
        EXPECT_EQ(primary, s.kept);
    }
}

TEST_F(EngineErrorInfoTest, GetErrorInfoReturnsAndClears) {
    // Longer than the record holds: of the 400 characters, 255 are kept and the rest are cut
    // without an error.
    const std::string longText(400, 'x');
    ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_FALSE, IVI_ERROR_INVALID_PARAMETER, VI_ERROR_PARAMETER3,
                               longText.c_str()),
              VI_SUCCESS);
    // The attributes show the record without clearing it.
    EXPECT_EQ(getString(vi, IVI_ATTR_ERROR_ELABORATION), std::string(255, 'x'));
    Taken t = takeError(vi);
    EXPECT_EQ(t.primary, IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(t.secondary, VI_ERROR_PARAMETER3);
    EXPECT_EQ(t.elaboration, std::string(255, 'x'));
    // The second take finds what the first left behind: both codes 0 and an empty text.
    t = takeError(vi);
    EXPECT_EQ(t.primary, 0);
    EXPECT_EQ(t.secondary, 0);
    EXPECT_EQ(t.elaboration, "");
    // Unwanted outputs may be null.
    ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_FALSE, IVI_ERROR_INVALID_VALUE, 0, nullptr), VI_SUCCESS);
    // The record is cleared even though nothing was copied out, as the next take shows.
    EXPECT_EQ(Ivi_GetErrorInfo(vi, nullptr, nullptr, nullptr), VI_SUCCESS);
    EXPECT_EQ(takeError(vi).primary, 0);
}

TEST_F(EngineErrorInfoTest, SessionErrorsAlsoReachTheThreadRecordUntilDelivered) {
    // After a failed open only the thread record survives the disposed session.
    ViSession doomed = openTestSession("");
    // Setting the error through the session also fills this thread's record, which is what
    // outlives the dispose below.
    ASSERT_EQ(
        Ivi_SetErrorInfo(doomed, VI_FALSE, IVI_ERROR_BAD_OPTION_VALUE, 0, "Bad value for Baudrate"),
        VI_SUCCESS);
    ASSERT_EQ(Ivi_Dispose(doomed), VI_SUCCESS);
    // This take also empties the thread record, so the second half of the test starts with no old
    // error in it.
    Taken t = takeError(VI_NULL);
    EXPECT_EQ(t.primary, IVI_ERROR_BAD_OPTION_VALUE);
    EXPECT_EQ(t.elaboration, "Bad value for Baudrate");

    // An error read through its session is not delivered a second time through handle 0.
    ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_FALSE, IVI_ERROR_INVALID_VALUE, 0, "x"), VI_SUCCESS);
    // The order matters: taking the error through the session must come first, because that is
    // what clears the thread's copy checked next.
    EXPECT_EQ(takeError(vi).primary, IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(takeError(VI_NULL).primary, 0);
}

TEST_F(EngineErrorInfoTest, HandleZeroRecordBelongsToTheCallingThread) {
    ASSERT_EQ(Ivi_SetErrorInfo(VI_NULL, VI_FALSE, IVI_ERROR_INVALID_PARAMETER, VI_ERROR_PARAMETER4,
                               "Null address for Instrument Handle"),
              VI_SUCCESS);
    Taken other;
    // The join comes before other is read, so the two threads never touch it at the same time.
    std::thread([&] { other = takeError(VI_NULL); }).join();
    EXPECT_EQ(other.primary, 0);

    // The error attributes read with handle 0 show this thread's record, without clearing it.
    ViInt32 primary = 0, secondary = 0;
    ViChar text[IVI_MAX_MESSAGE_BUF_SIZE];
    ASSERT_EQ(Ivi_GetAttributeViInt32(VI_NULL, "", IVI_ATTR_PRIMARY_ERROR, 0, &primary),
              VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViInt32(VI_NULL, "", IVI_ATTR_SECONDARY_ERROR, 0, &secondary),
              VI_SUCCESS);
    // The size includes the terminating null: 34 characters of text give 35.
    const ViInt32 needed =
        static_cast<ViInt32>(std::strlen("Null address for Instrument Handle") + 1);
    // With size 0 and no buffer the call only asks for the length, and returns it as a positive
    // number instead of VI_SUCCESS.
    EXPECT_EQ(Ivi_GetAttributeViString(VI_NULL, "", IVI_ATTR_ERROR_ELABORATION, 0, 0, nullptr),
              needed);
    ASSERT_EQ(
        Ivi_GetAttributeViString(VI_NULL, "", IVI_ATTR_ERROR_ELABORATION, 0, sizeof text, text),
        VI_SUCCESS);
    EXPECT_EQ(primary, IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(secondary, VI_ERROR_PARAMETER4);
    EXPECT_STREQ(text, "Null address for Instrument Handle");
    ViReal64 real = 0;
    // The attribute holds a ViInt32, so reading it as a ViReal64 is refused rather than converted.
    EXPECT_EQ(Ivi_GetAttributeViReal64(VI_NULL, "", IVI_ATTR_PRIMARY_ERROR, 0, &real),
              IVI_ERROR_TYPES_DO_NOT_MATCH);
    // Handle 0 serves the error attributes but not this one, which needs a real session.
    EXPECT_EQ(Ivi_GetAttributeViInt32(VI_NULL, "", IVI_ATTR_CACHE, 0, &primary),
              IVI_ERROR_INVALID_SESSION_HANDLE);

    // The two refused reads above have not displaced the first error; the first take returns it
    // and the second finds the record empty.
    EXPECT_EQ(takeError(VI_NULL).primary, IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(VI_NULL).primary, 0);
}

TEST(EngineParamPosition, MapsOneToEight) {
    for (ViInt32 n = 1; n <= 8; ++n) {
        // Position 1 adds 0 to VI_ERROR_PARAMETER1 and position 8 adds 7, so the codes must be
        // consecutive.
        EXPECT_EQ(Ivi_ParamPositionError(n), static_cast<ViStatus>(VI_ERROR_PARAMETER1 + n - 1));
    }
    // Just outside either end there is no positional code, so the general one is returned.
    EXPECT_EQ(Ivi_ParamPositionError(0), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Ivi_ParamPositionError(9), IVI_ERROR_INVALID_PARAMETER);
}

TEST(EngineStatusDescription, DriverTableThenEngineThenVisaThenHex) {
    // The second entry reuses a code the engine also describes, so the lookup order shows in the
    // text. The end marker is needed because the table is passed without a length.
    static IviStringValueEntry driverTable[] = {
        {static_cast<ViInt32>(0xBFFA1001), const_cast<ViString>("Driver text for the trigger.")},
        {IVI_ERROR_INVALID_VALUE, const_cast<ViString>("Driver text wins.")},
        IVI_STRING_VALUE_TABLE_END};
    struct Case {
        ViStatus code;
        ViStatus status;
        const char *text;
    } cases[] = {
        {IVI_ERROR_INVALID_VALUE, VI_SUCCESS, "Driver text wins."},
        {IVI_ERROR_INVALID_CONFIGURATION, VI_SUCCESS, "Not a valid configuration."},
        {IVI_ERROR_INVALID_SESSION_HANDLE, VI_SUCCESS, "The session handle is not valid."},
        {VI_ERROR_PARAMETER3, VI_SUCCESS, "Parameter 3 out of range, or error trying to set it."},
        {static_cast<ViStatus>(0xBFFF0015), VI_SUCCESS,
         "Timeout expired before operation completed."},
        {static_cast<ViStatus>(0xBFFA7777), VI_WARN_UNKNOWN_STATUS,
         "Unknown status value (Hex 0xBFFA7777)."},
    };
    for (const Case &c : cases) {
        // A fresh, zeroed buffer for each case keeps the previous case's text from passing as this
        // one's.
        ViChar text[IVI_MAX_MESSAGE_BUF_SIZE] = {};
        EXPECT_EQ(Ivi_GetSpecificDriverStatusDesc(VI_NULL, c.code, text, driverTable), c.status);
        EXPECT_STREQ(text, c.text);
    }
    ViChar text[IVI_MAX_MESSAGE_BUF_SIZE];
    EXPECT_EQ(
        Ivi_GetSpecificDriverStatusDesc(VI_NULL, IVI_ERROR_INVALID_VALUE, nullptr, driverTable),
        IVI_ERROR_NULL_POINTER);
    // The same code without a driver table falls back to the engine's own text.
    EXPECT_EQ(Ivi_GetSpecificDriverStatusDesc(VI_NULL, IVI_ERROR_INVALID_VALUE, text, nullptr),
              VI_SUCCESS);
    EXPECT_STREQ(text, "Invalid value for parameter or property.");
}

// Every status constant the two public headers define, read from the headers themselves so that
// a code added later without a description fails here. The bounds of the code ranges (a base, the
// largest driver-specific code) are not statuses anyone returns and are left out.
std::vector<std::pair<std::string, ViStatus>> statusConstants(const char *header) {
    std::ifstream in(header);
    // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function with a
    // result. An unreadable header then yields an empty list.
    EXPECT_TRUE(in) << header;
    // Group 1 is the name and group 2 the hex digits with their 0x, without the L suffix. A
    // constant written in another form, such as a decimal or a sum, is skipped.
    const std::regex constant(R"(^#define\s+(\w+)\s+\(\(ViStatus\)(0x[0-9A-Fa-f]+)L?\))");
    std::vector<std::pair<std::string, ViStatus>> found;
    for (std::string line; std::getline(in, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, constant)) continue;
        const std::string name = m[1];
        if (name.ends_with("_BASE") || name.starts_with("IVI_MAX_")) continue;
        // Parsed as unsigned because failure codes have the top bit set: 0xBFFF0015 is 3221159957,
        // which becomes -1073807339 as a ViStatus.
        found.emplace_back(name, static_cast<ViStatus>(std::stoul(m[2], nullptr, 16)));
    }
    return found;
}

TEST(EngineStatusDescription, EveryStatusOfTheHeadersHasADescription) {
    for (const char *header : {QUVEN_IVI_HEADER, QUVEN_VISA_HEADER}) {
        const auto constants = statusConstants(header);
        // Guards against a vacuous pass: if the pattern matched nothing, the loop below would
        // check nothing and succeed.
        bool sawAFailureCode = false;
        for (const auto &[name, code] : constants) {
            ViChar text[IVI_MAX_MESSAGE_BUF_SIZE] = {};
            // No driver table is given, so the built-in texts alone must cover the code; an
            // unknown one returns VI_WARN_UNKNOWN_STATUS.
            EXPECT_EQ(Ivi_GetSpecificDriverStatusDesc(VI_NULL, code, text, nullptr), VI_SUCCESS)
                << name << " has no description";
            // Failure codes are negative; success and warning codes are not.
            sawAFailureCode = sawAFailureCode || code < 0;
        }
        EXPECT_TRUE(sawAFailureCode) << "no status constant read from " << header;
    }
}

}  // namespace
