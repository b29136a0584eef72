// The write format engine (viPrintf, the write half of viQueryf).
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "format.h"
#include "format_common.h"

namespace quven::visa {
namespace {

using fmt::Length;

// Also caps a precision, whether written in the format or passed as an argument, so one field
// stays within a few thousand characters.
constexpr int kMaxWidth = 4096;
// Sized for the 720-byte body in emitReal: the largest double has 309 digits before the point, so
// with 300 decimals it takes 610 characters.
constexpr int kMaxFloatPrecision = 300;

// One parsed conversion. A width or precision of -1 means none was given. widthArg and
// precisionArg mark a '*', whose value convert() fetches later, because a syntax check has no
// arguments to read.
struct WriteSpec {
    bool minus = false, plus = false, space = false, alt = false, zero = false;
    int width = -1;
    bool widthArg = false;
    int precision = -1;
    bool precisionArg = false;
    Length length = Length::None;
    char code = 0;
};

// Parses the conversion that starts just after '%'.
ViStatus parseSpec(const char *&p, WriteSpec *s) {
    // Flags may come in any order and repeat. `continue` moves to the next character, while the
    // break after the switch ends the loop at the first non-flag. In "%08d" the 0 is therefore a
    // flag and the 8 starts the width.
    for (;; ++p) {
        switch (*p) {
            case '-':
                s->minus = true;
                continue;
            case '+':
                s->plus = true;
                continue;
            case ' ':
                s->space = true;
                continue;
            case '#':
                s->alt = true;
                continue;
            case '0':
                s->zero = true;
                continue;
            default:
                break;
        }
        break;
    }
    if (*p == '@' || *p == '!') return VI_ERROR_NSUP_FMT;  // 488.2 number forms, byte order
    if (*p == '*') {
        s->widthArg = true;
        ++p;
    } else if (fmt::isDigit(*p) && !fmt::parseCount(p, kMaxWidth, &s->width)) {
        return VI_ERROR_NSUP_FMT;
    }
    if (*p == '.') {
        ++p;
        if (*p == '*') {
            s->precisionArg = true;
            ++p;
        } else if (!fmt::parseCount(p, kMaxWidth, &s->precision)) {
            return VI_ERROR_NSUP_FMT;
        }
    }
    if (*p == ',') return VI_ERROR_NSUP_FMT;  // arrays
    s->length = fmt::parseLength(p);
    if (*p == 'z' || *p == 'Z') return VI_ERROR_NSUP_FMT;
    s->code = *p;
    // When the format ends inside a conversion, p stays on the terminator so that no caller reads
    // past it; the code is then '\0' and falls to the default case.
    if (*p != '\0') ++p;
    const Length len = s->length;
    switch (s->code) {
        case 'd':
        case 'i':
        case 'o':
        case 'u':
        case 'x':
        case 'X':
        case 'n':
            return len == Length::BigL ? VI_ERROR_INV_FMT : VI_SUCCESS;
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            if (len == Length::H || len == Length::LL) return VI_ERROR_INV_FMT;
            if (s->precision > kMaxFloatPrecision) return VI_ERROR_NSUP_FMT;
            // '#' with g would have to keep trailing zeros, which the general form of
            // std::to_chars drops, so it is refused.
            return (s->alt && (s->code == 'g' || s->code == 'G')) ? VI_ERROR_NSUP_FMT : VI_SUCCESS;
        case 'c':
        case 's':
            if (len == Length::L) return VI_ERROR_NSUP_FMT;  // wide characters
            return len == Length::None ? VI_SUCCESS : VI_ERROR_INV_FMT;
        case 'b':
        case 'B':
        case 'y':
            return VI_ERROR_NSUP_FMT;  // binary blocks
        default:
            return VI_ERROR_INV_FMT;
    }
}

// Lays out fields and counts every character on its way to the output. The running count is what
// %n stores, so all text must pass through put().
class Emitter {
  public:
    explicit Emitter(FormatOutput &out) : out_(out) {}

