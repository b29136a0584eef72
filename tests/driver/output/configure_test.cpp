// Output configuration functions on a supply rated 20 V / 38 A: the order in which they move
// dependent limits, what a refusal records, the range test and the maximum queries.
#include <cmath>
#include <functional>
#include <limits>

#include "support/link_test.h"

namespace quven::testing {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using OutputTest = LinkTest;

// Serves as a refused value and as the direction for std::nextafter: nextafter(bound, kInf) is the
// smallest double above a bound, so one such case proves the bound is inclusive and exact, with no
// tolerance.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with everything, so a check written as "refuse if value > maximum" would let
// it through. The kNaN cases hold the checks to the opposite form: accept what lies inside the
// range, refuse the rest.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The voltage bounds in these tests derive from this rating: 1.05 x 20 = 21 V for range and
// maximum, 1.1 x 20 = 22 V for the largest protection limit.
constexpr double kRatedVoltage = 20.0;
// Likewise for current: 1.05 x 38 = 39.9 A is the largest current limit and 1.1 x 38 = 41.8 A the
// largest protection limit, seen on the wire as 4.180000e+01.
constexpr double kRatedCurrent = 38.0;

// A value refused by a limit check: the check's own record, without parameter or text.
void expectRefusedValue(ViSession vi) {
    // Position 0 and an empty text tell this record apart from that of an argument test in the
    // function itself, which names a parameter, such as 3 and "Current Limit Behavior".
    expectError(vi, IVI_ERROR_INVALID_VALUE, 0, "");
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
// function that returns one. A failed get leaves -1, which matches none of the expected values. A
// value the engine does not hold is queried here, so callers that count traffic look at sent()
// first.
ViReal64 real(ViSession vi, ViAttr id) {
    ViReal64 value = -1;
    EXPECT_EQ(QUVEN_GetAttributeViReal64(vi, "", id, &value), VI_SUCCESS);
    return value;
}

// ---- Sequences on both framings -----------------------------------------------------------

class ConfigureSequenceTest : public LinkTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    void SetUp() override {
        // The same expectations run over both links, which is why the tests of this suite wrap
        // expected commands in line(). The tests outside it use TCP and compare the bare text.
        openOn(GetParam());
        answerSettings();
    }
};

TEST_P(ConfigureSequenceTest, OvpOffSetsTheLargestLimitAndIgnoresTheOneGiven) {
    // With the protection off, 5.0 is dropped and 1.1 x 20 = 22 is sent instead. SOUR:VOLT? comes
    // first because the protection limit is checked against the voltage level, which is not held
    // yet.
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_FALSE, 5.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre(line("SOUR:VOLT?"), line("SOUR:VOLT:PROT:LEV 2.200000e+01")));
    EXPECT_EQ(real(vi, QUVEN_ATTR_OVP_LIMIT), 1.1 * kRatedVoltage);
    ViBoolean enabled = VI_TRUE;
    // The switch has no command of its own: the two lines above are all that switching off sends,
    // and its state is kept on the driver's side.
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi, "", QUVEN_ATTR_OVP_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_FALSE);
}

TEST_P(ConfigureSequenceTest, RegulateRaisesTheProtectionBeforeTheLimit) {
    // 39.9 A is the largest limit allowed. The protection goes to 41.8 A first because a current
    // limit above the protection limit is refused, so with the two steps swapped a low protection
    // could block the new limit. SOUR:CURR? serves the check of the protection against the present
    // limit. No SOUR:CURR:PROT:LEV? follows, since the value just set is held.
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 39.9), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre(line("SOUR:CURR:PROT:STAT 0"), line("SOUR:CURR?"),
                                    line("SOUR:CURR:PROT:LEV 4.180000e+01"),
                                    line("SOUR:CURR 3.990000e+01")));
    EXPECT_EQ(real(vi, QUVEN_ATTR_OCP_LIMIT), 1.1 * kRatedCurrent);
    EXPECT_EQ(real(vi, QUVEN_ATTR_CURRENT_LIMIT), 39.9);
}

