// The set / get / check pipelines: order of steps, caching, simulation, invalidation, access
// flags, channels, string buffers and the automatic status check.
#include <cmath>
#include <cstring>
#include <functional>

#include "engine_support.h"

using namespace engine_test;

namespace {

using EngineAttributeTest = EngineTest;

// These tests call the engine's attribute functions on a session whose callbacks talk to a
// scripted instrument. Both sides share instrument(): the callbacks append entries such as "write
// 2 1" to its log and return the level and statuses a test has put there. Tests therefore judge
// caching and step order by the log as well as by the values returned. reopen() starts a new
// session with other options and an empty log, so counts restart there. The option flags say who
// is calling: 0 is the driver itself and kUser a direct user call, which adds access rules, error
// recording and the status check.
constexpr ViInt32 kUser = IVI_VAL_DIRECT_USER_CALL;

// Reads as the driver does, with option flags 0. It adds a read to the log only when the cache has
// no valid value, so tests also use it to fill or probe the cache.
ViReal64 getLevel(ViSession vi, const char *channel = "1") {
    ViReal64 v = -1;
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi, channel, kLevel, 0, &v), VI_SUCCESS);
    return v;
}

// Rounds to the nearest half by doubling, rounding and halving: 2.2 becomes 4.4, then 4, then 2.0.
// The log entry lets a test see where in the pipeline it ran.
ViStatus coerceToHalves(ViSession, ViConstString, ViAttr, ViReal64 value, ViReal64 *coerced) {
    instrument().log.push_back("coerce");
    *coerced = std::round(value * 2.0) / 2.0;
    return VI_SUCCESS;
}

TEST_F(EngineAttributeTest, SetChecksCoercesWritesAndCachesInThatOrder) {
    ASSERT_EQ(Ivi_SetAttrCoerceCallbackViReal64(vi, kLevel, coerceToHalves), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.2), VI_SUCCESS);
    // The check sees the 2.2 the caller passed and the write sees the coerced 2, so coercion must
    // come between them.
    EXPECT_EQ(instrument().log, (std::vector<std::string>{"check 2.2", "coerce", "write 2 1"}));
    EXPECT_EQ(getLevel(vi), 2.0);  // the coerced value, from the cache: no read
    EXPECT_EQ(instrument().count("read"), 0);

    ViBoolean enabled = VI_FALSE;
    ASSERT_EQ(Ivi_SetAttributeViBoolean(vi, "", kEnabled, 0, 5),
              VI_SUCCESS);  // any non-zero is true
    ASSERT_EQ(Ivi_GetAttributeViBoolean(vi, "", kEnabled, 0, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_TRUE);
    // The callback received 1 and not 5, so the value was normalized before it was written.
    EXPECT_EQ(instrument().log.back(), "write enabled 1");
}

TEST_F(EngineAttributeTest, EqualCachedValueSkipsTheWrite) {
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 3.0), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 3.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 1);
    EXPECT_EQ(instrument().count("check"), 2);  // the check still runs
    // A different value must reach the instrument, which shows that the skip above depends on
    // equality.
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 4.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 2);
}

// Caching can be switched off for the whole session by an option or for one attribute by a flag.
// Both ways must give the same counts.
TEST_F(EngineAttributeTest, WithoutCachingEverySetWritesAndEveryGetReads) {
    struct Case {
        const char *options;
        IviAttrFlags extraFlags;
    } cases[] = {{"Cache=0", 0}, {"", IVI_VAL_NEVER_CACHE}};
    for (const Case &c : cases) {
        // Empties the log too, so the second case does not inherit counts from the first.
        reopen(c.options);
        IviAttrFlags flags = 0;
        ASSERT_EQ(Ivi_GetAttributeFlags(vi, kLevel, &flags), VI_SUCCESS);
        // The present flags are read first and extended, because setting replaces the whole set
        // and would otherwise drop those the attribute was created with.
        ASSERT_EQ(Ivi_SetAttributeFlags(vi, kLevel, flags | c.extraFlags), VI_SUCCESS);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 3.0), VI_SUCCESS);
        getLevel(vi);
        getLevel(vi);
        EXPECT_EQ(instrument().count("write"), 2) << c.options;
        EXPECT_EQ(instrument().count("read"), 2) << c.options;
    }
}

