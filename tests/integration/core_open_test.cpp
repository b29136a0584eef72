// Opening sessions on quven-sim through the shipped library, over loopback TCP and over the
// simulator's pseudo-terminal bus: the model is identified, and a refused, silent or garbled
// instrument fails the opening with a clear status and leaves nothing open.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <memory>
#include <netinet/in.h>
#include <ostream>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "QUVEN.h"
#include "sim_process.h"

namespace quven::testing {
namespace {

constexpr ViStatus kInvalidResponse = static_cast<ViStatus>(0xBFFC0012);
constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kInstrumentStatus = static_cast<ViStatus>(0xBFFA0001);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004C);

ViStatus takeErrorCode(ViSession vi) {
    ViStatus code = 0;
    ViChar text[1024] = "";
    QUVEN_GetError(vi, &code, sizeof text, text);
    return code;
}

std::string attributeText(ViSession vi, ViAttr id) {
    ViChar text[1024] = "";
    EXPECT_EQ(QUVEN_GetAttributeViString(vi, "", id, sizeof text, text), VI_SUCCESS);
    return text;
}

// The identified model's rating, seen through the maximum-level queries (1.05 times each).
void expectRating(ViSession vi, double volts, double amps) {
    ViReal64 maxVoltage = 0.0, maxCurrent = 0.0;
    EXPECT_EQ(QUVEN_QueryMaxVoltageLevel(vi, "1", 0.0, &maxVoltage), VI_SUCCESS);
    EXPECT_EQ(QUVEN_QueryMaxCurrentLimit(vi, "1", 0.0, &maxCurrent), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(maxVoltage, 1.05 * volts);
    EXPECT_DOUBLE_EQ(maxCurrent, 1.05 * amps);
}

class CoreOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
        QUVEN_ClearError(VI_NULL);
    }
    void TearDown() override {
        for (ViSession vi : sessions_)
            QUVEN_close(vi);
    }

    // Opens a session the fixture closes; the status is returned and the handle kept only on
    // success.
    ViStatus open(const std::string &resource, const std::string &options, ViSession *vi,
                  ViBoolean idQuery = VI_TRUE, ViBoolean reset = VI_TRUE) {
        *vi = VI_NULL;
        const ViStatus status = QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery,
                                                      reset, options.c_str(), vi);
        if (status == VI_SUCCESS) sessions_.push_back(*vi);
        return status;
    }

    std::vector<ViSession> sessions_;
};

TEST_F(CoreOnSim, TcpSessionIdentifiesTheSimulatedModel) {
    SimProcess sim({"--tcp", "0", "--model", "QUV150.000-10.000"});
    ViSession vi = VI_NULL;
    ASSERT_EQ(open(sim.tcpResource(), "QueryInstrStatus=1", &vi), VI_SUCCESS)
        << std::hex << takeErrorCode(VI_NULL);
    expectRating(vi, 150.0, 10.0);
    EXPECT_EQ(attributeText(vi, QUVEN_ATTR_INSTRUMENT_MANUFACTURER), "TALVERNIKA ZIRAVOVOVE CO.");
    EXPECT_EQ(attributeText(vi, QUVEN_ATTR_INSTRUMENT_MODEL), "QUV150.000-10.000");
    EXPECT_EQ(QUVEN_close(vi), VI_SUCCESS);
    sessions_.clear();
}

// Without DriverSetup a serial session talks to address 7 at 115200 baud; with MCADDR it
// selects one supply of the bus, and two sessions share the bus.
TEST_F(CoreOnSim, SerialSessionsIdentifyTheSupplyAtTheirAddress) {
    SimProcess sim({"--serial", "--instrument", "7=QUV20.000-38.000", "--instrument",
                    "5=QUV60.000-12.500", "--instrument", "200=QUV8.000-360.000"});
    ViSession byDefault = VI_NULL, at5 = VI_NULL, at200 = VI_NULL;
    ASSERT_EQ(open(sim.serialResource(), "", &byDefault), VI_SUCCESS)
        << std::hex << takeErrorCode(VI_NULL);
    ASSERT_EQ(open(sim.serialResource(), "QueryInstrStatus=1,DriverSetup=MCADDR:5", &at5),
              VI_SUCCESS)
        << std::hex << takeErrorCode(VI_NULL);
    ASSERT_EQ(open(sim.serialResource(), "DriverSetup=MCADDR:200;Baudrate:115200", &at200),
              VI_SUCCESS)
        << std::hex << takeErrorCode(VI_NULL);
    expectRating(byDefault, 20.0, 38.0);
    expectRating(at5, 60.0, 12.5);
    expectRating(at200, 8.0, 360.0);
    EXPECT_EQ(attributeText(at5, QUVEN_ATTR_INSTRUMENT_MODEL), "QUV60.000-12.500");
}

