// Handles, locking, channel tables, raw I/O rules, interchange warnings.
#include <functional>
#include <string>

#include "engine_support.h"

using namespace engine_test;

namespace {

using EngineSessionTest = EngineTest;

// Runs nearly the whole session interface against handles that name no live session, so that a new
// entry point lacking the handle check shows up once it is added to the table. Each lambda takes
// the handle as its only argument and shares the locals above as outputs, since their contents do
// not matter here.
TEST_F(EngineSessionTest, DisposedAndUnknownHandlesAreRefusedEverywhere) {
    // A second session is disposed rather than the fixture's, so vi stays alive while the dead
    // handles are tried.
    const ViSession disposed = openTestSession("");
    ASSERT_EQ(Ivi_Dispose(disposed), VI_SUCCESS);
    ViInt32 i = 0;
    ViReal64 r = 0;
    ViBoolean b = VI_FALSE;
    ViSession s = 0;
    ViAddr a = nullptr;
    ViChar text[IVI_MAX_MESSAGE_BUF_SIZE];
    ViConstString name = nullptr;
    IviAttrFlags flags = 0;
    IviRangeTablePtr table = nullptr;
    struct Call {
        std::function<ViStatus(ViSession)> call;
        bool worksWithoutSession;  // the error functions take handle 0
    } calls[] = {
        {[&](ViSession h) { return Ivi_GetAttributeViInt32(h, "", kLocal, 0, &i); }, false},
        {[&](ViSession h) { return Ivi_SetAttributeViReal64(h, "1", kLevel, 1, 2.0); }, false},
        {[&](ViSession h) { return Ivi_CheckAttributeViBoolean(h, "", kEnabled, 0, VI_TRUE); },
         false},
        {[&](ViSession h) { return Ivi_GetAttributeViString(h, "", kIdent, 0, sizeof text, text); },
         false},
        {[&](ViSession h) { return Ivi_GetAttributeViSession(h, "", IVI_ATTR_IO_SESSION, 0, &s); },
         false},
        {[&](ViSession h) { return Ivi_GetAttributeViAddr(h, "", IVI_ATTR_OPC_CALLBACK, 0, &a); },
         false},
        {[&](ViSession h) { return Ivi_GetAttributeViReal64(h, "1", kLevel, 0, &r); }, false},
        {[&](ViSession h) { return Ivi_GetAttributeViBoolean(h, "", IVI_ATTR_CACHE, 0, &b); },
         false},
        {[&](ViSession h) {
             return Ivi_AddAttributeViInt32(h, 1200077, "X", 0, 0, VI_NULL, VI_NULL, VI_NULL);
         },
         false},
        {[&](ViSession h) { return Ivi_SetAttrReadCallbackViString(h, kIdent, VI_NULL); }, false},
        {[&](ViSession h) { return Ivi_GetAttributeFlags(h, kLocal, &flags); }, false},
        {[&](ViSession h) { return Ivi_SetAttributeFlags(h, kLocal, 0); }, false},
        {[&](ViSession h) { return Ivi_GetStoredRangeTablePtr(h, kMode, &table); }, false},
        {[&](ViSession h) { return Ivi_InvalidateAllAttributes(h); }, false},
        {[&](ViSession h) { return Ivi_InvalidateAttribute(h, "1", kLevel); }, false},
        {[&](ViSession h) { return Ivi_LockSession(h, VI_NULL); }, false},
        {[&](ViSession h) { return Ivi_UnlockSession(h, VI_NULL); }, false},
        {[&](ViSession h) { return Ivi_SetErrorInfo(h, VI_FALSE, IVI_ERROR_INVALID_VALUE, 0, ""); },
         true},
        {[&](ViSession h) { return Ivi_GetErrorInfo(h, &i, &i, text); }, true},
        {[&](ViSession h) { return Ivi_ClearErrorInfo(h); }, true},
        {[&](ViSession h) { return Ivi_GetSpecificDriverStatusDesc(h, 0, text, nullptr); }, true},
        {[&](ViSession h) { return Ivi_BuildChannelTable(h, "1", VI_FALSE, VI_NULL); }, false},
        {[&](ViSession h) { return Ivi_CoerceChannelName(h, "1", &name); }, false},
        {[&](ViSession h) { return Ivi_GetNthChannelString(h, 1, &name); }, false},
        {[&](ViSession h) { return Ivi_GetUserChannelName(h, "1", &name); }, false},
        {[&](ViSession h) { return Ivi_SetNeedToCheckStatus(h, VI_TRUE); }, false},
        {[&](ViSession h) { return Ivi_WriteInstrData(h, "*RST\n"); }, false},
        {[&](ViSession h) { return Ivi_ReadInstrData(h, sizeof text, text, &i); }, false},
        {[&](ViSession h) { return Ivi_GetNextCoercionString(h, sizeof text, text); }, false},
        {[&](ViSession h) { return Ivi_GetNextInterchangeCheckString(h, sizeof text, text); },
         false},
        {[&](ViSession h) { return Ivi_ClearInterchangeWarnings(h); }, false},
        {[&](ViSession h) { return Ivi_ResetInterchangeCheck(h); }, false},
        {[&](ViSession h) { return IviDCPwr_InterchangeCheck(h, "F"); }, false},
        {[&](ViSession h) { return Ivi_ApplyDefaultSetup(h); }, false},
        {[&](ViSession h) { return Ivi_SetValInStringCallback(h, kIdent, "x"); }, false},
        {[&](ViSession h) { return Ivi_Dispose(h); }, false},
    };
    // Three kinds of bad handle are tried: one that was valid once, a number not obtained from the
    // engine, and null.
    for (ViSession h :
         {disposed, static_cast<ViSession>(0x7777), static_cast<ViSession>(VI_NULL)}) {
        for (std::size_t n = 0; n < std::size(calls); ++n) {
            const ViStatus st = calls[n].call(h);
            // With handle 0 the flagged error functions are still called, but their status is not
            // judged, because they are allowed to work without a session. With the other two
            // handles they must refuse like the rest.
            if (h != VI_NULL || !calls[n].worksWithoutSession) {
                EXPECT_EQ(st, IVI_ERROR_INVALID_SESSION_HANDLE) << "call " << n << " handle " << h;
            }
        }
        // These return a plain value and have no way to report a status, so a bad handle must give
        // false or null.
        EXPECT_EQ(Ivi_Simulating(h), VI_FALSE);
        EXPECT_EQ(Ivi_NeedToCheckStatus(h), VI_FALSE);
        EXPECT_EQ(Ivi_IOSession(h), static_cast<ViSession>(VI_NULL));
    }
}

TEST_F(EngineSessionTest, HandlesAreNeverReused) {
    const ViSession first = openTestSession("");
    ASSERT_EQ(Ivi_Dispose(first), VI_SUCCESS);
    // Opened right after the dispose, when a freed number would be the easiest to hand out again.
    // Reuse would let a stale handle reach somebody else's session.
    const ViSession second = openTestSession("");
    EXPECT_NE(first, second);
    EXPECT_NE(second, vi);
    EXPECT_EQ(Ivi_Dispose(second), VI_SUCCESS);
}

TEST_F(EngineSessionTest, LockIsReentrantAndHonoursTheCallersFlag) {
    ViBoolean has = VI_FALSE;
    // The flag records whether this caller holds the lock. The first call takes one hold and sets
    // it, the second sees it set and takes nothing, and the call without a flag takes another, so
    // two holds exist at this point.
    ASSERT_EQ(Ivi_LockSession(vi, &has), VI_SUCCESS);
    EXPECT_EQ(has, VI_TRUE);
    ASSERT_EQ(Ivi_LockSession(vi, &has), VI_SUCCESS);  // flag set: nothing taken
    ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
    ViInt32 v = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &v), VI_SUCCESS);  // calls while locked
    // Releases the hold taken without a flag; one hold is left.
    ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
    // Releases the last hold and clears the flag, so that a repeated cleanup with the same flag
    // does no harm.
    ASSERT_EQ(Ivi_UnlockSession(vi, &has), VI_SUCCESS);
    EXPECT_EQ(has, VI_FALSE);
    EXPECT_EQ(Ivi_UnlockSession(vi, &has), VI_SUCCESS);  // flag clear: nothing released
    EXPECT_EQ(Ivi_UnlockSession(vi, VI_NULL), IVI_ERROR_INVALID_PARAMETER);  // not held
}