TEST_F(EngineAttributeTest, ValueReadFromInstrumentComparesToPrecision) {
    instrument().level = 5.0;
    // This get puts 5.0 in the cache, which is what the following sets are compared with.
    EXPECT_EQ(getLevel(vi), 5.0);
    // 14 significant digits by default: the instrument already holds this value.
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 5.0 * (1 + 1e-15)), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 0);
    // Differs in the fifth significant digit, well inside the precision, so it has to be written.
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 5.0001), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 1);
}

TEST_F(EngineAttributeTest, GetReadsOnceThenServesTheCacheUntilInvalidated) {
    instrument().level = 4.0;
    EXPECT_EQ(getLevel(vi), 4.0);
    // The cached 4.0 is now out of date. The engine cannot know this, so the next get still
    // returns it without a read.
    instrument().level = 6.0;
    EXPECT_EQ(getLevel(vi), 4.0);
    // Marks the cached value stale, and the next get makes the second of the two expected reads.
    ASSERT_EQ(Ivi_InvalidateAttribute(vi, "1", kLevel), VI_SUCCESS);
    EXPECT_EQ(getLevel(vi), 6.0);
    EXPECT_EQ(instrument().count("read"), 2);
}

// Without a read callback the cached value is the only copy there is, so dropping it would lose
// the setting. Attributes that can be read again are invalidated.
TEST_F(EngineAttributeTest, InvalidateAllKeepsAttributesWithoutReadCallback) {
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", kLocal, 0, 42), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.0), VI_SUCCESS);
    instrument().level = 9.0;  // the instrument changed behind the engine's back
    ASSERT_EQ(Ivi_InvalidateAllAttributes(vi), VI_SUCCESS);

    ViInt32 local = 0;
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &local), VI_SUCCESS);
    EXPECT_EQ(local, 42);
    EXPECT_EQ(getLevel(vi), 9.0);
    // Just the level was read again; the local attribute came from the cache.
    EXPECT_EQ(instrument().count("read"), 1);
}

// Whether invalidating everything reached a value depends on its read callback; changing the
// callback afterwards must neither revive a stale value nor drop a valid one.
ViStatus readNine(ViSession, ViSession, ViConstString, ViAttr, ViReal64 *value) {
    // Starts with "read" like the entries of the ordinary callback, so count("read") would reveal
    // a call to this one as well.
    instrument().log.push_back("read nine");
    *value = 9.0;
    return VI_SUCCESS;
}

TEST_F(EngineAttributeTest, ChangingTheReadCallbackKeepsWhatIsCached) {
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.0), VI_SUCCESS);
    ASSERT_EQ(Ivi_InvalidateAllAttributes(vi), VI_SUCCESS);
    // The level is already stale at this point. Taking its read callback away must not make the
    // old 2.0 count as valid again.
    ASSERT_EQ(Ivi_SetAttrReadCallbackViReal64(vi, kLevel, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 2);  // stale: written again

    ASSERT_EQ(Ivi_InvalidateAllAttributes(vi), VI_SUCCESS);  // no read callback: still cached
    // The value was valid when everything was invalidated, since there was no callback then.
    // Adding one now must not turn it stale after the event.
    ASSERT_EQ(Ivi_SetAttrReadCallbackViReal64(vi, kLevel, readNine), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 2);
    EXPECT_EQ(getLevel(vi), 2.0);
    // Neither the original callback nor readNine ran, so the 2.0 came from the cache.
    EXPECT_EQ(instrument().count("read"), 0);
}

// Makes the level depend on the mode. The first get fills the cache, setting the mode marks the
// level stale, and the second get has to read again, hence two reads.
TEST_F(EngineAttributeTest, SetInvalidatesDependentAttributes) {
    ASSERT_EQ(Ivi_AddAttributeInvalidation(vi, kMode, kLevel, VI_TRUE), VI_SUCCESS);
    getLevel(vi);
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "1", kMode, 0, 2), VI_SUCCESS);
    getLevel(vi);
    EXPECT_EQ(instrument().count("read 1"), 2);
}

