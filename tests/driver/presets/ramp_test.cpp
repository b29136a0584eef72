// Ramp times and power-on mode: the bytes of their callbacks on both framings, the engine's range
// test of the ramp times, and how the power-on answer is read.
#include <gmock/gmock.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "support/link_test.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using RampTest = LinkTest;

ViReal64 real(ViSession vi, ViAttr id) {
    ViReal64 value = -1.0;
    EXPECT_EQ(QUVEN_GetAttributeViReal64(vi, "1", id, &value), VI_SUCCESS);
    return value;
}

class RampFramingTest : public RampTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        openOn(GetParam());
    }
};

TEST_P(RampFramingTest, RampTimesAreSentInExponentFormAndReadBack) {
    EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", 0.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", 99.9), VI_SUCCESS);
    EXPECT_EQ(QUVEN_SetRampDownTime(vi, "", 0.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_SetRampDownTime(vi, VI_NULL, 99.9), VI_SUCCESS);
    EXPECT_EQ(QUVEN_InvalidateAllAttributes(vi), VI_SUCCESS);
    answer("SOUR:LIST:RTIM?", "2.500000E+00");
    answer("SOUR:LIST:DTIM?", "1.250000E+01");
    EXPECT_EQ(real(vi, QUVEN_ATTR_RAMP_UP_TIME), 2.5);
    EXPECT_EQ(real(vi, QUVEN_ATTR_RAMP_DOWN_TIME), 12.5);
    EXPECT_THAT(
        sent(),
        ElementsAre(line("SOUR:LIST:RTIM 0.000000e+00"), line("SOUR:LIST:RTIM 9.990000e+01"),
                    line("SOUR:LIST:DTIM 0.000000e+00"), line("SOUR:LIST:DTIM 9.990000e+01"),
                    line("SOUR:LIST:RTIM?"), line("SOUR:LIST:DTIM?")));
}

// Any non-zero mode means "last state".
TEST_P(RampFramingTest, PowerOnModeIsSentAsLastOrOff) {
    const ViBoolean modes[] = {VI_TRUE, VI_FALSE, 2, VI_FALSE, 0xFFFF};
    for (const ViBoolean mode : modes) {
        EXPECT_EQ(QUVEN_PowerOnMode(vi, "1", mode), VI_SUCCESS);
    }
    EXPECT_THAT(sent(),
                ElementsAre(line("OUTP:PON LAST"), line("OUTP:PON OFF"), line("OUTP:PON LAST"),
                            line("OUTP:PON OFF"), line("OUTP:PON LAST")));
}

