// Load-time start-up: the engine learns the driver's version once, so the version attributes
// of every session read it.
#include "core/driver.h"

namespace {

[[maybe_unused]] const bool registered = [] {
    IviEngine_SetDriverVersion("QUVEN", QUVEN_MAJOR_VERSION, QUVEN_MINOR_VERSION);
    return true;
}();

}  // namespace
