// The read format engine (viScanf, the read half of viQueryf). The format is never handed to the
// C library: sizes follow VISA and every stored string is bounded.
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "format.h"
#include "format_common.h"

namespace quven::visa {
namespace {

using fmt::Length;

// Internal result of a conversion: the response does not match here.
constexpr ViStatus kNoMatch = 1;
// Largest field width accepted; a greater one makes the format invalid.
constexpr int kMaxWidth = 1 << 30;
// Room for the longest useful integer form: a sign, #B and 64 binary digits take 67 characters.
constexpr size_t kMaxNumberText = 80;

// One parsed conversion. parseSpec fills it during the check and again during the read, so both
// passes see the same fields. The set pointer refers to the format text itself and is valid only
// as long as that text is.
struct ReadSpec {
    bool suppress = false;
    bool sizeArg = false;  // '#': a ViInt32 * with the buffer size comes before the buffer
    int width = 0;         // 0: none
    Length length = Length::None;
    char code = 0;
    const char *set = nullptr;  // %[: the set text, without the brackets and '^'
    size_t setLen = 0;
    bool negate = false;
};

// Parses one conversion in the order '*', '#' or width, length, code. p comes in just after the
// '%' and, on success, leaves just after the conversion. "%*5hd" gives suppress, width 5, length H
// and code d.
ViStatus parseSpec(const char *&p, ReadSpec *s) {
    if (*p == '*') {
        s->suppress = true;
        ++p;
    }
    if (*p == '#') {
        // A suppressed conversion takes no arguments, so there is nowhere to read a size from.
        if (s->suppress) return VI_ERROR_INV_FMT;
        s->sizeArg = true;
        ++p;
    } else if (fmt::isDigit(*p)) {
        // An explicit width of 0 is refused because 0 in the field means that no width was given.
        if (!fmt::parseCount(p, kMaxWidth, &s->width) || s->width == 0) return VI_ERROR_INV_FMT;
    }
    if (*p == ',' || *p == '!' || *p == '@') return VI_ERROR_NSUP_FMT;  // arrays, byte order
    s->length = fmt::parseLength(p);
    if (*p == 'z' || *p == 'Z') return VI_ERROR_NSUP_FMT;
    s->code = *p;
    // At the end of the format p stays on the terminator, so a lone '%' is reported as invalid
    // without reading past the string.
    if (*p != '\0') ++p;
    const Length len = s->length;
    switch (s->code) {
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X':
        case 'n':
            if (s->sizeArg) return VI_ERROR_NSUP_FMT;
            return len == Length::BigL ? VI_ERROR_INV_FMT : VI_SUCCESS;
        case 'e':
        case 'f':
        case 'g':
        case 'E':
        case 'G':
            if (s->sizeArg) return VI_ERROR_NSUP_FMT;
            return (len == Length::H || len == Length::LL) ? VI_ERROR_INV_FMT : VI_SUCCESS;
        case '[': {
            if (*p == '^') {
                s->negate = true;
                ++p;
            }
            const char *start = p;
            if (*p == ']') ++p;  // a ']' first belongs to the set
            while (*p != '\0' && *p != ']')
                ++p;
            // The format ended before the closing bracket.
            if (*p != ']') return VI_ERROR_INV_FMT;
            // For "%[^a-z]" this stores the text a-z with a length of 3, and negate is already
            // true.
            s->set = start;
            s->setLen = static_cast<size_t>(p - start);
            ++p;
            [[fallthrough]];
        }
        case 's':
        case 'c':
        case 't':
        case 'T':
            // The set conversion joins here too, so the length and bound rules are the same for
            // all text conversions.
            if (len == Length::L) return VI_ERROR_NSUP_FMT;  // wide characters
            if (len != Length::None) return VI_ERROR_INV_FMT;
            // Every stored string needs a bound; %c stores one character by default.
            if (!s->suppress && s->code != 'c' && s->width == 0 && !s->sizeArg)
                return VI_ERROR_NSUP_FMT;
            return VI_SUCCESS;
        case 'b':
        case 'B':
        case 'y':
            return VI_ERROR_NSUP_FMT;  // binary blocks
        default:
            return VI_ERROR_INV_FMT;
    }
}

// Walks the format; calls onConversion(offset, spec) for each conversion.
template <typename F>
ViStatus forEachConversion(const char *format, F onConversion) {
    // parseSpec moves p past the whole conversion, so a '%' inside a scan set is not taken for the
    // start of another one.
    for (const char *p = format; *p != '\0';) {
        if (*p++ != '%') continue;
        if (*p == '%') {
            ++p;
            continue;
        }
        // Offset of the '%' itself. formatRead measures its stopping point the same way, which
        // makes the two comparable.
        long at = static_cast<long>(p - 1 - format);
        ReadSpec spec;
        if (ViStatus st = parseSpec(p, &spec); st < 0) return st;
        onConversion(at, spec);
    }
    return VI_SUCCESS;
}

// Runs single conversions for formatRead, taking characters from in_ and pointers from *args_. It
// looks one character ahead and cannot give characters back: after "1e" without an exponent digit,
// both characters are consumed although the field does not match. The argument list is held by
// pointer so that each conversion continues where the previous one left off.
class Scanner {
  public:
    Scanner(ScanInput &in, va_list *args) : in_(in), args_(args) {}

