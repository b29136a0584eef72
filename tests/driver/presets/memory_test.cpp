// Memory presets on a supply rated 20 V / 38 A: exact bytes on both framings, the order of the
// argument tests, and what a refusal or a failed exchange leaves behind.
#include <gmock/gmock.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>

#include "support/link_test.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRatedVoltage = 20.0;
constexpr double kRatedCurrent = 38.0;

// A failed exchange: the VISA status, secondary 0, no elaboration.
RecordedError failedIo(ViStatus status) {
    return {status, 0, ""};
}

// The preset suites use the output suites' session on a scripted supply (either framing, with
// answers chosen per test).
using PresetTest = LinkTest;

class PresetFramingTest : public PresetTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    void SetUp() override {
        DriverTest::SetUp();
        openOn(GetParam(), "QueryInstrStatus=1");
    }
};

// The status check is on and due, yet none of the four functions asks for the status or
// touches the flag.
TEST_P(PresetFramingTest, EveryCommandGoesOutWithItsExactBytes) {
    ASSERT_EQ(Ivi_SetNeedToCheckStatus(vi, VI_TRUE), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, "1", 1, kRatedVoltage, kRatedCurrent), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, "", 16, 0.0, 0.0), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, VI_NULL, 7, 12.3456789, 0.0000004), VI_SUCCESS);
    answer("SOUR:MEM:LIST:16?", "1.234500E+01,5.000000E-01");
    ViReal64 voltage = -1.0;
    ViReal64 current = -1.0;
    EXPECT_EQ(QUVEN_QueryConfiguredMemory(vi, "any", 16, &voltage, &current), VI_SUCCESS);
    EXPECT_EQ(voltage, 12.345);
    EXPECT_EQ(current, 0.5);
    EXPECT_EQ(QUVEN_RecallMemory(vi, "", 1), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ClearAllMemory(vi, "any"), VI_SUCCESS);

    EXPECT_THAT(
        sent(),
        ElementsAre(line("SOUR:MEM:VOLT:1 20.000000"), line("SOUR:MEM:CURR:1 38.000000"),
                    line("SOUR:MEM:VOLT:16 0.000000"), line("SOUR:MEM:CURR:16 0.000000"),
                    line("SOUR:MEM:VOLT:7 12.345679"), line("SOUR:MEM:CURR:7 0.000000"),
                    line("SOUR:MEM:LIST:16?"), line("SOUR:MEM:RECall 1"), line("SOUR:MEM:CLS")));
    EXPECT_TRUE(Ivi_NeedToCheckStatus(vi));
}

INSTANTIATE_TEST_SUITE_P(Presets, PresetFramingTest, ::testing::Values(kTcpLink, kSerialLink),
                         [](const auto &info) { return std::string(info.param.name); });

// ---- Argument tests -------------------------------------------------------------------------

struct NumberedCall {
    const char *name;
    std::function<ViStatus(ViSession, ViInt32)> call;
};

TEST_F(PresetTest, NumbersOutsideOneToSixteenAreRefusedAndNothingIsSent) {
    openTcp();
    ViReal64 voltage = 0.0;
    ViReal64 current = 0.0;
    const NumberedCall calls[] = {
        // Voltage and current out of range too: the number is tested first.
        {"ConfigureMemory",
         [](ViSession s, ViInt32 n) { return QUVEN_ConfigureMemory(s, "1", n, kNaN, -1.0); }},
        {"QueryConfiguredMemory",
         [&](ViSession s, ViInt32 n) {
             return QUVEN_QueryConfiguredMemory(s, "1", n, &voltage, &current);
         }},
        // Null destinations are tested after the number.
        {"QueryConfiguredMemory(null)",
         [](ViSession s, ViInt32 n) {
             return QUVEN_QueryConfiguredMemory(s, "1", n, VI_NULL, VI_NULL);
         }},
        {"RecallMemory", [](ViSession s, ViInt32 n) { return QUVEN_RecallMemory(s, "1", n); }},
    };
    for (const NumberedCall &call : calls) {
        for (const ViInt32 number : {0, 17, -1, INT_MIN, INT_MAX}) {
            SCOPED_TRACE(std::string(call.name) + " number " + std::to_string(number));
            EXPECT_EQ(call.call(vi, number), IVI_ERROR_INVALID_PARAMETER);
            EXPECT_EQ(takeError(vi), badParameter(3, "Out of range for memory"));
        }
    }
    EXPECT_THAT(sent(), IsEmpty());
}

