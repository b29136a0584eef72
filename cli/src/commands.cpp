/*
 * Turns each command into calls on an open Supply and packs the outcome into a Record, which the
 * caller prints as text or JSON. Commands that change a setting make the client call first and
 * build the record afterwards, so a call that throws yields no record. They report the value they
 * were given, while commands that read report what the supply returned. The generic attribute
 * commands pick the typed accessor from the attribute table. No state is kept here between calls.
 */
#include "commands.h"

#include <cstdint>

#include "values.h"

namespace quven::cli {

namespace {

// The tool makes one `set` subcommand per row, in this order. The word "current" is also compared
// in addSet, which gives that row its --behavior option, so renaming it here alone would lose the
// option. The lambdas capture nothing, which lets them convert to the plain function pointer in
// Setting. Note that "ovp" also switches the protection on.
constexpr Setting kSettings[] = {
    {"voltage", "Voltage setpoint in volts (QUVEN_ConfigureVoltageLevel)", "voltage_setpoint",
     "voltage setpoint", "V", [](Supply &s, double v) { s.setVoltage(v); }},
    {"current", "Current limit in amperes (QUVEN_ATTR_CURRENT_LIMIT)", "current_limit",
     "current limit", "A", [](Supply &s, double v) { s.setCurrentLimit(v); }},
    {"ovp", "Over-voltage protection limit in volts, protection on (QUVEN_ConfigureOVP)",
     "ovp_limit", "OVP limit", "V", [](Supply &s, double v) { s.configureOvp(true, v); }},
    {"ocp", "Over-current protection limit in amperes (QUVEN_ConfigureOCP)", "ocp_limit",
     "OCP limit", "A", [](Supply &s, double v) { s.setOcpLimit(v); }},
    {"uvl", "Under-voltage limit in volts (QUVEN_ConfigureUVL)", "uvl", "UVL", "V",
     [](Supply &s, double v) { s.setUvl(v); }},
    {"ramp-up", "Ramp-up time, 0.0 to 99.9 (QUVEN_SetRampUpTime)", "ramp_up_time", "ramp-up time",
     "s", [](Supply &s, double v) { s.setRampUpTime(v); }},
    {"ramp-down", "Ramp-down time, 0.0 to 99.9 (QUVEN_SetRampDownTime)", "ramp_down_time",
     "ramp-down time", "s", [](Supply &s, double v) { s.setRampDownTime(v); }},
};

// Shared by save and show so both print the same fields; the values come from the arguments in one
// case and from the supply in the other.
Record presetRecord(ViInt32 number, const Preset &p) {
    return Record()
        .integer("preset", "preset", number)
        .real("voltage", "voltage", p.voltage, "V")
        .real("current", "current", p.current, "A");
}

}  // namespace

std::span<const Setting> settings() {
    return kSettings;
}

Record info(Supply &s) {
    Identity id = s.identity();
    return Record()
        .text("identification", "identification", id.identification)
        .text("manufacturer", "manufacturer", id.manufacturer)
        .text("model", "model", id.model)
        .text("firmware", "firmware", id.firmware)
        .text("driver_revision", "driver revision", id.driverRevision);
}

// State, measurements and settings come from three separate calls, so they are not one snapshot:
// an output that changes in between can show a mode that does not fit the measured values.
Record status(Supply &s) {
    State state = s.state();
    Reading r = s.read();
    Settings set = s.settings();
    return Record()
        .flag("output", "output", state.output, "on", "off")
        .text("mode", "mode", modeName(state.mode))
        .flag("ov_trip", "over-voltage trip", state.overVoltageTrip)
        .flag("oc_trip", "over-current trip", state.overCurrentTrip)
        .real("voltage", "measured voltage", r.voltage, "V")
        .real("current", "measured current", r.current, "A")
        .real("power", "power", r.power(), "W")
        .real("voltage_setpoint", "voltage setpoint", set.voltage, "V")
        .real("current_limit", "current limit", set.currentLimit, "A")
        .text("current_limit_behavior", "current limit behavior",
              behaviorName(set.currentLimitBehavior))
        .real("ovp_limit", "OVP limit", set.ovpLimit, "V")
        .real("ocp_limit", "OCP limit", set.ocpLimit, "A")
        .real("uvl", "UVL", set.uvl, "V")
        .real("ramp_up_time", "ramp-up time", set.rampUpTime, "s")
        .real("ramp_down_time", "ramp-down time", set.rampDownTime, "s")
        .text("power_on", "power-on mode", set.powerOnLast ? "last" : "off");
}

// The record repeats the requested value and does not read it back, so any rounding by the
// instrument does not show here.
Record applySetting(Supply &s, const Setting &setting, double value) {
    setting.apply(s, value);
    return Record().real(setting.key, setting.label, value, setting.unit);
}

// Unlike applySetting with the "current" row, which passes on the limit alone, this hands behavior
// and limit to the client in one call.
Record applyCurrentLimit(Supply &s, double value, CurrentLimitBehavior behavior) {
    s.configureCurrentLimit(behavior, value);
    return Record()
        .real("current_limit", "current limit", value, "A")
        .text("current_limit_behavior", "current limit behavior", behaviorName(behavior));
}

Record output(Supply &s, bool on) {
    s.setOutput(on);
    return Record().flag("output", "output", on, "on", "off");
}

// Just the chosen quantity is measured; the conditional operator evaluates one branch.
Record measure(Supply &s, bool voltage) {
    return voltage ? Record().real("voltage", "voltage", s.measureVoltage(), "V")
                   : Record().real("current", "current", s.measureCurrent(), "A");
}

// For preset 3 with 12 V and 2.5 A the record shows 3, 12 and 2.5 as given; presetShow is the way
// to see what was stored.
Record presetSave(Supply &s, ViInt32 number, double voltage, double current) {
    s.savePreset(number, voltage, current);
    return presetRecord(number, {voltage, current});
}

Record presetShow(Supply &s, ViInt32 number) {
    return presetRecord(number, s.preset(number));
}

Record presetRecall(Supply &s, ViInt32 number) {
    s.recallPreset(number);
    return Record().integer("recalled", "recalled preset", number);
}

Record presetClear(Supply &s) {
    s.clearPresets();
    return Record().flag("cleared", "presets cleared", true);
}

Record powerOn(Supply &s, bool last) {
    s.setPowerOnLast(last);
    return Record().text("power_on", "power-on mode", last ? "last" : "off");
}

// The state is fetched after the reset, and the limits are then read from the supply one by one,
// so the record shows what holds now and not what was asked for.
Record protectionReset(Supply &s) {
    s.resetProtection();
    State state = s.state();
    Record r = Record()
                   .flag("protection_reset", "protection reset", true, "done", "not done")
                   .real("ovp_limit", "OVP limit", s.ovpLimit(), "V")
                   .real("ocp_limit", "OCP limit", s.ocpLimit(), "A")
                   .real("uvl", "UVL", s.uvl(), "V")
                   .flag("ov_trip", "over-voltage trip", state.overVoltageTrip)
                   .flag("oc_trip", "over-current trip", state.overCurrentTrip);
    // The output stays as it is: only the user switches it on, which clears a latched trip.
    if (state.overVoltageTrip || state.overCurrentTrip) {
        // The field is added just for a remaining trip, so a reader of the JSON has to expect it
        // to be absent.
        r.text("hint", "hint", "the trip is latched until the output is switched on again");
    }
    return r;
}

// An empty queue gives an empty list, and "no errors" is the text handed over for that case.
Record errors(Supply &s) {
    std::vector<Record> items;
    for (const InstrumentError &e : s.errors()) {
        items.push_back(
            Record().integer("code", "code", e.code).text("message", "message", e.message));
    }
    return Record().list("errors", "", std::move(items), "no errors");
}

// The code goes out through the pointer as well as into the record because the caller derives its
// exit status from it. The pointer is written without a test, so it must not be null.
Record selfTest(Supply &s, ViInt16 *result) {
    SelfTestResult r = s.selfTest();
    *result = r.result;
    return Record()
        .flag("passed", "self-test", r.passed(), "passed", "failed")
        .integer("result", "result", r.result)
        .text("message", "message", r.message);
}

Record reset(Supply &s) {
    s.reset();
    return Record().flag("reset", "reset", true, "done", "not done");
}

// The type in the attribute table selects the getter, so a wrong type there would call the wrong
// driver function. The constant's name serves as both key and label, and a unit is passed for
// Real64 alone.
Record attrGet(Supply &s, const Attribute &a) {
    Record r;
    std::string name(a.name);
    switch (a.type) {
        case AttrType::Int32:
            r.integer(name, name, s.getInt32(a.id));
            break;
        case AttrType::Real64:
            r.real(name, name, s.getReal64(a.id), std::string(a.unit));
            break;
        case AttrType::String:
            r.text(name, name, s.getString(a.id));
            break;
        case AttrType::Boolean:
            r.flag(name, name, s.getBoolean(a.id), "true", "false");
            break;
        case AttrType::Session:
            r.integer(name, name, s.getSession(a.id));
            break;
    }
    return r;
}

// In the cases that parse, the text is converted before the setter is called, so a value that does
// not fit throws without anything having been set. The record repeats the parsed value: "on" for a
// boolean is reported as true.
Record attrSet(Supply &s, const Attribute &a, const std::string &value) {
    // Builds the exception and leaves the throw to the caller. The text "abc" for a voltage gives
    // "'abc' is not a number for QUVEN_ATTR_VOLTAGE_LEVEL (ViReal64)".
    auto bad = [&](const char *what) {
        return UsageError("'" + value + "' is not " + what + " for " + std::string(a.name) + " (" +
                          std::string(typeName(a.type)) + ")");
    };
    Record r;
    std::string name(a.name);
    switch (a.type) {
        case AttrType::Int32: {
            // A number, or the name of a QUVEN_VAL_ constant.
            auto v = parseInteger(value, INT32_MIN, INT32_MAX);
            if (!v) {
                // The number is tried first, so a name is looked up only for text that is no
                // integer in range.
                if (auto named = findValue(value)) v = *named;
            }
            if (!v) throw bad("an integer or a QUVEN_VAL_ name");
            // The cast loses nothing, since parseInteger was given the 32-bit limits and named
            // values are ViInt32 already.
            s.setInt32(a.id, static_cast<ViInt32>(*v));
            r.integer(name, name, *v);
            break;
        }
        case AttrType::Real64: {
            auto v = parseReal(value);
            if (!v) throw bad("a number");
            s.setReal64(a.id, *v);
            r.real(name, name, *v, std::string(a.unit));
            break;
        }
        // Any text is accepted for a string, the empty one included; judging it is left to the
        // call.
        case AttrType::String:
            s.setString(a.id, value);
            r.text(name, name, value);
            break;
        case AttrType::Boolean: {
            auto v = parseBoolean(value);
            if (!v) throw bad("a boolean (on/off, true/false, 1/0)");
            s.setBoolean(a.id, *v);
            r.flag(name, name, *v, "true", "false");
            break;
        }
        case AttrType::Session: {
            // The range is that of an unsigned 32-bit handle, so negative input is refused here.
            auto v = parseInteger(value, 0, UINT32_MAX);
            if (!v) throw bad("a session handle");
            s.setSession(a.id, static_cast<ViSession>(*v));
            r.integer(name, name, *v);
            break;
        }
    }
    return r;
}

// Works from the tables alone and needs no supply. An alias gets a row of its own with the id it
// shares.
Record attrList() {
    std::vector<Record> items;
    for (const Attribute &a : attributes()) {
        items.push_back(Record()
                            .text("name", "name", std::string(a.name))
                            .integer("id", "id", a.id)
                            .text("type", "type", std::string(typeName(a.type)))
                            .text("unit", "unit", std::string(a.unit)));
    }
    std::vector<Record> values;
    for (const NamedValue &v : namedValues()) {
        values.push_back(
            Record().text("name", "name", std::string(v.name)).integer("value", "value", v.value));
    }
    return Record()
        .list("attributes", "", std::move(items))
        .list("values", "values (for attr set)", std::move(values));
}

Record scpi(Supply &s, const std::string &line) {
    // A query is a command with a question mark; only then is an answer read.
    if (line.find('?') == std::string::npos) {
        // "SOUR:VOLT 5" takes this path: it has no answer to wait for.
        s.command(line);
        return Record().text("command", "command", line);
    }
    std::string answer = s.query(line);
    // The number of fields carries meaning: addScpi prints the second one as the answer and prints
    // nothing for a record with one field, so the order and count must stay.
    return Record().text("command", "", line).text("answer", "", answer);
}

}  // namespace quven::cli
