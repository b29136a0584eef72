// Status codes of the VISA layer: names and descriptions, all in one table (status.cpp).
#pragma once

#include "visa.h"

namespace quven::visa {

struct StatusInfo {
    ViStatus code;
    const char *name;
    const char *text;
};

// The table row of a code, or null for a code the layer does not know.
const StatusInfo *findStatus(ViStatus status);

// Symbolic name for traces; "VI_STATUS_UNKNOWN" for an unknown code.
const char *statusName(ViStatus status);

}  // namespace quven::visa
