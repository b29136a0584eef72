// Presets, ramps and power-on mode against quven-sim: a preset stored, read back and recalled
// into the setpoints, on TCP/IP and on an RS-485 bus.
#include <gtest/gtest.h>

#include <string>

#include "QUVEN.h"
#include "error_text.h"
#include "sim_session.h"

namespace quven::testing {
namespace {

// Stores voltage and current pairs as numbered presets, recalls one, and checks that ramp times
// and the power-on flag survive a round trip. The fixture opens one session per test with status
// queries on, and the tests run once for each link in the parameter list. Writes go through the
// driver's dedicated functions; checks read attributes back, after invalidating the cache, so that
// the compared value comes from the instrument and not from the driver's memory.
class PresetsSimTest : public SimSessionTest {
  protected:
    void SetUp() override {
        SimSessionTest::SetUp();
        // A skip or fatal failure in the base set-up only returns from that function, so without
        // this check a session would be opened on an unprepared fixture.
        if (IsSkipped() || HasFatalFailure()) return;
        openSession("QueryInstrStatus=1", VI_TRUE, VI_TRUE);
    }

    ViReal64 real(ViAttr id) {
        // No check expects -1, so a failed read cannot pass for a setpoint.
        ViReal64 value = -1.0;
        EXPECT_EQ(QUVEN_GetAttributeViReal64(vi_, "1", id, &value), VI_SUCCESS) << errorText(vi_);
        return value;
    }
};

TEST_P(PresetsSimTest, AStoredPresetReadsBackAndRecallMovesTheSetpoints) {
    ASSERT_EQ(QUVEN_ConfigureMemory(vi_, "1", 3, 12.5, 4.25), VI_SUCCESS) << errorText(vi_);
    ASSERT_EQ(QUVEN_ConfigureMemory(vi_, "1", 16, 5.0, 1.0), VI_SUCCESS) << errorText(vi_);
    ViReal64 voltage = -1.0;
    ViReal64 current = -1.0;
    ASSERT_EQ(QUVEN_QueryConfiguredMemory(vi_, "1", 3, &voltage, &current), VI_SUCCESS)
        << errorText(vi_);
    EXPECT_DOUBLE_EQ(voltage, 12.5);
    EXPECT_DOUBLE_EQ(current, 4.25);

    // Storing must leave the live setpoint alone. This read also puts 0 in the cache, which is why
    // the recalled 12.5 needs the invalidation below.
    EXPECT_DOUBLE_EQ(real(QUVEN_ATTR_VOLTAGE_LEVEL), 0.0);
    ASSERT_EQ(QUVEN_RecallMemory(vi_, "1", 3), VI_SUCCESS) << errorText(vi_);
    // The cache still holds the old setpoints until it is invalidated.
    ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi_), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(real(QUVEN_ATTR_VOLTAGE_LEVEL), 12.5);
    EXPECT_DOUBLE_EQ(real(QUVEN_ATTR_CURRENT_LIMIT), 4.25);

    // Preset 16 was filled with 5.0 and 1.0 above, so zeros read from it now come from the
    // clearing.
    ASSERT_EQ(QUVEN_ClearAllMemory(vi_, "1"), VI_SUCCESS) << errorText(vi_);
    ASSERT_EQ(QUVEN_QueryConfiguredMemory(vi_, "1", 16, &voltage, &current), VI_SUCCESS)
        << errorText(vi_);
    EXPECT_DOUBLE_EQ(voltage, 0.0);
    EXPECT_DOUBLE_EQ(current, 0.0);

    // Every exchange left the instrument without an error of its own.
    ViInt32 code = -1;
    ViChar message[257] = "";
    ASSERT_EQ(QUVEN_error_query(vi_, &code, message), VI_SUCCESS) << errorText(vi_);
    EXPECT_EQ(code, 0) << message;
}

TEST_P(PresetsSimTest, RampTimesAndPowerOnModeReachTheInstrument) {
    ASSERT_EQ(QUVEN_SetRampUpTime(vi_, "1", 2.5), VI_SUCCESS) << errorText(vi_);
    ASSERT_EQ(QUVEN_SetRampDownTime(vi_, "1", 99.9), VI_SUCCESS) << errorText(vi_);
    ASSERT_EQ(QUVEN_PowerOnMode(vi_, "1", VI_TRUE), VI_SUCCESS) << errorText(vi_);
    ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi_), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(real(QUVEN_ATTR_RAMP_UP_TIME), 2.5);
    EXPECT_DOUBLE_EQ(real(QUVEN_ATTR_RAMP_DOWN_TIME), 99.9);
    ViBoolean mode = VI_FALSE;
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi_, "1", QUVEN_ATTR_POWER_ON_MODE, &mode), VI_SUCCESS)
        << errorText(vi_);
    EXPECT_EQ(mode, VI_TRUE);

    ASSERT_EQ(QUVEN_PowerOnMode(vi_, "1", VI_FALSE), VI_SUCCESS) << errorText(vi_);
    ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi_), VI_SUCCESS);
    // The variable still holds VI_TRUE from the first read, so a call that left it untouched would
    // fail the check.
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi_, "1", QUVEN_ATTR_POWER_ON_MODE, &mode), VI_SUCCESS)
        << errorText(vi_);
    EXPECT_EQ(mode, VI_FALSE);
}

INSTANTIATE_TEST_SUITE_P(Integration, PresetsSimTest, ::testing::Values(kTcpLink, kSharedBusLink),
                         linkName);

}  // namespace
}  // namespace quven::testing
