// The control channel: test and script commands that steer the simulated supplies (load,
// faults, state). It listens on its own port, so no instrument command can reach it.
#pragma once

#include <string>
#include <string_view>

#include "rig.h"

namespace quven::sim {

struct ControlReply {
    std::string line;  // "OK ..." or "ERR <reason>", without "\n"
    bool quit = false;
};

ControlReply runControl(Rig &rig, std::string_view line);

}  // namespace quven::sim