    // Returns kNoMatch, which is positive, when the response does not fit. A caller that tests
    // only for negative results would take it for success.
    ViStatus convert(const ReadSpec &s) {
        switch (s.code) {
            case 'd':
            case 'i':
            case 'u':
            case 'o':
            case 'x':
            case 'X':
                return integer(s);
            case 'e':
            case 'f':
            case 'g':
            case 'E':
            case 'G':
                return real(s);
            case 'n':
                // %n consumes nothing from the response. With "%d%n" and a fresh input of "12,3"
                // it stores 2.
                return s.suppress ? VI_SUCCESS
                                  : storeInteger(s.length, static_cast<int64_t>(in_.consumed()));
            default:
                return text(s);
        }
    }

    void skipSpace() {
        while (fmt::isSpace(in_.peek()))
            in_.next();
    }

  private:
    // T must be the exact type the caller's pointer refers to, since va_arg cannot check it. The
    // pointer is taken even when it turns out to be null.
    template <typename T>
    ViStatus store(T value) {
        T *p = va_arg(*args_, T *);
        if (p == nullptr) return VI_ERROR_USER_BUF;
        *p = value;
        return VI_SUCCESS;
    }

    // Compares in 64 bits before narrowing, so 40000 is refused for a ViInt16 instead of wrapping
    // to a negative number.
    template <typename T>
    static bool fits(int64_t v) {
        return v >= static_cast<int64_t>(std::numeric_limits<T>::min()) &&
               v <= static_cast<int64_t>(std::numeric_limits<T>::max());
    }

    // The range is checked before store() runs, so a value that does not fit takes no argument and
    // writes nothing. No length and 'l' both mean 32 bits.
    ViStatus storeInteger(Length len, int64_t v) {
        switch (len) {
            case Length::H:
                return fits<ViInt16>(v) ? store<ViInt16>(static_cast<ViInt16>(v))
                                        : VI_ERROR_INV_RESPONSE;
            case Length::LL:
                return store<ViInt64>(v);
            default:
                return fits<ViInt32>(v) ? store<ViInt32>(static_cast<ViInt32>(v))
                                        : VI_ERROR_INV_RESPONSE;
        }
    }

