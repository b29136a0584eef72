// The IVI option string: "Name=Value" entries separated by commas, names case-insensitive,
// DriverSetup= taking the rest of the string.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ivi.h"

namespace quven::ivi {

struct BooleanOption {
    const char *name;
    ViAttr attribute;
    bool defaultValue;
};

// The boolean options in the order a merged option string lists them.
inline constexpr BooleanOption kBooleanOptions[] = {
    {"RangeCheck", IVI_ATTR_RANGE_CHECK, true},
    {"QueryInstrStatus", IVI_ATTR_QUERY_INSTRUMENT_STATUS, false},
    {"Cache", IVI_ATTR_CACHE, true},
    {"Simulate", IVI_ATTR_SIMULATE, false},
    {"RecordCoercions", IVI_ATTR_RECORD_COERCIONS, false},
    {"InterchangeCheck", IVI_ATTR_INTERCHANGE_CHECK, false},
    {"Spy", IVI_ATTR_SPY, false},  // accepted and kept; no call logging behind it
};
inline constexpr std::size_t kBooleanOptionCount =
    sizeof kBooleanOptions / sizeof kBooleanOptions[0];

struct Options {
    std::optional<bool> booleans[kBooleanOptionCount];
    std::optional<std::string> driverSetup;
};

// 1/0, true/false, VI_TRUE/VI_FALSE, case-insensitive.
bool parseBoolean(std::string_view text, bool &out);

// Fills out from text; on failure returns the standard status and a reason naming the entry.
ViStatus parseOptions(std::string_view text, Options &out, std::string &reason);

// Values of over replace those of base.
void mergeOptions(Options &base, const Options &over);

// Booleans first, DriverSetup last (it runs to the end of the string).
std::string formatOptions(const Options &options);

}  // namespace quven::ivi
