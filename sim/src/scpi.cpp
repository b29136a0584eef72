/*
 * Parses the command text of the simulated instrument and formats its numbers. parseUnit cuts one
 * sub-command into header keywords and parameters, Pattern compares keywords with a header
 * pattern, and the parse functions turn parameter text into a value or an error code, with
 * parseBoolean and parseInteger built on parseNumeric. Keywords and parameters are views into the
 * caller's text, which has to outlive them.
 */
#include "scpi.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace quven::sim::scpi {

namespace {

struct ErrorRow {
    int code;
    const char *text;
};

// A code without a row here reads "Unknown error", so a new Error value needs a row as well.
constexpr ErrorRow kErrors[] = {
    {kNoError, "No error"},
    {kDataTypeError, "Data type error"},
    {kParameterNotAllowed, "Parameter not allowed"},
    {kMissingParameter, "Missing parameter"},
    {kUndefinedHeader, "Undefined header"},
    {kHeaderSuffixOutOfRange, "Header suffix out of range"},
    {kDataOutOfRange, "Data out of range"},
    {kTooMuchData, "Too much data"},
    {kIllegalParameterValue, "Illegal parameter value"},
    {kQueueOverflow, "Queue overflow"},
};

// ASCII only, so that matching does not depend on the locale.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
// Carriage return counts as a blank, so trim also removes one left over from a CR LF line end.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

}  // namespace

const char *errorText(int code) {
    for (const ErrorRow &row : kErrors) {
        if (row.code == code) return row.text;
    }
    return "Unknown error";
}

