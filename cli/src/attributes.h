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

// By the constant's name, case-insensitive, with or without the QUVEN_ATTR_ prefix.
std::optional<Attribute> findAttribute(std::string_view name);

std::string_view typeName(AttrType type);

}  // namespace quven::cli
