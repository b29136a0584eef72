/*
 * Keeps the settings vocabulary in one constant table and turns the station's state into the JSON
 * that clients get. Lookups by enum value and by name both go through that table, so a field's
 * JSON name and kind are set in one place. The kind decides a value's JSON form in fieldJson(),
 * which settingsJson() applies row by row.
 */
#include "model.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace quven::station {

namespace {

// Rows must stand in the order of the Field enum, because info() uses the enum value as an index
// and does not compare the row's own field. Swapping two rows would give both settings the wrong
// name and kind.
constexpr std::array<FieldInfo, kFieldCount> kFields{{
    {Field::voltage, "voltage", FieldKind::number},
    {Field::currentLimit, "current_limit", FieldKind::number},
    {Field::currentLimitBehavior, "current_limit_behavior", FieldKind::behavior},
    {Field::ovpEnabled, "ovp_enabled", FieldKind::boolean},
    {Field::ovpLimit, "ovp_limit", FieldKind::number},
    {Field::ocpLimit, "ocp_limit", FieldKind::number},
    {Field::uvl, "uvl", FieldKind::number},
    {Field::rampUpTime, "ramp_up_time", FieldKind::number},
    {Field::rampDownTime, "ramp_down_time", FieldKind::number},
    {Field::powerOnLast, "power_on_last", FieldKind::boolean},
    {Field::output, "output", FieldKind::boolean},
}};

}  // namespace

const std::array<FieldInfo, kFieldCount> &fields() {
    return kFields;
}

const FieldInfo &info(Field field) {
    return kFields[static_cast<std::size_t>(field)];
}

// Matches the exact, case-sensitive name; anything else gives nullopt, which decodePatch() turns
// into a refusal.
std::optional<Field> fieldNamed(std::string_view name) {
    for (const auto &f : kFields) {
        if (f.name == name) return f.field;
    }
    return std::nullopt;
}

bool Patch::empty() const {
    // Tests whether a value is present, not what it is: a patch that only switches the output off
    // holds 0.0 and is not empty.
    for (const auto &v : values) {
        if (v) return false;
    }
    return true;
}

std::string_view modeName(Mode mode) {
    switch (mode) {
        case Mode::cv:
            return "CV";
        case Mode::cc:
            return "CC";
        case Mode::off:
            return "OFF";
        case Mode::unknown:
            break;
    }
    return "unknown";
}

std::string_view linkName(Link link) {
    switch (link) {
        case Link::up:
            return "up";
        case Link::lost:
            return "lost";
        case Link::reconnecting:
            break;
    }
    return "reconnecting";
}

std::string isoTime(SystemTime time) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
    // Splits one millisecond count: 1700000000123 gives 1700000000 whole seconds for the calendar
    // fields and 123 for the fraction.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    // Fills the caller's own struct, where plain gmtime() may share one buffer between threads;
    // several workers format times at once.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(ms % 1000));
    return text;
}

Json toJson(const Trips &trips) {
    return {{"ov", trips.ov}, {"oc", trips.oc}};
}

Json toJson(const Sample &sample) {
    const Reading &r = sample.reading;
    // Power is not read from the supply but multiplied out here: 12 V at 0.5 A is shown as 6.
    return {{"time", isoTime(sample.time)},   {"voltage", r.voltage}, {"current", r.current},
            {"power", r.voltage * r.current}, {"output", r.output},   {"state", modeName(r.mode)},
            {"trips", toJson(r.trips)}};
}

Json toJson(const Identity &identity) {
    return {{"manufacturer", identity.manufacturer},
            {"model", identity.model},
            {"firmware", identity.firmware},
            {"identification", identity.identification}};
}

Json ratingJson(const Identity &identity) {
    return {{"voltage", identity.ratedVoltage}, {"current", identity.ratedCurrent}};
}

Json maximaJson(const Identity &identity) {
    return {{"voltage", identity.maxVoltage},
            {"current_limit", identity.maxCurrentLimit},
            {"ovp_limit", identity.maxOvpLimit},
            {"ocp_limit", identity.maxOcpLimit}};
}

Json fieldJson(Field field, double value) {
    switch (info(field).kind) {
        case FieldKind::boolean:
            return value != 0.0;
        case FieldKind::behavior:
            return value != 0.0 ? "trip" : "regulate";
        case FieldKind::number:
            break;
    }
    return value;
}

Json settingsJson(const Settings &settings) {
    // Made an object explicitly, since a default-constructed Json is null.
    Json out = Json::object();
    for (const auto &f : kFields) {
        if (f.field == Field::output) continue;
        out[std::string(f.name)] = fieldJson(f.field, settings.get(f.field));
    }
    return out;
}

}  // namespace quven::station
