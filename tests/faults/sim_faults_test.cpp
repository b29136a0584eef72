// The driver against quven-sim's faults, over TCP and over the RS-485 pseudo-terminal: an
// instrument that stops answering, a reply that comes too late, garbage and overlong replies,
// error bits in the event status register, and a link that goes away. Each failure must be clear
// (its status returned and recorded), bounded in time, and leave the session usable or, when the
// link is gone, releasable.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "QUVEN.h"
#include "support/driver_fixture.h"
#include "reliability_support.h"

namespace quven::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr ViReal64 kVolts = 5.0;  // with no load the output reads back its setpoint, 0 A

struct Measured {
    ViStatus status;
    ViReal64 value;
};

class SimFaultTest : public ::testing::TestWithParam<SimLink> {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
        sim_ = std::make_unique<SimProcess>(GetParam().args);
        sim_->control("list");  // the control connection is part of the baseline
        descriptorsBefore_ = openFileDescriptors();
    }
    void TearDown() override {
        if (vi_ != VI_NULL) QUVEN_close(vi_);
    }

    // Opens with a reset and switches the output on at kVolts.
    void open(const std::string &entries = "") {
        const std::string resource = GetParam().resource(*sim_);
        ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_TRUE,
                                        GetParam().options(entries).c_str(), &vi_),
                  VI_SUCCESS)
            << errorText(VI_NULL);
        ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi_, "1", kVolts), VI_SUCCESS) << errorText(vi_);
        ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi_, "1", VI_TRUE), VI_SUCCESS) << errorText(vi_);
        // A query answered means the simulator has taken every earlier line, so a fault set on
        // the control channel from here on cannot overtake them.
        expectHealthy();
    }

    // Sends a control command for this link's supply.
    void fault(const std::string &command, const std::string &argument) {
        const std::string reply = sim_->control(command + " " + GetParam().target + " " + argument);
        ASSERT_EQ(reply.rfind("OK", 0), 0u) << reply;
    }

    Measured measure(ViInt32 what) {
        Measured m{0, -1.0};
        m.status = QUVEN_Measure(vi_, "1", what, &m.value);
        return m;
    }

    // The session answers again, each query with its own reply.
    void expectHealthy() {
        const Measured volts = measure(QUVEN_VAL_MEASURE_VOLTAGE);
        ASSERT_EQ(volts.status, VI_SUCCESS) << errorText(vi_);
        EXPECT_DOUBLE_EQ(volts.value, kVolts);
        const Measured amps = measure(QUVEN_VAL_MEASURE_CURRENT);
        ASSERT_EQ(amps.status, VI_SUCCESS) << errorText(vi_);
        EXPECT_DOUBLE_EQ(amps.value, 0.0);
    }

    void expectRecorded(ViStatus status) {
        const RecordedError error = takeError(vi_);
        EXPECT_EQ(error.primary, status);
        EXPECT_EQ(error.secondary, 0);
    }

    std::unique_ptr<SimProcess> sim_;
    ViSession vi_ = VI_NULL;
    int descriptorsBefore_ = 0;
};

TEST_P(SimFaultTest, SilentInstrumentTimesOutAfterFiveSecondsAndTheNextCallWorks) {
    open();
    fault("mute", "MEAS:VOLT");
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE).status, VI_ERROR_TMO);
    const auto waited = Clock::now() - start;
    EXPECT_GE(waited, milliseconds(4900));
    EXPECT_LT(waited, milliseconds(8000));  // the time-out bounds the call
    expectRecorded(VI_ERROR_TMO);

    fault("unmute", "");
    expectHealthy();
}

// The answer to a timed-out query arrives while the session is idle; the next query must get
// its own answer, not that one. (An answer still in flight when the next query goes out cannot
// be told from that query's own on a protocol without sequence numbers; see
// docs/reliability.md.)
TEST_P(SimFaultTest, LateReplyIsDroppedNotTakenAsTheNextAnswer) {
    open();
    fault("delay", "5500");
    EXPECT_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE).status, VI_ERROR_TMO);
    expectRecorded(VI_ERROR_TMO);
    fault("delay", "0");
    std::this_thread::sleep_for(milliseconds(1500));  // the late "5.000000E+00" is in by now

    const Measured amps = measure(QUVEN_VAL_MEASURE_CURRENT);
    ASSERT_EQ(amps.status, VI_SUCCESS) << errorText(vi_);
    EXPECT_DOUBLE_EQ(amps.value, 0.0) << "took the late voltage reply as the current";
    expectHealthy();
}

TEST_P(SimFaultTest, GarbageReplyFailsToParseAndTheNextQueryGetsItsOwnReply) {
    open();
    fault("garbage", "on");
    EXPECT_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE).status, VI_ERROR_INV_RESPONSE);
    expectRecorded(VI_ERROR_INV_RESPONSE);
    ViInt32 code = 0;
    ViChar message[257] = "";
    EXPECT_EQ(QUVEN_error_query(vi_, &code, message), VI_ERROR_INV_RESPONSE);
    expectRecorded(VI_ERROR_INV_RESPONSE);

    fault("garbage", "off");
    expectHealthy();
}

