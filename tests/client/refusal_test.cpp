// A refused value is explained from the model's maxima and the partner limits, for every limit
// and every kind of refusal; the driver's own record stays as it is, and nothing reaches the
// supply.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

#include "client_support.h"
#include "quven/supply.h"

namespace quven::testing {
namespace {

// Drives a real Supply client into each limit and checks the error that comes back. A row of the
// table gives a name, a step that brings the partner settings into place, a step that must be
// refused, and the expected function and reason. The parameterized test opens and resets a supply,
// runs the first step, takes the simulator's settings as a snapshot, runs the second, and compares
// the error and then the snapshot. A last test calls explainRefusal() directly with hand-made
// limits and needs no simulator.
struct RefusalCase {
    const char *name;
    bool bus;                               // the 20 V supply on the bus, else the 60 V one
    std::function<void(Supply &)> arrange;  // brings the partner limits where the case needs
    std::function<void(Supply &)> refused;  // the set the driver refuses
    // Driver function the error must name. It does not follow from the Supply method:
    // setCurrentLimit() is expected to report the attribute setter, setOcpLimit()
    // QUVEN_ConfigureOCP.
    const char *function;
    const char *reason;
};

// A new row becomes a test of its own. The reason is compared as a whole, so numbers must be
// written as the client formats them: 21.5 V, but 30 V without decimals.
const RefusalCase kCases[] = {
    {"VoltageAboveOvp", false, [](Supply &s) { s.configureOvp(true, 15); },
     [](Supply &s) { s.setVoltage(30); }, "QUVEN_ConfigureVoltageLevel",
     "30 V is above the OVP limit 15 V: raise the OVP limit first"},
    {"VoltageAboveModel", true, [](Supply &) {}, [](Supply &s) { s.setVoltage(21.5); },
     "QUVEN_ConfigureVoltageLevel", "21.5 V is above the largest voltage this model accepts, 21 V"},
    {"VoltageBelowUvl", false,
     [](Supply &s) {
         // The voltage goes first, since an under-voltage limit above the setpoint is itself
         // refused (see UvlAboveVoltage). With 14 V and then 13 V in place, 12 V breaks only the
         // lower limit.
         s.setVoltage(14);
         s.setUvl(13);
     },
     [](Supply &s) { s.setVoltage(12); }, "QUVEN_ConfigureVoltageLevel",
     "12 V is below the under-voltage limit 13 V"},
    {"VoltageNegative", false, [](Supply &) {}, [](Supply &s) { s.setVoltage(-1); },
     "QUVEN_ConfigureVoltageLevel", "-1 V: a setting cannot be negative"},
    {"CurrentAboveOcp", false,
     [](Supply &s) {
         // Same order rule: an OCP limit below the current limit is refused, so 0.5 A is set
         // before 1 A. Then 1.5 A exceeds the OCP limit while staying far under the model's 13.125
         // A.
         s.setCurrentLimit(0.5);
         s.setOcpLimit(1);
     },
     [](Supply &s) { s.setCurrentLimit(1.5); }, "QUVEN_SetAttributeViReal64",
     "1.5 A is above the OCP limit 1 A"},
    {"CurrentAboveModel", false, [](Supply &) {}, [](Supply &s) { s.setCurrentLimit(14); },
     "QUVEN_SetAttributeViReal64",
     "14 A is above the largest current limit this model accepts, 13.125 A"},
    {"OvpAboveModel", false, [](Supply &) {}, [](Supply &s) { s.configureOvp(true, 70); },
     "QUVEN_ConfigureOVP", "70 V is above the largest OVP limit this model accepts, 66 V"},
    {"OvpBelowVoltage", false, [](Supply &s) { s.setVoltage(12); },
     [](Supply &s) { s.setOvpLimit(10); }, "QUVEN_SetAttributeViReal64",
     "10 V is below the voltage setpoint 12 V: lower the voltage first"},
    {"OcpAboveModel", false, [](Supply &) {}, [](Supply &s) { s.setOcpLimit(14); },
     "QUVEN_ConfigureOCP", "14 A is above the largest OCP limit this model accepts, 13.75 A"},
    {"OcpBelowCurrent", false, [](Supply &s) { s.setCurrentLimit(2); },
     [](Supply &s) { s.setOcpLimit(1); }, "QUVEN_ConfigureOCP",
     "1 A is below the current limit 2 A: lower the current limit first"},
    {"OcpNegative", false, [](Supply &) {}, [](Supply &s) { s.setOcpLimit(-0.5); },
     "QUVEN_ConfigureOCP", "-0.5 A: a setting cannot be negative"},
    {"UvlAboveModel", false, [](Supply &) {}, [](Supply &s) { s.setUvl(58); }, "QUVEN_ConfigureUVL",
     "58 V is above the largest under-voltage limit this model accepts, 57 V"},
    {"UvlAboveVoltage", false, [](Supply &s) { s.setVoltage(5); }, [](Supply &s) { s.setUvl(6); },
     "QUVEN_ConfigureUVL", "6 V is above the voltage setpoint 5 V: raise the voltage first"},
    {"RampAboveLongest", false, [](Supply &) {}, [](Supply &s) { s.setRampUpTime(100); },
     "QUVEN_SetRampUpTime", "100 s is above the longest ramp time, 99.9 s"},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// RefusalCase. Without it a failing case would be printed as raw bytes.
void PrintTo(const RefusalCase &c, std::ostream *out) {
    *out << c.name;
}

class Refusal : public ::testing::TestWithParam<RefusalCase> {
  protected:
    void SetUp() override {
        // A skip in SetUp() also keeps the test body from running, so the body can rely on the
        // simulator path.
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    }
};

TEST_P(Refusal, SaysWhyAndSendsNothing) {
    const RefusalCase &c = GetParam();
    OpenParameters open;
    open.resource = c.bus ? busResource() : clientSim().tcpResource();
    open.options = c.bus ? kBusOptions : "";
    open.reset = true;
    Supply supply(open);
    c.arrange(supply);
    // Called before both snapshots, so that the arranged settings belong to the first one and do
    // not show up as a difference in the second.
    settle(supply);
    // Must name the same simulated supply that the resource above opens, or the comparison would
    // watch a supply nobody touched.
    const std::string target = c.bus ? "6" : "tcp";
    const std::string before = simSettings(target);
    try {
        c.refused(supply);
        // FAIL() records the failure and returns from the test, so an accepted value never reaches
        // the snapshot comparison. An exception of another type passes the handler below and is
        // reported by GoogleTest.
        FAIL() << "the value was accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.status(), kInvalidValue);
        EXPECT_EQ(e.hex(), "0xBFFA0010");
        EXPECT_EQ(e.function(), c.function);
        EXPECT_EQ(e.reason(), c.reason);
        // The driver's record is its own, without the explanation.
        EXPECT_NE(e.description().find("Hex 0xBFFA0010"), std::string::npos) << e.description();
        EXPECT_EQ(e.description().find(c.reason), std::string::npos);
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
    settle(supply);
    EXPECT_EQ(simSettings(target), before);
}

// The row name becomes the end of the test name, as in
// Limits/Refusal.SaysWhyAndSendsNothing/OcpNegative, so names must be unique and purely
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(Limits, Refusal, ::testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Without a model (a simulated session) there is nothing to explain from: the driver's
// description stands alone.
TEST(RefusalOffline, WithoutAModelTheDescriptionStandsAlone) {
    Limits none;
    EXPECT_EQ(explainRefusal(Quantity::Voltage, -2, none), "-2 V: a setting cannot be negative");
    EXPECT_EQ(explainRefusal(Quantity::CurrentLimitBehavior, 2, none),
              "2 is not a current limit behavior: 0 (regulate) or 1 (trip)");
    Limits wide;
    // Both upper bounds are lifted, because either could refuse 50 V. With both at 100 no rule is
    // broken, and the explanation is empty rather than a guess.
    wide.maxVoltage = wide.ovpLimit = 100;
    EXPECT_EQ(explainRefusal(Quantity::Voltage, 50, wide), "");
}

}  // namespace
}  // namespace quven::testing