TEST_P(ConfigureSequenceTest, OcpWhileRegulatingSetsTheLimit) {
    // The behaviour is asked before anything else because the protection limit may be set while
    // regulating but not while tripping. The current limit is asked next as the lower bound for
    // the 20 A.
    ASSERT_EQ(QUVEN_ConfigureOCP(vi, "1", 20.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre(line("SOUR:CURR:PROT:STAT?"), line("SOUR:CURR?"),
                                    line("SOUR:CURR:PROT:LEV 2.000000e+01")));
}

INSTANTIATE_TEST_SUITE_P(Output, ConfigureSequenceTest, ::testing::Values(kTcpLink, kSerialLink),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Over-voltage protection --------------------------------------------------------------

TEST_F(OutputTest, OvpOnRefusesALimitBelowTheLevelAfterSwitchingOn) {
    openTcp();
    answerSettings();
    // Puts the limit at 22 V so that the 10 V level fits below it. Both values are then held,
    // which is why the refusals that follow need no query.
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_FALSE, 0.0), VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 10.0), VI_SUCCESS);
    clearSent();

    // The accepted range is 10 V to 22 V. The first two values lie below the level, the second by
    // a single step of a double, and the last lies one step above 22.
    for (const double limit : {5.0, std::nextafter(10.0, 0.0), -1.0, kNaN, kInf,
                               std::nextafter(1.1 * kRatedVoltage, kInf)}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, limit), IVI_ERROR_INVALID_VALUE);
        expectRefusedValue(vi);
    }
    EXPECT_THAT(sent(), IsEmpty());
    // The switch was set before the limit was refused; the limit stays.
    ViBoolean enabled = VI_FALSE;
    // A refused call is thus not undone as a whole: the switch has moved from off to on although
    // all six calls failed.
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi, "", QUVEN_ATTR_OVP_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_TRUE);
    EXPECT_EQ(real(vi, QUVEN_ATTR_OVP_LIMIT), 22.0);

    // A limit equal to the level is accepted. One command suffices, as the switch is on already
    // and the level is held.
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 10.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT:PROT:LEV 1.000000e+01"));
}

// ---- Current limit and its protection -----------------------------------------------------

TEST_F(OutputTest, TripLeavesTheProtectionAloneAndRefusesALimitAboveIt) {
    openTcp();
    // The supply reports a protection limit of 10 A, well below the model's 41.8 A, so it is the
    // protection and not the rating that bounds the current limit here.
    answerSettings(22.0, /*ocp=*/10.0);

    // 12 A exceeds the 10 A protection. The behaviour has gone out by then and stays at trip after
    // the refusal; the protection limit is queried for the check and, unlike when regulating, not
    // raised.
    EXPECT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_TRIP, 12.0),
              IVI_ERROR_INVALID_VALUE);
    expectRefusedValue(vi);
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:STAT 1", "SOUR:CURR:PROT:LEV?"));
    ViInt32 behavior = -1;
    ASSERT_EQ(QUVEN_GetAttributeViInt32(vi, "", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, &behavior),
              VI_SUCCESS);
    EXPECT_EQ(behavior, QUVEN_VAL_CURRENT_TRIP);
    clearSent();

    // Equal to the protection is accepted. The behaviour and the protection limit are still held
    // from the refused call, so the current limit alone is sent.
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_TRIP, 10.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR 1.000000e+01"));
}

TEST_F(OutputTest, RegulateRefusesALimitAboveTheModelBoundAfterRaisingTheProtection) {
    openTcp();
    answerSettings();
    // The first value is one step above 39.9 A. The protection at 41.8 A would allow it, so the
    // refusal comes from the model's own bound.
    for (const double limit : {std::nextafter(1.05 * kRatedCurrent, kInf), -0.5, kNaN, -kInf}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, limit),
                  IVI_ERROR_INVALID_VALUE);
        expectRefusedValue(vi);
    }
    // Three lines for four refused calls: the first call sets behaviour and protection, and the
    // later ones find both values held. No SOUR:CURR command appears.
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:STAT 0", "SOUR:CURR?",
                                    "SOUR:CURR:PROT:LEV 4.180000e+01"));
}