TEST_F(EngineAttributeTest, CallbackFailureIsTheOperationsAndCachesNothing) {
    // Leaves a valid 2.0 in the cache, so the test can show that a failed write discards the old
    // value too.
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.0), VI_SUCCESS);

    instrument().writeStatus = IVI_ERROR_INSTRUMENT_STATUS;
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 3.0), IVI_ERROR_INSTRUMENT_STATUS);
    instrument().writeStatus = VI_SUCCESS;
    instrument().level = 2.5;
    EXPECT_EQ(getLevel(vi), 2.5);  // neither 3.0 nor the old 2.0: the instrument was asked

    instrument().readStatus = IVI_ERROR_INSTRUMENT_STATUS;
    // Without this the cached 2.5 would be returned and the failing read callback would not run.
    ASSERT_EQ(Ivi_InvalidateAttribute(vi, "1", kLevel), VI_SUCCESS);
    ViReal64 v = 0;
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi, "1", kLevel, 0, &v), IVI_ERROR_INSTRUMENT_STATUS);
    instrument().readStatus = VI_SUCCESS;
    EXPECT_EQ(getLevel(vi), 2.5);
    // One read after the failed write, one that failed and one that succeeded. The failed read
    // cached nothing, so the last get had to ask again.
    EXPECT_EQ(instrument().count("read"), 3);
}

// A refusal by the check happens before the write, so unlike a failed write it leaves the cached
// 2.0 valid.
TEST_F(EngineAttributeTest, RefusedValueIsNeitherWrittenNorCached) {
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 2.0), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 11.0), IVI_ERROR_INVALID_VALUE);
    // NaN compares false with both limits, so a check that only looks for values below or above
    // the range would let it through.
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, NAN), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(instrument().count("write"), 1);
    EXPECT_EQ(getLevel(vi), 2.0);
}

// The option affects the check inside a set. A direct Ivi_CheckAttribute call is an explicit
// request and still refuses the same 11.0 and 7.
TEST_F(EngineAttributeTest, RangeCheckOffSkipsChecksButCheckAttributeStillValidates) {
    reopen("RangeCheck=0");
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 11.0), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi, "1", kMode, 0, 7), VI_SUCCESS);
    EXPECT_EQ(Ivi_CheckAttributeViReal64(vi, "1", kLevel, 0, 11.0), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(Ivi_CheckAttributeViInt32(vi, "1", kMode, 0, 7), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(Ivi_CheckAttributeViReal64(vi, "1", kLevel, 0, 1.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), 2);  // only the two sets
}

TEST_F(EngineAttributeTest, SimulationRunsChecksButNoReadOrWriteCallbacks) {
    reopen("Simulate=1");
    ViReal64 v = 0;
    ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "1", kLevel, 0, &v), VI_SUCCESS);
    EXPECT_EQ(v, 1.5);  // the default
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 4.0), VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 11.0), IVI_ERROR_INVALID_VALUE);
    // A simulated session has no instrument to read from, so the 4.0 must outlive the
    // invalidation.
    ASSERT_EQ(Ivi_InvalidateAllAttributes(vi), VI_SUCCESS);
    EXPECT_EQ(getLevel(vi), 4.0);
    EXPECT_EQ(getString(vi, kIdent), "NONE");
    // The complete log: checks ran for the accepted and the refused value, and no read or write
    // callback did.
    EXPECT_EQ(instrument().log, (std::vector<std::string>{"check 4", "check 11"}));
}

// The flag makes a single attribute use its read and write callbacks even though the session is
// simulated.
TEST_F(EngineAttributeTest, SimulationRunsCallbacksOfFlaggedAttributes) {
    reopen("Simulate=1");
    IviAttrFlags flags = 0;
    ASSERT_EQ(Ivi_GetAttributeFlags(vi, kLevel, &flags), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeFlags(vi, kLevel, flags | IVI_VAL_USE_CALLBACKS_FOR_SIMULATION),
              VI_SUCCESS);
    instrument().level = 3.0;
    EXPECT_EQ(getLevel(vi), 3.0);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 5.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("read"), 1);
    EXPECT_EQ(instrument().count("write"), 1);
}

