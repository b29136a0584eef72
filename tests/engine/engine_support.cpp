/*
 * Simulates a small instrument behind engine callbacks and opens sessions that use it. The
 * callbacks log what they are asked and, where scripted, return a status chosen by the test, so a
 * suite can tell a cached answer from real traffic. They share one Instrument and take no lock of
 * their own, so they depend on the engine not running two at once. The fixture resets that state
 * before it opens a session, and script values have to be set after the open.
 */
#include "engine_support.h"

#include <cstdio>

namespace engine_test {

namespace {

// The casts are there because ViString points to writable characters; the literals themselves must
// not be modified. The last entry marks the end of the table.
IviRangeTableEntry modeEntries[] = {
    {0, 0, 0, const_cast<ViString>("OFF"), 10},
    {1, 0, 0, const_cast<ViString>("ON"), 11},
    {2, 0, 0, const_cast<ViString>("AUTO"), 12},
    IVI_RANGE_TABLE_LAST_ENTRY,
};

std::string num(ViReal64 v) {
    char text[32];
    // %g drops trailing zeros, so 2.0 is logged as "2" and 2.5 as "2.5". Expected log strings must
    // use this form.
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

ViStatus levelRead(ViSession, ViSession, ViConstString channel, ViAttr, ViReal64 *value) {
    // Logged before the status is looked at, so failed reads count too. The channel is logged but
    // does not select a value: there is one level for all channels.
    instrument().log.push_back(std::string("read ") + channel);
    if (instrument().readStatus < 0) return instrument().readStatus;
    *value = instrument().level;
    return VI_SUCCESS;
}

ViStatus levelWrite(ViSession, ViSession, ViConstString channel, ViAttr, ViReal64 value) {
    instrument().log.push_back("write " + num(value) + " " + channel);
    // A scripted failure leaves the stored level as it was, though the attempt is in the log.
    if (instrument().writeStatus < 0) return instrument().writeStatus;
    instrument().level = value;
    return VI_SUCCESS;
}

ViStatus levelCheck(ViSession, ViConstString, ViAttr, ViReal64 value) {
    instrument().log.push_back("check " + num(value));
    // Both limits are allowed: 10 passes, 20 is refused.
    return (value >= 0.0 && value <= 10.0) ? VI_SUCCESS : IVI_ERROR_INVALID_VALUE;
}

ViStatus modeRead(ViSession, ViSession, ViConstString, ViAttr, ViInt32 *value) {
    instrument().log.push_back("read mode");
    *value = instrument().mode;
    return VI_SUCCESS;
}

ViStatus modeWrite(ViSession, ViSession, ViConstString, ViAttr, ViInt32 value) {
    instrument().log.push_back("write mode " + std::to_string(value));
    instrument().mode = value;
    return VI_SUCCESS;
}

ViStatus identRead(ViSession vi, ViSession, ViConstString, ViAttr id, const ViConstString) {
    instrument().log.push_back("read ident");
    if (instrument().readStatus < 0) return instrument().readStatus;
    // The value parameter of a string read is const, so the text goes back through this engine
    // call, and its status becomes the result of the read.
    return Ivi_SetValInStringCallback(vi, id, instrument().ident.c_str());
}

ViStatus enabledRead(ViSession, ViSession, ViConstString, ViAttr, ViBoolean *value) {
    instrument().log.push_back("read enabled");
    *value = instrument().enabled;
    return VI_SUCCESS;
}

ViStatus enabledWrite(ViSession, ViSession, ViConstString, ViAttr, ViBoolean value) {
    instrument().log.push_back("write enabled " + std::to_string(value));
    instrument().enabled = value;
    return VI_SUCCESS;
}

ViStatus statusCheck(ViSession, ViSession) {
    // Counted apart from the log, so status checks do not disturb tests that count log entries.
    ++instrument().statusChecks;
    return instrument().statusCheckResult;
}

}  // namespace

// Defined outside the unnamed namespace because the header declares it extern.
IviRangeTable modeTable = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, nullptr, modeEntries};

// Matches by prefix, so count("check 2") also counts "check 2.5", and count("write") includes mode
// and enabled writes.
int Instrument::count(const std::string &prefix) const {
    int n = 0;
    for (const std::string &entry : log)
        n += entry.rfind(prefix, 0) == 0;
    return n;
}

Instrument &instrument() {
    static Instrument i;
    return i;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. A failed step is
// reported, the rest still run, and the handle is returned as it stands. The caller has to dispose
// of the session.
ViSession openTestSession(const char *options, const char *channels) {
    ViSession vi = VI_NULL;
    EXPECT_EQ(Ivi_SpecificDriverNew("TEST", options, &vi), VI_SUCCESS);
    EXPECT_EQ(Ivi_BuildChannelTable(vi, channels, VI_FALSE, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViReal64(vi, kLevel, "TEST_ATTR_LEVEL", 1.5, IVI_VAL_MULTI_CHANNEL,
                                       levelRead, levelWrite, VI_NULL, 0),
              VI_SUCCESS);
    // Has to follow the call that adds kLevel, since it refers to that attribute.
    EXPECT_EQ(Ivi_SetAttrCheckCallbackViReal64(vi, kLevel, levelCheck), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViInt32(vi, kMode, "TEST_ATTR_MODE", 0, IVI_VAL_MULTI_CHANNEL,
                                      modeRead, modeWrite, &modeTable),
              VI_SUCCESS);
    EXPECT_EQ(
        Ivi_AddAttributeViString(vi, kIdent, "TEST_ATTR_IDENT", "NONE", 0, identRead, VI_NULL),
        VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViInt32(vi, kLocal, "TEST_ATTR_LOCAL", 7, IVI_VAL_ALWAYS_CACHE,
                                      VI_NULL, VI_NULL, VI_NULL),
              VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViBoolean(vi, kEnabled, "TEST_ATTR_ENABLED", VI_FALSE, 0, enabledRead,
                                        enabledWrite),
              VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViAddr(vi, VI_NULL, IVI_ATTR_CHECK_STATUS_CALLBACK, 0,
                                     reinterpret_cast<ViAddr>(statusCheck)),
              VI_SUCCESS);
    return vi;
}

void EngineTest::SetUp() {
    instrument() = Instrument{};
    // The thread's record outlives sessions, so an error from an earlier test could otherwise show
    // up in this one.
    Ivi_ClearErrorInfo(VI_NULL);
    vi = openTestSession("");
}

void EngineTest::TearDown() {
    closeSession();
}

void EngineTest::closeSession() {
    // A test that disposes of vi itself must set it to VI_NULL, or this second dispose would fail.
    if (vi != VI_NULL) {
        EXPECT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    }
    vi = VI_NULL;
}

void EngineTest::reopen(const char *options, const char *channels) {
    closeSession();
    // Also wipes scripted statuses and the log, so set those after reopen, not before.
    instrument() = Instrument{};
    vi = openTestSession(options, channels);
}

Taken takeError(ViSession vi) {
    Taken t;
    ViChar text[IVI_MAX_MESSAGE_BUF_SIZE] = {};
    // Reading clears the record, so a second call returns zeros and an empty text.
    EXPECT_EQ(Ivi_GetErrorInfo(vi, &t.primary, &t.secondary, text), VI_SUCCESS);
    t.elaboration = text;
    return t;
}

std::string getString(ViSession vi, ViAttr id, const char *channel) {
    ViChar text[512] = {};
    EXPECT_EQ(Ivi_GetAttributeViString(vi, channel, id, 0, sizeof text, text), VI_SUCCESS);
    return text;
}

}  // namespace engine_test