TEST_F(OutputTest, UnknownBehaviorIsRecordedAsTheThirdParameter) {
    openTcp();
    answerSettings();
    for (const ViInt32 behavior : {2, -1, 0x7fffffff}) {
        SCOPED_TRACE(behavior);
        // The session counts as parameter 1, the channel as 2 and the behaviour as 3. The current
        // of 1.0 is valid, so the behaviour alone causes the refusal, before the protection is
        // touched.
        EXPECT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", behavior, 1.0), IVI_ERROR_INVALID_VALUE);
        expectError(vi, IVI_ERROR_INVALID_VALUE, 3, "Current Limit Behavior");
    }
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, OcpWhileTrippingIsRefusedUnsent) {
    openTcp();
    answerSettings();
    // Setting the attribute leaves the behaviour held, so ConfigureOCP can refuse without asking.
    // The next test covers the case where it has to ask.
    ASSERT_EQ(QUVEN_SetAttributeViInt32(vi, "1", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR,
                                        QUVEN_VAL_CURRENT_TRIP),
              VI_SUCCESS);
    clearSent();
    EXPECT_EQ(QUVEN_ConfigureOCP(vi, "1", 5.0), QUVEN_ERROR_CONF_OCP_ERROR);
    expectError(vi, QUVEN_ERROR_CONF_OCP_ERROR, 0, "");
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, OcpAsksForTheBehaviorWhenNoneIsHeld) {
    openTcp();
    answerSettings();
    // Overrides the scripted reply: 1 means tripping. The refusal follows straight after this
    // query, so neither the current limit is asked nor a protection limit sent.
    answer("SOUR:CURR:PROT:STAT?", "1");
    EXPECT_EQ(QUVEN_ConfigureOCP(vi, "1", 5.0), QUVEN_ERROR_CONF_OCP_ERROR);
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:STAT?"));
}

TEST_F(OutputTest, OcpBehaviorAnswerThatDoesNotParseSetsNothing) {
    openTcp();
    answerSettings();
    answer("SOUR:CURR:PROT:STAT?", "trip");
    // The exact status is left open. What counts is that it is an error and that the recorded one
    // is the same.
    const ViStatus status = QUVEN_ConfigureOCP(vi, "1", 5.0);
    EXPECT_LT(status, 0);
    expectError(vi, status, 0, "");
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:STAT?"));
}

TEST_F(OutputTest, OcpRefusesLimitsOutsideTheModelAndBelowTheCurrentLimit) {
    openTcp();
    answerSettings();
    // With a current limit of 5 A the accepted protection range is 5 A to 41.8 A, so 4.99 is
    // refused by the partner value and the first case by the model.
    answer("SOUR:CURR?", "5");
    for (const double limit : {std::nextafter(1.1 * kRatedCurrent, kInf), 4.99, kNaN}) {
        SCOPED_TRACE(limit);
        EXPECT_EQ(QUVEN_ConfigureOCP(vi, "1", limit), IVI_ERROR_INVALID_VALUE);
        expectRefusedValue(vi);
    }
    // The upper bound itself is accepted. Behaviour and current limit are queried once over all
    // four calls, because a refused protection limit leaves both held.
    ASSERT_EQ(QUVEN_ConfigureOCP(vi, "1", 1.1 * kRatedCurrent), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:STAT?", "SOUR:CURR?",
                                    "SOUR:CURR:PROT:LEV 4.180000e+01"));
}

// ---- Channel names ------------------------------------------------------------------------

