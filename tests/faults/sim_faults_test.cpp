// The driver against quven-sim's faults, over TCP and over the RS-485 pseudo-terminal: an
// instrument that stops answering, a reply that comes too late, garbage and overlong replies,
// error bits in the event status register, and a link that goes away. Each failure must be clear
// (its status returned and recorded), bounded in time, and leave the session usable or, when the
// link is gone, releasable.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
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

class SimFaultTest : public SimSessionTest {
  protected:
    void SetUp() override {
        SimSessionTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        sim_->control("list");  // the control connection is part of the baseline
        descriptorsBefore_ = openFileDescriptors();
    }

    // Opens with a reset and switches the output on at kVolts.
    void open(const std::string &entries = "") {
        openSession(entries, VI_FALSE, VI_TRUE);
        if (HasFatalFailure()) return;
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

// A query that goes out after a time-out but before the late reply arrives reads that reply:
// nothing on the wire tells the two apart. Its own answer then arrives unasked and must be
// dropped before the next command, or every answer from then on is one behind.
TEST_P(SimFaultTest, AnswersStayInStepAfterAQueryThatWentOutBeforeALateReply) {
    open();
    fault("delay", "5500");
    EXPECT_EQ(measure(QUVEN_VAL_MEASURE_VOLTAGE).status, VI_ERROR_TMO);
    expectRecorded(VI_ERROR_TMO);
    fault("delay", "0");
    measure(QUVEN_VAL_MEASURE_CURRENT);  // may read the late voltage; judged by nothing
    std::this_thread::sleep_for(milliseconds(800));
    expectHealthy();
    expectHealthy();
}

// Bytes nobody asked for, already there when the next command goes out: each must be dropped,
// not read as that command's answer. With the status check on, a stray voltage read as the event
// status register would also report an instrument error that never happened.
TEST_P(SimFaultTest, UnaskedInputIsNeverTakenAsTheNextAnswer) {
    const std::string prefix = GetParam().serial ? "A005" : "";
    const struct {
        const char *name;
        std::function<void()> leaveUnasked;
    } cases[] = {
        {"an identification query nobody read",
         [&] { ASSERT_EQ(QUVEN_WriteInstrData(vi_, (prefix + "*IDN?\n").c_str()), VI_SUCCESS); }},
        {"a voltage query nobody read",
         [&] {
             ASSERT_EQ(QUVEN_WriteInstrData(vi_, (prefix + "MEAS:VOLT?\n").c_str()), VI_SUCCESS);
         }},
        {"an answer sent twice",
         [&] {
             fault("extra", "on");
             const Measured volts = measure(QUVEN_VAL_MEASURE_VOLTAGE);
             EXPECT_EQ(volts.status, VI_SUCCESS) << errorText(vi_);
             EXPECT_DOUBLE_EQ(volts.value, kVolts);
             fault("extra", "off");
         }},
    };
    open("QueryInstrStatus=1");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.leaveUnasked();
        std::this_thread::sleep_for(milliseconds(300));  // the unasked line is in
        EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi_, "1", kVolts + 1), VI_SUCCESS) << errorText(vi_);
        EXPECT_EQ(QUVEN_ConfigureVoltageLevel(vi_, "1", kVolts), VI_SUCCESS) << errorText(vi_);
        c.leaveUnasked();
        std::this_thread::sleep_for(milliseconds(300));
        expectHealthy();
    }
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

INSTANTIATE_TEST_SUITE_P(Links, SimFaultTest, ::testing::Values(kTcpLink, kBusLink), linkName);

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

INSTANTIATE_TEST_SUITE_P(Link, TcpFaultTest, ::testing::Values(kTcpLink), linkName);

// Two supplies on one RS-485 bus share its wire and its input: an answer that supply 5 sends
// after its query timed out must never reach the session at address 12, nor anything after it.
TEST(BusFaultTest, ALateReplyOnTheBusNeverAnswersTheOtherSession) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    SimProcess sim(
        {"--serial", "--instrument", "5=QUV20.000-38.000", "--instrument", "12=QUV20.000-38.000"});
    const std::string resource = sim.serialResource();
    const struct {
        int address;
        ViReal64 volts;
    } supplies[] = {{5, 4.0}, {12, 9.0}};
    ViSession vi[2] = {VI_NULL, VI_NULL};
    for (int i = 0; i < 2; ++i) {
        const std::string options = "DriverSetup=MCADDR:" + std::to_string(supplies[i].address);
        ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_TRUE,
                                        options.c_str(), &vi[i]),
                  VI_SUCCESS)
            << errorText(VI_NULL);
        ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi[i], "1", supplies[i].volts), VI_SUCCESS);
        ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi[i], "1", VI_TRUE), VI_SUCCESS);
    }
    auto volts = [&](int i) {
        ViReal64 v = -1;
        EXPECT_EQ(QUVEN_Measure(vi[i], "1", QUVEN_VAL_MEASURE_VOLTAGE, &v), VI_SUCCESS)
            << errorText(vi[i]);
        return v;
    };
    ASSERT_EQ(volts(0), 4.0);

    ASSERT_EQ(sim.control("delay 5 5500"), "OK 5");
    ViReal64 lost = 0;
    EXPECT_EQ(QUVEN_Measure(vi[0], "1", QUVEN_VAL_MEASURE_VOLTAGE, &lost), VI_ERROR_TMO);
    ASSERT_EQ(sim.control("delay 5 0"), "OK 5");
    volts(1);  // went out before supply 5's late answer came: it may read that one
    std::this_thread::sleep_for(milliseconds(800));
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(volts(1), 9.0) << "round " << round;
        EXPECT_EQ(volts(0), 4.0) << "round " << round;
    }
    for (ViSession s : vi)
        QUVEN_close(s);
}

}  // namespace
}  // namespace quven::testing
