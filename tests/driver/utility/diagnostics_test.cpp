// Diagnostics and pass-through: self-test, revision query, channel names, cache invalidation,
// explicit locking and direct instrument I/O.
#include <gmock/gmock.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/link_test.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;

using DiagnosticsTest = LinkTest;

// ---- Self-test ------------------------------------------------------------------------------

class SelfTestFramingTest : public DiagnosticsTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        openOn(GetParam(), "QueryInstrStatus=1");
    }
};

// A pass fills in the message; a failure leaves the caller's text alone. The status check runs
// after the query.
TEST_P(SelfTestFramingTest, ThePassAndTheFailureOfTheInstrument) {
    ViInt16 result = -1;
    ViChar message[256] = "untouched";
    answer("*TST?", "1");
    EXPECT_EQ(QUVEN_self_test(vi, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 1);
    EXPECT_STREQ(message, "untouched");

    answer("*TST?", "0");
    EXPECT_EQ(QUVEN_self_test(vi, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "No error.");
    EXPECT_THAT(sent(), ElementsAre(line("*TST?"), line("*ESR?"), line("*TST?"), line("*ESR?")));
}

INSTANTIATE_TEST_SUITE_P(Utility, SelfTestFramingTest, ::testing::Values(kTcpLink, kSerialLink),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(DiagnosticsTest, SelfTestRefusesNullDestinations) {
    openTcp();
    ViInt16 result = 0;
    ViChar message[256] = "";
    EXPECT_EQ(QUVEN_self_test(vi, VI_NULL, message), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Test Result"));
    EXPECT_EQ(QUVEN_self_test(vi, &result, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(3, "Null address for Test Message"));
    EXPECT_EQ(QUVEN_self_test(vi, VI_NULL, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Test Result"));
    EXPECT_THAT(sent(), IsEmpty());
}

// A failed query ends the call: no message, no status check.
TEST_F(DiagnosticsTest, AMalformedSelfTestReplyFailsWithoutAStatusCheck) {
    openTcp("QueryInstrStatus=1");
    answer("*TST?", "passed");
    ASSERT_EQ(Ivi_SetNeedToCheckStatus(vi, VI_FALSE), VI_SUCCESS);
    ViInt16 result = -1;
    ViChar message[256] = "untouched";
    EXPECT_EQ(QUVEN_self_test(vi, &result, message), VI_ERROR_INV_RESPONSE);
    EXPECT_EQ(takeError(vi), (RecordedError{VI_ERROR_INV_RESPONSE, 0, ""}));
    EXPECT_STREQ(message, "untouched");
    EXPECT_THAT(sent(), ElementsAre("*TST?"));
    EXPECT_TRUE(Ivi_NeedToCheckStatus(vi));
}

TEST_F(DiagnosticsTest, SelfTestInASimulatedSessionPasses) {
    openSimulated("QueryInstrStatus=1");
    ViInt16 result = -1;
    ViChar message[256] = "";
    EXPECT_EQ(QUVEN_self_test(vi, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "No error.");
}

// ---- Revision query -------------------------------------------------------------------------

constexpr const char *kDriverRevision =
    "Driver: QUVEN 1\\.1, Compiler: [A-Za-z+]+ [0-9]+\\.[0-9][0-9], "
    "Components: IVIEngine 4\\.10, VISA-Spec 4\\.00";

TEST_F(DiagnosticsTest, RevisionsOfTheDriverAndTheFirmware) {
    openTcp();
    ViChar driverRev[256] = "";
    ViChar instrRev[256] = "";
    EXPECT_EQ(QUVEN_revision_query(vi, driverRev, instrRev), VI_SUCCESS);
    EXPECT_THAT(driverRev, MatchesRegex(kDriverRevision));
    EXPECT_STREQ(instrRev, "FW1.07");
    EXPECT_THAT(sent(), ElementsAre("*IDN?"));
}

// The buffers hold 256 characters: a longer firmware field is cut to 255 and a terminator.
TEST_F(DiagnosticsTest, ALongFirmwareRevisionIsCutToTheBuffer) {
    openTcp();
    const std::string firmware(300, 'F');
    answer("*IDN?", "M,X,S," + firmware);
    ViChar driverRev[256] = "";
    std::vector<ViChar> instrRev(400, '#');
    EXPECT_EQ(QUVEN_revision_query(vi, driverRev, instrRev.data()), VI_SUCCESS);
    EXPECT_EQ(std::string(instrRev.data()), firmware.substr(0, 255));
    EXPECT_TRUE(
        std::all_of(instrRev.begin() + 256, instrRev.end(), [](ViChar c) { return c == '#'; }));
}

TEST_F(DiagnosticsTest, RevisionQueryRefusesNullBuffersInOrder) {
    openTcp();
    ViChar text[256] = "";
    EXPECT_EQ(QUVEN_revision_query(vi, VI_NULL, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Driver Revision"));
    EXPECT_EQ(QUVEN_revision_query(vi, text, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(3, "Null address for Instrument Revision"));
    EXPECT_EQ(QUVEN_revision_query(vi, VI_NULL, text), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Driver Revision"));
    EXPECT_THAT(sent(), IsEmpty());
}

// The simulated identification answer has no firmware field.
TEST_F(DiagnosticsTest, RevisionsInASimulatedSession) {
    openSimulated();
    ViChar driverRev[256] = "";
    ViChar instrRev[256] = "#";
    EXPECT_EQ(QUVEN_revision_query(vi, driverRev, instrRev), VI_SUCCESS);
    EXPECT_THAT(driverRev, MatchesRegex(kDriverRevision));
    EXPECT_STREQ(instrRev, "");
}

// ---- Channel names --------------------------------------------------------------------------

TEST_F(DiagnosticsTest, TheOneChannelIsNamedByIndexOne) {
    openSimulated();
    ViChar name[16] = "";
    EXPECT_EQ(QUVEN_GetChannelName(vi, 1, sizeof name, name), VI_SUCCESS);
    EXPECT_STREQ(name, "1");
    for (const ViInt32 index : {0, 2, -1, INT_MIN, INT_MAX}) {
        SCOPED_TRACE(index);
        EXPECT_EQ(QUVEN_GetChannelName(vi, index, sizeof name, name), IVI_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(takeError(vi), badParameter(2, "Channel Index"));
    }
}

// A null buffer is allowed only for a size query.
TEST_F(DiagnosticsTest, ChannelNameWithANullBuffer) {
    openSimulated();
    EXPECT_EQ(QUVEN_GetChannelName(vi, 1, 0, VI_NULL), 2);
    for (const ViInt32 size : {1, 256, -1}) {
        SCOPED_TRACE(size);
        EXPECT_EQ(QUVEN_GetChannelName(vi, 1, size, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(takeError(vi), badParameter(4, "Null address for Channel Name"));
    }
    // The buffer is tested before the index.
    EXPECT_EQ(QUVEN_GetChannelName(vi, 0, 1, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(4, "Null address for Channel Name"));
}

// ---- Cache invalidation ---------------------------------------------------------------------

TEST_F(DiagnosticsTest, InvalidatingMakesTheNextReadAskTheInstrument) {
    openTcp();
    answer("SOUR:LIST:RTIM?", "1.0E+00");
    ViReal64 time = 0.0;
    for (int read = 0; read < 2; ++read) {
        EXPECT_EQ(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_RAMP_UP_TIME, &time), VI_SUCCESS);
    }
    EXPECT_EQ(QUVEN_InvalidateAllAttributes(vi), VI_SUCCESS);
    EXPECT_EQ(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_RAMP_UP_TIME, &time), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:LIST:RTIM?", "SOUR:LIST:RTIM?"));
}

// ---- Explicit locking -----------------------------------------------------------------------

// A caller holds the lock across calls; another thread's call waits until it is released. The
// caller flag makes a second lock and a second unlock do nothing.
TEST_F(DiagnosticsTest, ALockHeldAcrossCallsKeepsAnotherThreadOut) {
    openSimulated();
    ViBoolean hasLock = VI_FALSE;
    ASSERT_EQ(QUVEN_LockSession(vi, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_TRUE);
    ASSERT_EQ(QUVEN_LockSession(vi, &hasLock), VI_SUCCESS);

    std::atomic<bool> otherDone{false};
    ViStatus otherStatus = -1;
    std::thread other([&] {
        ViInt16 result = -1;
        ViChar message[256] = "";
        otherStatus = QUVEN_self_test(vi, &result, message);
        otherDone = true;
    });
    // The holder's own calls go on while it holds the lock.
    ViChar name[16] = "";
    EXPECT_EQ(QUVEN_GetChannelName(vi, 1, sizeof name, name), VI_SUCCESS);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(otherDone.load());

    ASSERT_EQ(QUVEN_UnlockSession(vi, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_FALSE);
    other.join();
    EXPECT_TRUE(otherDone.load());
    EXPECT_EQ(otherStatus, VI_SUCCESS);
    EXPECT_EQ(QUVEN_UnlockSession(vi, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_FALSE);
}

// ---- Direct instrument I/O ------------------------------------------------------------------

// Nothing in the path interprets the text: directives such as %s or %n go out as bytes, and no
// address prefix or line end is added. (A serial link ends each write with its termination
// character, the end-of-output setting made when the session opened, unless the text already
// ends with it.)
class PassThroughFramingTest : public DiagnosticsTest,
                               public ::testing::WithParamInterface<LinkCase> {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        openOn(GetParam());
    }
};

TEST_P(PassThroughFramingTest, WriteInstrDataSendsExactlyTheCallersBytes) {
    for (const std::string text : {"%s%n%x", "A005SOUR:VOLT 1\n", "%%\\n%d%c%p%f%s%99999999s"}) {
        SCOPED_TRACE(text);
        clearSent();
        EXPECT_EQ(QUVEN_WriteInstrData(vi, text.c_str()), VI_SUCCESS);
        const bool terminated = GetParam().interfaceType != VI_INTF_ASRL || text.back() == '\n';
        EXPECT_EQ(peer->written(), terminated ? text : text + "\n");
    }
}

INSTANTIATE_TEST_SUITE_P(Utility, PassThroughFramingTest, ::testing::Values(kTcpLink, kSerialLink),
                         [](const auto &info) { return std::string(info.param.name); });

// A read hands over at most the bytes asked for, adds no terminator and keeps the rest of the
// answer for the next read.
TEST_F(DiagnosticsTest, ReadInstrDataNeverWritesPastTheCount) {
    openTcp();
    ASSERT_EQ(QUVEN_WriteInstrData(vi, "*IDN?\n"), VI_SUCCESS);
    const std::string answer = "TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,SN0001,FW1.07\n";
    std::vector<ViChar> buffer(128, '#');
    ViInt32 count = -1;
    EXPECT_GE(QUVEN_ReadInstrData(vi, 4, buffer.data(), &count), VI_SUCCESS);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::string(buffer.data(), 4), answer.substr(0, 4));
    EXPECT_EQ(buffer[4], '#');

    std::fill(buffer.begin(), buffer.end(), '#');
    EXPECT_GE(QUVEN_ReadInstrData(vi, static_cast<ViInt32>(buffer.size()), buffer.data(), &count),
              VI_SUCCESS);
    ASSERT_EQ(count, static_cast<ViInt32>(answer.size() - 4));
    EXPECT_EQ(std::string(buffer.data(), static_cast<std::size_t>(count)), answer.substr(4));
    EXPECT_EQ(buffer[static_cast<std::size_t>(count)], '#');
}

// Counts and buffers the engine cannot serve fail with a status, writing nothing.
TEST_F(DiagnosticsTest, ReadInstrDataRefusesBadCountsAndBuffers) {
    openTcp();
    ASSERT_EQ(QUVEN_WriteInstrData(vi, "*IDN?\n"), VI_SUCCESS);
    std::vector<ViChar> buffer(16, '#');
    ViInt32 count = -1;
    EXPECT_LT(QUVEN_ReadInstrData(vi, -1, buffer.data(), &count), 0);
    EXPECT_LT(QUVEN_ReadInstrData(vi, INT_MIN, buffer.data(), &count), 0);
    EXPECT_LT(QUVEN_ReadInstrData(vi, 8, VI_NULL, &count), 0);
    EXPECT_THAT(buffer, ::testing::Each('#'));
    EXPECT_GE(QUVEN_ReadInstrData(vi, 8, buffer.data(), VI_NULL), VI_SUCCESS);
    EXPECT_EQ(std::string(buffer.data(), 8), "TALVERNI");
    EXPECT_EQ(buffer[8], '#');
}

TEST_F(DiagnosticsTest, DirectIoInASimulatedSessionDoesNothing) {
    openSimulated();
    EXPECT_EQ(QUVEN_WriteInstrData(vi, "%s%n%x"), VI_SUCCESS);
    ViChar buffer[8] = "#######";
    ViInt32 count = -1;
    EXPECT_EQ(QUVEN_ReadInstrData(vi, 4, buffer, &count), VI_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(buffer, "#######");
}

}  // namespace
}  // namespace quven::testing