// Answers padded to 1024 bytes: every read stays within its buffer and what the format takes
// from the front is right; the padding never answers a later query.
TEST_P(SimFaultTest, OverlongRepliesStayBoundedAndTheNextQueryGetsItsOwnReply) {
    open();
    fault("overlong", "on");
    const Measured volts = measure(QUVEN_VAL_MEASURE_VOLTAGE);
    ASSERT_EQ(volts.status, VI_SUCCESS) << errorText(vi_);
    EXPECT_DOUBLE_EQ(volts.value, kVolts);

    ViInt32 code = -1;
    ViChar message[257];
    ASSERT_EQ(QUVEN_error_query(vi_, &code, message), VI_SUCCESS) << errorText(vi_);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(std::string(message), "No error" + std::string(248, 'X'));  // 256 characters

    ViChar identity[512];
    ASSERT_EQ(QUVEN_GetAttributeViString(vi_, "", QUVEN_ATTR_ID_QUERY_RESPONSE, sizeof identity,
                                         identity),
              VI_SUCCESS)
        << errorText(vi_);
    EXPECT_EQ(std::string(identity).size(), 511u);  // the read's count; the rest is dropped

    fault("overlong", "off");
    expectHealthy();
}

TEST_P(SimFaultTest, ErrorBitsInTheEventStatusRegisterFailTheStatusCheck) {
    open("QueryInstrStatus=1");
    for (unsigned bit = 1; bit <= 0x80; bit <<= 1) {
        SCOPED_TRACE("event status bit " + std::to_string(bit));
        fault("esr", std::to_string(bit));
        ViInt16 result = -1;
        ViChar message[256] = "";
        const bool error = (bit & 0x3C) != 0;
        EXPECT_EQ(QUVEN_self_test(vi_, &result, message),
                  error ? IVI_ERROR_INSTRUMENT_STATUS : VI_SUCCESS);
        if (error) expectRecorded(IVI_ERROR_INSTRUMENT_STATUS);
        // *ESR? read and cleared the bit: the next check passes.
        EXPECT_EQ(QUVEN_self_test(vi_, &result, message), VI_SUCCESS) << errorText(vi_);
        EXPECT_EQ(result, 0);
    }
}

TEST_P(SimFaultTest, StickyErrorBitsFailEveryCheckUntilTheyGo) {
    open("QueryInstrStatus=1");
    fault("esr", "16 sticky");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi_, "1", 6.0 + i), IVI_ERROR_INSTRUMENT_STATUS);
        expectRecorded(IVI_ERROR_INSTRUMENT_STATUS);
    }
    fault("esr", "0 sticky");
    EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi_, "1", kVolts), VI_SUCCESS) << errorText(vi_);
    expectHealthy();
}

TEST_P(SimFaultTest, InstrumentGoneFailsClearlyAndCloseReleasesEverything) {
    open();
    const int sessionDescriptors = openFileDescriptors() - descriptorsBefore_;
    sim_->stop();  // also closes the test's own pipe and control connection to it
    const int afterStop = openFileDescriptors();
    const ViStatus status = measure(QUVEN_VAL_MEASURE_VOLTAGE).status;
    EXPECT_TRUE(status == VI_ERROR_CONN_LOST || status == VI_ERROR_IO) << std::hex << status;
    expectRecorded(status);

    EXPECT_EQ(QUVEN_close(vi_), VI_SUCCESS);
    const ViSession closed = vi_;
    vi_ = VI_NULL;
    EXPECT_EQ(openFileDescriptors(), afterStop - sessionDescriptors);
    ViReal64 value = 0;
    EXPECT_EQ(QUVEN_Measure(closed, "1", QUVEN_VAL_MEASURE_VOLTAGE, &value),
              IVI_ERROR_INVALID_SESSION_HANDLE);
}

INSTANTIATE_TEST_SUITE_P(Links, SimFaultTest, ::testing::Values(kTcpLink, kBusLink),
                         [](const auto &info) { return std::string(info.param.name); });

using TcpFaultTest = SimFaultTest;

// The simulator closes the connection after answering the next command line.
TEST_P(TcpFaultTest, DroppedConnectionFailsClearlyAndCloseReleasesEverything) {
    open();
    fault("drop", "1");
    const Measured last = measure(QUVEN_VAL_MEASURE_VOLTAGE);
    ASSERT_EQ(last.status, VI_SUCCESS) << errorText(vi_);
    EXPECT_DOUBLE_EQ(last.value, kVolts);

    const ViStatus status = measure(QUVEN_VAL_MEASURE_VOLTAGE).status;
    EXPECT_EQ(status, VI_ERROR_CONN_LOST);
    expectRecorded(status);
    EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi_, "1", 7.0), VI_ERROR_CONN_LOST);

    EXPECT_EQ(QUVEN_close(vi_), VI_SUCCESS);
    vi_ = VI_NULL;
    EXPECT_EQ(openFileDescriptors(), descriptorsBefore_);
}

INSTANTIATE_TEST_SUITE_P(Link, TcpFaultTest, ::testing::Values(kTcpLink),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quven::testing
