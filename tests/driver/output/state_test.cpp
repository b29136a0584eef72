// Output state, protection reset and measurement: the queries on both framings, how answers
// decide a state, argument tests in their order, and what each function leaves behind.
#include <string>

#include "support/link_test.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using OutputTest = LinkTest;

// ---- Output state -------------------------------------------------------------------------

struct StateCase {
    // Passed to the driver as is. Several rows share one value, so it can't tell the cases apart
    // on its own.
    ViInt32 state;
    const char *query;
    const char *answer;
    // The expected result. The test also derives its starting value from this, by inverting it.
    bool inState;
};

// The mode answers have to match as a whole and in case, so "CVX" and "cv" both miss CV. The trip
// answers are decided by their first character, so "10" counts as tripped and "01" does not. A
// non-matching answer is no error: each row expects VI_SUCCESS, with only the flag differing.
const StateCase kStates[] = {
    {QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, "SOUR:MODE?", "CV", true},
    {QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, "SOUR:MODE?", "CC", false},
    {QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, "SOUR:MODE?", "CVX", false},  // exactly CV
    {QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, "SOUR:MODE?", "cv", false},
    {QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, "SOUR:MODE?", "CC", true},
    {QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, "SOUR:MODE?", "CV", false},
    {QUVEN_VAL_OUTPUT_OVER_VOLTAGE, "SOUR:VOLT:PROT:TRIP?", "1", true},
    {QUVEN_VAL_OUTPUT_OVER_VOLTAGE, "SOUR:VOLT:PROT:TRIP?", "0", false},
    {QUVEN_VAL_OUTPUT_OVER_VOLTAGE, "SOUR:VOLT:PROT:TRIP?", "10", true},  // first character
    {QUVEN_VAL_OUTPUT_OVER_CURRENT, "SOUR:CURR:PROT:TRIP?", "1", true},
    {QUVEN_VAL_OUTPUT_OVER_CURRENT, "SOUR:CURR:PROT:TRIP?", "0", false},
    {QUVEN_VAL_OUTPUT_OVER_CURRENT, "SOUR:CURR:PROT:TRIP?", "01", false},
    {QUVEN_VAL_OUTPUT_UNREGULATED, "SOUR:MODE?", "OFF", true},
    {QUVEN_VAL_OUTPUT_UNREGULATED, "SOUR:MODE?", "CV", false},
};

// Each of the 14 rows runs on both links, which gives 28 tests.
class OutputStateTest : public LinkTest,
                        public ::testing::WithParamInterface<std::tuple<LinkCase, StateCase>> {};

TEST_P(OutputStateTest, AnswerDecidesTheState) {
    const auto &[link, c] = GetParam();
    openOn(link);
    // The answer is keyed by the bare query on either link, while sent() holds framed text. That
    // is why the check at the end goes through line() and this call does not.
    answer(c.query, c.answer);
    // Start from the opposite of the expected value, so a call that succeeds without writing its
    // output fails the test.
    ViBoolean inState = c.inState ? VI_FALSE : VI_TRUE;
    ASSERT_EQ(QUVEN_QueryOutputState(vi, "1", c.state, &inState), VI_SUCCESS);
    EXPECT_EQ(inState, c.inState ? VI_TRUE : VI_FALSE);
    // Exactly one query may go out. The list is compared as a whole, so an added status query
    // would fail here.
    EXPECT_THAT(sent(), ElementsAre(line(c.query)));
}

INSTANTIATE_TEST_SUITE_P(Output, OutputStateTest,
                         ::testing::Combine(::testing::Values(kTcpLink, kSerialLink),
                                            ::testing::ValuesIn(kStates)),
                         [](const auto &info) {
                             const StateCase &c = std::get<1>(info.param);
                             // The running index keeps names unique where rows share a state. The
                             // answer text stays out of the name because GoogleTest accepts only
                             // letters, digits and underscores there.
                             return std::string(std::get<0>(info.param).name) + "State" +
                                    std::to_string(c.state) + "Answer" + std::to_string(info.index);
                         });

