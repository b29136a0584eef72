// Open functions of the transports shipped with the layer; each is one row of the registry.
#pragma once

#include <memory>

#include "transport.h"

namespace quven::visa {

ViStatus openTcpSocket(const ResourceName &name, ViUInt32 openTimeoutMs,
                       std::unique_ptr<Transport> *out);
ViStatus openSerial(const ResourceName &name, ViUInt32 openTimeoutMs,
                    std::unique_ptr<Transport> *out);

}  // namespace quven::visa
