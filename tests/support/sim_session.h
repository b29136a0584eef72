// A session of the shipped library on a quven-sim started for each test, over loopback TCP or
// the simulator's RS-485 pseudo-terminal: the link is the test's parameter.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "QUVEN.h"
#include "error_text.h"
#include "sim_process.h"

namespace quven::testing {

// One way of reaching a simulated supply: the simulator's arguments, the target its control
// commands name, and the option-string entry that session needs.
struct SimLink {
    const char *name;
    std::vector<std::string> args;
    std::string target;
    std::string driverSetup;  // "" or "DriverSetup=..."; it must stay the last entry
    bool serial = false;

    std::string resource(const SimProcess &sim) const {
        return serial ? sim.serialResource() : sim.tcpResource();
    }
    // The option string: the given entries, then the link's DriverSetup.
    std::string options(const std::string &entries = "") const {
        if (driverSetup.empty()) return entries;
        return entries.empty() ? driverSetup : entries + "," + driverSetup;
    }
    // What a caller writes before a command of its own: the bus address on a serial link.
    std::string prefix() const {
        if (!serial) return "";
        char text[8];
        std::snprintf(text, sizeof text, "A%03d", std::stoi(target));
        return text;
    }
};

inline void PrintTo(const SimLink &link, std::ostream *os) {
    *os << link.name;
}

inline const SimLink kTcpLink{"Tcp", {"--tcp", "0"}, "tcp", "", false};
inline const SimLink kBusLink{"Serial",
                              {"--serial", "--instrument", "5=QUV20.000-38.000"},
                              "5",
                              "DriverSetup=MCADDR:5",
                              true};
// The session at address 5 of a bus with another model at address 9, which must not answer it.
inline const SimLink kSharedBusLink{
    "Serial",
    {"--serial", "--instrument", "5=QUV60.000-12.500", "--instrument", "9=QUV20.000-38.000"},
    "5",
    "DriverSetup=MCADDR:5",
    true};

// Names each instance after its link: "Suite/Tcp", "Suite/Serial".
inline std::string linkName(const ::testing::TestParamInfo<SimLink> &info) {
    return info.param.name;
}

// Starts the parameter's simulator before each test (skipped without $QUVEN_SIM); openSession()
// opens the session the fixture closes afterwards.
class SimSessionTest : public ::testing::TestWithParam<SimLink> {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
        sim_ = std::make_unique<SimProcess>(GetParam().args);
    }
    void TearDown() override {
        if (vi_ != VI_NULL) QUVEN_close(vi_);
    }

    // Opens vi_ with the option-string `entries` and the link's DriverSetup; a failure is fatal.
    void openSession(const std::string &entries, ViBoolean idQuery, ViBoolean reset) {
        const std::string resource = GetParam().resource(*sim_);
        ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), idQuery, reset,
                                        GetParam().options(entries).c_str(), &vi_),
                  VI_SUCCESS)
            << errorText(VI_NULL);
    }

    std::unique_ptr<SimProcess> sim_;
    ViSession vi_ = VI_NULL;
};

}  // namespace quven::testing