    // Unsigned counterpart for u, o, x and X: with 'h', 65535 is stored and 65536 is an invalid
    // response.
    ViStatus storeUnsigned(Length len, uint64_t v) {
        switch (len) {
            case Length::H:
                return v <= 0xFFFF ? store<ViUInt16>(static_cast<ViUInt16>(v))
                                   : VI_ERROR_INV_RESPONSE;
            case Length::LL:
                return store<ViUInt64>(v);
            default:
                return v <= 0xFFFFFFFFu ? store<ViUInt32>(static_cast<ViUInt32>(v))
                                        : VI_ERROR_INV_RESPONSE;
        }
    }

    // Collects the characters of a number field, at most `limit`.
    struct Token {
        char text[kMaxNumberText + 1];
        // Counts the characters consumed, including those that no longer fit in text. It can
        // exceed the buffer, so overflow must be tested before text + len is used.
        size_t len = 0;
        // Set by each user of the token from the field width, or SIZE_MAX when there is none.
        // Signs and prefixes count towards it.
        size_t limit;
        bool overflow = false;
    };

    // Takes the next character if the width allows it and pred agrees; otherwise it stays in the
    // input for whatever follows in the format.
    bool accept(Token &t, bool (*pred)(int)) {
        int c = in_.peek();
        if (t.len >= t.limit || c < 0 || !pred(c)) return false;
        if (t.len >= kMaxNumberText) {
            // The digits are still consumed, so the whole number is passed over rather than cut in
            // two.
            t.overflow = true;  // longer than any number a value can hold; refused below
        } else {
            t.text[t.len] = static_cast<char>(c);
        }
        ++t.len;
        in_.next();
        return true;
    }
    // Takes a, or b when one is given. The result may be ignored for optional parts such as a
    // sign.
    bool acceptChar(Token &t, char a, char b = 0) {
        int c = in_.peek();
        if (t.len >= t.limit || c < 0 || (c != a && (b == 0 || c != b))) return false;
        return accept(t, [](int) { return true; });
    }
    size_t acceptRun(Token &t, bool (*pred)(int)) {
        size_t n = 0;
        while (accept(t, pred))
            ++n;
        return n;
    }

