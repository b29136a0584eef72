/*
 * Wraps one driver session of a power supply in a class and turns failing driver statuses into
 * Error exceptions. Opening builds the final option string, and the handle in vi_ is then owned by
 * exactly one object until it is closed, moved from or reopened. Settings, measurements, presets
 * and raw text all pass through call(), which runs the optional hook and hands failures to
 * failure() for an explanation. Opening and closing go to the driver directly, so the hook never
 * sees them. Raw commands also use a frame prefix that is derived once per opening and cached in
 * prefix_.
 */
#include "quven/supply.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace quven {

namespace {

// A positive status, so call() passes it on instead of throwing; query() takes it to mean that the
// read stopped because its buffer was full.
constexpr ViStatus kReadMaxCount = static_cast<ViStatus>(0x3FFF0006);
// Raised by call() itself, without asking the driver, when there is neither a session nor a hook.
constexpr ViStatus kInvalidObject = static_cast<ViStatus>(0xBFFF000E);
constexpr std::size_t kReadChunk = 4096;
// The driver reads at most this much of the DriverSetup text.
constexpr std::size_t kDriverSetupSize = 512;

// The length is tested first because a string_view need not end in a NUL: strncasecmp could
// otherwise read past the end of a text shorter than the prefix.
bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

// The characters are spelled out instead of using std::isspace, so the answer does not depend on
// the locale and a negative char is no problem.
bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Removes the whole run of trailing CR and LF characters: "OK\r\n\n" becomes "OK". Line ends
// inside the text stay.
std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Where the value of the option string's DriverSetup entry starts (just past its "="), or npos.
// Entries are separated by commas up to DriverSetup, which takes the rest of the string.
std::size_t driverSetupValue(const std::string &options) {
    std::size_t start = 0;
    // The test includes equality because a trailing comma leaves start at options.size(). substr()
    // still accepts that position, nothing matches there, and the search for the next comma ends
    // the loop.
    while (start <= options.size()) {
        std::size_t p = start;
        while (p < options.size() && isBlank(options[p]))
            ++p;
        constexpr std::string_view kKey = "DriverSetup";
        // The name counts only at the start of an entry. With "Cache=0, DriverSetup =
        // Baudrate:9600" the first pass finds no match, the comma at 7 moves start to 8, the blank
        // moves p to 9, and the "=" at 21 gives the result 22.
        if (startsWithIgnoreCase(std::string_view(options).substr(p), kKey)) {
            std::size_t q = p + kKey.size();
            while (q < options.size() && isBlank(options[q]))
                ++q;
            // A longer name such as "DriverSetupX=" fails here, since the next non-blank character
            // is not "=", and the scan goes on with the next entry.
            if (q < options.size() && options[q] == '=') return q + 1;
        }
        std::size_t comma = options.find(',', start);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return std::string::npos;
}

// The value of one DriverSetup key by the driver's own reading: the first occurrence of the
// key that a colon and a non-empty value follow; the value ends at ";".
std::string setupValue(const std::string &setup, std::string_view key) {
    // Keys are matched with their case, unlike the option name above. In "Baudrate:;Baudrate: 9600
    // ;MCADDR:3" the first Baudrate is passed over because ";" follows its colon, and the second
    // gives "9600" with the blanks on both sides removed.
    std::size_t from = 0;
    for (;;) {
        std::size_t at = setup.find(key, from);
        if (at == std::string::npos) return {};
        std::size_t p = at + key.size();
        // Moved past this occurrence before the tests below, so that each continue looks further
        // on and the loop ends.
        from = p;
        while (p < setup.size() && isBlank(setup[p]))
            ++p;
        if (p >= setup.size() || setup[p] != ':') continue;
        ++p;
        while (p < setup.size() && isBlank(setup[p]))
            ++p;
        if (p >= setup.size() || setup[p] == ';') continue;
        std::size_t end = setup.find(';', p);
        // Without a closing ";" the count is npos, which takes the rest of the text.
        std::string value = setup.substr(p, end == std::string::npos ? end : end - p);
        while (!value.empty() && isBlank(value.back()))
            value.pop_back();
        return value;
    }
}

// An opening that no answer came back to: on a serial link nearly always the address, the rate
// or the wiring; on LAN a port that accepts but is not the supply's. Empty for a logical name,
// whose link is not known here.
std::string explainSilentOpening(const std::string &resource, const std::string &options) {
    if (!isResourceName(resource)) return {};
    if (startsWithIgnoreCase(resource, "ASRL")) {
        const std::size_t value = driverSetupValue(options);
        const std::string setup = value == std::string::npos ? "" : options.substr(value);
        std::string address = setupValue(setup, "MCADDR");
        std::string baud = setupValue(setup, "Baudrate");
        // The message shows 7 and 115200 where the setup text gives no value:
        // "DriverSetup=MCADDR:3" is reported as address 3 at 115200 baud.
        return "no supply answered at address " + (address.empty() ? "7" : address) + " at " +
               (baud.empty() ? "115200" : baud) +
               " baud: check the supply's RS-485 address and rate (DriverSetup "
               "MCADDR:<address>;Baudrate:<rate>) and the wiring";
    }
    if (startsWithIgnoreCase(resource, "TCPIP")) {
        return "the port accepts connections but nothing answers: is it the supply's raw-socket "
               "port?";
    }
    return {};
}

}  // namespace

// Decides whether a name is used as it is or counts as a logical name. "ASRL2" and
// "ASRL/dev/ttyS0" are resource names, while "ASRLbench" is a logical one. The size test comes
// first so that name[4] exists.
bool isResourceName(std::string_view name) {
    // Every VISA resource name has "::", except the short serial form "ASRL2".
    bool shortSerial = name.size() > 4 && startsWithIgnoreCase(name, "ASRL") &&
                       (std::isdigit(static_cast<unsigned char>(name[4])) || name[4] == '/');
    return name.find("::") != std::string_view::npos || shortSerial;
}

// Without a time-out the options come back unchanged. With 2000 ms, "DriverSetup=MCADDR:3" becomes
// "DriverSetup=Timeout:2000;MCADDR:3", and "Cache=0" with the inherited text "MCADDR:3" becomes
// "Cache=0,DriverSetup=Timeout:2000;MCADDR:3". The inherited text is used only when the options
// have no DriverSetup of their own.
std::string openingOptions(const OpenParameters &parameters,
                           const std::string &inheritedDriverSetup) {
    const std::string &options = parameters.options;
    if (!parameters.timeout) return options;
    // First in the DriverSetup text, since the driver takes the first occurrence of a key.
    const std::string entry = "Timeout:" + std::to_string(parameters.timeout->count());
    std::size_t value = driverSetupValue(options);
    if (value != std::string::npos) {
        // Skips blanks to see whether any setup text follows; a DriverSetup holding only blanks
        // gets no ";" after the new entry.
        std::size_t rest = value;
        while (rest < options.size() && isBlank(options[rest]))
            ++rest;
        return options.substr(0, value) + entry + (rest < options.size() ? ";" : "") +
               options.substr(rest);
    }
    // DriverSetup takes the rest of the string, so it has to be appended as the last entry.
    // Trimming first makes options of blanks alone count as empty, which avoids a leading comma.
    std::string base = options;
    while (!base.empty() && isBlank(base.back()))
        base.pop_back();
    return base + (base.empty() ? "" : ",") + "DriverSetup=" + entry +
           (inheritedDriverSetup.empty() ? "" : ";" + inheritedDriverSetup);
}

// There is no default label; a value outside the enumeration leaves the switch and gives "unknown"
// as well.
const char *modeName(Mode mode) {
    switch (mode) {
        case Mode::ConstantVoltage:
            return "CV";
        case Mode::ConstantCurrent:
            return "CC";
        case Mode::Off:
            return "OFF";
        case Mode::Unknown:
            break;
    }
    return "unknown";
}

// Any value other than Trip reads as "regulate", including a number that currentLimitBehavior()
// casts straight from the driver.
const char *behaviorName(CurrentLimitBehavior behavior) {
    return behavior == CurrentLimitBehavior::Trip ? "trip" : "regulate";
}

// ---- Opening and closing ----------------------------------------------------------------------

Supply::Supply(OpenParameters parameters) : parameters_(std::move(parameters)) {
    // If open() throws, the destructor does not run. Nothing leaks, because open() stores a handle
    // only once the driver has opened the session.
    open(parameters_.reset);
}

Supply::Supply(std::string resource, std::string options,
               std::optional<std::chrono::milliseconds> timeout)
    : Supply(OpenParameters{std::move(resource), std::move(options), timeout}) {}

Supply::~Supply() {
    // The status is dropped because a destructor must not throw. Call close() beforehand to learn
    // of a failure.
    if (vi_ != VI_NULL) QUVEN_close(vi_);
}

// The source is left with VI_NULL, so only the new object closes the session. The cached prefix
// belongs to the session and moves with it.
Supply::Supply(Supply &&other) noexcept
    : parameters_(std::move(other.parameters_)),
      vi_(std::exchange(other.vi_, VI_NULL)),
      hook_(std::move(other.hook_)),
      prefix_(std::move(other.prefix_)) {}

Supply &Supply::operator=(Supply &&other) noexcept {
    // Without this test a self-assignment would close the very session it is about to keep.
    if (this != &other) {
        if (vi_ != VI_NULL) QUVEN_close(vi_);
        parameters_ = std::move(other.parameters_);
        vi_ = std::exchange(other.vi_, VI_NULL);
        hook_ = std::move(other.hook_);
        prefix_ = std::move(other.prefix_);
    }
    return *this;
}

void Supply::open(bool reset) {
    // The driver gets a NUL-terminated, writable copy of the name; the same buffer serves the
    // probe and the real opening.
    std::vector<ViChar> name(parameters_.resource.begin(), parameters_.resource.end());
    name.push_back('\0');
    std::string inherited;
    // The probe is needed only when a time-out has to be added to a logical name whose options
    // bring no DriverSetup. In the other cases no stored text would be lost.
    if (parameters_.timeout && !isResourceName(parameters_.resource) &&
        driverSetupValue(parameters_.options) == std::string::npos) {
        // A DriverSetup in the options replaces the store entry's whole text; a simulated
        // opening, which sends nothing, shows that text so the time-out can join it.
        ViSession probe = VI_NULL;
        // Simulate=1 goes last, after the caller's options: "Cache=0" becomes
        // "Cache=0,Simulate=1".
        std::string options = parameters_.options.empty() ? std::string("Simulate=1")
                                                          : parameters_.options + ",Simulate=1";
        // Any status from 0 up counts as opened, so a warning does not lose the inherited text.
        if (QUVEN_InitWithOptions(name.data(), VI_FALSE, VI_FALSE, options.c_str(), &probe) >= 0) {
            ViChar setup[kDriverSetupSize] = {};
            if (QUVEN_GetAttributeViString(probe, "", QUVEN_ATTR_DRIVER_SETUP, sizeof setup,
                                           setup) >= 0) {
                inherited = setup;
            }
            // Closed before the real opening, so the two sessions never exist side by side.
            QUVEN_close(probe);
        } else {
            // The real opening below reports what is wrong with the name.
            QUVEN_ClearError(VI_NULL);
        }
    }
    // This final string is also what explainSilentOpening() reads, so its message reflects the
    // options the driver was given.
    const std::string options = openingOptions(parameters_, inherited);
    ViSession vi = VI_NULL;
    ViStatus status = QUVEN_InitWithOptions(name.data(), parameters_.idQuery ? VI_TRUE : VI_FALSE,
                                            reset ? VI_TRUE : VI_FALSE, options.c_str(), &vi);
    if (status < 0) {
        // The resource the name resolved to is not known here; a logical name is explained
        // through its own text, which names no store entry.
        std::string description = takeErrorDescription(VI_NULL, status);
        throw Error(status, "QUVEN_InitWithOptions", std::move(description),
                    status == kTimeout ? explainSilentOpening(parameters_.resource, options)
                                       : explainOpenFailure(parameters_.resource, status));
    }
    // Assigned only after success: when opening fails during reopen(), the object stays closed
    // instead of holding a dead handle.
    vi_ = vi;
    // The new session may have another address or link, so framePrefix() has to work the prefix
    // out again.
    prefix_.reset();
}

// The handle is cleared before the driver is called. A close that fails therefore still leaves the
// object closed, and the destructor does not try again. Closing twice does nothing.
void Supply::close() {
    ViSession vi = std::exchange(vi_, VI_NULL);
    if (vi == VI_NULL) return;
    ViStatus status = QUVEN_close(vi);
    if (status < 0) {
        // The text is asked for with VI_NULL because the session handle has already been given up.
        ViChar description[256] = {};
        QUVEN_error_message(VI_NULL, status, description);
        throw Error(status, "QUVEN_close", description);
    }
}

// The old session's close status is ignored, so a broken link does not prevent the new opening. If
// that opening throws, the object remains closed and reopen() can be called again.
void Supply::reopen() {
    if (vi_ != VI_NULL) QUVEN_close(std::exchange(vi_, VI_NULL));
    // Never with a reset: a reconnect must not put a supply back to its defaults.
    open(false);
}

// ---- The one door ------------------------------------------------------------------------------

ViStatus Supply::call(std::string_view function, DriverCall call, std::optional<Refused> refused) {
    // A hook sees calls on a closed session too: a reconnect policy may be reopening it.
    if (vi_ == VI_NULL && !hook_) {
        throw Error(kInvalidObject, std::string(function), "the session is closed");
    }
    // The hook receives the call itself and may run it on a session it has just reopened. The
    // lambdas refer to the caller's local variables, so a hook must not keep the call for later.
    // Statuses from 0 up are returned, since query() and getString() need them.
    ViStatus status = hook_ ? hook_(*this, function, call) : call(vi_);
    if (status < 0) throw failure(function, status, refused);
    return status;
}

Error Supply::failure(std::string_view function, ViStatus status,
                      const std::optional<Refused> &refused) {
    // Taken first, because the driver calls below could replace the error recorded for the failed
    // call.
    std::string description = takeErrorDescription(vi_, status);
    std::string reason;
    if (status == kInvalidValue && refused) {
        reason = explainRefusal(vi_, refused->quantity, refused->value);
    } else if (status == kInstrumentStatus) {
        // The instrument refused something; its error queue says what. Read directly: a
        // failure here must not replace the one being reported.
        for (int i = 0; i < 64; ++i) {
            // Fresh on each pass, so an entry never shows text left from the one before. The loop
            // reads at most 64 entries, which bounds it when the instrument never reports code 0.
            ViInt32 code = 0;
            ViChar message[257] = {};
            if (QUVEN_error_query(vi_, &code, message) < 0 || code == 0) break;
            // Two entries are joined as "instrument error queue: 12 first; 15 second".
            reason += (reason.empty() ? "instrument error queue: " : "; ") + std::to_string(code) +
                      " " + withoutLineEnd(message);
        }
        // Clears what the queue reads may have recorded, so it is not taken for the error of a
        // later call.
        QUVEN_ClearError(vi_);
    }
    return Error(status, std::string(function), std::move(description), std::move(reason));
}

// The value travels twice: to the driver, and in Refused, so that failure() can explain a refusal
// by quantity and value.
void Supply::setReal(std::string_view function, Quantity quantity, double value,
                     ViStatus (*apply)(ViSession, ViConstString, ViReal64)) {
    call(
        function, [&](ViSession vi) { return apply(vi, "", value); }, Refused{quantity, value});
}

// ---- Settings ----------------------------------------------------------------------------------

void Supply::setVoltage(double volts) {
    setReal("QUVEN_ConfigureVoltageLevel", Quantity::Voltage, volts, QUVEN_ConfigureVoltageLevel);
}
double Supply::voltage() {
    return getReal64(QUVEN_ATTR_VOLTAGE_LEVEL);
}

// Changes only the limit, through the attribute; configureCurrentLimit() sets the behavior in the
// same call. setReal64() finds the quantity for the explanation from the attribute id.
void Supply::setCurrentLimit(double amperes) {
    setReal64(QUVEN_ATTR_CURRENT_LIMIT, amperes);
}
double Supply::currentLimit() {
    return getReal64(QUVEN_ATTR_CURRENT_LIMIT);
}

void Supply::setCurrentLimitBehavior(CurrentLimitBehavior behavior) {
    // The enumerator's number goes to the driver as it is, so the enumeration has to keep the
    // driver's values.
    setInt32(QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, static_cast<ViInt32>(behavior));
}
CurrentLimitBehavior Supply::currentLimitBehavior() {
    return static_cast<CurrentLimitBehavior>(getInt32(QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR));
}

// Only the amperes are recorded in Refused, so a refused value is explained as a current limit
// even though the behavior was sent too.
void Supply::configureCurrentLimit(CurrentLimitBehavior behavior, double amperes) {
    call(
        "QUVEN_ConfigureCurrentLimit",
        [&](ViSession vi) {
            return QUVEN_ConfigureCurrentLimit(vi, "", static_cast<ViInt32>(behavior), amperes);
        },
        Refused{Quantity::CurrentLimit, amperes});
}

void Supply::setOvpEnabled(bool enabled) {
    setBoolean(QUVEN_ATTR_OVP_ENABLED, enabled);
}
bool Supply::ovpEnabled() {
    return getBoolean(QUVEN_ATTR_OVP_ENABLED);
}

void Supply::setOvpLimit(double volts) {
    setReal64(QUVEN_ATTR_OVP_LIMIT, volts);
}
double Supply::ovpLimit() {
    return getReal64(QUVEN_ATTR_OVP_LIMIT);
}

// The limit is sent even when enabled is false, and a refusal is explained by it.
void Supply::configureOvp(bool enabled, double volts) {
    call(
        "QUVEN_ConfigureOVP",
        [&](ViSession vi) {
            return QUVEN_ConfigureOVP(vi, "", enabled ? VI_TRUE : VI_FALSE, volts);
        },
        Refused{Quantity::OvpLimit, volts});
}

void Supply::setOcpLimit(double amperes) {
    setReal("QUVEN_ConfigureOCP", Quantity::OcpLimit, amperes, QUVEN_ConfigureOCP);
}
double Supply::ocpLimit() {
    return getReal64(QUVEN_ATTR_OCP_LIMIT);
}

void Supply::setUvl(double volts) {
    setReal("QUVEN_ConfigureUVL", Quantity::Uvl, volts, QUVEN_ConfigureUVL);
}
double Supply::uvl() {
    return getReal64(QUVEN_ATTR_UVL);
}

void Supply::setRampUpTime(double seconds) {
    setReal("QUVEN_SetRampUpTime", Quantity::RampUpTime, seconds, QUVEN_SetRampUpTime);
}
double Supply::rampUpTime() {
    return getReal64(QUVEN_ATTR_RAMP_UP_TIME);
}

void Supply::setRampDownTime(double seconds) {
    setReal("QUVEN_SetRampDownTime", Quantity::RampDownTime, seconds, QUVEN_SetRampDownTime);
}
double Supply::rampDownTime() {
    return getReal64(QUVEN_ATTR_RAMP_DOWN_TIME);
}

void Supply::setPowerOnLast(bool last) {
    call("QUVEN_PowerOnMode",
         [&](ViSession vi) { return QUVEN_PowerOnMode(vi, "", last ? VI_TRUE : VI_FALSE); });
}
bool Supply::powerOnLast() {
    return getBoolean(QUVEN_ATTR_POWER_ON_MODE);
}

void Supply::setOutput(bool on) {
    call("QUVEN_ConfigureOutputEnabled", [&](ViSession vi) {
        return QUVEN_ConfigureOutputEnabled(vi, "", on ? VI_TRUE : VI_FALSE);
    });
}
bool Supply::output() {
    return getBoolean(QUVEN_ATTR_OUTPUT_ENABLED);
}

// Eleven separate reads, not one snapshot: another user of the supply can change a setting in
// between. If one read fails, the exception discards the values already read.
Settings Supply::settings() {
    Settings s;
    s.voltage = voltage();
    s.currentLimit = currentLimit();
    s.currentLimitBehavior = currentLimitBehavior();
    s.ovpEnabled = ovpEnabled();
    s.ovpLimit = ovpLimit();
    s.ocpLimit = ocpLimit();
    s.uvl = uvl();
    s.rampUpTime = rampUpTime();
    s.rampDownTime = rampDownTime();
    s.powerOnLast = powerOnLast();
    s.output = output();
    return s;
}

double Supply::maxVoltage() {
    ViReal64 value = 0.0;
    call("QUVEN_QueryMaxVoltageLevel",
         [&](ViSession vi) { return QUVEN_QueryMaxVoltageLevel(vi, "", 0.0, &value); });
    return value;
}

double Supply::maxCurrentLimit() {
    ViReal64 value = 0.0;
    call("QUVEN_QueryMaxCurrentLimit",
         [&](ViSession vi) { return QUVEN_QueryMaxCurrentLimit(vi, "", 0.0, &value); });
    return value;
}

// ---- Measurement and state ---------------------------------------------------------------------

double Supply::measure(Measurement what) {
    ViReal64 value = 0.0;
    call("QUVEN_Measure",
         [&](ViSession vi) { return QUVEN_Measure(vi, "", static_cast<ViInt32>(what), &value); });
    return value;
}

bool Supply::inState(OutputState state) {
    ViBoolean in = VI_FALSE;
    call("QUVEN_QueryOutputState", [&](ViSession vi) {
        return QUVEN_QueryOutputState(vi, "", static_cast<ViInt32>(state), &in);
    });
    return in != VI_FALSE;
}

// Asks up to three questions and the first yes wins. The states are queried separately, so a
// supply that changes mode in between can answer no each time, which gives Unknown.
Mode Supply::mode() {
    // The instrument answers CV, CC or OFF; each state is asked for in turn.
    if (inState(OutputState::ConstantVoltage)) return Mode::ConstantVoltage;
    if (inState(OutputState::ConstantCurrent)) return Mode::ConstantCurrent;
    if (inState(OutputState::Unregulated)) return Mode::Off;
    return Mode::Unknown;
}

// The mode and the two trip flags take three to five driver queries, so the fields can belong to
// slightly different moments.
State Supply::state() {
    State s;
    s.output = output();
    s.mode = mode();
    s.overVoltageTrip = inState(OutputState::OverVoltage);
    s.overCurrentTrip = inState(OutputState::OverCurrent);
    return s;
}

// Voltage and current are measured before the state is asked for; a trip in between can show up
// beside readings taken before it.
Reading Supply::read() {
    Reading r;
    r.voltage = measureVoltage();
    r.current = measureCurrent();
    r.mode = mode();
    r.overVoltageTrip = inState(OutputState::OverVoltage);
    r.overCurrentTrip = inState(OutputState::OverCurrent);
    return r;
}

// ---- Presets, protection, reset ----------------------------------------------------------------

void Supply::savePreset(ViInt32 number, double voltage, double current) {
    // No Refused is passed, so a rejected preset carries the driver's description without an
    // explanation of limits.
    call("QUVEN_ConfigureMemory",
         [&](ViSession vi) { return QUVEN_ConfigureMemory(vi, "", number, voltage, current); });
}

Preset Supply::preset(ViInt32 number) {
    Preset p;
    call("QUVEN_QueryConfiguredMemory", [&](ViSession vi) {
        return QUVEN_QueryConfiguredMemory(vi, "", number, &p.voltage, &p.current);
    });
    return p;
}

void Supply::recallPreset(ViInt32 number) {
    // Throws on failure, so the cache is dropped only after a recall that worked. With 5 V cached
    // and a 12 V preset recalled, voltage() could otherwise still answer 5.
    call("QUVEN_RecallMemory", [&](ViSession vi) { return QUVEN_RecallMemory(vi, "", number); });
    // The recalled setpoints replace what the driver has cached.
    invalidateCache();
}

void Supply::clearPresets() {
    call("QUVEN_ClearAllMemory", [](ViSession vi) { return QUVEN_ClearAllMemory(vi, ""); });
}

void Supply::resetProtection() {
    call("QUVEN_ResetOutputProtection",
         [](ViSession vi) { return QUVEN_ResetOutputProtection(vi, ""); });
    // The protection limits moved on the instrument; read them afresh next time.
    invalidateCache();
}

void Supply::reset() {
    call("QUVEN_reset", [](ViSession vi) { return QUVEN_reset(vi); });
}

void Supply::resetWithDefaults() {
    call("QUVEN_ResetWithDefaults", [](ViSession vi) { return QUVEN_ResetWithDefaults(vi); });
}

// Goes through call() and can throw. From recallPreset() or resetProtection() such an error
// arrives although the instrument has already carried out the action.
void Supply::invalidateCache() {
    call("QUVEN_InvalidateAllAttributes",
         [](ViSession vi) { return QUVEN_InvalidateAllAttributes(vi); });
}

// ---- Identification and the error queue --------------------------------------------------------

Identity Supply::identity() {
    Identity id;
    id.identification = getString(QUVEN_ATTR_ID_QUERY_RESPONSE);
    id.manufacturer = getString(QUVEN_ATTR_INSTRUMENT_MANUFACTURER);
    id.model = getString(QUVEN_ATTR_INSTRUMENT_MODEL);
    id.firmware = getString(QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION);
    id.driverRevision = getString(QUVEN_ATTR_SPECIFIC_DRIVER_REVISION);
    return id;
}

// A test that ran and failed is no exception: its outcome is in result and message. Only a failure
// of the driver call itself throws.
SelfTestResult Supply::selfTest() {
    SelfTestResult r;
    ViChar message[256] = {};
    call("QUVEN_self_test", [&](ViSession vi) { return QUVEN_self_test(vi, &r.result, message); });
    r.message = message;
    return r;
}

// Asks for one entry; errors() takes code 0 as the end of the queue.
InstrumentError Supply::nextError() {
    InstrumentError e;
    ViChar message[257] = {};
    call("QUVEN_error_query",
         [&](ViSession vi) { return QUVEN_error_query(vi, &e.code, message); });
    e.message = withoutLineEnd(message);
    return e;
}

std::vector<InstrumentError> Supply::errors(std::size_t limit) {
    // Bounded, so an instrument that never says "no error" cannot keep the caller busy.
    std::vector<InstrumentError> list;
    // A limit of 0 returns an empty list without asking the instrument. On reaching the limit the
    // loop stops without finding out whether more entries wait.
    while (list.size() < limit) {
        InstrumentError e = nextError();
        if (e.code == 0) break;
        list.push_back(std::move(e));
    }
    return list;
}

// ---- Raw access --------------------------------------------------------------------------------

std::string Supply::framePrefix() {
    // Worked out on first use and kept until open() resets it. An empty prefix also counts as
    // known, because the optional then holds a value, so other links are not asked again.
    if (!prefix_) {
        std::string resource = getString(QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR);
        if (!startsWithIgnoreCase(resource, "ASRL")) {
            prefix_ = "";
        } else {
            // The address the driver took from DriverSetup (MCADDR, 7 without it).
            std::string setup = getString(QUVEN_ATTR_DRIVER_SETUP);
            std::string address = setup.find("MCADDR") != std::string::npos
                                      ? setupValue(setup, "MCADDR")
                                      : std::string("7");
            char text[16];
            // The address is padded to three digits: 7 gives "A007" and 12 gives "A012".
            std::snprintf(text, sizeof text, "A%03ld", std::strtol(address.c_str(), nullptr, 10));
            prefix_ = text;
        }
    }
    return *prefix_;
}

// The caller may pass the text with or without a line end, since exactly one "\n" is sent: at
// serial address 7, "MEAS?\r\n" goes out as "A007MEAS?\n".
void Supply::command(std::string_view text) {
    std::string line = withoutLineEnd(std::string(text));
    write(framePrefix() + line + "\n");
}

std::string Supply::query(std::string_view text) {
    command(text);
    std::string answer;
    std::vector<ViChar> buffer(kReadChunk);
    // An answer of 5000 bytes takes two reads, 4096 and then 904. One of exactly 4096 bytes ending
    // in "\n" stops after the first, since a further read would wait for data that is not coming.
    // A failing read throws, and the part already received is lost.
    for (;;) {
        ViInt32 got = 0;
        ViStatus status = call("QUVEN_ReadInstrData", [&](ViSession vi) {
            return QUVEN_ReadInstrData(vi, static_cast<ViInt32>(buffer.size()), buffer.data(),
                                       &got);
        });
        // Appended by count, because the buffer keeps bytes of the previous read and has no
        // terminator.
        answer.append(buffer.data(), static_cast<std::size_t>(got));
        // A full buffer without the line end: the answer goes on.
        if (status != kReadMaxCount || (!answer.empty() && answer.back() == '\n')) break;
    }
    return withoutLineEnd(std::move(answer));
}

void Supply::write(std::string_view bytes) {
    // The driver takes a C string, so a NUL inside would silently cut off the rest of the text.
    if (bytes.find('\0') != std::string_view::npos) {
        throw std::invalid_argument("a NUL character cannot be sent to the instrument");
    }
    // Copied because a string_view has no guaranteed terminator. Neither a prefix nor a line end
    // is added here; command() does that.
    std::string text(bytes);
    call("QUVEN_WriteInstrData",
         [&](ViSession vi) { return QUVEN_WriteInstrData(vi, text.c_str()); });
}

// Makes a single read, so the result can be shorter than count, and line ends are kept. A count of
// 0 still asks for one byte, which keeps the buffer from being empty.
std::string Supply::readRaw(std::size_t count) {
    std::vector<ViChar> buffer(count == 0 ? 1 : count);
    ViInt32 got = 0;
    call("QUVEN_ReadInstrData", [&](ViSession vi) {
        return QUVEN_ReadInstrData(vi, static_cast<ViInt32>(buffer.size()), buffer.data(), &got);
    });
    return std::string(buffer.data(), static_cast<std::size_t>(got));
}

// ---- Any attribute by id -----------------------------------------------------------------------

ViInt32 Supply::getInt32(ViAttr id) {
    ViInt32 value = 0;
    call("QUVEN_GetAttributeViInt32",
         [&](ViSession vi) { return QUVEN_GetAttributeViInt32(vi, "", id, &value); });
    return value;
}

double Supply::getReal64(ViAttr id) {
    ViReal64 value = 0;
    call("QUVEN_GetAttributeViReal64",
         [&](ViSession vi) { return QUVEN_GetAttributeViReal64(vi, "", id, &value); });
    return value;
}

bool Supply::getBoolean(ViAttr id) {
    ViBoolean value = VI_FALSE;
    call("QUVEN_GetAttributeViBoolean",
         [&](ViSession vi) { return QUVEN_GetAttributeViBoolean(vi, "", id, &value); });
    return value != VI_FALSE;
}

ViSession Supply::getSession(ViAttr id) {
    ViSession value = VI_NULL;
    call("QUVEN_GetAttributeViSession",
         [&](ViSession vi) { return QUVEN_GetAttributeViSession(vi, "", id, &value); });
    return value;
}

std::string Supply::getString(ViAttr id) {
    // One read in the common case; a longer value comes back as its required size (a size that
    // large is no warning code: those lie far above it).
    constexpr ViStatus kMaxSize = 1 << 20;
    std::vector<ViChar> buffer(1024, '\0');
    ViStatus status = call("QUVEN_GetAttributeViString", [&](ViSession vi) {
        return QUVEN_GetAttributeViString(vi, "", id, static_cast<ViInt32>(buffer.size()),
                                          buffer.data());
    });
    // A text of 1500 characters returns 1501 here, and the second read uses a buffer of exactly
    // that size. A warning such as 0x3FFA0065 lies above kMaxSize and leaves the first result in
    // place.
    if (status > static_cast<ViStatus>(buffer.size()) && status < kMaxSize) {
        buffer.assign(static_cast<std::size_t>(status), '\0');
        call("QUVEN_GetAttributeViString", [&](ViSession vi) {
            return QUVEN_GetAttributeViString(vi, "", id, static_cast<ViInt32>(buffer.size()),
                                              buffer.data());
        });
    }
    // The buffer is read as a C string, so the zeros after the text do not become part of the
    // result.
    return withoutLineEnd(buffer.data());
}

void Supply::setInt32(ViAttr id, ViInt32 value) {
    std::optional<Refused> refused;
    // Attributes for which quantityOf() knows no quantity leave refused empty, and their errors
    // then carry only the driver's description.
    if (auto q = quantityOf(id)) refused = Refused{*q, static_cast<double>(value)};
    call(
        "QUVEN_SetAttributeViInt32",
        [&](ViSession vi) { return QUVEN_SetAttributeViInt32(vi, "", id, value); }, refused);
}

// setCurrentLimit() and setOvpLimit() come through here, so a refusal of theirs is explained
// whenever quantityOf() knows the attribute.
void Supply::setReal64(ViAttr id, double value) {
    std::optional<Refused> refused;
    if (auto q = quantityOf(id)) refused = Refused{*q, value};
    call(
        "QUVEN_SetAttributeViReal64",
        [&](ViSession vi) { return QUVEN_SetAttributeViReal64(vi, "", id, value); }, refused);
}

void Supply::setBoolean(ViAttr id, bool value) {
    call("QUVEN_SetAttributeViBoolean", [&](ViSession vi) {
        return QUVEN_SetAttributeViBoolean(vi, "", id, value ? VI_TRUE : VI_FALSE);
    });
}

void Supply::setString(ViAttr id, const std::string &value) {
    // Rejected up front, because c_str() would make the driver store only the part before the NUL.
    if (value.find('\0') != std::string::npos) {
        throw std::invalid_argument("an attribute text cannot hold a NUL character");
    }
    call("QUVEN_SetAttributeViString",
         [&](ViSession vi) { return QUVEN_SetAttributeViString(vi, "", id, value.c_str()); });
}

void Supply::setSession(ViAttr id, ViSession value) {
    call("QUVEN_SetAttributeViSession",
         [&](ViSession vi) { return QUVEN_SetAttributeViSession(vi, "", id, value); });
}

}  // namespace quven
