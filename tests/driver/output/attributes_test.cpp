// Output attributes: the exact bytes of every setting command on both framings, the limit
// checks against the model's rating and the related limits, and what a failed exchange leaves.
#include <cmath>
#include <limits>
#include <vector>

#include "support/link_test.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

using OutputTest = LinkTest;

// Runs single attribute calls on a driver session against a scripted supply and compares the
// returned status, the value, the recorded error and the exact lines that reached the supply. A
// test opens a link, stages answers with answer() or answerSettings(), makes its calls and then
// looks at sent(). That list grows until clearSent(), so an expected list covers everything since
// the last clear, including queries for related limits. Values the session holds already cause no
// traffic, which makes the order of calls within a test part of what it proves.
constexpr double kInf = std::numeric_limits<double>::infinity();
// NaN compares false with everything, so a check that only looks for "too low" or "too high" would
// let it through. The bound test therefore includes it among the refused values.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Picks the typed driver call for a table row, so that one table can carry all settings with their
// values as double.
enum class Type { Boolean, Int32, Real64 };

// Converts the double to the attribute's own type before the call. The values in the table are
// whole numbers wherever the type is not Real64, so nothing is lost.
ViStatus setSetting(ViSession vi, ViAttr id, Type type, double value) {
    switch (type) {
        case Type::Boolean:
            return QUVEN_SetAttributeViBoolean(vi, "", id, static_cast<ViBoolean>(value));
        case Type::Int32:
            return QUVEN_SetAttributeViInt32(vi, "", id, static_cast<ViInt32>(value));
        case Type::Real64:
            return QUVEN_SetAttributeViReal64(vi, "", id, value);
    }
    // Each enumerator returns above; this is reached only by a value outside the enumeration and
    // gives the caller something other than VI_SUCCESS.
    return VI_ERROR_INV_SETUP;
}

// Reads through the typed call and widens the result to double. For the two integer types *value
// is overwritten even when the call fails, so callers have to look at the status first.
ViStatus getSetting(ViSession vi, ViAttr id, Type type, double *value) {
    ViStatus status = VI_SUCCESS;
    switch (type) {
        case Type::Boolean: {
            // 99 differs from what the rows expect, so a getter that reports success without
            // writing its output fails the comparison.
            ViBoolean b = 99;
            status = QUVEN_GetAttributeViBoolean(vi, "", id, &b);
            *value = b;
            break;
        }
        case Type::Int32: {
            ViInt32 i = 99;
            status = QUVEN_GetAttributeViInt32(vi, "", id, &i);
            *value = i;
            break;
        }
        case Type::Real64:
            // The driver writes straight into the caller's double here, so the caller's own start
            // value takes the part that 99 plays above.
            status = QUVEN_GetAttributeViReal64(vi, "", id, value);
            break;
    }
    return status;
}

// ---- The setting commands -----------------------------------------------------------------

struct SettingRow {
    const char *name;
    ViAttr id;
    Type type;
    double value;             // the value set
    const char *write;        // the plain command that set sends
    const char *query;        // the plain query that a get sends
    // Null means that the serial line is the plain query behind the address prefix.
    const char *serialQuery;  // its serial form, where it differs in more than the prefix
    const char *answer;       // the supply's answer to the query
    // Differs from the value set in the Real64 rows, so a get cannot pass by returning the number
    // of the write column.
    double read;              // what the get then gives
};