    ViStatus put(const char *data, size_t n) {
        count_ += n;
        // An empty piece never reaches the output, which also lets field() be called with a null
        // prefix of length 0.
        return n == 0 ? VI_SUCCESS : out_.put(data, n);
    }
    ViStatus fill(char c, size_t n) {
        char block[64];
        std::memset(block, c, sizeof block);
        // A pad of 100 goes out as blocks of 64 and 36.
        while (n > 0) {
            size_t k = n < sizeof block ? n : sizeof block;
            if (ViStatus st = put(block, k); st < 0) return st;
            n -= k;
        }
        return VI_SUCCESS;
    }
    // prefix (sign, 0x), then `zeros` zeros, then body, padded to the field width.
    ViStatus field(const WriteSpec &s, bool zeroPad, const char *prefix, size_t prefixLen,
                   size_t zeros, const char *body, size_t bodyLen) {
        size_t total = prefixLen + zeros + bodyLen;
        // The test for a positive width comes first, since -1 cast to size_t would be huge. For
        // "%8.3d" with 42, one zero and two digits make total 3 and pad 5.
        size_t pad = s.width > 0 && static_cast<size_t>(s.width) > total ? s.width - total : 0;
        // Left alignment overrides zero padding. Otherwise the zeros go between prefix and body:
        // "%06d" with -42 gives "-00042".
        zeroPad = zeroPad && !s.minus;
        ViStatus st = VI_SUCCESS;
        if (!s.minus && !zeroPad && (st = fill(' ', pad)) < 0) return st;
        if ((st = put(prefix, prefixLen)) < 0) return st;
        if (zeroPad && (st = fill('0', pad)) < 0) return st;
        if ((st = fill('0', zeros)) < 0) return st;
        if ((st = put(body, bodyLen)) < 0) return st;
        if (s.minus && (st = fill(' ', pad)) < 0) return st;
        return VI_SUCCESS;
    }
    size_t count() const { return count_; }
    ViStatus lineFeed() { return out_.formatLineFeed(); }