// The switch goes one way. A session may enter simulation later, but one that is simulating cannot
// leave it.
TEST_F(EngineAttributeTest, SimulationCannotBeTurnedOff) {
    reopen("Simulate=1");
    EXPECT_EQ(Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, kUser, VI_FALSE),
              IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE);
    EXPECT_EQ(Ivi_Simulating(vi), VI_TRUE);
    reopen("");
    EXPECT_EQ(Ivi_SetAttributeViBoolean(vi, "", IVI_ATTR_SIMULATE, kUser, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(Ivi_Simulating(vi), VI_TRUE);
}

// Each flag is tried with a set and a get, by the user and by the driver. A hidden attribute acts
// as not user-writable and not user-readable together, while an unsupported one refuses everybody
// with a status of its own.
TEST_F(EngineAttributeTest, UserAccessFlagsApplyOnlyToDirectUserCalls) {
    struct Case {
        IviAttrFlags flags;
        ViStatus userSet, driverSet, userGet, driverGet;
    } cases[] = {
        {IVI_VAL_NOT_USER_WRITABLE, IVI_ERROR_ATTR_NOT_WRITABLE, VI_SUCCESS, VI_SUCCESS,
         VI_SUCCESS},
        {IVI_VAL_NOT_USER_READABLE, VI_SUCCESS, VI_SUCCESS, IVI_ERROR_ATTR_NOT_READABLE,
         VI_SUCCESS},
        {IVI_VAL_HIDDEN, IVI_ERROR_ATTR_NOT_WRITABLE, VI_SUCCESS, IVI_ERROR_ATTR_NOT_READABLE,
         VI_SUCCESS},
        {IVI_VAL_NOT_WRITABLE, IVI_ERROR_ATTR_NOT_WRITABLE, IVI_ERROR_ATTR_NOT_WRITABLE, VI_SUCCESS,
         VI_SUCCESS},
        {IVI_VAL_NOT_READABLE, VI_SUCCESS, VI_SUCCESS, IVI_ERROR_ATTR_NOT_READABLE,
         IVI_ERROR_ATTR_NOT_READABLE},
        {IVI_VAL_NOT_SUPPORTED, IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED,
         IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED, IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED,
         IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        // Replaces all flags of the attribute, so each case tests its flag alone.
        ASSERT_EQ(Ivi_SetAttributeFlags(vi, kLocal, c.flags), VI_SUCCESS);
        ViInt32 v = 0;
        EXPECT_EQ(Ivi_SetAttributeViInt32(vi, "", kLocal, kUser, 1), c.userSet);
        // A check by the user gives the same status as the set it stands for.
        EXPECT_EQ(Ivi_CheckAttributeViInt32(vi, "", kLocal, kUser, 1), c.userSet);
        EXPECT_EQ(Ivi_SetAttributeViInt32(vi, "", kLocal, 0, 1), c.driverSet);
        EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, kUser, &v), c.userGet);
        EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &v), c.driverGet);
        // The user calls that were refused left an error record, which must not carry over into
        // the next case.
        Ivi_ClearErrorInfo(vi);
    }
}