// Real values go out with six decimals and an exponent: 12.5 becomes 1.250000e+01. The answers mix
// notations (7.25, 2.15E+01, 40) so that the parser meets plain, exponent and integer forms. Only
// the output switch has a serial query of its own: OUTP? on one link, OUTPUT? on the other.
const SettingRow kSettings[] = {
    {"OutputEnabled", QUVEN_ATTR_OUTPUT_ENABLED, Type::Boolean, VI_TRUE, "OUTPUT 1", "OUTP?",
     "OUTPUT?", "1", VI_TRUE},
    {"VoltageLevel", QUVEN_ATTR_VOLTAGE_LEVEL, Type::Real64, 12.5, "SOUR:VOLT 1.250000e+01",
     "SOUR:VOLT?", nullptr, "7.25", 7.25},
    {"OvpLimit", QUVEN_ATTR_OVP_LIMIT, Type::Real64, 15.0, "SOUR:VOLT:PROT:LEV 1.500000e+01",
     "SOUR:VOLT:PROT:LEV?", nullptr, "2.15E+01", 21.5},
    {"CurrentLimitBehavior", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, Type::Int32, QUVEN_VAL_CURRENT_TRIP,
     "SOUR:CURR:PROT:STAT 1", "SOUR:CURR:PROT:STAT?", nullptr, "1", QUVEN_VAL_CURRENT_TRIP},
    {"CurrentLimit", QUVEN_ATTR_CURRENT_LIMIT, Type::Real64, 3.25, "SOUR:CURR 3.250000e+00",
     "SOUR:CURR?", nullptr, "2.5", 2.5},
    {"OcpLimit", QUVEN_ATTR_OCP_LIMIT, Type::Real64, 4.5, "SOUR:CURR:PROT:LEV 4.500000e+00",
     "SOUR:CURR:PROT:LEV?", nullptr, "40", 40.0},
    {"Uvl", QUVEN_ATTR_UVL, Type::Real64, 0.75, "SOUR:VOLT:LIM:LOW 7.500000e-01",
     "SOUR:VOLT:LIM:LOW?", nullptr, "0.5", 0.5},
};

// Each test runs for every pair of link and setting: two links and seven rows give 14 runs per
// test.
class SettingCommandTest : public LinkTest,
                           public ::testing::WithParamInterface<std::tuple<LinkCase, SettingRow>> {
  protected:
    const LinkCase &link() const { return std::get<0>(GetParam()); }
    const SettingRow &row() const { return std::get<1>(GetParam()); }
};

TEST_P(SettingCommandTest, SetSendsTheCommandOnce) {
    // Without range checking no limit check asks for the related limits first.
    openOn(link(), "RangeCheck=0");
    // The session is new, so nothing is held and the value has to go out.
    ASSERT_EQ(setSetting(vi, row().id, row().type, row().value), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre(line(row().write)));
}

TEST_P(SettingCommandTest, GetQueriesOnceThenAnswersFromTheCache) {
    openOn(link());
    // Staged after opening, because each session starts with its own exchange with the supply.
    answer(row().query, row().answer);
    // Both forms get the same answer, whichever link is open; the expected line at the end decides
    // which of them had to be sent.
    if (row().serialQuery != nullptr) answer(row().serialQuery, row().answer);

    double value = -1;
    ASSERT_EQ(getSetting(vi, row().id, row().type, &value), VI_SUCCESS);
    EXPECT_EQ(value, row().read);
    // The second get must give the same number without another query, which the single expected
    // line below confirms.
    ASSERT_EQ(getSetting(vi, row().id, row().type, &value), VI_SUCCESS);
    EXPECT_EQ(value, row().read);
    EXPECT_THAT(sent(), ElementsAre(line(row().query, row().serialQuery)));
}

INSTANTIATE_TEST_SUITE_P(Output, SettingCommandTest,
                         ::testing::Combine(::testing::Values(kTcpLink, kSerialLink),
                                            ::testing::ValuesIn(kSettings)),
                         [](const auto &info) {
                             // GoogleTest needs unique names of letters, digits and underscores;
                             // link name plus row name gives one for each pair.
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

TEST_F(OutputTest, OutputEnabledSendsZeroOrOne) {
    openTcp();
    ASSERT_EQ(QUVEN_SetAttributeViBoolean(vi, "", QUVEN_ATTR_OUTPUT_ENABLED, VI_FALSE), VI_SUCCESS);
    // Any other true value goes out as 1.
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "", 2), VI_SUCCESS);
    // The 2 is reduced to 1 before it is formatted. It goes out at all because it differs from the
    // 0 held since the first call.
    EXPECT_THAT(sent(), ElementsAre("OUTPUT 0", "OUTPUT 1"));
}