struct PairCase {
    double voltage;
    double current;
    ViInt32 refusedPosition;  // 0: accepted
};

void PrintTo(const PairCase &c, std::ostream *os) {
    *os << "voltage " << c.voltage << ", current " << c.current;
}

TEST_F(PresetTest, VoltageAndCurrentAreBoundedByTheRatingInclusively) {
    openTcp();
    const double aboveVoltage = std::nextafter(kRatedVoltage, kInf);
    const double aboveCurrent = std::nextafter(kRatedCurrent, kInf);
    const double belowZero = std::nextafter(0.0, -1.0);
    const PairCase cases[] = {
        {kRatedVoltage, kRatedCurrent, 0},
        {0.0, 0.0, 0},
        {aboveVoltage, 1.0, 4},
        {belowZero, 1.0, 4},
        {kNaN, 1.0, 4},
        {kInf, 1.0, 4},
        {-kInf, 1.0, 4},
        {1.0, aboveCurrent, 5},
        {1.0, belowZero, 5},
        {1.0, kNaN, 5},
        {1.0, kInf, 5},
        // Both out of range: the voltage is named.
        {kNaN, kNaN, 4},
        {aboveVoltage, aboveCurrent, 4},
    };
    for (const PairCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        clearSent();
        const ViStatus status = QUVEN_ConfigureMemory(vi, "1", 2, c.voltage, c.current);
        if (c.refusedPosition == 0) {
            EXPECT_EQ(status, VI_SUCCESS);
            EXPECT_EQ(sent().size(), 2u);
            continue;
        }
        EXPECT_EQ(status, IVI_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(takeError(vi), badParameter(c.refusedPosition, c.refusedPosition == 4
                                                                     ? "Out of range for voltage"
                                                                     : "Out of range for current"));
        EXPECT_THAT(sent(), IsEmpty());
    }
}

// The rating is read for the channel before any argument test, so a channel the engine does not
// know fails first, with the engine's status and without a record of the driver's.
TEST_F(PresetTest, AnUnknownChannelFailsBeforeTheNumberTest) {
    openTcp();
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, "2", 0, kNaN, kNaN), IVI_ERROR_UNKNOWN_CHANNEL_NAME);
    EXPECT_NE(takeError(vi).primary, IVI_ERROR_INVALID_PARAMETER);
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(PresetTest, NullDestinationsAreRefusedByPosition) {
    openTcp();
    ViReal64 value = 0.0;
    EXPECT_EQ(QUVEN_QueryConfiguredMemory(vi, "1", 1, VI_NULL, &value),
              IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(4, "Null address for Voltage"));
    EXPECT_EQ(QUVEN_QueryConfiguredMemory(vi, "1", 1, &value, VI_NULL),
              IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(5, "Null address for Current"));
    EXPECT_EQ(QUVEN_QueryConfiguredMemory(vi, "1", 1, VI_NULL, VI_NULL),
              IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(4, "Null address for Voltage"));
    EXPECT_THAT(sent(), IsEmpty());
}

// ---- Failed exchanges -----------------------------------------------------------------------

