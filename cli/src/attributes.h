// The public attributes of QUVEN.h by name, for `quven attr`.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "QUVEN.h"

namespace quven::cli {

enum class AttrType { Int32, Real64, String, Boolean, Session };

struct Attribute {
    std::string_view name;  // the constant's name, "QUVEN_ATTR_VOLTAGE_LEVEL"
    ViAttr id;
    AttrType type;
    std::string_view unit;  // "V", "A", "s" or empty
};

std::span<const Attribute> attributes();

// By the constant's name, case-insensitive, with or without the QUVEN_ATTR_ prefix, or by its
// numeric id ("1250001"; an alias's id finds the first name).
std::optional<Attribute> findAttribute(std::string_view name);

// The QUVEN_VAL_ constants of the public header.
struct NamedValue {
    std::string_view name;  // "QUVEN_VAL_CURRENT_TRIP"
    ViInt32 value;
};
std::span<const NamedValue> namedValues();
// By name, case-insensitive, with or without the QUVEN_VAL_ prefix.
std::optional<ViInt32> findValue(std::string_view name);

std::string_view typeName(AttrType type);

}  // namespace quven::cli