TEST_F(OutputTest, UnknownChannelNameFailsEveryConfigureFunctionUnsent) {
    openTcp();
    answerSettings();
    const char *bad = "2";
    ViReal64 out = -1;

    // The elaboration names the attribute at which the call stopped. It is the switch, so the
    // function sets the switch before the limit; the next call shows the same for the behaviour.
    EXPECT_LT(QUVEN_ConfigureOVP(vi, bad, VI_TRUE, 1.0), 0);
    EXPECT_EQ(takeError(vi).elaboration, "OVP Enabled");
    EXPECT_LT(QUVEN_ConfigureCurrentLimit(vi, bad, QUVEN_VAL_CURRENT_REGULATE, 1.0), 0);
    EXPECT_EQ(takeError(vi).elaboration, "Current Limit Behavior");

    // Returned unchanged, nothing recorded of the driver's own.
    const ViStatus unchanged[] = {
        QUVEN_ConfigureOCP(vi, bad, 1.0),
        QUVEN_ConfigureOutputRange(vi, bad, QUVEN_VAL_RANGE_VOLTAGE, 1.0),
        QUVEN_QueryMaxCurrentLimit(vi, bad, 1.0, &out),
        QUVEN_QueryMaxVoltageLevel(vi, bad, 1.0, &out),
    };
    for (const ViStatus status : unchanged)
        EXPECT_LT(status, 0);
    // An empty record proves something here because the two earlier records were taken out by
    // takeError. An entry now could only stem from the four calls above.
    EXPECT_EQ(takeError(vi).primary, VI_SUCCESS);

    // These three are checked for failure alone. They come after the test for an empty record, so
    // whatever they record cannot disturb it.
    EXPECT_LT(QUVEN_ConfigureOutputEnabled(vi, bad, VI_TRUE), 0);
    EXPECT_LT(QUVEN_ConfigureVoltageLevel(vi, bad, 1.0), 0);
    EXPECT_LT(QUVEN_ConfigureUVL(vi, bad, 0.0), 0);
    EXPECT_THAT(sent(), IsEmpty());
}

// ---- Output range -------------------------------------------------------------------------

struct RangeCase {
    ViInt32 type;
    double range;
    bool accepted;
};

TEST_F(OutputTest, OutputRangeTestsAgainstTheModelAndSendsNothing) {
    // The type selects the bound: 21.1 is refused as a voltage range (above 21) but accepted as a
    // current range (below 39.9).
    const RangeCase cases[] = {
        {QUVEN_VAL_RANGE_VOLTAGE, 21.0, true},
        {QUVEN_VAL_RANGE_VOLTAGE, 0.0, true},
        {QUVEN_VAL_RANGE_VOLTAGE, -1000.0, true},  // no lower bound
        {QUVEN_VAL_RANGE_VOLTAGE, -kInf, true},
        {QUVEN_VAL_RANGE_VOLTAGE, 21.1, false},
        {QUVEN_VAL_RANGE_VOLTAGE, std::nextafter(21.0, kInf), false},
        {QUVEN_VAL_RANGE_VOLTAGE, kInf, false},
        {QUVEN_VAL_RANGE_VOLTAGE, kNaN, false},  // not a range at all
        {QUVEN_VAL_RANGE_CURRENT, 39.9, true},
        {QUVEN_VAL_RANGE_CURRENT, 21.1, true},
        {QUVEN_VAL_RANGE_CURRENT, std::nextafter(39.9, kInf), false},
        {QUVEN_VAL_RANGE_CURRENT, kNaN, false},
    };
    // The test is made whether range checking is on or off.
    for (const char *options : {"", "RangeCheck=0"}) {
        openTcp(options);
        for (const RangeCase &c : cases) {
            SCOPED_TRACE(::testing::Message() << options << " type " << c.type << " " << c.range);
            const ViStatus status = QUVEN_ConfigureOutputRange(vi, "1", c.type, c.range);
            if (c.accepted) {
                EXPECT_EQ(status, VI_SUCCESS);
            } else {
                EXPECT_EQ(status, IVI_ERROR_INVALID_VALUE);
                // Position 4 follows from the signature: session, channel, type, range.
                expectError(vi, IVI_ERROR_INVALID_VALUE, 4, "Range");
            }
        }
        EXPECT_THAT(sent(), IsEmpty());
        // Called by hand so that the next option string opens a fresh session. The framework calls
        // TearDown again after the test, so it has to bear a repeated call.
        TearDown();
    }
}