TEST_F(EngineSessionTest, DisposeReleasesLocksItsThreadStillHolds) {
    const ViSession held = openTestSession("");
    // Two nested holds are taken so that the dispose has to deal with more than one level.
    ASSERT_EQ(Ivi_LockSession(held, VI_NULL), VI_SUCCESS);
    ASSERT_EQ(Ivi_LockSession(held, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(Ivi_Dispose(held), VI_SUCCESS);
    // The handle is gone together with its locks, so the error is about the handle and not about a
    // missing hold.
    EXPECT_EQ(Ivi_UnlockSession(held, VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// The write callback is a plain function that cannot capture locals, so it leaves its results in
// these globals for the test to check after the set returns.
ViStatus g_disposeResult = VI_SUCCESS;
ViStatus g_unlockResult = VI_SUCCESS;

// Tries to destroy and to unlock the session from inside an engine call that is still using it. It
// reports success regardless, so the set that triggered it can complete and be checked.
ViStatus misbehavingWrite(ViSession vi, ViSession, ViConstString, ViAttr, ViInt32) {
    g_disposeResult = Ivi_Dispose(vi);
    g_unlockResult = Ivi_UnlockSession(vi, VI_NULL);  // the engine's own hold is not the callback's
    return VI_SUCCESS;
}

TEST_F(EngineSessionTest, CallbacksCannotDisposeOrUnlockTheirSession) {
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi, 1200060, "TEST_ATTR_BAD", 0, 0, VI_NULL, misbehavingWrite,
                                      VI_NULL),
              VI_SUCCESS);
    // This set runs the callback. The dispose inside it is refused as pending because the session
    // is in use, and the unlock because the calling code took no hold of its own.
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", 1200060, 0, 1), VI_SUCCESS);
    EXPECT_EQ(g_disposeResult, IVI_ERROR_OPERATION_PENDING);
    EXPECT_EQ(g_unlockResult, IVI_ERROR_INVALID_PARAMETER);
    ViInt32 v = 0;
    // The session must survive both attempts, with the new value stored.
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", 1200060, 0, &v), VI_SUCCESS);
    EXPECT_EQ(v, 1);
}

TEST_F(EngineSessionTest, ChannelTableRules) {
    ViSession s = VI_NULL;
    // This session is created directly, without a channel table, which the first checks depend on.
    // The fixture's session already has one.
    ASSERT_EQ(Ivi_SpecificDriverNew("TEST", "", &s), VI_SUCCESS);
    ViConstString name = nullptr;
    EXPECT_EQ(Ivi_CoerceChannelName(s, "1", &name), IVI_ERROR_NO_CHANNEL_TABLE);
    // "A,a" counts as a duplicate because names are compared without regard to case. A blank
    // inside a name is refused, and so is an empty name between commas.
    struct Case {
        const char *list;
        ViStatus status;
    } bad[] = {{"", IVI_ERROR_EMPTY_CHANNEL_LIST},          {" , ", IVI_ERROR_BAD_CHANNEL_NAME},
               {"A,a", IVI_ERROR_DUPLICATE_CHANNEL_STRING}, {"A B", IVI_ERROR_BAD_CHANNEL_NAME},
               {"A,,B", IVI_ERROR_BAD_CHANNEL_NAME},        {nullptr, IVI_ERROR_NULL_POINTER}};
    // A refused list must leave the session without a table; otherwise the valid build that
    // follows would fail as a repeat.
    for (const Case &c : bad)
        EXPECT_EQ(Ivi_BuildChannelTable(s, c.list, VI_FALSE, VI_NULL), c.status);
    // The blank after the comma is not part of the name, as the second channel reads back as
    // "Out_2!".
    ASSERT_EQ(Ivi_BuildChannelTable(s, "Out1, Out_2!", VI_FALSE, VI_NULL), VI_SUCCESS);
    // A session takes one table only; a second build is refused even though its name is new.
    EXPECT_EQ(Ivi_BuildChannelTable(s, "X", VI_FALSE, VI_NULL),
              IVI_ERROR_REPEATED_CAPABILITY_ALREADY_EXISTS);

    ViInt32 count = 0;
    ASSERT_EQ(Ivi_GetAttributeViInt32(s, "", IVI_ATTR_CHANNEL_COUNT, 0, &count), VI_SUCCESS);
    EXPECT_EQ(count, 2);
    // Channel numbers start at one, so 2 is the last of the two channels. The numbers 0 and 3 miss
    // on either side and have separate errors.
    ASSERT_EQ(Ivi_GetNthChannelString(s, 2, &name), VI_SUCCESS);
    EXPECT_STREQ(name, "Out_2!");
    EXPECT_EQ(Ivi_GetNthChannelString(s, 0, &name), IVI_ERROR_INDEX_IS_ONE_BASED);
    EXPECT_EQ(Ivi_GetNthChannelString(s, 3, &name), IVI_ERROR_INDEX_IS_TOO_HIGH);
    // Any letter case finds the channel, but the spelling from the table is returned, so callers
    // can compare names exactly afterwards.
    ASSERT_EQ(Ivi_CoerceChannelName(s, "OUT1", &name), VI_SUCCESS);
    EXPECT_STREQ(name, "Out1");
    EXPECT_EQ(Ivi_CoerceChannelName(s, "Out3", VI_NULL), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
    // With two channels an empty name would be ambiguous, so it is refused. The fixture's session
    // below has a single channel and accepts a missing name.
    EXPECT_EQ(Ivi_CoerceChannelName(s, "", VI_NULL), IVI_ERROR_CHANNEL_NAME_REQUIRED);
    ASSERT_EQ(Ivi_GetUserChannelName(s, "out1", &name), VI_SUCCESS);
    EXPECT_STREQ(name, "Out1");
    EXPECT_EQ(Ivi_Dispose(s), VI_SUCCESS);

    ASSERT_EQ(Ivi_CoerceChannelName(vi, VI_NULL, &name),
              VI_SUCCESS);  // one channel: no name needed
    EXPECT_STREQ(name, "1");
}

TEST_F(EngineSessionTest, RawIoNeedsAnIoSessionUnlessSimulating) {
    ViChar buf[16];
    // Starts at 99 so that the 0 expected after the failed read must have been written by the
    // call.
    ViInt32 got = 99;
    EXPECT_EQ(Ivi_WriteInstrData(vi, "*RST\n"), IVI_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(Ivi_ReadInstrData(vi, sizeof buf, buf, &got), IVI_ERROR_NOT_INITIALIZED);
    EXPECT_EQ(got, 0);
    // There is still no I/O session here, so these results also show that bad arguments are
    // reported ahead of the missing session.
    EXPECT_EQ(Ivi_WriteInstrData(vi, nullptr), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_ReadInstrData(vi, 4, nullptr, &got), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(Ivi_ReadInstrData(vi, -1, buf, &got), IVI_ERROR_INVALID_PARAMETER);

    reopen("Simulate=1");
    // Set again so that the zero count from the simulated read is also a real write. Simulation
    // accepts the output and delivers no bytes, and neither counts as a failure.
    got = 99;
    EXPECT_EQ(Ivi_WriteInstrData(vi, "*RST\n"), VI_SUCCESS);
    EXPECT_EQ(Ivi_ReadInstrData(vi, sizeof buf, buf, &got), VI_SUCCESS);
    EXPECT_EQ(got, 0);
}

TEST_F(EngineSessionTest, InterchangeCheckWarnsAboutClassAttributesTheUserLeftAlone) {
    // The ids lie in the class range because the interchange check is about class attributes.
    constexpr ViAttr kVoltage = IVI_CLASS_PUBLIC_ATTR_BASE + 1;
    constexpr ViAttr kOutput = IVI_CLASS_PUBLIC_ATTR_BASE + 6;
    // The same steps run with the check off and then on, so the warning can only be due to the
    // option.
    for (const char *options : {"", "InterchangeCheck=1"}) {
        reopen(options);
        ASSERT_EQ(Ivi_AddAttributeViReal64(vi, kVoltage, "TEST_ATTR_VOLTAGE_LEVEL", 0,
                                           IVI_VAL_MULTI_CHANNEL, VI_NULL, VI_NULL, VI_NULL, 0),
                  VI_SUCCESS);
        ASSERT_EQ(Ivi_AddAttributeViBoolean(vi, kOutput, "TEST_ATTR_OUTPUT_ENABLED", 0,
                                            IVI_VAL_MULTI_CHANNEL, VI_NULL, VI_NULL),
                  VI_SUCCESS);
        // IVI_VAL_DIRECT_USER_CALL marks this as a set made by the user, which satisfies the check
        // for the voltage. The output attribute is deliberately left untouched.
        ASSERT_EQ(Ivi_SetAttributeViReal64(vi, "1", kVoltage, IVI_VAL_DIRECT_USER_CALL, 5.0),
                  VI_SUCCESS);
        ASSERT_EQ(IviDCPwr_InterchangeCheck(vi, "TEST_Measure"), VI_SUCCESS);

        char buf[IVI_MAX_MESSAGE_BUF_SIZE];
        // The first call fetches the queued warning and the second must find an empty queue, so
        // one check produces at most one warning here.
        ASSERT_EQ(Ivi_GetNextInterchangeCheckString(vi, sizeof buf, buf), VI_SUCCESS);
        const std::string warning = buf;
        ASSERT_EQ(Ivi_GetNextInterchangeCheckString(vi, sizeof buf, buf), VI_SUCCESS);
        EXPECT_STREQ(buf, "");
        if (!*options) {
            EXPECT_EQ(warning, "");
            continue;
        }
        EXPECT_NE(warning.find("TEST_Measure"), std::string::npos) << warning;
        EXPECT_NE(warning.find("TEST_ATTR_OUTPUT_ENABLED"), std::string::npos) << warning;

        // After a reset the voltage counts as unset again; clearing empties the queue.
        ASSERT_EQ(Ivi_ResetInterchangeCheck(vi), VI_SUCCESS);
        ASSERT_EQ(IviDCPwr_InterchangeCheck(vi, "TEST_Measure"), VI_SUCCESS);
        // With no buffer the call returns the size needed, including the terminating null. A
        // result above 1 means a warning is waiting, and exactly 1 means the queue is empty.
        EXPECT_EQ(Ivi_GetNextInterchangeCheckString(vi, 0, nullptr) > 1, true);
        ASSERT_EQ(Ivi_ClearInterchangeWarnings(vi), VI_SUCCESS);
        EXPECT_EQ(Ivi_GetNextInterchangeCheckString(vi, 0, nullptr), 1);
    }
}

}  // namespace