TEST_F(EngineAttributeTest, EngineRecordsItsRefusalsOnlyForDirectUserCalls) {
    // Stops writes but not reads, so the get cases below still fail for their own reasons.
    ASSERT_EQ(Ivi_SetAttributeFlags(vi, kLocal, IVI_VAL_NOT_WRITABLE), VI_SUCCESS);
    ViInt32 i = 0;
    ViBoolean b = 0;
    struct Case {
        // Takes the option flags as an argument, so the identical call can be made first as the
        // driver and then as the user.
        std::function<ViStatus(ViInt32 optionFlags)> call;
        ViStatus status;
        const char *named;  // the elaboration names this
    } cases[] = {
        {[&](ViInt32 f) { return Ivi_SetAttributeViInt32(vi, "1", kMode, f, 9); },
         IVI_ERROR_INVALID_VALUE, "TEST_ATTR_MODE"},
        {[&](ViInt32 f) { return Ivi_SetAttributeViInt32(vi, "", kLocal, f, 1); },
         IVI_ERROR_ATTR_NOT_WRITABLE, "TEST_ATTR_LOCAL"},
        {[&](ViInt32 f) { return Ivi_GetAttributeViBoolean(vi, "", kLocal, f, &b); },
         IVI_ERROR_TYPES_DO_NOT_MATCH, "TEST_ATTR_LOCAL"},
        {[&](ViInt32 f) { return Ivi_GetAttributeViInt32(vi, "", 999, f, &i); },
         IVI_ERROR_INVALID_ATTRIBUTE, "999"},
        {[&](ViInt32 f) { return Ivi_GetAttributeViInt32(vi, "7", kMode, f, &i); },
         IVI_ERROR_UNKNOWN_CHANNEL_NAME, "TEST_ATTR_MODE"},
        {[&](ViInt32 f) { return Ivi_GetAttributeViInt32(vi, "1", kLocal, f, &i); },
         IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED, "TEST_ATTR_LOCAL"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.named);
        // The driver's own calls (option flags 0) leave the record to the driver.
        EXPECT_EQ(c.call(0), c.status);
        // A primary code of 0 means that nothing was recorded, although the call returned the same
        // status.
        EXPECT_EQ(takeError(vi).primary, 0);
        EXPECT_EQ(c.call(kUser), c.status);
        Taken t = takeError(vi);
        EXPECT_EQ(t.primary, c.status);
        EXPECT_NE(t.elaboration.find(c.named), std::string::npos) << t.elaboration;
    }
    // Recording never overwrites an unread error.
    cases[0].call(kUser);
    // This refusal has a different status, so the check below shows that the first record was kept
    // and this one was not stored.
    cases[1].call(kUser);
    EXPECT_EQ(takeError(vi).primary, IVI_ERROR_INVALID_VALUE);
}

// With a single channel an empty or null name can mean only that one. With two it is ambiguous and
// refused. Names match without regard to case, so "a" and "A" reach the same value.
TEST_F(EngineAttributeTest, ChannelNamesResolveForChannelBasedAttributesOnly) {
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "", kLevel, 0, 2.0), VI_SUCCESS);  // "" is channel 1
    EXPECT_EQ(getLevel(vi, VI_NULL), 2.0);
    EXPECT_EQ(instrument().log.back(), "write 2 1");  // callbacks get the physical name

    reopen("", "A, B");
    ViReal64 v = 0;
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "", kLevel, 0, 2.0), IVI_ERROR_CHANNEL_NAME_REQUIRED);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "a", kLevel, 0, 2.0), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "B", kLevel, 0, 3.0), VI_SUCCESS);
    EXPECT_EQ(getLevel(vi, "A"), 2.0);
    EXPECT_EQ(getLevel(vi, "b"), 3.0);
    EXPECT_EQ(Ivi_GetAttributeViReal64(vi, "C", kLevel, 0, &v), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
    ViInt32 i = 0;
    // The channel exists, but this attribute is not kept per channel, so naming any channel is an
    // error.
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "A", kLocal, 0, &i), IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED);
}