TEST_F(OutputTest, UnknownRangeTypeIsRecordedAsTheThirdParameter) {
    openTcp();
    for (const ViInt32 type : {2, -1}) {
        SCOPED_TRACE(type);
        const ViStatus status = QUVEN_ConfigureOutputRange(vi, "1", type, 1.0);
        EXPECT_LT(status, 0);
        expectError(vi, status, 3, "Range Type");
    }
    EXPECT_THAT(sent(), IsEmpty());
}

// ---- Maximum queries ----------------------------------------------------------------------

using MaxQuery = ViStatus (*)(ViSession, ViConstString, ViReal64, ViReal64 *);

// The quantities are crossed: a query for the maximum current takes a voltage and the other way
// round, so result and largest belong to different ratings.
struct MaxQueryCase {
    const char *name;
    MaxQuery query;
    double result;         // for every accepted argument
    double largest;        // the largest accepted argument
    const char *argument;  // elaboration of a refused argument
    const char *nullText;  // elaboration of a null output
};

// For the 20 V / 38 A supply, the first query returns 39.9 A for a voltage from 0 to 21 V, the
// second 21 V for a current from 0 to 39.9 A.
const MaxQueryCase kMaxQueries[] = {
    {"MaxCurrentLimit", QUVEN_QueryMaxCurrentLimit, 1.05 * kRatedCurrent, 1.05 * kRatedVoltage,
     "voltageLevel", "Null value for maxCurrentLimit."},
    {"MaxVoltageLevel", QUVEN_QueryMaxVoltageLevel, 1.05 * kRatedVoltage, 1.05 * kRatedCurrent,
     "currentLimit", "Null value for maxVoltageLevel."},
};

class MaxQueryTest : public LinkTest, public ::testing::WithParamInterface<MaxQueryCase> {};

TEST_P(MaxQueryTest, SameResultForEveryAcceptedArgument) {
    const MaxQueryCase &q = GetParam();
    for (const char *options : {"", "RangeCheck=0"}) {
        openTcp(options);
        // The result does not depend on the argument, which is merely tested for range. Negative
        // zero passes because it compares equal to 0.
        for (const double argument : {0.0, -0.0, 10.0, q.largest}) {
            SCOPED_TRACE(argument);
            ViReal64 result = -1;
            EXPECT_EQ(q.query(vi, "1", argument, &result), VI_SUCCESS);
            EXPECT_EQ(result, q.result);
        }
        // The second value is the negative double closest to zero, so the lower bound is exactly 0
        // without tolerance.
        for (const double argument :
             {-0.1, -std::numeric_limits<double>::denorm_min(), std::nextafter(q.largest, kInf),
              q.largest + 0.1, kNaN, kInf, -kInf}) {
            SCOPED_TRACE(argument);
            ViReal64 result = -1;
            EXPECT_EQ(q.query(vi, "1", argument, &result), IVI_ERROR_INVALID_VALUE);
            EXPECT_EQ(result, -1) << "written although refused";
            expectError(vi, IVI_ERROR_INVALID_VALUE, 3, q.argument);
        }
        EXPECT_THAT(sent(), IsEmpty());
        TearDown();
    }
}

TEST_P(MaxQueryTest, NullOutputIsTheFourthParameterAndComesFirst) {
    const MaxQueryCase &q = GetParam();
    openTcp();
    // NaN would be refused as parameter 3 on its own. Getting 4 for it shows that the null test
    // runs before the range test.
    for (const double argument : {1.0, kNaN}) {
        EXPECT_EQ(q.query(vi, "1", argument, nullptr), IVI_ERROR_INVALID_PARAMETER);
        expectError(vi, IVI_ERROR_INVALID_PARAMETER, 4, q.nullText);
    }
}

