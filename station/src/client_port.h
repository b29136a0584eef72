// The station's port onto a real supply, through the client library.
#pragma once

#include <memory>

#include "config.h"
#include "port.h"

namespace quven::station {

std::unique_ptr<SupplyPort> makeClientPort(const SupplyConfig &config);

}  // namespace quven::station
