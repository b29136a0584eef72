// Output control against quven-sim over real links: a supply walked from constant voltage into
// constant current and an over-current trip, the same functions on an RS-485 bus, and answers
// a real link can garble.
#include <gtest/gtest.h>

#include <string>

#include "QUVEN.h"
#include "sim_process.h"

namespace quven::testing {
namespace {

// One field of the simulator's "state" reply, e.g. stateField(reply, "mode").
std::string stateField(const std::string &state, const std::string &key) {
    // The leading space and the "=" pin the match to a whole key: "mode" finds " mode=CC" but
    // passes over " model=QUV20.000-38.000", which comes earlier in the reply.
    const std::string tag = " " + key + "=";
    const std::size_t at = state.find(tag);
    // A missing field comes back as "", so a comparison with a value such as "0" fails instead of
    // passing by accident.
    if (at == std::string::npos) return "";
    const std::size_t start = at + tag.size();
    // For the last field find() returns npos, and the huge count that results makes substr() run
    // to the end of the string.
    return state.substr(start, state.find(' ', start) - start);
}

std::string lastError(ViSession vi) {
    ViStatus code = 0;
    ViChar text[512] = "";
    QUVEN_GetError(vi, &code, sizeof text, text);
    return text;
}

// The simulator is a local of each test body, so it is destroyed before TearDown closes the
// session; a check on the status of that close would have to allow for this order. When SetUp
// skips, the body does not run but TearDown still does, which is why it tests for VI_NULL.
class OutputWalkTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    }
    void TearDown() override {
        if (vi != VI_NULL) QUVEN_close(vi);
    }

    // A failed ASSERT returns from this helper alone: the test is marked as failed, yet its body
    // carries on with whatever vi holds. The error text is read with VI_NULL because a failed init
    // leaves no session to ask.
    void open(const std::string &resource, const std::string &options) {
        ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_TRUE, VI_TRUE,
                                        options.c_str(), &vi),
                  VI_SUCCESS)
            << lastError(VI_NULL);
    }

    // The driver answers yes or no for one state at a time, so telling two states apart takes two
    // calls. A failed query is recorded here as a failure, so an EXPECT_FALSE around this call
    // cannot hide it.
    bool inState(ViInt32 state) {
        ViBoolean in = VI_FALSE;
        EXPECT_EQ(QUVEN_QueryOutputState(vi, "1", state, &in), VI_SUCCESS) << lastError(vi);
        return in == VI_TRUE;
    }
    double measure(ViInt32 type) {
        ViReal64 value = -1;
        EXPECT_EQ(QUVEN_Measure(vi, "1", type, &value), VI_SUCCESS) << lastError(vi);
        return value;
    }

    ViSession vi = VI_NULL;
};

// The load resistance and the limit behaviour are what move the supply from one mode to the next;
// the 12 V and 2 A settings stay the same throughout.
TEST_F(OutputWalkTest, ConstantVoltageThenConstantCurrentThenOverCurrentTrip) {
    SimProcess sim({"--tcp", "0", "--model", "QUV20.000-38.000"});
    open(sim.tcpResource(), "QueryInstrStatus=1");

    // The 15 V threshold leaves room above the 12 V level set next, so over-voltage protection
    // plays no part in this walk.
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 15.0), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 12.0), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 2.0), VI_SUCCESS)
        << lastError(vi);
    ASSERT_EQ(sim.control("load 100").substr(0, 2), "OK");
    // The output has not been switched on yet, so it is in neither regulation mode even with a
    // load connected.
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_UNREGULATED));

    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE), VI_SUCCESS) << lastError(vi);
    // 12 V across 100 ohm draws 0.12 A, far below the 2 A limit, so the voltage is what the supply
    // holds.
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE));
    EXPECT_FALSE(inState(QUVEN_VAL_OUTPUT_CONSTANT_CURRENT));
    EXPECT_DOUBLE_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE), 12.0);
    EXPECT_DOUBLE_EQ(measure(QUVEN_VAL_MEASURE_CURRENT), 0.12);

    // 1 ohm would draw 12 A: the supply holds the current limit instead.
    ASSERT_EQ(sim.control("load 1").substr(0, 2), "OK");
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_CONSTANT_CURRENT));
    EXPECT_FALSE(inState(QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE));
    // 2 A through 1 ohm leaves 2 V at the output, so both readings are 2.0 here.
    EXPECT_DOUBLE_EQ(measure(QUVEN_VAL_MEASURE_CURRENT), 2.0);
    EXPECT_DOUBLE_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE), 2.0);
    // Holding the current at the limit does not count as over-current; that state needs the trip
    // behaviour chosen below.
    EXPECT_FALSE(inState(QUVEN_VAL_OUTPUT_OVER_CURRENT));

    // Tripping instead of regulating: the output switches off and reports the trip.
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_TRIP, 2.0), VI_SUCCESS)
        << lastError(vi);
    // The 1 ohm load is still connected, so changing the behaviour is enough to trip the output,
    // with no new enable.
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_OVER_CURRENT));
    EXPECT_FALSE(inState(QUVEN_VAL_OUTPUT_OVER_VOLTAGE));
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_UNREGULATED));
    EXPECT_EQ(measure(QUVEN_VAL_MEASURE_CURRENT), 0.0);

    // Remove the overload and switch on again: regulating once more.
    ASSERT_EQ(sim.control("load 100").substr(0, 2), "OK");
    // The trip happened inside the supply, while the last value written through the driver was
    // VI_TRUE. Writing VI_FALSE first makes the next VI_TRUE a real change.
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_FALSE), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE), VI_SUCCESS) << lastError(vi);
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE));
    EXPECT_FALSE(inState(QUVEN_VAL_OUTPUT_OVER_CURRENT));

    // The supply took every setting: nothing reached its error queue.
    const std::string state = sim.control("state");
    // The behaviour is still "trip" at the end: the output came back because 0.12 A is under the
    // limit, not because regulating was restored.
    EXPECT_EQ(stateField(state, "errors"), "0") << state;
    EXPECT_EQ(stateField(state, "ovp"), "15") << state;
    EXPECT_EQ(stateField(state, "behavior"), "trip") << state;
}

