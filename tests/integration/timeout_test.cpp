// The DriverSetup key Timeout: the I/O time-out of a session on every link, and the values an
// opening refuses before anything is sent.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <vector>
#include <string>

#include "QUVEN.h"
#include "sim_process.h"

namespace quven::testing {
namespace {

// Checks that the DriverSetup key Timeout bounds how long a session waits for an answer, and that
// bad values make the opening fail without a session. Each test starts its own simulator with a
// TCP and a serial link. One test mutes the measurement answers through the control channel, times
// the failing call, then unmutes and measures again. The other goes through the refused values,
// asks the simulator for its state, and only then opens sessions with accepted values.
constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015);
constexpr ViStatus kBadOptionValue = static_cast<ViStatus>(0xBFFA004C);

// Returns the text and hands the code back through the pointer. VI_NULL serves for an opening that
// failed and so left no session to ask.
std::string takeError(ViSession vi, ViStatus *code) {
    ViChar text[1024] = "";
    QUVEN_GetError(vi, code, sizeof text, text);
    return text;
}

class TimeoutOption : public ::testing::Test {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
        // The 6 given to this instrument is the address that the serial case below selects with
        // MCADDR:6 and mutes by the name "6".
        sim_.emplace(std::vector<std::string>{"--tcp", "0", "--serial", "--instrument",
                                              "6=QUV20.000-38.000"});
    }
    // Empty until SetUp knows there is a simulator to start; the process object goes away with the
    // fixture after each test.
    std::optional<SimProcess> sim_;
};

// A muted measurement ends at the session's time-out, far below the default of five seconds,
// and the session still works once the supply answers again.
TEST_F(TimeoutOption, AppliesToTheSessionOnEveryLink) {
    struct Link {
        std::string resource, options, target;
    };
    // The serial entry also puts another key first and blanks around the number, so both must be
    // tolerated.
    const Link links[] = {{sim_->tcpResource(), "DriverSetup=Timeout:300", "tcp"},
                          {sim_->serialResource(), "DriverSetup=MCADDR:6;Timeout: 300 ", "6"}};
    for (const Link &link : links) {
        SCOPED_TRACE(link.target);
        ViSession vi = VI_NULL;
        ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(link.resource.c_str()), VI_FALSE,
                                        VI_FALSE, link.options.c_str(), &vi),
                  VI_SUCCESS);
        // Muting comes after the opening, whose own exchanges still need their answers.
        sim_->control("mute " + link.target + " MEAS");
        ViReal64 value = 0;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(QUVEN_Measure(vi, "", QUVEN_VAL_MEASURE_VOLTAGE, &value), kTimeout);
        const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        // For a time-out of 300 ms, the lower bound leaves 50 ms of tolerance. The upper one
        // allows for a slow machine yet stays at half the five-second default, so a session that
        // ignored the option would fail.
        EXPECT_GE(waited.count(), 0.25);
        EXPECT_LT(waited.count(), 2.5);
        sim_->control("unmute " + link.target);
        ViStatus code = 0;
        takeError(vi, &code);
        EXPECT_EQ(QUVEN_Measure(vi, "", QUVEN_VAL_MEASURE_VOLTAGE, &value), VI_SUCCESS);
        QUVEN_close(vi);
    }
}

TEST_F(TimeoutOption, BadValuesFailTheOpeningBeforeAnythingIsSent) {
    // Outside the range are 0, -5 and 600001, one above the largest accepted value. The twenty
    // nines overflow 64 bits, and the rest are not whole milliseconds.
    for (const char *value :
         {"0", "600001", "x", "-5", "99999999999999999999", "5s", "2.5", "300 x"}) {
        SCOPED_TRACE(value);
        const std::string options = std::string("DriverSetup=Timeout:") + value;
        const std::string resource = sim_->tcpResource();
        ViSession vi = VI_NULL;
        EXPECT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_FALSE,
                                        options.c_str(), &vi),
                  kBadOptionValue);
        EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
        ViStatus code = 0;
        const std::string text = takeError(VI_NULL, &code);
        EXPECT_EQ(code, kBadOptionValue);
        EXPECT_NE(text.find(std::string("Bad value for Timeout option in DriverSetup: ") + value),
                  std::string::npos)
            << text;
    }
    // This has to come before the accepted values below, whose openings do reach the simulator.
    EXPECT_NE(sim_->control("state tcp").find("remote=0"), std::string::npos);
    // The largest value, and milliseconds named as such, are taken.
    for (const char *value : {"600000", "250ms", "250 MS"}) {
        SCOPED_TRACE(value);
        const std::string options = std::string("DriverSetup=Timeout:") + value;
        const std::string resource = sim_->tcpResource();
        ViSession vi = VI_NULL;
        EXPECT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_FALSE,
                                        options.c_str(), &vi),
                  VI_SUCCESS);
        QUVEN_close(vi);
    }
}

}  // namespace
}  // namespace quven::testing