TEST_F(OutputTest, SerialReadOfOutputEnabledUsesTheLongForm) {
    // Address 12 becomes the three-digit prefix A012 on the wire.
    openOn({"Serial12", VI_INTF_ASRL, 12});
    answer("OUTPUT?", "0");
    // Starts as the opposite of the expected answer, so the check also proves that the output was
    // written.
    ViBoolean enabled = VI_TRUE;
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi, "", QUVEN_ATTR_OUTPUT_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_FALSE);
    EXPECT_THAT(sent(), ElementsAre("A012OUTPUT?"));
}

TEST_F(OutputTest, OvpEnabledLivesOnlyInTheSession) {
    openTcp();
    ViBoolean enabled = VI_FALSE;
    // A new session reports the switch as on without asking the supply.
    ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi, "", QUVEN_ATTR_OVP_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_TRUE);
    // Each value differs from the one before, starting from the initial VI_TRUE, so every pass is
    // a real change and still sends nothing.
    for (const ViBoolean value : {VI_FALSE, VI_TRUE, VI_FALSE}) {
        ASSERT_EQ(QUVEN_SetAttributeViBoolean(vi, "", QUVEN_ATTR_OVP_ENABLED, value), VI_SUCCESS);
        ASSERT_EQ(QUVEN_GetAttributeViBoolean(vi, "", QUVEN_ATTR_OVP_ENABLED, &enabled),
                  VI_SUCCESS);
        EXPECT_EQ(enabled, value);
    }
    EXPECT_THAT(sent(), IsEmpty());
}

// ---- Failed exchanges ---------------------------------------------------------------------

TEST_F(OutputTest, AnswerThatDoesNotParseFailsTheGetAndCachesNothing) {
    // Letters, an empty answer and a number behind other text: none of them starts with a number.
    for (const char *bad : {"abc", "", "V=1"}) {
        SCOPED_TRACE(bad);
        openTcp();
        answer("SOUR:VOLT?", bad);
        ViReal64 level = 0;
        const ViStatus status =
            QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_VOLTAGE_LEVEL, &level);
        // VISA errors are negative. The exact code is left open here, but the recorded primary
        // error has to equal the returned one.
        ASSERT_LT(status, 0);
        const RecordedError error = takeError(vi);
        EXPECT_EQ(error.primary, status);
        EXPECT_EQ(error.secondary, 0);
        EXPECT_EQ(error.elaboration, "");

        // Nothing was cached: the next get asks again.
        answer("SOUR:VOLT?", "3");
        ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_VOLTAGE_LEVEL, &level), VI_SUCCESS);
        EXPECT_EQ(level, 3.0);
        // Two queries prove that the failed answer was not held; a held value would have left only
        // the first.
        EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT?", "SOUR:VOLT?"));
        // Ends this pass's session so that the next one starts with an empty cache. GoogleTest
        // calls TearDown once more after the body, so the fixture has to tolerate the repeat.
        TearDown();
    }
}

TEST_F(OutputTest, SilentSupplyTimesOutAndIsRecorded) {
    openTcp();
    // Without this the test would wait for the full normal timeout.
    shortenTimeout();
    peer->stall(true);
    ViInt32 behavior = -1;
    EXPECT_EQ(QUVEN_GetAttributeViInt32(vi, "", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, &behavior),
              VI_ERROR_TMO);
    const RecordedError error = takeError(vi);
    EXPECT_EQ(error.primary, VI_ERROR_TMO);
    EXPECT_EQ(error.secondary, 0);
}

TEST_F(OutputTest, FailedWriteIsRecordedAndLeavesNothingCached) {
    // With range checking on, the check would first ask for the voltage level, and the failure
    // would not belong to the write alone.
    openTcp("RangeCheck=0");
    peer->failWrites(VI_ERROR_IO);
    EXPECT_EQ(QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_UVL, 1.5), VI_ERROR_IO);
    const RecordedError error = takeError(vi);
    EXPECT_EQ(error.primary, VI_ERROR_IO);
    EXPECT_EQ(error.secondary, 0);
    EXPECT_EQ(error.elaboration, "");

    // VI_SUCCESS lets writes through again; the query below needs that.
    peer->failWrites(VI_SUCCESS);
    answer("SOUR:VOLT:LIM:LOW?", "0");
    ViReal64 uvl = -1;
    ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "", QUVEN_ATTR_UVL, &uvl), VI_SUCCESS);
    EXPECT_EQ(uvl, 0.0);
    // The failed write does not appear in the list. Had 1.5 been held, the get would have returned
    // it and sent no query.
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT:LIM:LOW?"));
}