// Both limits start well away from their reset values, 15 against 22 V and 5 against 41.8 A, so
// the effect of the reset shows.
TEST_F(OutputWalkTest, ProtectionResetMovesTheSupplysLimitsButNotTheCache) {
    SimProcess sim({"--tcp", "0", "--model", "QUV20.000-38.000"});
    open(sim.tcpResource(), "QueryInstrStatus=1");
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 15.0), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 2.0), VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureOCP(vi, "1", 5.0), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureUVL(vi, "1", 0.0), VI_SUCCESS) << lastError(vi);

    ASSERT_EQ(QUVEN_ResetOutputProtection(vi, "1"), VI_SUCCESS) << lastError(vi);
    const std::string state = sim.control("state");
    // The reset values are 1.1 times the ratings: 1.1 x 20 V = 22 and 1.1 x 38 A = 41.8.
    EXPECT_EQ(stateField(state, "ovp"), "22") << state;
    EXPECT_EQ(stateField(state, "ocp"), "41.8") << state;
    EXPECT_EQ(stateField(state, "uvl"), "0") << state;
    EXPECT_EQ(stateField(state, "errors"), "0") << state;

    // This read still returns the configured 15.0 although the supply already holds 22, so it was
    // answered from the cache.
    ViReal64 ovp = 0;
    ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, &ovp), VI_SUCCESS);
    EXPECT_EQ(ovp, 15.0);
    // After invalidating, the driver reads the supply's new setting.
    ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi), VI_SUCCESS);
    ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, &ovp), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(ovp, 22.0);
}

TEST_F(OutputWalkTest, SerialBusSupplyRegulatesAndMeasures) {
    SimProcess sim({"--serial", "--instrument", "5=QUV60.000-12.500"});
    // MCADDR:5 has to match the address given to the simulator in "5=QUV60.000-12.500".
    open(sim.serialResource(), "QueryInstrStatus=1,DriverSetup=MCADDR:5");

    ViReal64 maximum = 0;
    ASSERT_EQ(QUVEN_QueryMaxCurrentLimit(vi, "1", 10.0, &maximum), VI_SUCCESS);
    // The maximum is 5 % above the rated current: 1.05 x 12.5 A = 13.125 A.
    EXPECT_EQ(maximum, 1.05 * 12.5);
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 30.0), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 24.0), VI_SUCCESS) << lastError(vi);
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 1.5), VI_SUCCESS)
        << lastError(vi);
    ASSERT_EQ(sim.control("load 10").substr(0, 2), "OK");
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE), VI_SUCCESS) << lastError(vi);

    // 24 V across 10 ohm would draw 2.4 A, so the 1.5 A limit takes over and the voltage falls to
    // 1.5 A x 10 ohm = 15 V.
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_CONSTANT_CURRENT));
    EXPECT_DOUBLE_EQ(measure(QUVEN_VAL_MEASURE_CURRENT), 1.5);
    EXPECT_DOUBLE_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE), 15.0);

    ViBoolean enabled = VI_FALSE;
    // Without this the next read could return the cached VI_TRUE and prove nothing about the
    // answer on the bus.
    ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi), VI_SUCCESS);
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_OUTPUT_ENABLED, &enabled), VI_SUCCESS)
        << lastError(vi);
    EXPECT_EQ(enabled, VI_TRUE);

    ASSERT_EQ(QUVEN_ResetOutputProtection(vi, "1"), VI_SUCCESS) << lastError(vi);
    const std::string state = sim.control("state");
    // Again 1.1 times the rated voltage, here 1.1 x 60 V = 66.
    EXPECT_EQ(stateField(state, "ovp"), "66") << state;
    EXPECT_EQ(stateField(state, "errors"), "0") << state;
}

TEST_F(OutputWalkTest, GarbledAnswersFailCleanly) {
    SimProcess sim({"--tcp", "0", "--model", "QUV20.000-38.000"});
    open(sim.tcpResource(), "");

    ASSERT_EQ(sim.control("overlong on").substr(0, 2), "OK");
    // Starts as VI_TRUE so that the VI_FALSE expected below must have been written by the call.
    ViBoolean in = VI_TRUE;
    // A mode word far longer than the answer buffer is cut, not written past it.
    EXPECT_GE(QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_UNREGULATED, &in), VI_SUCCESS);
    EXPECT_EQ(in, VI_FALSE);
    ASSERT_EQ(sim.control("overlong off").substr(0, 2), "OK");
    // The same session has to work again at once: a leftover of the long answer would be taken for
    // the reply to this query.
    EXPECT_TRUE(inState(QUVEN_VAL_OUTPUT_UNREGULATED));

    ASSERT_EQ(sim.control("garbage on").substr(0, 2), "OK");
    ViReal64 value = -1;
    // VISA error codes are negative and warnings positive, so this demands a real error.
    EXPECT_LT(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &value), 0);
    // The failed call overwrites the -1 with 0.0 instead of leaving the caller's value alone.
    EXPECT_EQ(value, 0.0);
    ASSERT_EQ(sim.control("garbage off").substr(0, 2), "OK");
    // The output is off, so 0.0 is the true reading here; the status check inside measure() tells
    // it apart from the 0.0 of the failed call.
    EXPECT_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE), 0.0);
}

}  // namespace
}  // namespace quven::testing
