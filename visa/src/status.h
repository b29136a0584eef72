// Status codes of the VISA layer: names and descriptions, all in one table (status.cpp).
#pragma once

#include <string>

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

// The words viOpenFailureText gives for the calling thread's opening under way; a transport
// that knows more than its status says notes it here. Returns status, for a one-line return.
ViStatus noteOpenFailure(ViStatus status, const std::string &text);
void clearOpenFailure();

}  // namespace quven::visa
