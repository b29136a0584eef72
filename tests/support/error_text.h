// The error recorded for a session as QUVEN_GetError composes it, for test failure messages.
#pragma once

#include <string>

#include "QUVEN.h"

namespace quven::testing {

inline std::string errorText(ViSession vi) {
    ViStatus code = 0;
    ViChar text[1024] = "";
    QUVEN_GetError(vi, &code, sizeof text, text);
    return text;
}

}  // namespace quven::testing
