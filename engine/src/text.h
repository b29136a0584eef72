// Small text helpers shared by the engine: case-insensitive comparison, trimming, bounded copies
// and the IVI buffer rule. None of them allocates.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "ivi.h"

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

inline bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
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

// The IVI buffer rule (see ivi.h). The caller has checked that buf is not null unless bufSize is 0.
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

// Letters, digits, '_' and '!': the characters of a channel (repeated-capability) name.
inline bool isChannelNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '!';
}

inline bool isIdentifierChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace quven::ivi
