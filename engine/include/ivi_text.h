// Text rules the engine and the driver above it must apply alike: what counts as a blank, and the
// IVI caller-buffer rule (see ivi.h). C++ only; none of them allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ivi.h"

namespace quven::ivi {

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// The caller has checked that buf is not null unless bufSize is 0. The required size saturates
// at INT32_MAX, the largest a status can say.
inline ViStatus copyToBuffer(std::string_view text, ViInt32 bufSize, ViChar *buf) {
    const std::size_t needed = text.size() + 1;
    const ViInt32 neededStatus =
        needed > static_cast<std::size_t>(INT32_MAX) ? INT32_MAX : static_cast<ViInt32>(needed);
    if (bufSize == 0) return neededStatus;
    if (bufSize < 0 || static_cast<std::size_t>(bufSize) >= needed) {
        std::memcpy(buf, text.data(), text.size());
        buf[text.size()] = '\0';
        return VI_SUCCESS;
    }
    std::memcpy(buf, text.data(), static_cast<std::size_t>(bufSize) - 1);
    buf[bufSize - 1] = '\0';
    return neededStatus;
}

}  // namespace quven::ivi
