// quven::Supply: one driver session on one power supply, for C++17 and later.
//
//     quven::Supply psu("TCPIP::127.0.0.1::5025::SOCKET");
//     psu.setVoltage(5.0);
//     psu.setOutput(true);
//     double v = psu.measureVoltage();
//
// Every failure throws quven::Error. The session closes when the Supply is destroyed.
//
// Threads: a Supply is used by one thread at a time. It may be handed from one thread to
// another (a worker that owns it, a pool), but two threads must not call into the same Supply
// at once: the error that a failed call leaves in the session is read back right after it, and
// a call from another thread in between would take or replace it. Separate Supply objects are
// independent, also when they share an RS-485 bus.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "QUVEN.h"
#include "quven/error.h"
#include "quven/refusal.h"

namespace quven {

// What a session is opened with; kept by the Supply, so it can be opened again the same way.
struct OpenParameters {
    std::string resource;  // VISA resource name or logical name of the configuration store
    std::string options;   // IVI option string, e.g. "Simulate=1" or "DriverSetup=MCADDR:5"
    // I/O time-out of the session (1 ms to 600 s); none: the driver's default of 5 s.
    std::optional<std::chrono::milliseconds> timeout;
    bool idQuery = false;  // read *IDN? while opening
    bool reset = false;    // reset the instrument (*RST) while opening
};

// True for a VISA resource name ("TCPIP::host::port::SOCKET", "ASRL/dev/ttyUSB0::INSTR",
// "ASRL2"); false for what can only be a logical name of the configuration store.
bool isResourceName(std::string_view name);

// The option string an opening passes to the driver: `options` with the time-out as the first
// entry of its DriverSetup. `inheritedDriverSetup` is the DriverSetup a logical name brings from
// the store, kept when the options have none of their own.
std::string openingOptions(const OpenParameters &parameters,
                           const std::string &inheritedDriverSetup = {});

enum class CurrentLimitBehavior : ViInt32 {
    Regulate = QUVEN_VAL_CURRENT_REGULATE,
    Trip = QUVEN_VAL_CURRENT_TRIP,
};

enum class Measurement : ViInt32 {
    Current = QUVEN_VAL_MEASURE_CURRENT,
    Voltage = QUVEN_VAL_MEASURE_VOLTAGE,
};

enum class OutputState : ViInt32 {
    ConstantVoltage = QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE,
    ConstantCurrent = QUVEN_VAL_OUTPUT_CONSTANT_CURRENT,
    OverVoltage = QUVEN_VAL_OUTPUT_OVER_VOLTAGE,
    OverCurrent = QUVEN_VAL_OUTPUT_OVER_CURRENT,
    Unregulated = QUVEN_VAL_OUTPUT_UNREGULATED,
};

// What the output regulates: "CV", "CC", "OFF", or "unknown" when no state answers yes.
enum class Mode { ConstantVoltage, ConstantCurrent, Off, Unknown };
const char *modeName(Mode mode);
const char *behaviorName(CurrentLimitBehavior behavior);  // "regulate", "trip"

// A snapshot of what the supply is doing.
struct State {
    bool output = false;
    Mode mode = Mode::Unknown;
    bool overVoltageTrip = false;
    bool overCurrentTrip = false;
};

// One sample of the output.
struct Reading {
    double voltage = 0;
    double current = 0;
    Mode mode = Mode::Unknown;
    bool overVoltageTrip = false;
    bool overCurrentTrip = false;
    double power() const { return voltage * current; }
};

// Every setting, under the names used everywhere (JSON, Python, the station).
struct Settings {
    double voltage = 0;
    double currentLimit = 0;
    CurrentLimitBehavior currentLimitBehavior = CurrentLimitBehavior::Regulate;
    bool ovpEnabled = true;
    double ovpLimit = 0;
    double ocpLimit = 0;
    double uvl = 0;
    double rampUpTime = 0;
    double rampDownTime = 0;
    bool powerOnLast = false;
    bool output = false;
};

struct Preset {
    double voltage = 0;
    double current = 0;
};

// One entry of the instrument's error queue.
struct InstrumentError {
    ViInt32 code = 0;
    std::string message;
};

struct Identity {
    std::string identification;  // the raw *IDN? answer
    std::string manufacturer;
    std::string model;
    std::string firmware;
    std::string driverRevision;
};

struct SelfTestResult {
    ViInt16 result = 0;  // 0: passed
    std::string message;
    bool passed() const { return result == 0; }
};

// A call to hand to the session: takes the session handle, returns the driver's status. A
// non-owning reference, valid for the length of the statement that makes it.
class DriverCall {
  public:
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, DriverCall>>>
    DriverCall(F &&f)  // NOLINT(google-explicit-constructor): built from lambdas in place
        : object_(const_cast<void *>(static_cast<const void *>(&f))),
          invoke_([](void *o, ViSession vi) -> ViStatus {
              return (*static_cast<std::remove_reference_t<F> *>(o))(vi);
          }) {}
    ViStatus operator()(ViSession vi) const { return invoke_(object_, vi); }

  private:
    void *object_;
    ViStatus (*invoke_)(void *, ViSession);
};

class Supply {
  public:
    // Sees every driver call of a Supply: the function's name and the call; returns the status.
    // Runs call(supply.handle()) once or more (a policy may reopen() and try again). It sees
    // calls on a closed session as well (a policy may be between attempts to reopen it).
    using CallHook =
        std::function<ViStatus(Supply &supply, std::string_view function, DriverCall call)>;