INSTANTIATE_TEST_SUITE_P(Presets, RampFramingTest, ::testing::Values(kTcpLink, kSerialLink),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Range test of the ramp times -----------------------------------------------------------

TEST_F(RampTest, RampTimesOutsideZeroTo99Point9AreRefusedByTheRangeTable) {
    openTcp();
    for (const double time :
         {100.0, std::nextafter(99.9, kInf), -0.1, std::nextafter(0.0, -1.0), kNaN, kInf, -kInf}) {
        SCOPED_TRACE(time);
        EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", time), IVI_ERROR_INVALID_VALUE);
        EXPECT_EQ(takeError(vi).primary, IVI_ERROR_INVALID_VALUE);
        EXPECT_EQ(QUVEN_SetRampDownTime(vi, "1", time), IVI_ERROR_INVALID_VALUE);
        EXPECT_EQ(takeError(vi).primary, IVI_ERROR_INVALID_VALUE);
    }
    EXPECT_THAT(sent(), IsEmpty());
}

// The refused value is shown in the shortest form that reads back as itself: the neighbour of
// 99.9 must not read as 99.9, which would be accepted.
TEST_F(RampTest, TheRefusalNamesTheValueExactly) {
    openTcp();
    const std::pair<double, const char *> cases[] = {
        {std::nextafter(99.9, kInf), "Value 99.90000000000002 is not valid"},
        {-0.1, "Value -0.1 is not valid"},
        {std::nextafter(0.0, -1.0), "Value -5e-324 is not valid"},
        {1e300, "Value 1e+300 is not valid"},
        {kInf, "Value inf is not valid"},
    };
    for (const auto &[time, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", time), IVI_ERROR_INVALID_VALUE);
        const RecordedError error = takeError(vi);
        EXPECT_THAT(error.elaboration, ::testing::StartsWith(text));
        double shown = 0.0;
        ASSERT_EQ(std::sscanf(error.elaboration.c_str(), "Value %lf", &shown), 1);
        EXPECT_EQ(shown, time);
    }
}

// The range table is the only gate: with range checking off the instrument gets the value.
TEST_F(RampTest, WithoutRangeCheckingTheRampTimeGoesOut) {
    openTcp("RangeCheck=0");
    EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", 100.0), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("SOUR:LIST:RTIM 1.000000e+02"));
}

// ---- Reading the power-on mode --------------------------------------------------------------

struct PowerOnReply {
    std::string reply;
    ViBoolean expected;
};

void PrintTo(const PowerOnReply &c, std::ostream *os) {
    *os << '"' << c.reply << '"';
}

// Only the token LAST, exactly, is "last state". A token longer than the 31-character reply
// buffer is cut, so it never reads as LAST; what is cut off must not answer the next query.
TEST_F(RampTest, OnlyTheExactTokenLastReadsAsTrue) {
    openTcp();
    const PowerOnReply cases[] = {
        {"LAST", VI_TRUE},
        {"  LAST", VI_TRUE},
        {"LAST extra", VI_TRUE},
        {"OFF", VI_FALSE},
        {"last", VI_FALSE},
        {"LAS", VI_FALSE},
        {"LASTX", VI_FALSE},
        {std::string(31, 'X'), VI_FALSE},
        {"LAST" + std::string(60, 'T'), VI_FALSE},
        {"LAST", VI_TRUE},
    };
    for (const PowerOnReply &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        answer("OUTP:PON?", c.reply);
        ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi), VI_SUCCESS);
        ViBoolean mode = 7;
        EXPECT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_POWER_ON_MODE, &mode),
                  VI_SUCCESS);
        EXPECT_EQ(mode, c.expected);
    }
    EXPECT_EQ(sent().size(), std::size(cases));
}

TEST_F(RampTest, AnEmptyPowerOnReplyFailsWithItsOwnStatus) {
    openTcp();
    answer("OUTP:PON?", "");
    ViBoolean mode = VI_FALSE;
    const ViStatus status = QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_POWER_ON_MODE, &mode);
    EXPECT_EQ(status, VI_ERROR_INV_RESPONSE);
    EXPECT_EQ(takeError(vi).primary, status);
}

// ---- Simulated session ----------------------------------------------------------------------

// The engine keeps the values without calling the callbacks; the range test still applies.
TEST_F(RampTest, ASimulatedSessionKeepsTheValues) {
    openSimulated();
    EXPECT_EQ(real(vi, QUVEN_ATTR_RAMP_UP_TIME), 0.1);
    EXPECT_EQ(real(vi, QUVEN_ATTR_RAMP_DOWN_TIME), 0.0);
    ViBoolean mode = VI_TRUE;
    EXPECT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_POWER_ON_MODE, &mode), VI_SUCCESS);
    EXPECT_EQ(mode, VI_FALSE);

    EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", 5.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_SetRampDownTime(vi, "1", 7.5), VI_SUCCESS);
    EXPECT_EQ(QUVEN_PowerOnMode(vi, "1", VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(QUVEN_SetRampUpTime(vi, "1", 100.0), IVI_ERROR_INVALID_VALUE);
    EXPECT_EQ(real(vi, QUVEN_ATTR_RAMP_UP_TIME), 5.0);
    EXPECT_EQ(real(vi, QUVEN_ATTR_RAMP_DOWN_TIME), 7.5);
    EXPECT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_POWER_ON_MODE, &mode), VI_SUCCESS);
    EXPECT_EQ(mode, VI_TRUE);
}

}  // namespace
}  // namespace quven::testing