TEST_F(OutputTest, SerialStateQueryCarriesTheAddress) {
    // Address 7 has to appear as three digits, directly in front of the command: "A007" and then
    // "SOUR:MODE?".
    openOn({"Serial7", VI_INTF_ASRL, 7});
    answer("SOUR:MODE?", "CC");
    ViBoolean inState = VI_FALSE;
    ASSERT_EQ(QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, &inState),
              VI_SUCCESS);
    EXPECT_EQ(inState, VI_TRUE);
    // This compares the raw bytes written, so the prefix, the line end and the absence of any
    // other traffic are all pinned at once.
    EXPECT_EQ(peer->written(), "A007SOUR:MODE?\n");
}

TEST_F(OutputTest, StateArgumentsAreTestedPointerStateChannelInThatOrder) {
    openTcp();
    ViBoolean inState = VI_TRUE;
    // All three arguments are wrong here, and the record names position 4. Positions count the
    // session as 1, so channel is 2, state is 3 and the pointer is 4.
    EXPECT_EQ(QUVEN_QueryOutputState(vi, "2", 5, nullptr), IVI_ERROR_INVALID_PARAMETER);
    expectError(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Null value for inState.");

    // The channel "2" is wrong as well, so a record naming position 3 shows that the state is
    // tested before the channel.
    for (const ViInt32 state : {5, -1}) {
        inState = VI_TRUE;
        const ViStatus status = QUVEN_QueryOutputState(vi, "2", state, &inState);
        EXPECT_LT(status, 0);
        expectError(vi, status, 3, "Output State");
        EXPECT_EQ(inState, VI_FALSE);
    }

    // With pointer and state valid, only the channel is left to fail. The output is reset to true
    // first, to show that a refusal still clears it.
    inState = VI_TRUE;
    const ViStatus status =
        QUVEN_QueryOutputState(vi, "2", QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, &inState);
    EXPECT_LT(status, 0);
    expectError(vi, status, 2, "Channel Name");
    EXPECT_EQ(inState, VI_FALSE);
    // Covers every refused call above: the arguments are tested before anything is written to the
    // supply.
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, StateChannelNameIsNotTestedWithoutRangeChecking) {
    // The same channel "2" that is refused by default now passes, and the query is answered
    // normally.
    openTcp("RangeCheck=0");
    answer("SOUR:MODE?", "CV");
    ViBoolean inState = VI_FALSE;
    EXPECT_EQ(QUVEN_QueryOutputState(vi, "2", QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, &inState),
              VI_SUCCESS);
    EXPECT_EQ(inState, VI_TRUE);
}

TEST_F(OutputTest, OverlongStateAnswerIsCutAndTheNextQueryReadsAfresh) {
    openTcp();
    // Answers of 40 and 602 characters, both starting with "CC". A comparison of only the first
    // two characters would wrongly report constant current.
    for (const std::string &answer_ : {std::string(40, 'C'), "CC" + std::string(600, 'x')}) {
        answer("SOUR:MODE?", answer_);
        ViBoolean inState = VI_TRUE;
        // VISA warnings are positive, so this accepts a plain success as well as a completion with
        // a warning, but no error.
        EXPECT_GE(QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, &inState),
                  VI_SUCCESS);
        EXPECT_EQ(inState, VI_FALSE);
    }
    // Nothing of the long answers is left to be taken for the next one.
    answer("SOUR:MODE?", "CC");
    // Starts at false, so only a fresh "CC" can turn it true; a leftover tail of 'x' characters
    // would not match.
    ViBoolean inState = VI_FALSE;
    ASSERT_EQ(QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, &inState),
              VI_SUCCESS);
    EXPECT_EQ(inState, VI_TRUE);
}

