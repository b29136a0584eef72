// The supply models the simulator can present: the 39 catalogue models, or any name of the
// catalogue's form, so that a model unknown to the driver can be shown to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quven::sim {

struct Model {
    std::string name;     // exactly as the identification queries report it
    double ratedVoltage;  // volt
    double ratedCurrent;  // ampere
};

inline constexpr std::string_view kDefaultModel = "QUV20.000-38.000";

// The catalogue in index order.
std::span<const Model> catalogue();

// A catalogue model by name (case-insensitive), else a name of the form
// "QUV<volts>-<amperes>" with two positive numbers, whose ratings come from the name.
std::optional<Model> findModel(std::string_view name);

}  // namespace quven::sim
