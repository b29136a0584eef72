/*
 * Copies a string into a caller's buffer under two policies: one reports the size needed, the
 * other cuts silently.
 */
#include "utility/text.h"

#include <cstring>

namespace quven {

ViStatus copyToCallerBuffer(const char *text, ViInt32 bufferSize, ViChar buffer[]) {
    const std::size_t length = std::strlen(text);
    const auto required = static_cast<ViInt32>(length + 1);
    if (bufferSize == 0) return required;
    if (bufferSize > 0 && bufferSize < required) {
        // For "12.5" the required size is 5, so size 3 stores "12" with its terminator and returns
        // 5.
        std::memcpy(buffer, text, static_cast<std::size_t>(bufferSize - 1));
        buffer[bufferSize - 1] = '\0';
        return required;
    }
    std::memcpy(buffer, text, length + 1);
    return VI_SUCCESS;
}

void copyBounded(const char *text, ViChar *buffer, std::size_t capacity) {
    if (capacity == 0) return;
    std::size_t length = std::strlen(text);
    if (length >= capacity) length = capacity - 1;
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
}

}  // namespace quven