// ---- Limit checks -------------------------------------------------------------------------

// QUV60.000-12.500: each bound is factor x rating in double precision.
constexpr double kRatedVoltage = 60.0;
// Together with the 60 V rating this gives 63 V, 66 V and 57 V for level, over-voltage and
// under-voltage limit, and 13.125 A and 13.75 A for the two current limits.
constexpr double kRatedCurrent = 12.5;

struct BoundRow {
    const char *name;
    ViAttr id;
    // Has to be computed with the same factor and operation as the driver's limit, since the test
    // steps to the very next double above it.
    double bound;
    // Answers for the related limits that leave every value from 0 to the bound in order.
    std::vector<std::pair<const char *, const char *>> partners;
    std::vector<std::string> partnerQueries;  // in the order the check reads them
    const char *writeAtBound;
    const char *writeAtZero;
};

// The partner answers sit at the edge that gives most room. For the voltage level, protection at
// 66 and an under-voltage limit of 0 leave only the model's bound of 63 to refuse a value.
const BoundRow kBounds[] = {
    {"VoltageLevel",
     QUVEN_ATTR_VOLTAGE_LEVEL,
     1.05 * kRatedVoltage,
     {{"SOUR:VOLT:PROT:LEV?", "66"}, {"SOUR:VOLT:LIM:LOW?", "0"}},
     {"SOUR:VOLT:PROT:LEV?", "SOUR:VOLT:LIM:LOW?"},
     "SOUR:VOLT 6.300000e+01",
     "SOUR:VOLT 0.000000e+00"},
    {"OvpLimit",
     QUVEN_ATTR_OVP_LIMIT,
     1.1 * kRatedVoltage,
     {{"SOUR:VOLT?", "0"}},
     {"SOUR:VOLT?"},
     "SOUR:VOLT:PROT:LEV 6.600000e+01",
     "SOUR:VOLT:PROT:LEV 0.000000e+00"},
    {"Uvl",
     QUVEN_ATTR_UVL,
     0.95 * kRatedVoltage,
     {{"SOUR:VOLT?", "63"}},
     {"SOUR:VOLT?"},
     "SOUR:VOLT:LIM:LOW 5.700000e+01",
     "SOUR:VOLT:LIM:LOW 0.000000e+00"},
    {"CurrentLimit",
     QUVEN_ATTR_CURRENT_LIMIT,
     1.05 * kRatedCurrent,
     {{"SOUR:CURR:PROT:LEV?", "13.75"}},
     {"SOUR:CURR:PROT:LEV?"},
     "SOUR:CURR 1.312500e+01",
     "SOUR:CURR 0.000000e+00"},
    {"OcpLimit",
     QUVEN_ATTR_OCP_LIMIT,
     1.1 * kRatedCurrent,
     {{"SOUR:CURR?", "0"}},
     {"SOUR:CURR?"},
     "SOUR:CURR:PROT:LEV 1.375000e+01",
     "SOUR:CURR:PROT:LEV 0.000000e+00"},
};

class LimitBoundTest : public LinkTest, public ::testing::WithParamInterface<BoundRow> {};