TEST_F(OutputTest, StateAnswerThatFailsIsRecordedAndGivesFalse) {
    openTcp();
    answer("SOUR:CURR:PROT:TRIP?", "");  // an empty line holds no word
    ViBoolean inState = VI_TRUE;
    const ViStatus status =
        QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_OVER_CURRENT, &inState);
    // The exact code is left open, but the same code must be in the record. Secondary 0 and an
    // empty elaboration set it apart from an argument error, which carries a position.
    EXPECT_LT(status, 0);
    expectError(vi, status, 0, "");
    EXPECT_EQ(inState, VI_FALSE);

    // Shorten the timeout before the peer stalls, or the next query would wait out the full one.
    shortenTimeout();
    peer->stall(true);
    inState = VI_TRUE;
    EXPECT_EQ(QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_OVER_CURRENT, &inState),
              VI_ERROR_TMO);
    expectError(vi, VI_ERROR_TMO, 0, "");
    EXPECT_EQ(inState, VI_FALSE);
}

TEST_F(OutputTest, StateIsDeliveredEvenWhenTheStatusCheckFails) {
    openTcp("QueryInstrStatus=1");
    answer("SOUR:MODE?", "CC");
    answer("*ESR?", "32");
    ViBoolean inState = VI_FALSE;
    // A failing status does not mean the output was cleared. The state was read before the status
    // check failed, so it stands, whereas a failed read gives false.
    EXPECT_EQ(QUVEN_QueryOutputState(vi, "1", QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, &inState),
              IVI_ERROR_INSTRUMENT_STATUS);
    EXPECT_EQ(inState, VI_TRUE);
    EXPECT_THAT(sent(), ElementsAre("SOUR:MODE?", "*ESR?"));
}

// ---- Measurement --------------------------------------------------------------------------

struct MeasureCase {
    ViInt32 type;
    const char *query;
};

// Two links by two measurement types give four tests.
class MeasureTest : public LinkTest,
                    public ::testing::WithParamInterface<std::tuple<LinkCase, MeasureCase>> {};

TEST_P(MeasureTest, QueriesAndReadsTheNumber) {
    const auto &[link, c] = GetParam();
    openOn(link);
    answer(c.query, "1.2345E+01");
    // -1 differs both from the expected reading and from the 0.0 that failures deliver, so an
    // untouched output can't pass.
    ViReal64 measurement = -1;
    ASSERT_EQ(QUVEN_Measure(vi, "1", c.type, &measurement), VI_SUCCESS);
    // An exact comparison: "1.2345E+01" must parse to the same double as the literal 12.345.
    EXPECT_EQ(measurement, 12.345);
    EXPECT_THAT(sent(), ElementsAre(line(c.query)));
}

INSTANTIATE_TEST_SUITE_P(
    Output, MeasureTest,
    ::testing::Combine(::testing::Values(kTcpLink, kSerialLink),
                       ::testing::Values(MeasureCase{QUVEN_VAL_MEASURE_VOLTAGE, "MEAS:VOLT?"},
                                         MeasureCase{QUVEN_VAL_MEASURE_CURRENT, "MEAS:CURR?"})),
    [](const auto &info) {
        // Any type other than voltage is named "Current", so a third measurement type needs its
        // own branch here to keep the names unique.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param).type == QUVEN_VAL_MEASURE_VOLTAGE ? "Voltage" : "Current");
    });

TEST_F(OutputTest, SerialCurrentMeasurementCarriesTheAddress) {
    openOn({"Serial3", VI_INTF_ASRL, 3});
    answer("MEAS:CURR?", "0.5");
    ViReal64 measurement = -1;
    ASSERT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_CURRENT, &measurement), VI_SUCCESS);
    EXPECT_EQ(measurement, 0.5);
    EXPECT_EQ(peer->written(), "A003MEAS:CURR?\n");
}