TEST_F(EngineAttributeTest, BadArgumentsGiveStatusesNotCrashes) {
    ViInt32 i = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_GetAttributeViString(vi, "", kIdent, 0, 10, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_SetAttributeViString(vi, "", kIdent, 0, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", 4242, 0, &i), IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "1", kLevel, 0, &i), IVI_ERROR_TYPES_DO_NOT_MATCH);
    EXPECT_EQ(Ivi_AddAttributeViInt32(vi, kLocal, "AGAIN", 0, 0, VI_NULL, VI_NULL, VI_NULL),
              IVI_ERROR_ITEM_ALREADY_EXISTS);
    // An address attribute is accepted only with the hidden flag, and the flags here are 0.
    EXPECT_EQ(Ivi_AddAttributeViAddr(vi, 1200099, "ADDR", VI_NULL, 0, VI_NULL, VI_NULL),
              IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN);
    EXPECT_EQ(Ivi_AddAttributeViInt32(vi, 1200098, nullptr, 0, 0, VI_NULL, VI_NULL, VI_NULL),
              IVI_ERROR_NULL_POINTER);
    // Whether an attribute is kept per channel cannot be switched on afterwards through its flags.
    EXPECT_EQ(Ivi_SetAttributeFlags(vi, kLocal, IVI_VAL_MULTI_CHANNEL), IVI_ERROR_INVALID_VALUE);
    // The setter must match the attribute's type even when it is only removing a callback.
    EXPECT_EQ(Ivi_SetAttrCheckCallbackViInt32(vi, kLevel, VI_NULL), IVI_ERROR_TYPES_DO_NOT_MATCH);

    ViSession other = VI_NULL;
    // A second session that never gets a channel table, which a per-channel attribute needs before
    // it can be added. The test disposes of it itself.
    ASSERT_EQ(Ivi_SpecificDriverNew("TEST", "", &other), VI_SUCCESS);
    EXPECT_EQ(Ivi_AddAttributeViInt32(other, 1200001, "PER_CHANNEL", 0, IVI_VAL_MULTI_CHANNEL,
                                      VI_NULL, VI_NULL, VI_NULL),
              IVI_ERROR_NO_CHANNEL_TABLE);
    EXPECT_EQ(Ivi_Dispose(other), VI_SUCCESS);
}

TEST_F(EngineAttributeTest, StringGetFollowsTheBufferRule) {
    const std::string ident = instrument().ident;  // 16 characters
    // 17 for the 16 characters: the terminator counts. When the text does not fit, this size is
    // the positive status returned.
    const ViInt32 needed = static_cast<ViInt32>(ident.size() + 1);
    struct Case {
        ViInt32 bufSize;
        ViStatus status;
        std::string copied;
    } cases[] = {
        {0, needed, ""},
        {1, needed, ""},
        {5, needed, ident.substr(0, 4)},
        {needed - 1, needed, ident.substr(0, ident.size() - 1)},
        {needed, VI_SUCCESS, ident},
        {-1, VI_SUCCESS, ident},
    };
    for (const Case &c : cases) {
        char buf[64];
        // The filler shows where writing stopped. The 64 bytes are more than the text needs, so an
        // overrun stays inside the array.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(Ivi_GetAttributeViString(vi, "", kIdent, 0, c.bufSize, c.bufSize ? buf : nullptr),
                  c.status)
            << c.bufSize;
        // The size query passes no buffer, so there is no text to compare.
        if (c.bufSize == 0) continue;
        EXPECT_EQ(std::string(buf), c.copied) << c.bufSize;
        // The terminator sits at index copied.size(), so the next byte is the first that must be
        // unchanged. For a size of 5 these are indices 4 and 5.
        EXPECT_EQ(buf[c.copied.size() + 1], '#') << "wrote past the text for " << c.bufSize;
        if (c.bufSize > 0) {
            EXPECT_EQ(buf[c.bufSize], '#') << "wrote past the buffer of " << c.bufSize;
        }
    }
    // The size query already cached the string, so the later calls, cut or complete, did not ask
    // the instrument again.
    EXPECT_EQ(instrument().count("read ident"), 1);
}

TEST_F(EngineAttributeTest, StringCallbacksDeliverTheirValueThroughTheEngine) {
    EXPECT_EQ(getString(vi, kIdent), instrument().ident);
    // Only inside a read or coerce callback of that attribute.
    EXPECT_EQ(Ivi_SetValInStringCallback(vi, kIdent, "x"), IVI_ERROR_INVALID_PARAMETER);
    instrument().readStatus = IVI_ERROR_INSTRUMENT_STATUS;
    // The get at the start cached the string, so the failing callback runs only after this.
    ASSERT_EQ(Ivi_InvalidateAttribute(vi, "", kIdent), VI_SUCCESS);
    char buf[32];
    EXPECT_EQ(Ivi_GetAttributeViString(vi, "", kIdent, 0, sizeof buf, buf),
              IVI_ERROR_INSTRUMENT_STATUS);
}

// A check needs both a direct user call and a callback that really ran. A skipped write or a call
// by the driver does not start one.
TEST_F(EngineAttributeTest, StatusCheckFollowsDirectUserCallsThatRanACallback) {
    reopen("QueryInstrStatus=1");
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 2.0), VI_SUCCESS);
    EXPECT_EQ(instrument().statusChecks, 1);
    // A check that passed clears the flag.
    EXPECT_EQ(Ivi_NeedToCheckStatus(vi), VI_FALSE);
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 2.0), VI_SUCCESS);  // write skipped
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 3.0), VI_SUCCESS);      // driver's own
    // Still 1: the equal value ran no callback, and the driver's write left checking to the
    // driver.
    EXPECT_EQ(instrument().statusChecks, 1);

    ViReal64 v = 0;
    // Forces the user's get to run the read callback. Answered from the cache, it would not be
    // followed by a check.
    ASSERT_EQ(Ivi_InvalidateAttribute(vi, "1", kLevel), VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "1", kLevel, kUser, &v), VI_SUCCESS);
    EXPECT_EQ(instrument().statusChecks, 2);

    instrument().statusCheckResult = IVI_ERROR_INSTRUMENT_STATUS;
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 4.0), IVI_ERROR_INSTRUMENT_STATUS);
    EXPECT_EQ(Ivi_NeedToCheckStatus(vi), VI_TRUE);  // stays due after a failed check

    IviAttrFlags flags = 0;
    ASSERT_EQ(Ivi_GetAttributeFlags(vi, kLevel, &flags), VI_SUCCESS);
    ASSERT_EQ(Ivi_SetAttributeFlags(vi, kLevel, flags | IVI_VAL_DONT_CHECK_STATUS), VI_SUCCESS);
    // The scripted check would still fail, so success here means that it was not run. The count of
    // 3 below comes from two good checks and one failed one.
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 5.0), VI_SUCCESS);
    EXPECT_EQ(instrument().statusChecks, 3);
}