    static bool isDec(int c) { return fmt::isDigit(c); }
    static bool isOct(int c) { return c >= '0' && c <= '7'; }
    static bool isBin(int c) { return c == '0' || c == '1'; }
    static bool isHex(int c) {
        return fmt::isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    static bool isAlpha(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

    // [sign] digits [. digits] [e [sign] digits]: true when well formed with a digit.
    bool decimalNumber(Token &t, bool *isInteger) {
        size_t digits = acceptRun(t, isDec);
        *isInteger = true;
        if (acceptChar(t, '.')) {
            *isInteger = false;
            digits += acceptRun(t, isDec);
        }
        // "." alone is no number, while "5." and ".5" are, because digits on both sides are added
        // up.
        if (digits == 0) return false;
        if (acceptChar(t, 'e', 'E')) {
            *isInteger = false;
            acceptChar(t, '+', '-');
            if (acceptRun(t, isDec) == 0) return false;
        }
        return true;
    }

    // Collects the field as text first, then converts it. Along the way base and digitsAt record
    // how to read it: "#HFF" gives base 16 with digits from offset 2, hence 255.
    ViStatus integer(const ReadSpec &s) {
        skipSpace();
        Token t;
        t.limit = s.width > 0 ? static_cast<size_t>(s.width) : SIZE_MAX;
        acceptChar(t, '+', '-');
        // 0 or 1. It tells a real sign from a first digit when text[0] is looked at later.
        const size_t signLen = t.len;
        int base = 10;
        bool isInteger = true;
        size_t digitsAt = signLen;
        bool ok = false;
        if (s.code == 'd' && acceptChar(t, '#')) {
            // IEEE 488.2 non-decimal forms #H.., #Q.., #B..
            if (acceptChar(t, 'H', 'h'))
                base = 16;
            else if (acceptChar(t, 'Q', 'q'))
                base = 8;
            else if (acceptChar(t, 'B', 'b'))
                base = 2;
            else
                return kNoMatch;
            digitsAt = t.len;
            ok = acceptRun(t, base == 16 ? isHex : base == 8 ? isOct : isBin) > 0;
        } else if (s.code == 'd' || s.code == 'u') {
            ok = s.code == 'd' ? decimalNumber(t, &isInteger) : acceptRun(t, isDec) > 0;
        } else if (s.code == 'o') {
            base = 8;
            ok = acceptRun(t, isOct) > 0;
        } else {  // i, x: optional 0x prefix; i also takes a leading 0 as octal
            // A leading 0 is already a complete number, so "0" matches without further digits. For
            // %i, "0x1F" gives 31 and "017" gives 15; for %x, "017" gives 23.
            if (acceptChar(t, '0')) {
                if (acceptChar(t, 'x', 'X')) {
                    base = 16;
                    digitsAt = t.len;
                    ok = acceptRun(t, isHex) > 0;
                } else {
                    base = s.code == 'i' ? 8 : 16;
                    acceptRun(t, base == 8 ? isOct : isHex);
                    ok = true;
                }
            } else {
                base = s.code == 'i' ? 10 : 16;
                ok = acceptRun(t, base == 10 ? isDec : isHex) > 0;
            }
        }
        if (!ok) return kNoMatch;
        if (t.overflow) return VI_ERROR_INV_RESPONSE;
        // A suppressed field has to be well formed, but its value is not range checked.
        if (s.suppress) return VI_SUCCESS;
        const bool negative = signLen == 1 && t.text[0] == '-';
        const char *first = t.text + digitsAt;
        const char *last = t.text + t.len;
        if (!isInteger) {
            // An <NRf> answer to an integer field: the nearest integer.
            double v = 0;
            // std::from_chars accepts a leading '-' but not a '+', so the plus is stepped over.
            const char *from = t.text + (signLen == 1 && t.text[0] == '+' ? 1 : 0);
            auto r = std::from_chars(from, last, v);
            // The 9.2e18 limit lies just below 2^63, about 9.223e18, so llround cannot leave the
            // 64-bit range.
            if (r.ec != std::errc() || !std::isfinite(v) || std::fabs(v) > 9.2e18)
                return VI_ERROR_INV_RESPONSE;
            // llround rounds halves away from zero: "2.5" stores 3 and "-2.5" stores -3.
            return storeInteger(s.length, std::llround(v));
        }
        uint64_t magnitude = 0;
        auto r = std::from_chars(first, last, magnitude, base);
        if (r.ec != std::errc()) return VI_ERROR_INV_RESPONSE;
        const bool isSigned = s.code == 'd' || s.code == 'i';
        // Any minus sign is refused for an unsigned field, even in "-0".
        if (!isSigned) return negative ? VI_ERROR_INV_RESPONSE : storeUnsigned(s.length, magnitude);
        // The negative side reaches one further: a magnitude of 2^63 is valid only with a minus
        // sign.
        if (magnitude > (negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1))
            return VI_ERROR_INV_RESPONSE;
        // Negating while still unsigned avoids signed overflow for the lowest 64-bit value.
        int64_t v =
            negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
        return storeInteger(s.length, v);
    }

    ViStatus real(const ReadSpec &s) {
        skipSpace();
        Token t;
        t.limit = s.width > 0 ? static_cast<size_t>(s.width) : SIZE_MAX;
        acceptChar(t, '+', '-');
        const size_t signLen = t.len;
        bool isInteger = true;
        // A letter here can only begin a word form. The whole run of letters is taken, so "INFO"
        // fails instead of matching its first three.
        if (isAlpha(in_.peek())) {
            acceptRun(t, isAlpha);  // INF, INFINITY, NAN
            const size_t n = t.len - signLen;
            auto is = [&](const char *word) {
                if (std::strlen(word) != n) return false;
                for (size_t i = 0; i < n; ++i) {
                    // Setting bit 0x20 turns an upper-case letter into lower case; the run holds
                    // letters only.
                    if ((t.text[signLen + i] | 0x20) != word[i]) return false;
                }
                return true;
            };
            if (t.overflow || !(is("inf") || is("infinity") || is("nan"))) return kNoMatch;
        } else if (!decimalNumber(t, &isInteger)) {
            return kNoMatch;
        }
        if (t.overflow) return VI_ERROR_INV_RESPONSE;
        if (s.suppress) return VI_SUCCESS;
        const char *from = t.text + (signLen == 1 && t.text[0] == '+' ? 1 : 0);
        const char *last = t.text + t.len;
        // Without a length the destination is a ViReal32; only 'l' selects a ViReal64.
        switch (s.length) {
            case Length::L:
                return parseAndStore<ViReal64>(from, last);
            case Length::BigL:
                return parseAndStore<long double>(from, last);
            default:
                return parseAndStore<ViReal32>(from, last);
        }
    }

    template <typename T>
    ViStatus parseAndStore(const char *from, const char *last) {
        T v{};
        auto r = std::from_chars(from, last, v);
        // A value too large for T, such as 1e999 for a ViReal64, is an invalid response, and so is
        // text left over after the number.
        if (r.ec != std::errc() || r.ptr != last) return VI_ERROR_INV_RESPONSE;
        return store<T>(v);
    }

    // %s %[ %c %t %T
    ViStatus text(const ReadSpec &s) {
        // Of the text conversions only %s skips leading white space; for the others it is data.
        if (s.code == 's') skipSpace();
        std::array<bool, 256> inSet{};
        if (s.code == '[') buildSet(s, &inSet);
        ViInt32 *sizeOut = nullptr;
        char *dest = nullptr;
        size_t limit = SIZE_MAX;
        if (!s.suppress) {
            if (s.sizeArg) {
                // The size pointer precedes the buffer in the arguments and must be taken first.
                // It is read here as the capacity and written at the end with the count.
                sizeOut = va_arg(*args_, ViInt32 *);
                if (sizeOut == nullptr) return VI_ERROR_USER_BUF;
            }
            dest = va_arg(*args_, char *);
            if (dest == nullptr) return VI_ERROR_USER_BUF;
            if (s.sizeArg) {
                if (*sizeOut < 1) return VI_ERROR_USER_BUF;
                // %c stores no terminator; the others keep one byte for it.
                limit = static_cast<size_t>(*sizeOut) - (s.code == 'c' ? 0 : 1);
            }
        }
        if (s.width > 0) limit = static_cast<size_t>(s.width);
        if (s.code == 'c' && s.width == 0 && !s.sizeArg) limit = 1;

        size_t n = 0;
        bool sawLineFeed = false;
        // n advances only after a byte is taken, so it is both the write position and the final
        // count. The line feed that ends %T is kept in the result.
        while (n < limit && !sawLineFeed) {
            int c = in_.peek();
            if (c < 0) break;
            bool take = true;
            switch (s.code) {
                case 's':
                    take = !fmt::isSpace(c);
                    break;
                case '[':
                    take = inSet[static_cast<unsigned char>(c)];
                    break;
                case 'T':
                    sawLineFeed = c == '\n';
                    break;
                default:
                    break;  // c, t: any byte up to the end of the response
            }
            if (!take) break;
            if (dest != nullptr) dest[n] = static_cast<char>(c);
            ++n;
            in_.next();
        }
        // %c with a width, or its default of one, wants exactly that many characters; with '#' the
        // size is only an upper limit.
        if (s.code == 'c' && s.sizeArg == false && n < limit) return kNoMatch;
        // An empty result does not match for %s, %[ and %c, but is fine for %t and %T. A '#' size
        // of 1 leaves a limit of 0 for %s, which stores an empty string.
        if (n == 0 && limit > 0 && (s.code == 's' || s.code == '[' || s.code == 'c'))
            return kNoMatch;
        if (dest != nullptr && s.code != 'c') dest[n] = '\0';
        // The count leaves out the terminator.
        if (sizeOut != nullptr) *sizeOut = static_cast<ViInt32>(n);
        return VI_SUCCESS;
    }

    // The characters a scan set takes; a negated set starts full and loses its members.
    static void buildSet(const ReadSpec &s, std::array<bool, 256> *set) {
        const bool member = !s.negate;
        set->fill(s.negate);
        const auto *p = reinterpret_cast<const unsigned char *>(s.set);
        const size_t n = s.setLen;
        for (size_t i = 0; i < n; ++i) {
            // a-z is a range; a '-' first or last stands for itself
            if (i + 2 < n && p[i + 1] == '-') {
                // The counter is an unsigned int because an unsigned char would wrap at 255 and
                // never end a range that reaches it.
                for (unsigned c = p[i]; c <= p[i + 2]; ++c)
                    (*set)[c] = member;
                (*set)[p[i]] = (*set)[p[i + 2]] = member;  // also for a reversed range
                // Together with the loop's own step this passes all three characters of the range.
                i += 2;
                continue;
            }
            (*set)[p[i]] = member;
        }
    }

    ScanInput &in_;
    va_list *args_;
};

}  // namespace

// Records the offset of the last storing conversion: "%d,%*d" gives 0 and "%d,%d" gives 3. *info
// is written only when the whole format is valid.
ViStatus checkReadFormat(const char *format, ReadFormatInfo *info) {
    ReadFormatInfo result;
    ViStatus st = forEachConversion(format, [&](long at, const ReadSpec &spec) {
        if (!spec.suppress) result.lastStore = at;
    });
    if (st < 0) return st;
    if (info != nullptr) *info = result;
    return VI_SUCCESS;
}

// Walks format and response side by side: white space skips, a conversion goes to the Scanner, and
// other characters must match exactly. A mismatch ends the walk, and info decides whether that is
// an error.
ViStatus formatRead(const char *format, const ReadFormatInfo &info, va_list *args, ScanInput &in) {
    Scanner scan(in, args);
    // Where the response stops fitting: an error when a stored value was still to come.
    auto stop = [&](const char *at) -> ViStatus {
        // A failed transfer also looks like the end of the response, so its own status takes
        // precedence. Otherwise, with "%d,%d" and the response "5", the comma at offset 2 lies
        // before the last store at 3 and gives an error; with "%d," the same response succeeds.
        if (in.error() < 0) return in.error();
        return (at - format) <= info.lastStore ? VI_ERROR_INV_RESPONSE : VI_SUCCESS;
    };
    const char *p = format;
    while (*p != '\0') {
        const char *at = p;
        char literal = *p++;
        bool escaped = false;
        if (literal == '\\') {
            if (size_t used = fmt::decodeEscape(p, &literal)) {
                p += used;
                escaped = true;  // "\045" is a literal '%', never a conversion
            }
        }
        if (fmt::isSpace(literal)) {
            // White space in the format matches any amount of white space, none included.
            scan.skipSpace();
            continue;
        }
        if (literal == '%' && !escaped) {
            if (*p == '%') {
                ++p;
            } else {
                ReadSpec spec;
                parseSpec(p, &spec);  // checked by checkReadFormat
                ViStatus st = scan.convert(spec);
                // Must come before the test for negative values, which kNoMatch would pass.
                if (st == kNoMatch) return stop(at);
                if (st < 0) return in.error() < 0 ? in.error() : st;
                continue;
            }
        }
        // The cast keeps a literal byte of 0xFF from comparing equal to the -1 that marks the end.
        if (in.peek() != static_cast<unsigned char>(literal)) return stop(at);
        in.next();
    }
    // A transfer that failed just after the last field matched is still reported, though the
    // values are already stored.
    return in.error();
}

}  // namespace quven::visa
