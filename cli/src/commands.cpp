/*
 * Carries out the tool's commands on an open session and returns each outcome as a Record, leaving
 * the printing to the caller. Functions that call the driver directly hand its status to s.check()
 * before they build the record, and the rest go through the session's typed getters. Commands that
 * write report the value that was asked for; they do not read it back. The `set` targets come from
 * a table whose entries carry their own driver call, and the attribute commands choose theirs by
 * the type stored in the attribute table.
 */
#include "commands.h"

#include <cstdint>

#include "values.h"

namespace quven::cli {

namespace {

// Each entry lists word, help, key, label, unit and call, in the order of Setting's fields. The
// lambdas capture nothing, which is what lets them convert to plain function pointers. Keys and
// labels are the ones status() uses for the same quantities, so change both together. The parser's
// callbacks keep references to these entries, so the table must stay static.
constexpr Setting kSettings[] = {
    {"voltage", "Voltage setpoint in volts (QUVEN_ConfigureVoltageLevel)", "voltage_setpoint",
     "voltage setpoint", "V",
     [](ViSession vi, ViReal64 v) { return QUVEN_ConfigureVoltageLevel(vi, "", v); }},
    {"current", "Current limit in amperes (QUVEN_ATTR_CURRENT_LIMIT)", "current_limit",
     "current limit", "A",
     [](ViSession vi, ViReal64 v) {
         // Passes the limit alone; applyCurrentLimit() is the variant that also passes the
         // behavior.
         return QUVEN_SetAttributeViReal64(vi, "", QUVEN_ATTR_CURRENT_LIMIT, v);
     }},
    {"ovp", "Over-voltage protection limit in volts, protection on (QUVEN_ConfigureOVP)",
     "ovp_limit", "OVP limit", "V",
     [](ViSession vi, ViReal64 v) { return QUVEN_ConfigureOVP(vi, "", VI_TRUE, v); }},
    {"ocp", "Over-current protection limit in amperes (QUVEN_ConfigureOCP)", "ocp_limit",
     "OCP limit", "A", [](ViSession vi, ViReal64 v) { return QUVEN_ConfigureOCP(vi, "", v); }},
    {"uvl", "Under-voltage limit in volts (QUVEN_ConfigureUVL)", "uvl", "UVL", "V",
     [](ViSession vi, ViReal64 v) { return QUVEN_ConfigureUVL(vi, "", v); }},
    {"ramp-up", "Ramp-up time, 0.0 to 99.9 (QUVEN_SetRampUpTime)", "ramp_up_time", "ramp-up time",
     "s", [](ViSession vi, ViReal64 v) { return QUVEN_SetRampUpTime(vi, "", v); }},
    {"ramp-down", "Ramp-down time, 0.0 to 99.9 (QUVEN_SetRampDownTime)", "ramp_down_time",
     "ramp-down time", "s",
     [](ViSession vi, ViReal64 v) { return QUVEN_SetRampDownTime(vi, "", v); }},
};

// `in` starts out false, so the result is defined even if the driver leaves it unwritten. Each
// call is a separate driver query.
bool inState(Session &s, ViInt32 state) {
    ViBoolean in = VI_FALSE;
    s.check(QUVEN_QueryOutputState(s.vi(), "", state, &in));
    return in != VI_FALSE;
}

double measured(Session &s, ViInt32 type) {
    ViReal64 value = 0.0;
    s.check(QUVEN_Measure(s.vi(), "", type, &value));
    return value;
}

// A code that is neither of the two is shown as its number instead of being hidden behind a word.
std::string behaviorName(ViInt32 behavior) {
    return behavior == QUVEN_VAL_CURRENT_TRIP       ? "trip"
           : behavior == QUVEN_VAL_CURRENT_REGULATE ? "regulate"
                                                    : std::to_string(behavior);
}

// Shared by presetSave() and presetShow(), so that a stored and a read preset have the same keys.
Record presetRecord(ViInt32 number, double voltage, double current) {
    return Record()
        .integer("preset", "preset", number)
        .real("voltage", "voltage", voltage, "V")
        .real("current", "current", current, "A");
}

}  // namespace

std::span<const Setting> settings() {
    return kSettings;
}

std::string outputMode(Session &s) {
    // SOUR:MODE? answers CV, CC or OFF; each state is asked for in turn.
    if (inState(s, QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE)) return "CV";
    if (inState(s, QUVEN_VAL_OUTPUT_CONSTANT_CURRENT)) return "CC";
    if (inState(s, QUVEN_VAL_OUTPUT_UNREGULATED)) return "OFF";
    // Trips are not asked about here; status() queries them itself. The three questions are
    // separate calls, so an output that moves from CC to CV between the first and the second also
    // ends up here.
    return "unknown";
}

// The readings are taken one after the other, voltage first and mode last, so a sample is close in
// time but not simultaneous. The mode alone can take three queries.
Sample takeSample(Session &s) {
    double voltage = measured(s, QUVEN_VAL_MEASURE_VOLTAGE);
    double current = measured(s, QUVEN_VAL_MEASURE_CURRENT);
    return {voltage, current, outputMode(s)};
}

Record info(Session &s) {
    return Record()
        .text("identification", "identification", s.getString(QUVEN_ATTR_ID_QUERY_RESPONSE))
        .text("manufacturer", "manufacturer", s.getString(QUVEN_ATTR_INSTRUMENT_MANUFACTURER))
        .text("model", "model", s.getString(QUVEN_ATTR_INSTRUMENT_MODEL))
        .text("firmware", "firmware", s.getString(QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION))
        .text("driver_revision", "driver revision",
              s.getString(QUVEN_ATTR_SPECIFIC_DRIVER_REVISION));
}

// Built statement by statement, so the driver calls run in the order listed. "voltage" and
// "current" are measurements, while "voltage_setpoint" and "current_limit" are settings; with the
// output off the two pairs can differ widely. The trip flags are queried apart from the mode,
// which has no word for them.
Record status(Session &s) {
    Record r;
    r.flag("output", "output", s.getBoolean(QUVEN_ATTR_OUTPUT_ENABLED), "on", "off");
    r.text("mode", "mode", outputMode(s));
    r.flag("ov_trip", "over-voltage trip", inState(s, QUVEN_VAL_OUTPUT_OVER_VOLTAGE));
    r.flag("oc_trip", "over-current trip", inState(s, QUVEN_VAL_OUTPUT_OVER_CURRENT));
    r.real("voltage", "measured voltage", measured(s, QUVEN_VAL_MEASURE_VOLTAGE), "V");
    r.real("current", "measured current", measured(s, QUVEN_VAL_MEASURE_CURRENT), "A");
    r.real("voltage_setpoint", "voltage setpoint", s.getReal64(QUVEN_ATTR_VOLTAGE_LEVEL), "V");
    r.real("current_limit", "current limit", s.getReal64(QUVEN_ATTR_CURRENT_LIMIT), "A");
    r.text("current_limit_behavior", "current limit behavior",
           behaviorName(s.getInt32(QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR)));
    r.real("ovp_limit", "OVP limit", s.getReal64(QUVEN_ATTR_OVP_LIMIT), "V");
    r.real("ocp_limit", "OCP limit", s.getReal64(QUVEN_ATTR_OCP_LIMIT), "A");
    r.real("uvl", "UVL", s.getReal64(QUVEN_ATTR_UVL), "V");
    r.real("ramp_up_time", "ramp-up time", s.getReal64(QUVEN_ATTR_RAMP_UP_TIME), "s");
    r.real("ramp_down_time", "ramp-down time", s.getReal64(QUVEN_ATTR_RAMP_DOWN_TIME), "s");
    // Uses the same key and words as powerOn(), so a reader can compare what was set with what is
    // reported.
    r.text("power_on", "power-on mode", s.getBoolean(QUVEN_ATTR_POWER_ON_MODE) ? "last" : "off");
    return r;
}

// The record repeats `value` as given: setting "voltage" to 12.5 reports voltage_setpoint 12.5 V,
// even if the driver rounded it. Use status() to see what is in force.
Record applySetting(Session &s, const Setting &setting, double value) {
    s.check(setting.apply(s.vi(), value));
    return Record().real(setting.key, setting.label, value, setting.unit);
}

Record applyCurrentLimit(Session &s, double value, ViInt32 behavior) {
    s.check(QUVEN_ConfigureCurrentLimit(s.vi(), "", behavior, value));
    return Record()
        .real("current_limit", "current limit", value, "A")
        .text("current_limit_behavior", "current limit behavior", behaviorName(behavior));
}

Record output(Session &s, bool on) {
    s.check(QUVEN_ConfigureOutputEnabled(s.vi(), "", on ? VI_TRUE : VI_FALSE));
    return Record().flag("output", "output", on, "on", "off");
}

// The flag picks the quantity to measure and the key to report it under, so both choices must stay
// in step.
Record measure(Session &s, bool voltage) {
    double value = measured(s, voltage ? QUVEN_VAL_MEASURE_VOLTAGE : QUVEN_VAL_MEASURE_CURRENT);
    return voltage ? Record().real("voltage", "voltage", value, "V")
                   : Record().real("current", "current", value, "A");
}

// No range is applied to the number here or in the other preset commands; it reaches the driver as
// given.
Record presetSave(Session &s, ViInt32 number, double voltage, double current) {
    s.check(QUVEN_ConfigureMemory(s.vi(), "", number, voltage, current));
    return presetRecord(number, voltage, current);
}

Record presetShow(Session &s, ViInt32 number) {
    // Output arguments of the query below; the zeros only give them a defined start.
    ViReal64 voltage = 0.0, current = 0.0;
    s.check(QUVEN_QueryConfiguredMemory(s.vi(), "", number, &voltage, &current));
    return presetRecord(number, voltage, current);
}

Record presetRecall(Session &s, ViInt32 number) {
    s.check(QUVEN_RecallMemory(s.vi(), "", number));
    return Record().integer("recalled", "recalled preset", number);
}

Record presetClear(Session &s) {
    s.check(QUVEN_ClearAllMemory(s.vi(), ""));
    return Record().flag("cleared", "presets cleared", true);
}

Record powerOn(Session &s, bool last) {
    s.check(QUVEN_PowerOnMode(s.vi(), "", last ? VI_TRUE : VI_FALSE));
    return Record().text("power_on", "power-on mode", last ? "last" : "off");
}

// Each queued error becomes a small record of its own. With nothing queued the list is empty, and
// "no errors" is handed along as the text for that case.
Record errors(Session &s) {
    std::vector<Record> items;
    for (const InstrumentError &e : s.drainErrors()) {
        items.push_back(
            Record().integer("code", "code", e.code).text("message", "message", e.message));
    }
    return Record().list("errors", "", std::move(items), "no errors");
}

// The code goes back through `result` so that the caller can derive the exit status from it while
// the record carries the details. The pointer is dereferenced and must not be null. The zeroed
// buffer is a valid empty message if the driver writes none.
Record selfTest(Session &s, ViInt16 *result) {
    ViChar message[256] = {};
    s.check(QUVEN_self_test(s.vi(), result, message));
    return Record()
        .flag("passed", "self-test", *result == 0, "passed", "failed")
        .integer("result", "result", *result)
        .text("message", "message", message);
}

Record reset(Session &s) {
    s.check(QUVEN_reset(s.vi()));
    // The flag is a constant: reaching this line means check() returned, and no state is read
    // back.
    return Record().flag("reset", "reset", true, "done", "not done");
}

// The type in the table selects the getter, and the constant's name serves as both key and label.
// An alias is therefore reported under the name it was looked up by.
Record attrGet(Session &s, const Attribute &a) {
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
            r.flag(name, name, s.getBoolean(a.id) != VI_FALSE, "true", "false");
            break;
        case AttrType::Session:
            r.integer(name, name, s.getSession(a.id));
            break;
    }
    return r;
}