// The instrument refused the value: the cache must not claim it holds it, or the next set of the
// same value would be skipped and a get would report a value the instrument does not have.
TEST_F(EngineAttributeTest, ValueRefusedByTheStatusCheckIsNotCached) {
    // With range checking off, 99.0 gets past the engine's own check, so that the refusal can come
    // from the instrument.
    reopen("QueryInstrStatus=1,RangeCheck=0");
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 2.0), VI_SUCCESS);
    instrument().statusCheckResult = IVI_ERROR_INSTRUMENT_STATUS;
    EXPECT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 99.0), IVI_ERROR_INSTRUMENT_STATUS);
    instrument().statusCheckResult = VI_SUCCESS;
    instrument().level = 2.0;  // kept its setting

    EXPECT_EQ(getLevel(vi), 2.0);  // read from the instrument, not the refused value
    EXPECT_EQ(instrument().count("read"), 1);
    // Taken after the refused write, so the comparison below counts only the new one.
    const int writes = instrument().count("write");
    ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, kUser, 99.0), VI_SUCCESS);
    EXPECT_EQ(instrument().count("write"), writes + 1);  // written again, not skipped
}

TEST_F(EngineAttributeTest, InherentAttributesReflectTheSession) {
    // Set before reopen, so the version is in place when the session under test is created.
    IviEngine_SetDriverVersion("TEST", 3, 7);
    reopen("DriverSetup=Key:1");
    EXPECT_EQ(getString(vi, IVI_ATTR_SPECIFIC_DRIVER_PREFIX), "TEST");
    EXPECT_EQ(getString(vi, IVI_ATTR_DRIVER_SETUP), "Key:1");
    ViInt32 major = 0, minor = 0, count = 0;
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION, 0, &major),
              VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION, 0, &minor),
              VI_SUCCESS);
    ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", IVI_ATTR_CHANNEL_COUNT, 0, &count), VI_SUCCESS);
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 7);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(Ivi_SetAttributeViString(vi, "", IVI_ATTR_DRIVER_SETUP, kUser, "x"),
              IVI_ERROR_ATTR_NOT_WRITABLE);
    // The channel count is refused even to the driver, while the setup string above is tried as a
    // user.
    EXPECT_EQ(Ivi_SetAttributeViInt32(vi, "", IVI_ATTR_CHANNEL_COUNT, 0, 2),
              IVI_ERROR_ATTR_NOT_WRITABLE);

    // The driver opens the resource descriptor for itself: clear NOT_WRITABLE, add
    // NOT_USER_WRITABLE.
    IviAttrFlags flags = 0;
    ASSERT_EQ(Ivi_GetAttributeFlags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, &flags), VI_SUCCESS);
    // The mask removes the bit 0x4 and keeps the other low 16 bits, then 0x10 is added. The driver
    // may then write while the user still may not.
    ASSERT_EQ(Ivi_SetAttributeFlags(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, (flags & 0xFFFB) | 0x10),
              VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttributeViString(vi, "", IVI_ATTR_IO_RESOURCE_DESCRIPTOR, 0, "ASRL1::INSTR"),
              VI_SUCCESS);
    EXPECT_EQ(getString(vi, IVI_ATTR_IO_RESOURCE_DESCRIPTOR), "ASRL1::INSTR");

    // Ivi_IOSession must return what was stored through this attribute, so any distinctive number
    // will do.
    ASSERT_EQ(Ivi_SetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, 0, 77), VI_SUCCESS);
    EXPECT_EQ(Ivi_IOSession(vi), 77u);
    EXPECT_EQ(Ivi_SetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, kUser, 78),
              IVI_ERROR_ATTR_NOT_WRITABLE);
    // The resource manager session is closed to user reads, so this variable is not expected to
    // receive a handle.
    ViSession rm = VI_NULL;
    EXPECT_EQ(Ivi_GetAttributeViSession(vi, "", IVI_ATTR_VISA_RM_SESSION, kUser, &rm),
              IVI_ERROR_ATTR_NOT_READABLE);
}