INSTANTIATE_TEST_SUITE_P(Output, MaxQueryTest, ::testing::ValuesIn(kMaxQueries),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Status check -------------------------------------------------------------------------

TEST_F(OutputTest, LockedFunctionsCheckTheStatusAfterTheirWork) {
    openTcp("QueryInstrStatus=1");
    answerSettings();
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 1.0), VI_SUCCESS);
    EXPECT_EQ(sent().back(), "*ESR?");
    clearSent();

    // An execution error: the failure is returned.
    answer("*ESR?", "16");
    // The limit has been sent by the time the status is read, so this failure does not mean that
    // nothing changed. SOUR:VOLT? is among the lines because the preceding call dealt with current
    // values alone.
    EXPECT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 10.0), IVI_ERROR_INSTRUMENT_STATUS);
    expectError(vi, IVI_ERROR_INSTRUMENT_STATUS, 0, "");
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT?", "SOUR:VOLT:PROT:LEV 1.000000e+01", "*ESR?"));
    clearSent();

    // The check stays due; the maximum is written before it fails again.
    ViReal64 maximum = -1;
    // This query has no command of its own to send, yet it fails on the check left due by the
    // previous call. The reply is still 16.
    EXPECT_EQ(QUVEN_QueryMaxCurrentLimit(vi, "1", 0.0, &maximum), IVI_ERROR_INSTRUMENT_STATUS);
    EXPECT_EQ(maximum, 1.05 * kRatedCurrent);
    answer("*ESR?", "128");  // power on: no error
    EXPECT_EQ(QUVEN_ConfigureOutputRange(vi, "1", QUVEN_VAL_RANGE_CURRENT, 1.0), VI_SUCCESS);
    // Checked once more, and then no longer due.
    EXPECT_EQ(QUVEN_QueryMaxVoltageLevel(vi, "1", 0.0, &maximum), VI_SUCCESS);
    // Three calls but two status queries: one that failed and one that passed and cleared the
    // flag, after which the last call had nothing to check.
    EXPECT_THAT(sent(), ElementsAre("*ESR?", "*ESR?"));
}

// The instrument flagged an error after the function wrote its limits: it may hold other values
// than those sent (without range checking, any number goes out), so the next get asks it.
TEST_F(OutputTest, AFailedStatusCheckLeavesNoWrittenLimitCached) {
    // In each row the value sent differs from the supply's scripted answer (10 against 22, 5
    // against 41.8, 2 against 0), so the number read back tells whether it came from the cache or
    // the instrument.
    const struct {
        const char *name;
        std::function<ViStatus(ViSession)> call;
        ViAttr id;
        const char *query;
        double instrument;  // as answerSettings has the supply answer
    } cases[] = {
        {"ConfigureOVP", [](ViSession s) { return QUVEN_ConfigureOVP(s, "1", VI_TRUE, 10.0); },
         QUVEN_ATTR_OVP_LIMIT, "SOUR:VOLT:PROT:LEV?", 22.0},
        {"ConfigureOCP", [](ViSession s) { return QUVEN_ConfigureOCP(s, "1", 5.0); },
         QUVEN_ATTR_OCP_LIMIT, "SOUR:CURR:PROT:LEV?", 41.8},
        {"ConfigureCurrentLimit",
         [](ViSession s) {
             return QUVEN_ConfigureCurrentLimit(s, "1", QUVEN_VAL_CURRENT_REGULATE, 2.0);
         },
         QUVEN_ATTR_CURRENT_LIMIT, "SOUR:CURR?", 0.0},
    };
    for (const char *options : {"QueryInstrStatus=1,RangeCheck=0", "QueryInstrStatus=1"}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(options) + " " + c.name);
            openTcp(options);
            answerSettings();
            answer("*ESR?", "16");
            EXPECT_EQ(c.call(vi), IVI_ERROR_INSTRUMENT_STATUS);
            // Clears the error before the read, which could otherwise fail on a status check of
            // its own.
            answer("*ESR?", "0");
            clearSent();
            EXPECT_EQ(real(vi, c.id), c.instrument);
            // Contains rather than an exact list, since other lines such as a status query may
            // accompany the one that matters.
            EXPECT_THAT(sent(), Contains(c.query));
            TearDown();
        }
    }
}