TEST_P(LimitBoundTest, BoundAndZeroPassOthersAreRefusedUnsent) {
    const BoundRow &row = GetParam();
    // The second argument is the model the supply identifies as; the rating comes from its name.
    openTcp("", "QUV60.000-12.500");
    for (const auto &[query, reply] : row.partners)
        answer(query, reply);

    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "", row.id, row.bound), VI_SUCCESS);
    std::vector<std::string> expected = row.partnerQueries;
    expected.push_back(row.writeAtBound);
    // The related limits are read before the write, in the order of the check, and the write is
    // the last line.
    EXPECT_EQ(sent(), expected);
    clearSent();

    // The closest misses come first: one double above the bound and the smallest negative number.
    // A check with any tolerance would let these through.
    for (const double refused :
         {std::nextafter(row.bound, kInf), -std::numeric_limits<double>::denorm_min(), -1.0, kNaN,
          kInf, -kInf}) {
        SCOPED_TRACE(refused);
        EXPECT_EQ(QUVEN_SetAttributeViReal64(vi, "", row.id, refused), IVI_ERROR_INVALID_VALUE);
        const RecordedError error = takeError(vi);
        EXPECT_EQ(error.primary, IVI_ERROR_INVALID_VALUE);
        EXPECT_EQ(error.secondary, 0);
        EXPECT_EQ(error.elaboration, "");
    }
    // The related limits are held since the first set, so a refusal needs no traffic at all.
    EXPECT_THAT(sent(), IsEmpty());

    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "", row.id, 0.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre(row.writeAtZero));

    // The refused values never reached the cache.
    ViReal64 held = -1;
    // A value other than 0 here, or a further query, would mean that the refusals had disturbed
    // what the session holds.
    ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "", row.id, &held), VI_SUCCESS);
    EXPECT_EQ(held, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Output, LimitBoundTest, ::testing::ValuesIn(kBounds),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(OutputTest, LevelNeedsTheProtectionLimitRaisedFirst) {
    openTcp();
    // Protection at 10 V makes the 12 V level too high, though the model itself would allow it.
    answerSettings(/*ovp=*/10.0);

    EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 12.0), IVI_ERROR_INVALID_VALUE);
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT:PROT:LEV?", "SOUR:VOLT:LIM:LOW?"));
    clearSent();

    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, 12.0), VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 12.0), VI_SUCCESS);
    // The level is asked for because the refused 12.0 was never held. The level call then needs no
    // query: both related limits are known, and 12 at a limit of 12 is accepted.
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT?", "SOUR:VOLT:PROT:LEV 1.200000e+01",
                                    "SOUR:VOLT 1.200000e+01"));
    clearSent();

    // The protection limit cannot go below the level it protects.
    EXPECT_EQ(QUVEN_SetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, std::nextafter(12.0, 0.0)),
              IVI_ERROR_INVALID_VALUE);
    ViReal64 ovp = 0;
    ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, &ovp), VI_SUCCESS);
    EXPECT_EQ(ovp, 12.0);
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, UnderVoltageLimitStaysAtOrBelowTheLevel) {
    openTcp();
    answerSettings();
    // Replaces the level that answerSettings() staged, so the under-voltage limit meets its
    // related value at 8 V.
    answer("SOUR:VOLT?", "8");

    // Equal to the level is still in order; the next double above it is not.
    ASSERT_EQ(QUVEN_ConfigureUVL(vi, "1", 8.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureUVL(vi, "1", std::nextafter(8.0, kInf)), IVI_ERROR_INVALID_VALUE);
    // And the level cannot drop below it.
    EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 7.5), IVI_ERROR_INVALID_VALUE);
    ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", 8.5), VI_SUCCESS);
    // The level is asked for once and the protection limit once. The refused 7.5 leaves no write
    // behind.
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT?", "SOUR:VOLT:LIM:LOW 8.000000e+00",
                                    "SOUR:VOLT:PROT:LEV?", "SOUR:VOLT 8.500000e+00"));
}

TEST_F(OutputTest, CurrentLimitStaysAtOrBelowTheProtectionLimit) {
    openTcp();
    answerSettings(22.0, /*ocp=*/5.0);

    // Exactly at the protection limit of 5 A, which is allowed.
    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_CURRENT_LIMIT, 5.0), VI_SUCCESS);
    EXPECT_EQ(
        QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_CURRENT_LIMIT, std::nextafter(5.0, kInf)),
        IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_OCP_LIMIT, 4.9),
              IVI_ERROR_INVALID_VALUE);
    // Protection goes up first: the other order would offer a limit of 6 A under a protection of 5
    // A and be refused.
    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_OCP_LIMIT, 6.0), VI_SUCCESS);
    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_CURRENT_LIMIT, 6.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:LEV?", "SOUR:CURR 5.000000e+00",
                                    "SOUR:CURR:PROT:LEV 6.000000e+00", "SOUR:CURR 6.000000e+00"));
}

