// What the station knows about a supply, independent of how it talks to it: the settings
// vocabulary as a table, readings, identity, and their JSON forms.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quven::station {

using Json = nlohmann::json;
using SystemTime = std::chrono::system_clock::time_point;

// The settings a client may change, in the project's one vocabulary. `output` is changed like a
// setting but shown apart from the others.
enum class Field : std::size_t {
    voltage,
    currentLimit,
    currentLimitBehavior,
    ovpEnabled,
    ovpLimit,
    ocpLimit,
    uvl,
    rampUpTime,
    rampDownTime,
    powerOnLast,
    output,
};
inline constexpr std::size_t kFieldCount = static_cast<std::size_t>(Field::output) + 1;

enum class FieldKind { number, boolean, behavior };

struct FieldInfo {
    Field field;
    std::string_view name;
    FieldKind kind;
};

const std::array<FieldInfo, kFieldCount> &fields();
const FieldInfo &info(Field field);
std::optional<Field> fieldNamed(std::string_view name);

// Every field held as a number: booleans as 0/1, the behaviour as 1 for "trip".
struct Settings {
    std::array<double, kFieldCount> values{};
    double get(Field f) const { return values[static_cast<std::size_t>(f)]; }
    void set(Field f, double v) { values[static_cast<std::size_t>(f)] = v; }
};

// A subset of the fields with their wanted values, in no particular order.
struct Patch {
    std::array<std::optional<double>, kFieldCount> values{};
    std::optional<double> get(Field f) const { return values[static_cast<std::size_t>(f)]; }
    void set(Field f, double v) { values[static_cast<std::size_t>(f)] = v; }
    bool empty() const;
};

enum class Mode { cv, cc, off, unknown };
std::string_view modeName(Mode mode);

struct Trips {
    bool ov = false;
    bool oc = false;
    bool operator==(const Trips &) const = default;
};

struct Reading {
    double voltage = 0.0;
    double current = 0.0;
    bool output = false;
    Mode mode = Mode::unknown;
    Trips trips;
};

struct Sample {
    SystemTime time;
    Reading reading;
};

struct Identity {
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string identification;
    double ratedVoltage = 0.0;
    double ratedCurrent = 0.0;
    double maxVoltage = 0.0;
    double maxCurrentLimit = 0.0;
    double maxOvpLimit = 0.0;
    double maxOcpLimit = 0.0;
};

enum class Link { up, lost, reconnecting };
std::string_view linkName(Link link);

// "2026-12-18T21:40:05.123Z"
std::string isoTime(SystemTime time);

Json toJson(const Trips &trips);
Json toJson(const Sample &sample);
Json toJson(const Identity &identity);
Json ratingJson(const Identity &identity);
Json maximaJson(const Identity &identity);
// The settings object: every field but `output`.
Json settingsJson(const Settings &settings);
// One field's value in its JSON form (number, boolean, "regulate"/"trip").
Json fieldJson(Field field, double value);

}  // namespace quven::station
