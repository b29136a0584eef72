// Pieces shared by the write and read format engines.
#pragma once

#include <cstddef>

namespace quven::visa::fmt {

// VISA reads backslash sequences in format text even when the compiler did not turn them into
// bytes (formats from files or user input): \n \r \t \" \\ and \ooo (octal). p points just after
// the backslash; returns the characters used after it, 0 when the backslash stands for itself.
inline size_t decodeEscape(const char *p, char *byte) {
    switch (*p) {
        case 'n':
            *byte = '\n';
            return 1;
        case 'r':
            *byte = '\r';
            return 1;
        case 't':
            *byte = '\t';
            return 1;
        case '"':
            *byte = '"';
            return 1;
        case '\\':
            *byte = '\\';
            return 1;
        default:
            break;
    }
    unsigned value = 0;
    size_t n = 0;
    while (n < 3 && p[n] >= '0' && p[n] <= '7')
        value = value * 8 + static_cast<unsigned>(p[n++] - '0');
    if (n == 0 || value > 0xFF) return 0;
    *byte = static_cast<char>(value);
    return n;
}

inline bool isDigit(int c) {
    return c >= '0' && c <= '9';
}
inline bool isSpace(int c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// Length modifiers of a conversion.
enum class Length { None, H, L, LL, BigL };

// Reads a decimal field width or precision; false when it overflows `max`.
inline bool parseCount(const char *&p, int max, int *out) {
    long v = 0;
    while (isDigit(*p)) {
        v = v * 10 + (*p++ - '0');
        if (v > max) return false;
    }
    *out = static_cast<int>(v);
    return true;
}

inline Length parseLength(const char *&p) {
    switch (*p) {
        case 'h':
            ++p;
            return Length::H;
        case 'L':
            ++p;
            return Length::BigL;
        case 'l':
            ++p;
            if (*p == 'l') {
                ++p;
                return Length::LL;
            }
            return Length::L;
        default:
            return Length::None;
    }
}

}  // namespace quven::visa::fmt