// A string read callback does not return its text directly. It hands it to the engine for the
// attribute being read, and the status of that call becomes its own.
ViStatus revisionRead(ViSession vi, ViSession, ViConstString, ViAttr id, const ViConstString) {
    return Ivi_SetValInStringCallback(vi, id, "Driver: TEST 3.7");
}

// Ordinary read callbacks are skipped in simulation. This attribute's runs without the test
// setting any flag, because the revision describes the driver and not the instrument.
TEST_F(EngineAttributeTest, DriverRevisionCallbackRunsWhileSimulating) {
    reopen("Simulate=1");
    ASSERT_EQ(Ivi_SetAttrReadCallbackViString(vi, IVI_ATTR_SPECIFIC_DRIVER_REVISION, revisionRead),
              VI_SUCCESS);
    EXPECT_EQ(getString(vi, IVI_ATTR_SPECIFIC_DRIVER_REVISION), "Driver: TEST 3.7");
}

TEST_F(EngineAttributeTest, CoercionsAreRecordedWhenAskedFor) {
    // Values from 0 to 1 become 0.5 and values from 1 to 10 become 10. The tables are static
    // because the engine is given a pointer to them.
    static IviRangeTableEntry entries[] = {
        {0, 1, 0.5, nullptr, 0}, {1, 10, 10, nullptr, 0}, IVI_RANGE_TABLE_LAST_ENTRY};
    static IviRangeTable table = {IVI_VAL_COERCED, VI_TRUE, VI_TRUE, nullptr, entries};
    for (bool record : {false, true}) {
        reopen(record ? "RecordCoercions=1" : "");
        // Removes the fixture's check callback, so the range table decides. It also explains why
        // the first log entry below is a write and not a check.
        ASSERT_EQ(Ivi_SetAttrCheckCallbackViReal64(vi, kLevel, VI_NULL), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetStoredRangeTablePtr(vi, kLevel, &table), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 0.25), VI_SUCCESS);
        ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kLevel, 0, 10), VI_SUCCESS);  // not coerced
        EXPECT_EQ(instrument().log.front(), "write 0.5 1");

        const char *expected =
            record ? "Attribute TEST_ATTR_LEVEL on channel 1 was coerced from 0.25 to 0.5." : "";
        // Without recording the text is empty and the size is 1, for the terminator alone.
        const ViInt32 needed = static_cast<ViInt32>(std::strlen(expected) + 1);
        char buf[256];
        EXPECT_EQ(Ivi_GetNextCoercionString(vi, 0, nullptr), needed);  // a size query keeps it
        EXPECT_EQ(Ivi_GetNextCoercionString(vi, sizeof buf, buf), VI_SUCCESS);
        EXPECT_STREQ(buf, expected);
        // The first fetch took the only record. Setting 10 gave 10, which is no change and so left
        // none.
        EXPECT_EQ(Ivi_GetNextCoercionString(vi, sizeof buf, buf), VI_SUCCESS);
        EXPECT_STREQ(buf, "");
    }
}

}  // namespace
