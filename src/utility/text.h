// Handing a text to a caller's buffer of a given size.
#pragma once

#include <cstddef>

#include "platform/platform.h"

namespace quven {

// The required size is the length plus 1. Size 0 copies nothing and returns the required
// size; a positive size too small for the text copies size - 1 characters and a terminator and
// returns the required size; a negative or large enough size copies everything and returns 0.
ViStatus copyToCallerBuffer(const char *text, ViInt32 bufferSize, ViChar buffer[]);

// Copies text into a fixed buffer of the given capacity, cutting it to fit.
void copyBounded(const char *text, ViChar *buffer, std::size_t capacity);

}  // namespace quven