    explicit Supply(OpenParameters parameters);
    explicit Supply(std::string resource, std::string options = {},
                    std::optional<std::chrono::milliseconds> timeout = std::nullopt);
    ~Supply();
    Supply(Supply &&other) noexcept;
    Supply &operator=(Supply &&other) noexcept;
    Supply(const Supply &) = delete;
    Supply &operator=(const Supply &) = delete;

    const OpenParameters &parameters() const noexcept { return parameters_; }
    ViSession handle() const noexcept { return vi_; }
    bool isOpen() const noexcept { return vi_ != VI_NULL; }
    // Closes now (the destructor then does nothing); throws when the driver reports a failure.
    void close();
    // Closes (ignoring a failure) and opens again with the same parameters, but never with a
    // reset, whatever the first opening asked.
    void reopen();

    // The single door to the driver: every call of this class goes through here. Runs `call`
    // (through the hook, when one is set) and returns its status when it is not negative
    // (0, a warning, a read's completion code). A negative status throws Error with the
    // description; a refused value (`refused` given) also carries the explanation.
    struct Refused {
        Quantity quantity;
        double value;
    };
    ViStatus call(std::string_view function, DriverCall call,
                  std::optional<Refused> refused = std::nullopt);
    void setCallHook(CallHook hook) { hook_ = std::move(hook); }

    // ---- Settings: set sends at once; get returns the driver's (cached) value ----------------
    void setVoltage(double volts);
    double voltage();
    void setCurrentLimit(double amperes);
    double currentLimit();
    void setCurrentLimitBehavior(CurrentLimitBehavior behavior);
    CurrentLimitBehavior currentLimitBehavior();
    // Behavior and limit together; unless trip, the OCP limit goes to its maximum first.
    void configureCurrentLimit(CurrentLimitBehavior behavior, double amperes);
    // Only the driver keeps the OVP switch; it takes effect through configureOvp.
    void setOvpEnabled(bool enabled);
    bool ovpEnabled();
    void setOvpLimit(double volts);
    double ovpLimit();
    // Enabled: the limit applies. Disabled: the limit goes to 1.1 x the rating (limit ignored).
    void configureOvp(bool enabled, double volts);
    // Refused (QUVEN_ERROR_CONF_OCP_ERROR) while the behavior is trip.
    void setOcpLimit(double amperes);
    double ocpLimit();
    void setUvl(double volts);
    double uvl();
    void setRampUpTime(double seconds);
    double rampUpTime();
    void setRampDownTime(double seconds);
    double rampDownTime();
    // true: the output comes back as it was before power-off; false: it starts off.
    void setPowerOnLast(bool last);
    bool powerOnLast();
    void setOutput(bool on);
    bool output();
    Settings settings();

    // The largest voltage level and current limit the model accepts.
    double maxVoltage();
    double maxCurrentLimit();

    // ---- Measurement and state ----------------------------------------------------------------
    double measure(Measurement what);
    double measureVoltage() { return measure(Measurement::Voltage); }
    double measureCurrent() { return measure(Measurement::Current); }
    bool inState(OutputState state);
    Mode mode();
    State state();
    Reading read();

    // ---- Presets 1..16, protection, reset ----------------------------------------------------
    void savePreset(ViInt32 number, double voltage, double current);
    Preset preset(ViInt32 number);
    // Recalls the preset and invalidates the cache, so the new setpoints read back.
    void recallPreset(ViInt32 number);
    void clearPresets();
    // Clears a trip without *RST: the protection limits go to their maxima, UVL to its minimum.
    void resetProtection();
    void reset();
    void resetWithDefaults();
    void invalidateCache();

    // ---- Identification and the instrument's error queue --------------------------------------
    Identity identity();
    SelfTestResult selfTest();
    // One entry of the queue (code 0: empty).
    InstrumentError nextError();
    // The queue until it says "no error", at most `limit` entries.
    std::vector<InstrumentError> errors(std::size_t limit = 64);

    // ---- Raw access ---------------------------------------------------------------------------
    // One command framed for the link: line end, and the address prefix on a serial link.
    void command(std::string_view text);
    // command(), then reads the answer line (without its line end).
    std::string query(std::string_view text);
    // Bytes exactly as given (no prefix, no line end); a NUL cannot be sent and throws
    // std::invalid_argument.
    void write(std::string_view bytes);
    // At most `count` bytes of whatever the instrument sends, as they come.
    std::string readRaw(std::size_t count = 4096);
    // The prefix a framed command carries on this session ("A005" on a serial link, else "").
    std::string framePrefix();

    // ---- Any attribute by id ------------------------------------------------------------------
    ViInt32 getInt32(ViAttr id);
    double getReal64(ViAttr id);
    bool getBoolean(ViAttr id);
    std::string getString(ViAttr id);
    ViSession getSession(ViAttr id);
    // A refused real value carries the explanation for the attributes quantityOf() knows.
    void setInt32(ViAttr id, ViInt32 value);
    void setReal64(ViAttr id, double value);
    void setBoolean(ViAttr id, bool value);
    void setString(ViAttr id, const std::string &value);
    void setSession(ViAttr id, ViSession value);

  private:
    void open(bool reset);
    void setReal(std::string_view function, Quantity quantity, double value,
                 ViStatus (*apply)(ViSession, ViConstString, ViReal64));
    Error failure(std::string_view function, ViStatus status,
                  const std::optional<Refused> &refused);

    OpenParameters parameters_;
    ViSession vi_ = VI_NULL;
    CallHook hook_;
    std::optional<std::string> prefix_;  // framePrefix(), once known
};

}  // namespace quven
