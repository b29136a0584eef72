/*
 * Turns command-line text into numbers and switches, answering nullopt instead of throwing when it
 * does not fit. Both number parsers convert first and then check that nothing was left over. The
 * validator runs the same real-number parser, so check and conversion agree.
 */
#include "values.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace quven::cli {

std::optional<double> parseReal(const std::string &text) {
    // from_chars takes no leading "+" and no blanks, which suits a strict reading; "nan" and
    // "inf" parse but are not settings.
    const char *first = text.data();
    const char *last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    double value = 0.0;
    auto [end, ec] = std::from_chars(first, last, value);
    // "12V" converts to 12 but stops at the V, so end differs from last; "1e999" fails through ec.
    if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

std::optional<long long> parseInteger(const std::string &text, long long min, long long max) {
    const char *first = text.data();
    const char *last = text.data() + text.size();
    if (first != last && *first == '+') ++first;
    long long value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    // Both bounds are inclusive. On overflow value stays 0, which may lie in range, so ec must be
    // tested too.
    if (text.empty() || ec != std::errc() || end != last || value < min || value > max) {
        return std::nullopt;
    }
    return value;
}

std::optional<bool> parseBoolean(const std::string &text) {
    std::string word = text;
    // tolower is undefined for negative char values, hence the unsigned char parameter.
    std::transform(word.begin(), word.end(), word.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static constexpr struct {
        const char *word;
        bool value;
    } kWords[] = {{"on", true},  {"off", false}, {"true", true}, {"false", false},
                  {"yes", true}, {"no", false},  {"1", true},    {"0", false}};
    for (const auto &w : kWords) {
        if (word == w.word) return w.value;
    }
    return std::nullopt;
}

CLI::Validator finiteNumber() {
    return CLI::Validator(
        [](std::string &text) -> std::string {
            // An empty string tells CLI11 the value passed. The optional is tested, not the
            // number, so "0" is accepted.
            return parseReal(text) ? std::string() : "'" + text + "' is not a number";
        },
        "NUMBER");
}

}  // namespace quven::cli