TEST_F(OutputTest, CheckAloneSendsNothingAndCachesNothing) {
    openTcp();
    answerSettings(/*ovp=*/10.0);
    // The first check reads both related limits; the second, 11 against a protection of 10, works
    // from the held values.
    EXPECT_EQ(QUVEN_CheckAttributeViReal64(vi, "", QUVEN_ATTR_VOLTAGE_LEVEL, 9.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_CheckAttributeViReal64(vi, "", QUVEN_ATTR_VOLTAGE_LEVEL, 11.0),
              IVI_ERROR_INVALID_VALUE);
    // Only the related limits were read.
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT:PROT:LEV?", "SOUR:VOLT:LIM:LOW?"));
}

TEST_F(OutputTest, WithoutRangeCheckingAnyNumberIsSentUnchanged) {
    openTcp("RangeCheck=0");
    const struct {
        ViAttr id;
        double value;
        const char *line;
    } cases[] = {
        {QUVEN_ATTR_VOLTAGE_LEVEL, 1000.0, "SOUR:VOLT 1.000000e+03"},
        {QUVEN_ATTR_VOLTAGE_LEVEL, -5.0, "SOUR:VOLT -5.000000e+00"},
        {QUVEN_ATTR_OVP_LIMIT, 1.0e6, "SOUR:VOLT:PROT:LEV 1.000000e+06"},
        {QUVEN_ATTR_UVL, 999.0, "SOUR:VOLT:LIM:LOW 9.990000e+02"},
        {QUVEN_ATTR_CURRENT_LIMIT, 500.0, "SOUR:CURR 5.000000e+02"},
        {QUVEN_ATTR_OCP_LIMIT, -1.0, "SOUR:CURR:PROT:LEV -1.000000e+00"},
    };
    // No attribute gets the same value twice, since a value held already would not be sent. Each
    // list holds just the write, so no related limit was read either.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        clearSent();
        EXPECT_EQ(QUVEN_SetAttributeViReal64(vi, "", c.id, c.value), VI_SUCCESS);
        EXPECT_THAT(sent(), ElementsAre(c.line));
    }
    clearSent();
    // The behaviour is not checked either: 2 is refused when range checking is on.
    EXPECT_EQ(QUVEN_SetAttributeViInt32(vi, "", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, 2), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:CURR:PROT:STAT 2"));
}

TEST_F(OutputTest, UnknownBehaviorIsRefusedUnsent) {
    openTcp();
    // The neighbours of the two known behaviours, 0 and 1.
    for (const ViInt32 behavior : {2, -1}) {
        EXPECT_EQ(QUVEN_SetAttributeViInt32(vi, "", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, behavior),
                  IVI_ERROR_INVALID_VALUE);
    }
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(OutputTest, ChannelNamesOtherThanTheOneOutputAreRefusedUnsent) {
    // With limit checks out of the way, only the channel name can cause the refusal.
    openTcp("RangeCheck=0");
    for (const char *name : {"2", "0", "CH1"}) {
        SCOPED_TRACE(name);
        EXPECT_LT(QUVEN_SetAttributeViReal64(vi, name, QUVEN_ATTR_VOLTAGE_LEVEL, 1.0), 0);
    }
    EXPECT_THAT(sent(), IsEmpty());
    // "", null and "1" all name the one output.
    ASSERT_EQ(QUVEN_SetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, 4.0), VI_SUCCESS);
    // Both names find the value set through "1", so the three share one held value and no query
    // goes out.
    for (const char *name : {"", static_cast<const char *>(nullptr)}) {
        ViReal64 level = 0;
        ASSERT_EQ(QUVEN_GetAttributeViReal64(vi, name, QUVEN_ATTR_VOLTAGE_LEVEL, &level),
                  VI_SUCCESS);
        EXPECT_EQ(level, 4.0);
    }
    EXPECT_THAT(sent(), ElementsAre("SOUR:VOLT 4.000000e+00"));
}

}  // namespace
}  // namespace quven::testing
