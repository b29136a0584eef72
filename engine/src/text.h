// Small text helpers of the engine: case-insensitive comparison, trimming and bounded copies; the
// blanks and the buffer rule it shares with the driver come from ivi_text.h. None allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ivi.h"
#include "ivi_text.h"

namespace quven::ivi {

inline char asciiLower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

inline bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (asciiLower(a[i]) != asciiLower(b[i])) return false;
    }
    return true;
}

// As iequals, against a NUL-terminated text that is not measured first.
inline bool iequalsText(std::string_view a, const char *b) {
    for (const char c : a) {
        if (c != *b && asciiLower(c) != asciiLower(*b)) return false;  // also where b ends
        ++b;
    }
    return *b == '\0';
}

inline std::string_view trim(std::string_view s) {
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Copies at most IVI_MAX_MESSAGE_LEN characters and a NUL into a 256-character buffer.
inline void copyMessage(ViChar *dst, std::string_view src) {
    std::size_t n = src.size() < IVI_MAX_MESSAGE_LEN ? src.size() : IVI_MAX_MESSAGE_LEN;
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

// Letters, digits, '_' and '!': the characters of a channel (repeated-capability) name.
inline bool isChannelNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '!';
}

inline bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace quven::ivi