  private:
    FormatOutput &out_;
    size_t count_ = 0;
};

// '\0' means no sign, so callers can test the result directly. '+' wins over ' ' when both flags
// are set.
char signChar(const WriteSpec &s, bool negative) {
    if (negative) return '-';
    if (s.plus) return '+';
    return s.space ? ' ' : '\0';
}

ViStatus emitInteger(Emitter &e, const WriteSpec &s, bool negative, uint64_t magnitude) {
    int base = 10;
    if (s.code == 'o') base = 8;
    if (s.code == 'x' || s.code == 'X') base = 16;
    // Base 8 is the longest case, 22 digits for 64 bits, so the conversion always fits.
    char digits[72];
    size_t len = 0;
    // As in C, zero with an explicit precision of 0 prints no digits at all.
    if (!(s.precision == 0 && magnitude == 0)) {
        len = static_cast<size_t>(
            std::to_chars(digits, digits + sizeof digits, magnitude, base).ptr - digits);
    }
    if (s.code == 'X') {
        for (size_t i = 0; i < len; ++i) {
            if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
        }
    }
    char prefix[3];
    size_t prefixLen = 0;
    const bool isSigned = s.code == 'd' || s.code == 'i';
    if (char sign = isSigned ? signChar(s, negative) : '\0') prefix[prefixLen++] = sign;
    // Precision is the least number of digits: "%.5d" with 42 has len 2 and gets 3 zeros, "00042".
    size_t zeros =
        s.precision > 0 && static_cast<size_t>(s.precision) > len ? s.precision - len : 0;
    if (s.alt && base == 16 && magnitude != 0) {
        prefix[prefixLen++] = '0';
        prefix[prefixLen++] = s.code;
    }
    // '#' makes octal start with 0 without doubling it: 8 becomes "010", a plain 0 stays "0", and
    // "%#.0o" with 0 still prints "0".
    if (s.alt && base == 8 && zeros == 0 && (len == 0 || digits[0] != '0')) zeros = 1;
    // An integer precision switches the '0' flag off, so the remaining width is filled with
    // spaces.
    return e.field(s, s.zero && s.precision < 0, prefix, prefixLen, zeros, digits, len);
}

template <typename Real>
ViStatus emitReal(Emitter &e, const WriteSpec &s, Real value) {
    const bool upper = s.code == 'E' || s.code == 'G';
    // signbit also sees the sign of -0.0, which a comparison with zero would miss.
    const bool negative = std::signbit(value);
    char body[720];
    size_t len = 0;
    if (std::isnan(value) || std::isinf(value)) {
        const char *text = std::isnan(value) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        len = 3;
        std::memcpy(body, text, len);
    } else {
        std::chars_format form = std::chars_format::general;
        if (s.code == 'f') form = std::chars_format::fixed;
        if (s.code == 'e' || s.code == 'E') form = std::chars_format::scientific;
        int precision = s.precision < 0 ? 6 : s.precision;
        // The magnitude is formatted without its sign, so that zero padding can go between the
        // two. One byte of body is held back for the point that '#' may insert.
        auto r =
            std::to_chars(body, body + sizeof body - 1, negative ? -value : value, form, precision);
        // A long double wider than double can need thousands of digits under %f; to_chars then
        // reports that body is too small.
        if (r.ec != std::errc()) return VI_ERROR_NSUP_FMT;
        len = static_cast<size_t>(r.ptr - body);
        if (s.alt && std::memchr(body, '.', len) == nullptr) {
            // '#': the decimal point stays even without decimals.
            char *exponent = static_cast<char *>(std::memchr(body, 'e', len));
            // The point goes before the exponent, or at the end if there is none: "%#.0e" with 3
            // turns "3e+00" into "3.e+00".
            size_t at = exponent != nullptr ? static_cast<size_t>(exponent - body) : len;
            std::memmove(body + at + 1, body + at, len - at);
            body[at] = '.';
            ++len;
        }
        if (upper) {
            for (size_t i = 0; i < len; ++i) {
                if (body[i] == 'e') body[i] = 'E';
            }
        }
    }
    char prefix[1];
    size_t prefixLen = 0;
    if (char sign = signChar(s, negative)) prefix[prefixLen++] = sign;
    // Infinity and NaN are padded with spaces even under the '0' flag.
    const bool finite = !std::isnan(value) && !std::isinf(value);
    return e.field(s, s.zero && finite, prefix, prefixLen, 0, body, len);
}

// The length selects the pointer type to read, and with it how many bytes are stored; no length
// and 'l' both mean 32 bits. A null pointer is an error.
ViStatus storeCount(va_list *args, Length len, size_t count) {
    switch (len) {
        case Length::H:
            if (auto *p = va_arg(*args, ViInt16 *))
                *p = static_cast<ViInt16>(count);
            else
                return VI_ERROR_USER_BUF;
            return VI_SUCCESS;
        case Length::LL:
            if (auto *p = va_arg(*args, ViInt64 *))
                *p = static_cast<ViInt64>(count);
            else
                return VI_ERROR_USER_BUF;
            return VI_SUCCESS;
        default:
            if (auto *p = va_arg(*args, ViInt32 *))
                *p = static_cast<ViInt32>(count);
            else
                return VI_ERROR_USER_BUF;
            return VI_SUCCESS;
    }
}

// Works on its own copy of the spec so that '*' values can be filled in. Arguments must be taken
// in the order width, precision, value; args points to the caller's list, so the next conversion
// continues after them.
ViStatus convert(Emitter &e, WriteSpec s, va_list *args) {
    if (s.widthArg) {
        int w = va_arg(*args, int);
        if (w < 0) {
            s.minus = true;
            // A negative width means left alignment. INT32_MIN has no positive counterpart in int,
            // so it is mapped to a value that the next check refuses.
            w = w == INT32_MIN ? kMaxWidth + 1 : -w;
        }
        if (w > kMaxWidth) return VI_ERROR_NSUP_FMT;
        s.width = w;
    }
    if (s.precisionArg) {
        int p = va_arg(*args, int);
        if (p > kMaxWidth) return VI_ERROR_NSUP_FMT;
        // A negative precision counts as not given, which also lets the '0' flag work again for
        // integers.
        s.precision = p < 0 ? -1 : p;
    }
    switch (s.code) {
        case 'd':
        case 'i': {
            // A 16-bit argument arrives promoted to int and is cut back after reading: %hd with
            // 65535 prints -1.
            int64_t v = 0;
            // The branches differ in the type va_arg takes, which the clone check does not see.
            if (s.length == Length::LL)
                v = va_arg(*args, ViInt64);  // NOLINT(bugprone-branch-clone)
            else if (s.length == Length::H)
                v = static_cast<ViInt16>(va_arg(*args, int));
            else
                v = va_arg(*args, ViInt32);  // %d and VISA's %ld are both 32-bit
            // Negating in unsigned arithmetic keeps the smallest 64-bit value defined; its
            // magnitude is 2^63.
            uint64_t magnitude =
                v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
            return emitInteger(e, s, v < 0, magnitude);
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t v = 0;
            if (s.length == Length::LL)
                v = va_arg(*args, ViUInt64);  // NOLINT(bugprone-branch-clone): as above
            else if (s.length == Length::H)
                v = static_cast<ViUInt16>(va_arg(*args, unsigned));
            else
                v = va_arg(*args, ViUInt32);
            return emitInteger(e, s, false, v);
        }
        case 'f':
        case 'e':
        case 'E':
        case 'g':
        case 'G':
            // parseSpec saw only a precision written in the format; one from '*' may still be as
            // high as kMaxWidth here.
            if (s.precision > kMaxFloatPrecision) return VI_ERROR_NSUP_FMT;
            if (s.length == Length::BigL) return emitReal(e, s, va_arg(*args, long double));
            return emitReal(e, s, va_arg(*args, double));
        case 'c': {
            // The length is fixed at 1, so a zero byte is written like any other.
            char c = static_cast<char>(va_arg(*args, int));
            return e.field(s, false, nullptr, 0, 0, &c, 1);
        }
        case 's': {
            const char *text = va_arg(*args, const char *);
            if (text == nullptr) return VI_ERROR_USER_BUF;
            // With a precision the text needs no terminator within that many bytes, because
            // strnlen stops there.
            size_t len = s.precision >= 0 ? strnlen(text, static_cast<size_t>(s.precision))
                                          : std::strlen(text);
            return e.field(s, false, nullptr, 0, 0, text, len);
        }
        case 'n':
            return storeCount(args, s.length, e.count());
        default:
            return VI_ERROR_INV_FMT;
    }
}

// One pass over the format; without args only the syntax is checked.
ViStatus run(const char *format, va_list *args, FormatOutput *out) {
    // Lets a syntax check use the same loop as a real write, so both accept the same conversions.
    struct NullOutput final : FormatOutput {
        ViStatus put(const char *, size_t) override { return VI_SUCCESS; }
        ViStatus formatLineFeed() override { return VI_SUCCESS; }
    } discard;
    Emitter e(out != nullptr ? *out : discard);
    const char *p = format;
    while (*p != '\0') {
        size_t run = std::strcspn(p, "%\\\n");
        if (ViStatus st = e.put(p, run); st < 0) return st;
        p += run;
        char byte = *p;
        if (byte == '\0') break;
        ++p;
        if (byte == '%') {
            // Handled before parseSpec, which would refuse '%' as a conversion code.
            if (*p == '%') {
                ++p;
                if (ViStatus st = e.put("%", 1); st < 0) return st;
                continue;
            }
            WriteSpec spec;
            // Text before a bad conversion has already been put by now; formattedWrite drops what
            // is still buffered through undo().
            if (ViStatus st = parseSpec(p, &spec); st < 0) return st;
            if (args == nullptr) continue;
            if (ViStatus st = convert(e, spec, args); st < 0) return st;
            continue;
        }
        if (byte == '\\') {
            if (size_t used = fmt::decodeEscape(p, &byte)) p += used;
        }
        if (ViStatus st = e.put(&byte, 1); st < 0) return st;
        // The line feed is put first so that it belongs to the message lineFeed() may send. Only
        // line feeds of the format itself get here, decoded escapes included; one inside a %s
        // argument is plain data.
        if (byte == '\n') {
            if (ViStatus st = e.lineFeed(); st < 0) return st;
        }
    }
    return VI_SUCCESS;
}

}  // namespace

// Finds syntax errors only. A null string or an oversized '*' width shows up in formatWrite, once
// there are arguments.
ViStatus checkWriteFormat(const char *format) {
    return run(format, nullptr, nullptr);
}

ViStatus formatWrite(const char *format, va_list *args, FormatOutput &out) {
    return run(format, args, &out);
}

}  // namespace quven::visa
