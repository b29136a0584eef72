/*
 * Resolves a model name to its ratings, first against a fixed table and then by reading the two
 * numbers out of the name itself. The table wins, so a known name comes back in its catalogue
 * spelling, while a constructed one keeps the caller's. Nothing is changed after start-up, and a
 * name that fits neither way yields an empty optional.
 */
#include "catalogue.h"

#include <charconv>
#include <cmath>
#include <vector>

namespace quven::sim {

namespace {

// Each entry states its ratings twice, in the name and as numbers, and nothing checks that they
// agree. The order is visible to callers through catalogue().
const std::vector<Model> kCatalogue = {
    {"QUV600.000-1.250", 600.0, 1.25},  {"QUV300.000-2.500", 300.0, 2.5},
    {"QUV150.000-5.000", 150.0, 5.0},   {"QUV100.000-7.500", 100.0, 7.5},
    {"QUV80.000-9.500", 80.0, 9.5},     {"QUV60.000-12.500", 60.0, 12.5},
    {"QUV50.000-15.000", 50.0, 15.0},   {"QUV40.000-19.000", 40.0, 19.0},
    {"QUV30.000-25.000", 30.0, 25.0},   {"QUV20.000-38.000", 20.0, 38.0},
    {"QUV12.500-60.000", 12.5, 60.0},   {"QUV8.000-90.000", 8.0, 90.0},
    {"QUV6.000-100.000", 6.0, 100.0},   {"QUV600.000-2.500", 600.0, 2.5},
    {"QUV300.000-5.000", 300.0, 5.0},   {"QUV150.000-10.000", 150.0, 10.0},
    {"QUV100.000-15.000", 100.0, 15.0}, {"QUV80.000-19.000", 80.0, 19.0},
    {"QUV60.000-25.000", 60.0, 25.0},   {"QUV50.000-30.000", 50.0, 30.0},
    {"QUV40.000-38.000", 40.0, 38.0},   {"QUV30.000-50.000", 30.0, 50.0},
    {"QUV20.000-76.000", 20.0, 76.0},   {"QUV12.500-120.000", 12.5, 120.0},
    {"QUV8.000-180.000", 8.0, 180.0},   {"QUV6.000-200.000", 6.0, 200.0},
    {"QUV600.000-5.000", 600.0, 5.0},   {"QUV300.000-10.000", 300.0, 10.0},
    {"QUV150.000-20.000", 150.0, 20.0}, {"QUV100.000-30.000", 100.0, 30.0},
    {"QUV80.000-38.000", 80.0, 38.0},   {"QUV60.000-50.000", 60.0, 50.0},
    {"QUV50.000-60.000", 50.0, 60.0},   {"QUV40.000-76.000", 40.0, 76.0},
    {"QUV30.000-100.000", 30.0, 100.0}, {"QUV20.000-150.000", 20.0, 150.0},
    {"QUV12.500-240.000", 12.5, 240.0}, {"QUV8.000-360.000", 8.0, 360.0},
    {"QUV6.000-400.000", 6.0, 400.0},
};

// Folds ASCII letters only, so the result does not depend on the locale. The length check also
// keeps b[i] in range.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto up = [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; };
        if (up(a[i]) != up(b[i])) return false;
    }
    return true;
}

// A plain positive decimal number (digits with an optional fraction), as in the model names.
std::optional<double> positiveDecimal(std::string_view text) {
    // Keeps out forms that from_chars would accept, such as "-5", "1e3" or "inf".
    if (text.empty() || text.find_first_not_of("0123456789.") != std::string_view::npos) {
        return std::nullopt;
    }
    double value = 0.0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check rejects "1.2.3", where parsing stops after "1.2"; the sign check rejects
    // "0.000".
    if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
        value <= 0.0) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::span<const Model> catalogue() {
    return kCatalogue;
}

std::optional<Model> findModel(std::string_view name) {
    for (const Model &m : kCatalogue) {
        if (equalsIgnoreCase(m.name, name)) return m;
    }
    if (name.size() < 3 || !equalsIgnoreCase(name.substr(0, 3), "QUV")) return std::nullopt;
    std::string_view rest = name.substr(3);
    // Splits at the first dash. With "QUV5-3-1" the second part is "3-1", which the digit filter
    // refuses.
    std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    auto volts = positiveDecimal(rest.substr(0, dash));
    auto amps = positiveDecimal(rest.substr(dash + 1));
    if (!volts || !amps) return std::nullopt;
    // For example, "quv25-4" gives 25 V and 4 A under the name "quv25-4".
    return Model{std::string(name), *volts, *amps};
}

}  // namespace quven::sim