TEST_F(OutputTest, MeasureArgumentsAreTestedPointerChannelTypeInThatOrder) {
    openTcp();
    EXPECT_EQ(QUVEN_Measure(vi, "2", 2, nullptr), IVI_ERROR_INVALID_PARAMETER);
    expectError(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Null value for measurement.");

    ViReal64 measurement = -1;
    // Channel and type are both wrong, and position 2 is recorded. The order differs from the
    // state query, which tests its channel last.
    ViStatus status = QUVEN_Measure(vi, "2", 2, &measurement);
    EXPECT_LT(status, 0);
    expectError(vi, status, 2, "Channel Name");
    EXPECT_EQ(measurement, 0.0);

    // The channel has to be valid here, since a bad one would be reported before the type is
    // looked at.
    for (const ViInt32 type : {2, -1}) {
        measurement = -1;
        status = QUVEN_Measure(vi, "1", type, &measurement);
        EXPECT_LT(status, 0);
        expectError(vi, status, 3, "Measurement Type");
        EXPECT_EQ(measurement, 0.0);
    }
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, MeasurementThatDoesNotParseIsRecordedAndGivesZero) {
    openTcp();
    // No number at all, an empty line and a doubled sign. Each must fail and replace the -1 with
    // 0.0.
    for (const char *bad : {"abc", "", "--1"}) {
        SCOPED_TRACE(bad);
        answer("MEAS:VOLT?", bad);
        ViReal64 measurement = -1;
        const ViStatus status = QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measurement);
        EXPECT_LT(status, 0);
        expectError(vi, status, 0, "");
        EXPECT_EQ(measurement, 0.0);
    }
}

TEST_F(OutputTest, MeasurementReadStandsWhenTheStatusCheckFails) {
    openTcp("QueryInstrStatus=1");
    answer("MEAS:CURR?", "2.5");
    answer("*ESR?", "4");
    ViReal64 measurement = -1;
    EXPECT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_CURRENT, &measurement),
              IVI_ERROR_INSTRUMENT_STATUS);
    // The reading came in before the status query, so it is kept and not zeroed as it is for an
    // answer that doesn't parse.
    EXPECT_EQ(measurement, 2.5);
    EXPECT_THAT(sent(), ElementsAre("MEAS:CURR?", "*ESR?"));
}

// ---- Protection reset ---------------------------------------------------------------------

struct ResetCase {
    const char *name;
    const char *behavior;  // the supply's answer to the behavior query
    // Commands in the order they must go out, without framing; the test adds that for each link.
    std::vector<std::string> writes;
};

class ResetProtectionTest : public LinkTest,
                            public ::testing::WithParamInterface<std::tuple<LinkCase, ResetCase>> {
};

TEST_P(ResetProtectionTest, SendsTheLimitsForTheBehavior) {
    const auto &[link, c] = GetParam();
    // Status checking on: the reset still runs no check.
    openOn(link, "QueryInstrStatus=1");
    answer("SOUR:CURR:PROT:STAT?", c.behavior);
    ASSERT_EQ(QUVEN_ResetOutputProtection(vi, "1"), VI_SUCCESS);
    // The behavior query comes first because its answer selects the writes: "0" leads to four
    // lines in all, "1" to three, without the current limit.
    std::vector<std::string> expected{line("SOUR:CURR:PROT:STAT?")};
    for (const std::string &write : c.writes)
        expected.push_back(line(write));
    EXPECT_EQ(sent(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Output, ResetProtectionTest,
    ::testing::Combine(
        ::testing::Values(kTcpLink, kSerialLink),
        ::testing::Values(ResetCase{"Regulate",
                                    "0",
                                    {"SOUR:CURR:PROT:LEV MAX", "SOUR:VOLT:PROT:LEV MAX",
                                     "SOUR:VOLT:LIM:LOW MIN"}},
                          ResetCase{
                              "Trip", "1", {"SOUR:VOLT:PROT:LEV MAX", "SOUR:VOLT:LIM:LOW MIN"}})),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) + std::get<1>(info.param).name;
    });

