// Shared by the client suites: one simulator with a TCP supply and a two-supply bus.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "quven/supply.h"
#include "sim_process.h"

namespace quven::testing {

// The TCP supply is rated 60 V / 12.5 A; the bus has a 20 V / 38 A supply at address 6.
inline SimProcess &clientSim() {
    static SimProcess sim({"--tcp", "0", "--model", "QUV60.000-12.500", "--serial", "--instrument",
                           "6=QUV20.000-38.000"});
    return sim;
}

inline std::string busResource() {
    return clientSim().serialResource();
}
inline constexpr const char *kBusOptions = "DriverSetup=MCADDR:6";

// A write returns before the supply has read it; an answer to a query on the same link comes
// after everything sent before it was carried out.
inline void settle(Supply &supply) {
    supply.query("*IDN?");
}

// The simulator's view of a supply: "state TARGET" as key=value pairs.
inline std::map<std::string, std::string> simState(const std::string &target) {
    std::istringstream words(clientSim().control("state " + target));
    std::map<std::string, std::string> state;
    std::string word;
    while (words >> word) {
        auto eq = word.find('=');
        if (eq != std::string::npos) state[word.substr(0, eq)] = word.substr(eq + 1);
    }
    return state;
}

// The settings part of the state, which only a command that reached the supply can change.
inline std::string simSettings(const std::string &target) {
    auto s = simState(target);
    return s["vset"] + " " + s["iset"] + " " + s["ovp"] + " " + s["ocp"] + " " + s["uvl"] + " " +
           s["behavior"] + " " + s["output"] + " " + s["rtim"] + " " + s["dtim"];
}

}  // namespace quven::testing
