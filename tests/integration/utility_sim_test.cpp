// Error reporting and diagnostics against quven-sim: an instrument error read back from its
// queue, the status check that notices it, self-test and revisions.
#include <gtest/gtest.h>

#include <string>

#include "QUVEN.h"
#include "error_text.h"
#include "sim_session.h"

namespace quven::testing {
namespace {

// The engine's status for an error bit in the event status register.
constexpr ViStatus kInstrumentStatus = static_cast<ViStatus>(0xBFFA0001);

class UtilitySimTest : public SimSessionTest {
  protected:
    void SetUp() override {
        SimSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        openSession("QueryInstrStatus=1", VI_TRUE, VI_TRUE);
    }
};

// An unknown command queues an error and sets the command-error bit: the error queue names
// it, and the next status check fails and is described by the session's error record.
TEST_P(UtilitySimTest, AnInstrumentErrorIsReadBackAndFailsTheStatusCheck) {
    const std::string bogus = GetParam().prefix() + "BOGUS:COMMAND 1\n";
    ASSERT_EQ(QUVEN_WriteInstrData(vi_, bogus.c_str()), VI_SUCCESS) << errorText(vi_);

    ViInt32 code = 0;
    ViChar message[257] = "";
    ASSERT_EQ(QUVEN_error_query(vi_, &code, message), VI_SUCCESS) << errorText(vi_);
    EXPECT_EQ(code, -113);
    EXPECT_STREQ(message, "Undefined header");
    ASSERT_EQ(QUVEN_error_query(vi_, &code, message), VI_SUCCESS) << errorText(vi_);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "No error");

    ViInt16 result = -1;
    ViChar testMessage[256] = "";
    EXPECT_EQ(QUVEN_self_test(vi_, &result, testMessage), kInstrumentStatus);
    ViChar description[256] = "";
    ASSERT_EQ(QUVEN_error_message(vi_, kInstrumentStatus, description), VI_SUCCESS);
    ViStatus primary = 0;
    ViChar text[1024] = "";
    ASSERT_EQ(QUVEN_GetError(vi_, &primary, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(primary, kInstrumentStatus);
    EXPECT_EQ(std::string(text),
              "Primary Error: (Hex 0xBFFA0001) " + std::string(description) + "\n");

    // Reading the register cleared it; the check that stayed due now passes.
    EXPECT_EQ(QUVEN_self_test(vi_, &result, testMessage), VI_SUCCESS) << errorText(vi_);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(testMessage, "No error.");
}

TEST_P(UtilitySimTest, RevisionsComeFromTheDriverAndTheInstrument) {
    ViChar driverRev[256] = "";
    ViChar instrRev[256] = "";
    ASSERT_EQ(QUVEN_revision_query(vi_, driverRev, instrRev), VI_SUCCESS) << errorText(vi_);
    EXPECT_EQ(std::string(driverRev).rfind("Driver: QUVEN 1.1, ", 0), 0u) << driverRev;
    EXPECT_STREQ(instrRev, "1.0");
}

INSTANTIATE_TEST_SUITE_P(Integration, UtilitySimTest, ::testing::Values(kTcpLink, kSharedBusLink),
                         linkName);

}  // namespace
}  // namespace quven::testing
