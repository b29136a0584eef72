/*
 * Looks up driver attributes and constant values by the text a user types, in two fixed tables
 * built at compile time. A lookup walks its table from the top and returns the first match, so
 * table order decides which of two names with the same id is reported. Names are compared without
 * regard to case, in full or with the prefix cut off. The tables are also handed out as spans for
 * listing. Nothing here changes at run time, so the functions share no mutable state.
 */
#include "attributes.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace quven::cli {

namespace {

using enum AttrType;

// The # operator takes its argument unexpanded, so the text stays the constant's name even where
// the constant is itself a macro, while the cast operand becomes its number.
#define ATTR(name, type, unit) \
    { #name, static_cast < ViAttr>(name), type, unit }

// Every QUVEN_ATTR_ constant of the public header, aliases included.
constexpr Attribute kAttributes[] = {
    ATTR(QUVEN_ATTR_RANGE_CHECK, Boolean, ""),
    ATTR(QUVEN_ATTR_QUERY_INSTRUMENT_STATUS, Boolean, ""),
    ATTR(QUVEN_ATTR_QUERY_INSTR_STATUS, Boolean, ""),
    ATTR(QUVEN_ATTR_CACHE, Boolean, ""),
    ATTR(QUVEN_ATTR_SIMULATE, Boolean, ""),
    ATTR(QUVEN_ATTR_RECORD_COERCIONS, Boolean, ""),
    ATTR(QUVEN_ATTR_DRIVER_SETUP, String, ""),
    ATTR(QUVEN_ATTR_INTERCHANGE_CHECK, Boolean, ""),
    ATTR(QUVEN_ATTR_PRIMARY_ERROR, Int32, ""),
    ATTR(QUVEN_ATTR_SECONDARY_ERROR, Int32, ""),
    ATTR(QUVEN_ATTR_ERROR_ELABORATION, String, ""),
    ATTR(QUVEN_ATTR_CHANNEL_COUNT, Int32, ""),
    ATTR(QUVEN_ATTR_NUM_CHANNELS, Int32, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_PREFIX, String, ""),
    ATTR(QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR, String, ""),
    ATTR(QUVEN_ATTR_RESOURCE_DESCRIPTOR, String, ""),
    ATTR(QUVEN_ATTR_LOGICAL_NAME, String, ""),
    ATTR(QUVEN_ATTR_IO_SESSION, Session, ""),
    ATTR(QUVEN_ATTR_IO_SESSION_TYPE, String, ""),
    ATTR(QUVEN_ATTR_SUPPORTED_INSTRUMENT_MODELS, String, ""),
    ATTR(QUVEN_ATTR_GROUP_CAPABILITIES, String, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION, Int32, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_MINOR_VERSION, Int32, ""),
    ATTR(QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION, String, ""),
    ATTR(QUVEN_ATTR_INSTRUMENT_MANUFACTURER, String, ""),
    ATTR(QUVEN_ATTR_INSTRUMENT_MODEL, String, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_VENDOR, String, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_DESCRIPTION, String, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, Int32, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, Int32, ""),
    ATTR(QUVEN_ATTR_SPECIFIC_DRIVER_REVISION, String, ""),
    ATTR(QUVEN_ATTR_VOLTAGE_LEVEL, Real64, "V"),
    ATTR(QUVEN_ATTR_OVP_ENABLED, Boolean, ""),
    ATTR(QUVEN_ATTR_OVP_LIMIT, Real64, "V"),
    ATTR(QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, Int32, ""),
    ATTR(QUVEN_ATTR_CURRENT_LIMIT, Real64, "A"),
    ATTR(QUVEN_ATTR_OUTPUT_ENABLED, Boolean, ""),
    ATTR(QUVEN_ATTR_ID_QUERY_RESPONSE, String, ""),
    ATTR(QUVEN_ATTR_OCP_LIMIT, Real64, "A"),
    ATTR(QUVEN_ATTR_UVL, Real64, "V"),
    ATTR(QUVEN_ATTR_RAMP_UP_TIME, Real64, "s"),
    ATTR(QUVEN_ATTR_POWER_ON_MODE, Boolean, ""),
    ATTR(QUVEN_ATTR_RAMP_DOWN_TIME, Real64, "s"),
};

#undef ATTR

// There is no cast here: inside braces, a constant that does not fit ViInt32 fails to compile
// instead of being cut.
#define VAL(name) \
    { #name, name }

// Every QUVEN_VAL_ constant of the public header, one a line.
// clang-format off
constexpr NamedValue kValues[] = {
    VAL(QUVEN_VAL_CURRENT_REGULATE),
    VAL(QUVEN_VAL_CURRENT_TRIP),
    VAL(QUVEN_VAL_RANGE_CURRENT),
    VAL(QUVEN_VAL_RANGE_VOLTAGE),
    VAL(QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE),
    VAL(QUVEN_VAL_OUTPUT_CONSTANT_CURRENT),
    VAL(QUVEN_VAL_OUTPUT_OVER_VOLTAGE),
    VAL(QUVEN_VAL_OUTPUT_OVER_CURRENT),
    VAL(QUVEN_VAL_OUTPUT_UNREGULATED),
    VAL(QUVEN_VAL_MEASURE_CURRENT),
    VAL(QUVEN_VAL_MEASURE_VOLTAGE),
};
// clang-format on

#undef VAL

// The lookups cut these lengths off a table name without looking, so an entry has to begin with
// its prefix; substr throws on a shorter name.
constexpr std::string_view kPrefix = "QUVEN_ATTR_";
constexpr std::string_view kValuePrefix = "QUVEN_VAL_";

// The size test comes first because std::equal reads as many characters from b as a has. The cast
// is needed since toupper is undefined for negative values other than EOF.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) ==
                      std::toupper(static_cast<unsigned char>(y));
           });
}

}  // namespace

std::span<const Attribute> attributes() {
    return kAttributes;
}

std::optional<Attribute> findAttribute(std::string_view name) {
    ViAttr id = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), id);
    // The text is an id only when all of it parses: "1250001" is one, while "12x" stops early and
    // goes on to the name search, as does a number too large for ViAttr.
    if (!name.empty() && ec == std::errc() && end == name.data() + name.size()) {
        for (const Attribute &a : kAttributes) {
            if (a.id == id) return a;
        }
        return std::nullopt;
    }
    for (const Attribute &a : kAttributes) {
        if (equalsIgnoreCase(name, a.name) || equalsIgnoreCase(name, a.name.substr(kPrefix.size())))
            return a;
    }
    return std::nullopt;
}

std::span<const NamedValue> namedValues() {
    return kValues;
}

// Numbers are not parsed here, so attrSet tries that first. Both "current_trip" and
// "QUVEN_VAL_CURRENT_TRIP" match.
std::optional<ViInt32> findValue(std::string_view name) {
    for (const NamedValue &v : kValues) {
        if (equalsIgnoreCase(name, v.name) ||
            equalsIgnoreCase(name, v.name.substr(kValuePrefix.size())))
            return v.value;
    }
    return std::nullopt;
}

std::string_view typeName(AttrType type) {
    switch (type) {
        case Int32:
            return "ViInt32";
        case Real64:
            return "ViReal64";
        case String:
            return "ViString";
        case Boolean:
            return "ViBoolean";
        case Session:
            return "ViSession";
    }
    // Reached only by a value outside the enumeration; without a default case the compiler can
    // warn about a type left out.
    return "?";
}

}  // namespace quven::cli