// ---- Sessions that do not exist -----------------------------------------------------------

TEST_F(OutputTest, EveryFunctionRefusesAClosedOrUnknownSession) {
    openTcp();
    const ViSession closed = vi;
    ASSERT_EQ(QUVEN_close(closed), VI_SUCCESS);
    vi = VI_NULL;
    clearSent();

    for (const ViSession bad : {closed, ViSession{VI_NULL}}) {
        SCOPED_TRACE(bad);
        // The start values differ from the ones expected below, so an output left untouched would
        // fail the test.
        ViBoolean inState = VI_TRUE;
        ViReal64 measurement = -1;
        ViReal64 maximum = -1;
        const ViStatus statuses[] = {
            QUVEN_ConfigureOutputEnabled(bad, "1", VI_TRUE),
            QUVEN_ConfigureVoltageLevel(bad, "1", 1.0),
            QUVEN_ConfigureUVL(bad, "1", 0.0),
            QUVEN_ConfigureOVP(bad, "1", VI_FALSE, 0.0),
            QUVEN_ConfigureCurrentLimit(bad, "1", QUVEN_VAL_CURRENT_REGULATE, 1.0),
            QUVEN_ConfigureOCP(bad, "1", 1.0),
            QUVEN_ConfigureOutputRange(bad, "1", QUVEN_VAL_RANGE_VOLTAGE, 1.0),
            QUVEN_QueryMaxCurrentLimit(bad, "1", 1.0, &maximum),
            QUVEN_QueryMaxVoltageLevel(bad, "1", 1.0, &maximum),
            QUVEN_QueryOutputState(bad, "1", QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, &inState),
            QUVEN_ResetOutputProtection(bad, "1"),
            QUVEN_Measure(bad, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measurement),
        };
        for (const ViStatus status : statuses)
            EXPECT_LT(status, 0);
        // The two direct queries still deliver what they hold.
        EXPECT_EQ(inState, VI_FALSE);
        EXPECT_EQ(measurement, 0.0);
    }
    EXPECT_THAT(sent(), IsEmpty());
}

// ---- Warnings -----------------------------------------------------------------------------

// The driver's own callbacks turn warnings into success, so a warning from the engine is staged
// with check callbacks that accept every value with one.
constexpr ViStatus kWarning = VI_SUCCESS_MAX_CNT;
// Takes the place of the driver's own check, and with it go the partner queries: the expected
// traffic below has no SOUR:VOLT? or SOUR:CURR?.
ViStatus acceptWithWarning(ViSession, ViConstString, ViAttr, ViReal64) {
    return kWarning;
}
ViStatus acceptBooleanWithWarning(ViSession, ViConstString, ViAttr, ViBoolean) {
    return kWarning;
}