// The hundreds decide: -113 is a command error, -223 an execution error, -350 a device error.
unsigned esrBitFor(int code) {
    if (code <= -100 && code > -200) return kEsrCommandError;
    if (code <= -200 && code > -300) return kEsrExecutionError;
    if (code <= -300 && code > -400) return kEsrDeviceError;
    if (code <= -400 && code > -500) return kEsrQueryError;
    return 0;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

// "SOUR:VOLT 5,MAX" gives the nodes SOUR and VOLT and the parameters 5 and MAX. A question mark
// makes a query only as the last character of the header.
std::optional<Unit> parseUnit(std::string_view text) {
    text = trim(text);
    std::size_t headerEnd = 0;
    while (headerEnd < text.size() && !isSpace(text[headerEnd]))
        ++headerEnd;
    std::string_view header = text.substr(0, headerEnd);
    std::string_view rest = trim(text.substr(headerEnd));

    Unit unit;
    if (!header.empty() && header.back() == '?') {
        unit.query = true;
        header.remove_suffix(1);
    }
    // One leading colon is dropped, so ":VOLT" equals "VOLT". An empty keyword elsewhere, as in
    // "VOLT::PROT" or "VOLT:", makes the unit malformed.
    if (!header.empty() && header.front() == ':') header.remove_prefix(1);
    if (header.empty()) return std::nullopt;
    while (true) {
        std::size_t colon = header.find(':');
        std::string_view node = header.substr(0, colon);
        if (node.empty()) return std::nullopt;
        unit.nodes.push_back(node);
        if (colon == std::string_view::npos) break;
        header.remove_prefix(colon + 1);
    }
    // Without this test a unit with no parameters would get one empty parameter. "1,,2" does keep
    // its empty middle one, so the later ones hold their positions.
    if (!rest.empty()) {
        while (true) {
            std::size_t comma = rest.find(',');
            unit.params.push_back(trim(rest.substr(0, comma)));
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    return unit;
}

// Each pass takes one keyword with its colon and brackets. A bracket covers a single keyword:
// "[:A:B]" would make only A optional.
Pattern::Pattern(std::string_view text) {
    while (!text.empty()) {
        Element element;
        if (text.front() == '[') {
            element.optional = true;
            text.remove_prefix(1);
        }
        if (!text.empty() && text.front() == ':') text.remove_prefix(1);
        std::size_t end = text.find_first_of(":[]");
        std::string_view word = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end);
        if (!text.empty() && text.front() == ']') text.remove_prefix(1);
        if (word == "#") {
            element.numeric = true;
        } else {
            for (char c : word) {
                // Only lower-case letters are left out of the short form. "VOLTage" gives VOLT and
                // VOLTAGE, and a form in between, such as VOLTA, does not match.
                if (c < 'a' || c > 'z') element.shortForm += c;
                element.longForm += upper(c);
            }
        }
        elements_.push_back(std::move(element));
    }
}

bool Pattern::matches(const std::vector<std::string_view> &nodes, long *number) const {
    return matchFrom(0, nodes, 0, number);
}

// Lets the element use up a node first; if that or the rest fails, an optional element is skipped
// and the same node tried on the next one. With "[SOURce]:VOLTage" and the single node VOLT,
// SOURce does not fit and is skipped, then VOLTage fits. Elements and nodes have to run out
// together.
bool Pattern::matchFrom(std::size_t element, const std::vector<std::string_view> &nodes,
                        std::size_t node, long *number) const {
    if (element == elements_.size()) return node == nodes.size();
    const Element &e = elements_[element];
    if (node < nodes.size()) {
        std::string_view n = nodes[node];
        bool fits = false;
        if (e.numeric) {
            // Nine digits at most, so that the value fits even a 32-bit long.
            fits = n.size() <= 9 && !n.empty();
            long value = 0;
            for (std::size_t i = 0; fits && i < n.size(); ++i) {
                fits = isDigit(n[i]);
                value = value * 10 + (n[i] - '0');
            }
            // Written before the rest has matched, so *number counts only when matches returns
            // true.
            if (fits && number != nullptr) *number = value;
        } else {
            fits = equalsIgnoreCase(n, e.shortForm) || equalsIgnoreCase(n, e.longForm);
        }
        if (fits && matchFrom(element + 1, nodes, node + 1, number)) return true;
    }
    return e.optional && matchFrom(element + 1, nodes, node, number);
}

// The text has to come trimmed, since a blank is a type error here. *out is written only on
// success.
int parseNumeric(std::string_view text, Numeric *out) {
    if (equalsIgnoreCase(text, "MIN") || equalsIgnoreCase(text, "MINIMUM")) {
        *out = {Numeric::Kind::Min, 0.0};
        return kNoError;
    }
    if (equalsIgnoreCase(text, "MAX") || equalsIgnoreCase(text, "MAXIMUM")) {
        *out = {Numeric::Kind::Max, 0.0};
        return kNoError;
    }
    if (text.empty()) return kMissingParameter;
    // Decimal numeric data only: [sign] mantissa [exponent]; no NaN, infinity or hex forms.
    std::size_t i = 0;
    bool negative = false;
    if (text[i] == '+' || text[i] == '-') negative = text[i++] == '-';
    std::size_t mantissaStart = i, digits = 0;
    while (i < text.size() && isDigit(text[i]))
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++digits;
    }
    // "5." and ".5" have a digit and pass; "." and "+" stop here.
    if (digits == 0) return kDataTypeError;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        std::size_t expDigits = 0;
        while (i < text.size() && isDigit(text[i]))
            ++i, ++expDigits;
        if (expDigits == 0) return kDataTypeError;
    }
    if (i != text.size()) return kDataTypeError;
    // strtod on a copy: the text is not terminated, and overflow must be told from underflow.
    std::string digitsText(text.substr(mantissaStart));
    errno = 0;
    char *end = nullptr;
    double value = std::strtod(digitsText.c_str(), &end);
    if (end != digitsText.c_str() + digitsText.size()) return kDataTypeError;
    // "1E400" becomes infinite and is refused, while "1E-400" is accepted as the tiny or zero
    // value strtod gives.
    if (errno == ERANGE && std::isinf(value)) return kDataOutOfRange;
    if (value == 0.0) negative = false;  // no "-0" in replies
    *out = {Numeric::Kind::Value, negative ? -value : value};
    return kNoError;
}

int parseBoolean(std::string_view text, bool *out) {
    if (equalsIgnoreCase(text, "ON")) {
        *out = true;
        return kNoError;
    }
    if (equalsIgnoreCase(text, "OFF")) {
        *out = false;
        return kNoError;
    }
    Numeric n;
    int err = parseNumeric(text, &n);
    if (err == kDataOutOfRange) return kIllegalParameterValue;
    if (err != kNoError) return err;
    // MIN and MAX parse as numerics but name no switch state.
    if (n.kind != Numeric::Kind::Value) return kDataTypeError;
    *out = std::lround(n.value) != 0;
    return kNoError;
}

int parseInteger(std::string_view text, long min, long max, long *out) {
    Numeric n;
    int err = parseNumeric(text, &n);
    if (err != kNoError) return err;
    double value = n.kind == Numeric::Kind::Min   ? double(min)
                   : n.kind == Numeric::Kind::Max ? double(max)
                                                  : std::nearbyint(n.value);
    // Rounding comes before the range test, so with a maximum of 255 the text 255.4 passes as 255
    // and 255.6 fails. Testing the double first keeps the cast to long in range.
    if (!(value >= double(min) && value <= double(max))) return kDataOutOfRange;
    *out = long(value);
    return kNoError;
}

// 12.5 becomes "1.250000E+01".
std::string formatReal(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6E", value);
    return buffer;
}

}  // namespace quven::sim::scpi