TEST_F(OutputTest, ResetProtectionLeavesTheCachedLimits) {
    openTcp();
    answerSettings();
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 15.0), VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureOCP(vi, "1", 30.0), VI_SUCCESS);
    // Drop the traffic of the two configuration calls, so that the next check sees only what the
    // reset sends.
    clearSent();

    ASSERT_EQ(QUVEN_ResetOutputProtection(vi, "1"), VI_SUCCESS);
    // The behavior came from the cache of the OCP configuration.
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:LEV MAX", "SOUR:VOLT:PROT:LEV MAX",
                                    "SOUR:VOLT:LIM:LOW MIN"));
    clearSent();
    const struct {
        ViAttr id;
        double held;
    } limits[] = {{QUVEN_ATTR_OVP_LIMIT, 15.0}, {QUVEN_ATTR_OCP_LIMIT, 30.0}};
    for (const auto &limit : limits) {
        ViReal64 value = -1;
        ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "", limit.id, &value), VI_SUCCESS);
        // The supply was just sent MAX for both limits, yet the attributes still read 15.0 and
        // 30.0. After a reset these values are the last configured ones, not what the supply
        // holds.
        EXPECT_EQ(value, limit.held);
    }
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, ResetProtectionRecordsAFailedWrite) {
    openTcp();
    answer("SOUR:CURR:PROT:STAT?", "0");
    ViInt32 behavior = -1;
    // Reading the attribute first puts the behavior in the cache. The reset then needs no query,
    // and the failure set up below falls on a limit write.
    ASSERT_EQ(QUVEN_GetAttributeViInt32(vi, "", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, &behavior),
              VI_SUCCESS);
    clearSent();
    peer->failWrites(VI_ERROR_IO);
    EXPECT_EQ(QUVEN_ResetOutputProtection(vi, "1"), VI_ERROR_IO);
    expectError(vi, VI_ERROR_IO, 0, "");
    // VI_SUCCESS switches the forced failure off again.
    peer->failWrites(VI_SUCCESS);
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, ResetProtectionOnAnUnknownChannelSendsNothing) {
    openTcp();
    EXPECT_LT(QUVEN_ResetOutputProtection(vi, "2"), 0);
    // Not even the behavior query goes out for a channel that is unknown.
    EXPECT_THAT(sent(), IsEmpty());
}

// ---- Simulation ---------------------------------------------------------------------------

TEST_F(OutputTest, SimulatedSessionAnswersFromTheSettingsItHolds) {
    openSimulated();
    // Stepping with ++state relies on the state constants being consecutive, from constant voltage
    // to unregulated.
    for (ViInt32 state = QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE; state <= QUVEN_VAL_OUTPUT_UNREGULATED;
         ++state) {
        ViBoolean inState = VI_TRUE;
        EXPECT_EQ(QUVEN_QueryOutputState(vi, "1", state, &inState), VI_SUCCESS);
        EXPECT_EQ(inState, VI_FALSE);
    }

    ViReal64 measurement = -1;
    ASSERT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measurement), VI_SUCCESS);
    EXPECT_EQ(measurement, 0.0);
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 30.0), VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 24.5), VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 3.5), VI_SUCCESS);
    // The simulated reading follows the configured level, 24.5, where it was 0.0 before anything
    // was set. The current likewise reads back as its limit, 3.5.
    ASSERT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measurement), VI_SUCCESS);
    EXPECT_EQ(measurement, 24.5);
    ASSERT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_CURRENT, &measurement), VI_SUCCESS);
    EXPECT_EQ(measurement, 3.5);

    EXPECT_EQ(QUVEN_ResetOutputProtection(vi, "1"), VI_SUCCESS);
    // Argument tests apply while simulating too.
    EXPECT_LT(QUVEN_Measure(vi, "1", 2, &measurement), 0);
}

}  // namespace
}  // namespace quven::testing