TEST_F(OutputTest, DirectFunctionsPassEngineWarningsLockedOnesReturnZero) {
    openTcp();
    answerSettings();
    for (const ViAttr id : {QUVEN_ATTR_VOLTAGE_LEVEL, QUVEN_ATTR_UVL, QUVEN_ATTR_OVP_LIMIT,
                            QUVEN_ATTR_CURRENT_LIMIT, QUVEN_ATTR_OCP_LIMIT}) {
        ASSERT_EQ(Ivi_SetAttrCheckCallbackViReal64(vi, id, acceptWithWarning), VI_SUCCESS);
    }
    ASSERT_EQ(
        Ivi_SetAttrCheckCallbackViBoolean(vi, QUVEN_ATTR_OUTPUT_ENABLED, acceptBooleanWithWarning),
        VI_SUCCESS);

    // These three set a single attribute and hand its status on, warning included. The functions
    // after them set several and report plain success.
    EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 5.0), kWarning);
    EXPECT_EQ(QUVEN_ConfigureUVL(vi, "1", 1.0), kWarning);
    EXPECT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE), kWarning);

    EXPECT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 6.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_FALSE, 0.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 2.0), VI_SUCCESS);
    // No behaviour query precedes this limit, because the call above has just set the behaviour to
    // regulate.
    EXPECT_EQ(QUVEN_ConfigureOCP(vi, "1", 3.0), VI_SUCCESS);
    // The warnings were no failures: every value went out.
    EXPECT_THAT(sent(),
                ElementsAre("SOUR:VOLT 5.000000e+00", "SOUR:VOLT:LIM:LOW 1.000000e+00", "OUTPUT 1",
                            "SOUR:VOLT:PROT:LEV 6.000000e+00", "SOUR:VOLT:PROT:LEV 2.200000e+01",
                            "SOUR:CURR:PROT:STAT 0", "SOUR:CURR:PROT:LEV 4.180000e+01",
                            "SOUR:CURR 2.000000e+00", "SOUR:CURR:PROT:LEV 3.000000e+00"));
}

// ---- Simulation ---------------------------------------------------------------------------

TEST_F(OutputTest, SimulatedSessionUsesTheCatalogueEnvelope) {
    openSimulated();
    ViReal64 maximum = -1;
    // The simulated envelope is 600 V and 400 A, so the largest arguments are 630 V and 420 A.
    // That is why 421 and 631 are refused below.
    ASSERT_EQ(QUVEN_QueryMaxCurrentLimit(vi, "1", 1.05 * 600.0, &maximum), VI_SUCCESS);
    EXPECT_EQ(maximum, 1.05 * 400.0);
    ASSERT_EQ(QUVEN_QueryMaxVoltageLevel(vi, "1", 1.05 * 400.0, &maximum), VI_SUCCESS);
    EXPECT_EQ(maximum, 1.05 * 600.0);
    EXPECT_EQ(QUVEN_QueryMaxVoltageLevel(vi, "1", 421.0, &maximum), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(QUVEN_ConfigureOutputRange(vi, "1", QUVEN_VAL_RANGE_VOLTAGE, 630.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureOutputRange(vi, "1", QUVEN_VAL_RANGE_VOLTAGE, 631.0),
              IVI_ERROR_INVALID_VALUE);

    // The checks still keep the limits in order; the engine holds what is set.
    EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 5.0), IVI_ERROR_INVALID_VALUE);
    // Raises the protection to 1.1 x 600 = 660 V. A level of 5 V was refused before this step,
    // while 600 V is accepted after it.
    ASSERT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_FALSE, 0.0), VI_SUCCESS);
    EXPECT_EQ(real(vi, QUVEN_ATTR_OVP_LIMIT), 1.1 * 600.0);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 600.0), VI_SUCCESS);
    // 420 A is the upper bound, 1.05 x 400. The protection moves to 440 A first, as on a real
    // link.
    ASSERT_EQ(QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 420.0), VI_SUCCESS);
    EXPECT_EQ(real(vi, QUVEN_ATTR_OCP_LIMIT), 1.1 * 400.0);
    EXPECT_EQ(real(vi, QUVEN_ATTR_CURRENT_LIMIT), 420.0);
    // 10 A would put the protection below the 420 A limit now held, so it is refused although the
    // model allows it.
    EXPECT_EQ(QUVEN_ConfigureOCP(vi, "1", 10.0), IVI_ERROR_INVALID_VALUE);
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE), VI_SUCCESS);
}

}  // namespace
}  // namespace quven::testing
