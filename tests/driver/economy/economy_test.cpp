// Wire economy: what a typical configuration costs on the wire. The first pass sends exactly the
// commands each function is made of (partner queries for values not yet held, the setting, the
// status query when checking is on) and nothing more; a second pass with the same values, and
// reading the values back, send nothing at all, because the engine holds every value.
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>

#include "support/driver_fixture.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// A supply that keeps what it is told and answers a setting query with the value last set
// ("0" before that), so that its answers always pass the driver's limit checks.
class RememberingSupply {
  public:
    explicit RememberingSupply(std::string model) : model_(std::move(model)) {}

    std::optional<std::string> answer(std::string_view line) {
        if (auto healthy = healthySupplyAnswer(line, model_)) return healthy;
        const std::string command = header(line);
        std::lock_guard lock(mutex_);
        if (!command.empty() && command.back() == '?') {
            const auto it = settings_.find(command.substr(0, command.size() - 1));
            return (it == settings_.end() ? std::string("0") : it->second) + "\n";
        }
        const std::string::size_type space = line.find(' ');
        if (space != std::string::npos) settings_[command] = std::string(line.substr(space + 1));
        return std::nullopt;
    }

    // The command of a line without its serial address prefix and its arguments.
    static std::string header(std::string_view line) {
        if (line.size() >= 4 && line[0] == 'A' &&
            std::isdigit(static_cast<unsigned char>(line[1]))) {
            line.remove_prefix(4);
        }
        return std::string(line.substr(0, line.find(' ')));
    }

  private:
    const std::string model_;
    std::mutex mutex_;
    std::map<std::string, std::string, std::less<>> settings_;
};

// One call of the sequence and the commands its first run sends, before any status query.
struct Step {
    const char *call;
    std::function<ViStatus(ViSession)> run;
    std::vector<std::string> firstPass;
};

// A supply rated 20 V / 38 A configured the way an application typically does it. The partner
// queries are those of values the engine does not hold yet after opening.
const std::vector<Step> &typicalConfiguration() {
    static const std::vector<Step> steps = {
        {"ConfigureOVP",
         [](ViSession vi) { return QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 22.0); },
         {"SOUR:VOLT?", "SOUR:VOLT:PROT:LEV"}},
        {"ConfigureVoltageLevel",
         [](ViSession vi) { return QUVEN_ConfigureVoltageLevel(vi, "1", 12.0); },
         {"SOUR:VOLT:LIM:LOW?", "SOUR:VOLT"}},
        {"ConfigureUVL",
         [](ViSession vi) { return QUVEN_ConfigureUVL(vi, "1", 1.0); },
         {"SOUR:VOLT:LIM:LOW"}},
        {"ConfigureCurrentLimit",
         [](ViSession vi) {
             return QUVEN_ConfigureCurrentLimit(vi, "1", QUVEN_VAL_CURRENT_REGULATE, 10.0);
         },
         {"SOUR:CURR:PROT:STAT", "SOUR:CURR?", "SOUR:CURR:PROT:LEV", "SOUR:CURR"}},
        // The over-current limit that ConfigureCurrentLimit has just set (1.1 x 38 A): a value
        // the engine holds already costs nothing, not even the behaviour query.
        {"ConfigureOCP", [](ViSession vi) { return QUVEN_ConfigureOCP(vi, "1", 1.1 * 38.0); }, {}},
        {"ConfigureOutputEnabled",
         [](ViSession vi) { return QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE); },
         {"OUTPUT"}},
        {"SetRampUpTime",
         [](ViSession vi) { return QUVEN_SetRampUpTime(vi, "1", 0.5); },
         {"SOUR:LIST:RTIM"}},
        {"PowerOnMode",
         [](ViSession vi) { return QUVEN_PowerOnMode(vi, "1", VI_TRUE); },
         {"OUTP:PON"}},
    };
    return steps;
}

struct Case {
    const char *name;
    ViUInt16 interfaceType;
    bool queryStatus;
};

std::ostream &operator<<(std::ostream &os, const Case &c) {
    return os << c.name;
}

class WireEconomyTest : public DriverTest, public ::testing::WithParamInterface<Case> {
  protected:
    void SetUp() override {
        OpenOptions options;
        options.interfaceType = GetParam().interfaceType;
        std::vector<std::string> settings;
        if (GetParam().queryStatus) settings.emplace_back("QueryInstrStatus=1");
        if (options.interfaceType == VI_INTF_ASRL) settings.emplace_back("DriverSetup=MCADDR:5");
        for (const std::string &s : settings) {
            options.options += (options.options.empty() ? "" : ",") + s;
        }
        open(options);
        if (HasFatalFailure()) return;
        peer->respond([this](std::string_view line) { return supply_.answer(line); });
    }

    // The commands sent since the last look, in order.
    std::vector<std::string> takeSent() {
        std::vector<std::string> headers;
        for (const std::string &line : sent())
            headers.push_back(RememberingSupply::header(line));
        clearSent();
        return headers;
    }

    RememberingSupply supply_{kDefaultModel};
};

TEST_P(WireEconomyTest, SecondPassAndReadBackSendNothing) {
    for (const Step &step : typicalConfiguration()) {
        ASSERT_EQ(step.run(vi), VI_SUCCESS) << step.call << ": " << takeError(vi).elaboration;
        std::vector<std::string> expected = step.firstPass;
        // Each call that talked to the supply ends with one status query when checking is on.
        if (GetParam().queryStatus && !expected.empty()) expected.emplace_back("*ESR?");
        EXPECT_THAT(takeSent(), ElementsAreArray(expected)) << "first pass, " << step.call;
    }

    for (const Step &step : typicalConfiguration()) {
        ASSERT_EQ(step.run(vi), VI_SUCCESS) << step.call << ": " << takeError(vi).elaboration;
        EXPECT_THAT(takeSent(), IsEmpty()) << "second pass, " << step.call;
    }

    const ViAttr reals[] = {QUVEN_ATTR_OVP_LIMIT,     QUVEN_ATTR_VOLTAGE_LEVEL,
                            QUVEN_ATTR_UVL,           QUVEN_ATTR_OCP_LIMIT,
                            QUVEN_ATTR_CURRENT_LIMIT, QUVEN_ATTR_RAMP_UP_TIME};
    for (const ViAttr id : reals) {
        ViReal64 value = -1.0;
        EXPECT_EQ(QUVEN_GetAttributeViReal64(vi, "1", id, &value), VI_SUCCESS) << id;
    }
    ViInt32 behavior = -1;
    EXPECT_EQ(QUVEN_GetAttributeViInt32(vi, "1", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, &behavior),
              VI_SUCCESS);
    for (const ViAttr id : {QUVEN_ATTR_OUTPUT_ENABLED, QUVEN_ATTR_POWER_ON_MODE}) {
        ViBoolean value = VI_FALSE;
        EXPECT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", id, &value), VI_SUCCESS) << id;
    }
    EXPECT_THAT(takeSent(), IsEmpty()) << "reading the configured values back";
}

INSTANTIATE_TEST_SUITE_P(Links, WireEconomyTest,
                         ::testing::Values(Case{"Tcp", VI_INTF_TCPIP, false},
                                           Case{"TcpStatusChecked", VI_INTF_TCPIP, true},
                                           Case{"Serial", VI_INTF_ASRL, false},
                                           Case{"SerialStatusChecked", VI_INTF_ASRL, true}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quven::testing
