// Handing a text to a caller's buffer of a given size.
#pragma once

#include <string_view>

#include "ivi_text.h"
#include "platform/platform.h"

namespace quven {

// The required size is the length plus 1. Size 0 copies nothing and returns the required
// size; a positive size too small for the text copies size - 1 characters and a terminator and
// returns the required size; a negative or large enough size copies everything and returns 0.
// The rule is the engine's, so a driver buffer and an engine buffer never differ.
inline ViStatus copyToCallerBuffer(std::string_view text, ViInt32 bufferSize, ViChar buffer[]) {
    return ivi::copyToBuffer(text, bufferSize, buffer);
}

}  // namespace quven