// The text is parsed before the driver is called, so a value of the wrong form changes nothing on
// the instrument. Strings have no form to check and are passed through as typed.
Record attrSet(Session &s, const Attribute &a, const std::string &value) {
    // Builds the exception but leaves the throw to the call site. For "abc" given to
    // QUVEN_ATTR_UVL the message reads: 'abc' is not a number for QUVEN_ATTR_UVL (ViReal64).
    auto bad = [&](const char *what) {
        return UsageError("'" + value + "' is not " + what + " for " + std::string(a.name) + " (" +
                          std::string(typeName(a.type)) + ")");
    };
    ViSession vi = s.vi();
    Record r;
    std::string name(a.name);
    switch (a.type) {
        case AttrType::Int32: {
            // The bounds are those of a 32-bit signed integer, which is what lets the cast below
            // narrow the value without changing it.
            auto v = parseInteger(value, INT32_MIN, INT32_MAX);
            if (!v) throw bad("an integer");
            s.check(QUVEN_SetAttributeViInt32(vi, "", a.id, static_cast<ViInt32>(*v)));
            r.integer(name, name, *v);
            break;
        }
        case AttrType::Real64: {
            auto v = parseReal(value);
            if (!v) throw bad("a number");
            s.check(QUVEN_SetAttributeViReal64(vi, "", a.id, *v));
            r.real(name, name, *v, std::string(a.unit));
            break;
        }
        case AttrType::String:
            s.check(QUVEN_SetAttributeViString(vi, "", a.id, value.c_str()));
            r.text(name, name, value);
            break;
        case AttrType::Boolean: {
            auto v = parseBoolean(value);
            if (!v) throw bad("a boolean (on/off, true/false, 1/0)");
            s.check(QUVEN_SetAttributeViBoolean(vi, "", a.id, *v ? VI_TRUE : VI_FALSE));
            r.flag(name, name, *v, "true", "false");
            break;
        }
        case AttrType::Session: {
            // Handles are unsigned, hence the lower bound of 0 and an upper bound beyond that of
            // the Int32 case.
            auto v = parseInteger(value, 0, UINT32_MAX);
            if (!v) throw bad("a session handle");
            s.check(QUVEN_SetAttributeViSession(vi, "", a.id, static_cast<ViSession>(*v)));
            r.integer(name, name, *v);
            break;
        }
    }
    return r;
}

// Needs no session, since everything comes from the static table; the parser registers it as the
// one command that runs without an instrument.
Record attrList() {
    std::vector<Record> items;
    for (const Attribute &a : attributes()) {
        items.push_back(Record()
                            .text("name", "name", std::string(a.name))
                            .integer("id", "id", a.id)
                            .text("type", "type", std::string(typeName(a.type)))
                            .text("unit", "unit", std::string(a.unit)));
    }
    return Record().list("attributes", "", std::move(items));
}

}  // namespace quven::cli