TEST_F(CoreOnSim, BadAddressOptionFailsBeforeAnythingIsSent) {
    SimProcess sim({"--serial"});
    ViSession vi = VI_NULL;
    EXPECT_EQ(open(sim.serialResource(), "DriverSetup=MCADDR:256", &vi), kBadOptionValue);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    ViStatus code = 0;
    ViChar text[1024] = "";
    QUVEN_GetError(VI_NULL, &code, sizeof text, text);
    EXPECT_EQ(code, kBadOptionValue);
    EXPECT_NE(std::string(text).find("Bad value for rs485 address option in DriverSetup: 256"),
              std::string::npos)
        << text;
}

TEST_F(CoreOnSim, RefusedConnectionFailsTheOpening) {
    // A port that was free a moment ago and has no listener now.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length), 0);
    ::close(fd);
    const std::string resource =
        "TCPIP::127.0.0.1::" + std::to_string(ntohs(address.sin_port)) + "::SOCKET";
    ViSession vi = VI_NULL;
    const ViStatus status = open(resource, "", &vi);
    EXPECT_LT(status, 0);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(takeErrorCode(VI_NULL), status);
}

TEST_F(CoreOnSim, UnknownLogicalNameFailsTheOpening) {
    const std::string store = ::testing::TempDir() + "quven_core_no_store.conf";
    ASSERT_EQ(setenv("QUVEN_IVI_CONFIG", store.c_str(), 1), 0);
    ViSession vi = VI_NULL;
    const ViStatus status = open("NoSuchSupply", "", &vi);
    unsetenv("QUVEN_IVI_CONFIG");
    EXPECT_LT(status, 0);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(takeErrorCode(VI_NULL), status);
}

struct FaultCase {
    const char *name;
    const char *fault;    // control command before opening
    const char *restore;  // control command that heals the supply again
    ViStatus status;
};

void PrintTo(const FaultCase &c, std::ostream *os) {
    *os << c.name;
}

class FaultyInstrument : public CoreOnSim, public ::testing::WithParamInterface<FaultCase> {};

// After the failed opening the same supply opens again: nothing of the first attempt is left.
TEST_P(FaultyInstrument, FailsTheOpeningAndLeavesNothingOpen) {
    SimProcess sim({"--tcp", "0"});
    ASSERT_EQ(sim.control(GetParam().fault).rfind("OK", 0), 0u);
    ViSession vi = VI_NULL;
    EXPECT_EQ(open(sim.tcpResource(), "QueryInstrStatus=1", &vi), GetParam().status);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(takeErrorCode(VI_NULL), GetParam().status);
    ASSERT_EQ(sim.control(GetParam().restore).rfind("OK", 0), 0u);
    EXPECT_EQ(open(sim.tcpResource(), "QueryInstrStatus=1", &vi), VI_SUCCESS)
        << std::hex << takeErrorCode(VI_NULL);
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultyInstrument,
                         ::testing::Values(
                             // Silent: the opening waits for the 5 s time-out.
                             FaultCase{"NeverAnswers", "mute *IDNX", "unmute", kTimeout},
                             FaultCase{"Garbage", "garbage on", "garbage off", kInvalidResponse},
                             FaultCase{"StatusError", "esr 32 sticky", "esr 0 sticky",
                                       kInstrumentStatus}),
                         [](const auto &info) { return std::string(info.param.name); });

// An identification answer longer than 511 bytes keeps its first 511; the rest of its line is
// dropped, so the next query gets its own answer.
TEST_F(CoreOnSim, OverlongIdentificationDoesNotSpillIntoTheNextAnswer) {
    SimProcess sim({"--tcp", "0"});
    ViSession vi = VI_NULL;
    ASSERT_EQ(open(sim.tcpResource(), "QueryInstrStatus=1", &vi, VI_FALSE, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(sim.control("overlong on").rfind("OK", 0), 0u);
    const std::string overlong = attributeText(vi, QUVEN_ATTR_ID_QUERY_RESPONSE);
    EXPECT_EQ(overlong.size(), 511u);
    EXPECT_EQ(overlong.rfind("TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,", 0), 0u) << overlong;
    ASSERT_EQ(sim.control("overlong off").rfind("OK", 0), 0u);
    ASSERT_EQ(QUVEN_InvalidateAllAttributes(vi), VI_SUCCESS);
    const std::string next = attributeText(vi, QUVEN_ATTR_ID_QUERY_RESPONSE);
    EXPECT_EQ(next.rfind("TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,", 0), 0u) << next;
    EXPECT_EQ(next.back(), '\n');
    EXPECT_EQ(QUVEN_reset(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace quven::testing
