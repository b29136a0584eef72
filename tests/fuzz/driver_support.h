// What the fuzz targets that drive the whole driver share: a scripted supply that answers the
// identification and status queries of opening, and sessions on it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/driver.h"
#include "scripted_peer.h"

namespace quven::fuzz {

inline constexpr const char *kModel = "QUV20.000-38.000";

// The answer a healthy supply of kModel gives to a line (with or without its address prefix);
// nothing for a command.
std::optional<std::string> healthyAnswer(std::string_view line);

// Points the engine at a configuration store that does not exist, so the user's own store never
// takes part, once per process.
void isolateFromUserStore();

// A fresh scripted supply per input, so nothing queued by one input reaches the next.
std::unique_ptr<visa::testing::ScriptedPeer> healthyPeer(ViUInt16 interfaceType);

// Opens a session on the peer; VI_NULL when opening failed.
ViSession openOn(const visa::testing::ScriptedPeer &peer, const std::string &options,
                 ViStatus *status = nullptr);

}  // namespace quven::fuzz