// A reply that is not two comma-separated numbers fails with its own status; neither value is
// taken over, and the next query is answered by its own reply.
TEST_F(PresetTest, MalformedListRepliesFailWithoutHalfValues) {
    openTcp();
    for (const char *reply : {"garbage", "1.5", "1.5;2.5", ",", "1.5,", ",2.5"}) {
        SCOPED_TRACE(reply);
        answer("SOUR:MEM:LIST:3?", reply);
        ViReal64 voltage = -1.0;
        ViReal64 current = -1.0;
        const ViStatus status = QUVEN_QueryConfiguredMemory(vi, "1", 3, &voltage, &current);
        EXPECT_EQ(status, VI_ERROR_INV_RESPONSE);
        EXPECT_EQ(takeError(vi), failedIo(status));
        EXPECT_EQ(voltage, 0.0);
        EXPECT_EQ(current, 0.0);
    }
    answer("SOUR:MEM:LIST:3?", "1.0E+00,2.0E+00");
    ViReal64 voltage = -1.0;
    ViReal64 current = -1.0;
    EXPECT_EQ(QUVEN_QueryConfiguredMemory(vi, "1", 3, &voltage, &current), VI_SUCCESS);
    EXPECT_EQ(voltage, 1.0);
    EXPECT_EQ(current, 2.0);
}

TEST_F(PresetTest, ASilentInstrumentTimesOut) {
    openTcp();
    shortenTimeout();
    ViReal64 voltage = -1.0;
    ViReal64 current = -1.0;
    EXPECT_EQ(QUVEN_QueryConfiguredMemory(vi, "1", 3, &voltage, &current), VI_ERROR_TMO);
    EXPECT_EQ(takeError(vi), failedIo(VI_ERROR_TMO));
    EXPECT_EQ(voltage, 0.0);
    EXPECT_EQ(current, 0.0);
}

// The number of write transfers the session attempted, from the VISA layer's I/O trace.
std::size_t attemptedWrites(const std::string &tracePath) {
    std::ifstream trace(tracePath);
    std::size_t writes = 0;
    for (std::string line; std::getline(trace, line);) {
        if (line.find("::INSTR > ") != std::string::npos) ++writes;
    }
    return writes;
}

TEST_F(PresetTest, AFailedVoltageCommandLeavesTheCurrentCommandUnsent) {
    const std::string tracePath =
        ::testing::TempDir() + "quven_preset_trace_" + std::to_string(::getpid()) + ".log";
    std::remove(tracePath.c_str());
    ::setenv("QUVEN_VISA_TRACE", tracePath.c_str(), 1);
    openTcp();
    ::unsetenv("QUVEN_VISA_TRACE");
    const std::size_t openingWrites = attemptedWrites(tracePath);

    peer->failWrites(VI_ERROR_IO);
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, "1", 1, 1.0, 1.0), VI_ERROR_IO);
    peer->failWrites(VI_SUCCESS);
    EXPECT_EQ(takeError(vi), failedIo(VI_ERROR_IO));
    EXPECT_EQ(attemptedWrites(tracePath) - openingWrites, 1u);
    std::remove(tracePath.c_str());
}

// Recall, query and clear go on to the instrument after their number test; the VISA layer's
// status for the absent session is what they report.
TEST_F(PresetTest, ASimulatedSessionFailsAtTheAbsentVisaSessionAfterItsTests) {
    openSimulated();
    // No model is identified: the envelope of the catalogue bounds the values.
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, "1", 1, std::nextafter(600.0, kInf), 1.0),
              IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(4, "Out of range for voltage"));
    EXPECT_EQ(QUVEN_ConfigureMemory(vi, "1", 1, 1.0, std::nextafter(400.0, kInf)),
              IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(5, "Out of range for current"));
    EXPECT_EQ(QUVEN_RecallMemory(vi, "1", 0), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(3, "Out of range for memory"));

    ViReal64 voltage = -1.0;
    ViReal64 current = -1.0;
    const std::pair<const char *, std::function<ViStatus()>> calls[] = {
        {"ConfigureMemory", [&] { return QUVEN_ConfigureMemory(vi, "1", 1, 600.0, 400.0); }},
        {"QueryConfiguredMemory",
         [&] { return QUVEN_QueryConfiguredMemory(vi, "1", 1, &voltage, &current); }},
        {"RecallMemory", [&] { return QUVEN_RecallMemory(vi, "1", 16); }},
        {"ClearAllMemory", [&] { return QUVEN_ClearAllMemory(vi, "1"); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(takeError(vi), failedIo(VI_ERROR_INV_OBJECT));
    }
    EXPECT_EQ(voltage, 0.0);
    EXPECT_EQ(current, 0.0);
}

}  // namespace
}  // namespace quven::testing
