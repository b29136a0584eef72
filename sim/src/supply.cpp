/*
 * Models one supply: handle() takes the units of a line, execute() finds each in the table of
 * Commands::rows(), and the row's handler changes the state or fills a reply. Changes to the
 * electrical state end in settle(), which derives mode, readings and trips from settings and load.
 * advance() moves the ramped voltage up to the present and has to run before a change, so that the
 * time gone by counts under the old settings. Errors meet in queueError(), which feeds both the
 * queue and the event status register. Faults alter the outgoing text in muted() and shape(), and
 * the status queries add the sticky bits.
 */
#include "supply.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace quven::sim {

namespace {

// Values on the wire carry seven significant digits, so a setting sent at its bound may read a
// hair above the bound computed here; that much counts as the bound.
constexpr double kBoundTolerance = 1e-6;

constexpr std::string_view kGarbage = "\x7f#~?\xfe\x15%garbage%\xa5!";

std::string decimal(long value) {
    return std::to_string(value);
}

}  // namespace

// The command set, as data: one row per header pattern with its command and query forms.
struct Commands {
    struct Row;
    // What a handler gets besides the supply. It refers to locals of execute(), so a handler must
    // not keep it. Command handlers may read params[0] unchecked when their row asks for a
    // parameter, since execute() has made sure it is there and not empty.
    struct Call {
        const scpi::Unit &unit;
        long number;  // the numeric keyword of the header, if the pattern has one
        const Row &row;
    };
    using SetFn = int (*)(Supply &, const Call &);
    using QueryFn = int (*)(Supply &, const Call &, std::string &);
    // A real-valued setting from 0 up to factor × rating (factor alone without a rating).
    struct RealSetting {
        double Supply::*field = nullptr;
        double factor = 0.0;
        double Model::*rating = nullptr;
    };
    // Handlers return an error code and leave queueing it to execute(). `params` concerns the
    // command form alone; the query form takes none. `real` matters only to setReal() and
    // queryReal(), and the other rows leave it empty.
    struct Row {
        scpi::Pattern pattern;
        int params;     // parameters of the command form
        SetFn set;      // null: no command form
        QueryFn query;  // null: no query form
        RealSetting real{};
    };

    static const std::vector<Row> &rows();

    // A query's reply; one place so that every handler ends the same way.
    static int answer(std::string &reply, std::string text) {
        reply = std::move(text);
        return scpi::kNoError;
    }

    // With a factor of 1.05 and a rating of 30 the bound is 31.5; without a rating the factor
    // itself is the bound, as for the ramp times.
    static double bound(const Supply &s, const RealSetting &r) {
        return r.rating == nullptr ? r.factor : r.factor * (s.model_.*r.rating);
    }

    // Parses a level for a setting; MIN is 0 and MAX the bound.
    static int level(const Supply &s, const RealSetting &r, std::string_view text, double *out) {
        scpi::Numeric n;
        if (int err = scpi::parseNumeric(text, &n)) return err;
        double max = bound(s, r);
        switch (n.kind) {
            case scpi::Numeric::Kind::Min:
                *out = 0.0;
                return scpi::kNoError;
            case scpi::Numeric::Kind::Max:
                *out = max;
                return scpi::kNoError;
            case scpi::Numeric::Kind::Value:
                break;
        }
        // Written as a negated range so that NaN, which fails both comparisons, is refused too.
        // With a bound of 31.5 values up to 31.5000315 pass, and are stored as sent. On an error
        // *out keeps its old value, so callers can pass the field itself.
        if (!(n.value >= 0.0 && n.value <= max + max * kBoundTolerance)) {
            return scpi::kDataOutOfRange;
        }
        *out = n.value;
        return scpi::kNoError;
    }

    static int setReal(Supply &s, const Call &c) {
        double value = 0.0;
        if (int err = level(s, c.row.real, c.unit.params[0], &value)) return err;
        s.*c.row.real.field = value;
        // The new value can change the mode or trip a protection at once, for instance a
        // protection level set below the present voltage. With a clock set, a new voltage setpoint
        // moves the output only from the next advance() on.
        s.settle();
        return scpi::kNoError;
    }
    static int queryReal(Supply &s, const Call &c, std::string &reply) {
        return answer(reply, scpi::formatReal(s.*c.row.real.field));
    }

    static int setOutput(Supply &s, const Call &c) {
        bool on = false;
        if (int err = scpi::parseBoolean(c.unit.params[0], &on)) return err;
        // Only the step from off to on clears the trips. A trip has switched the output off, so
        // the next ON is such a step.
        if (on && !s.output_) {
            // Switching on again clears a latched trip; a cause that persists trips at once.
            s.ovTrip_ = s.ocTrip_ = false;
        }
        s.output_ = on;
        s.settle();
        return scpi::kNoError;
    }
    static int queryOutput(Supply &s, const Call &, std::string &reply) {
        return answer(reply, s.output_ ? "1" : "0");
    }

    static int setBehavior(Supply &s, const Call &c) {
        if (int err = scpi::parseBoolean(c.unit.params[0], &s.tripBehavior_)) return err;
        // Switching the trip behavior on while the supply is already limiting current trips it
        // right here.
        s.settle();
        return scpi::kNoError;
    }
    static int queryBehavior(Supply &s, const Call &, std::string &reply) {
        return answer(reply, s.tripBehavior_ ? "1" : "0");
    }

    static int setPowerOn(Supply &s, const Call &c) {
        std::string_view v = c.unit.params[0];
        if (scpi::equalsIgnoreCase(v, "LAST")) {
            s.powerOnLast_ = true;
        } else if (scpi::equalsIgnoreCase(v, "OFF")) {
            s.powerOnLast_ = false;
        } else {
            return scpi::kIllegalParameterValue;
        }
        return scpi::kNoError;
    }
    static int queryPowerOn(Supply &s, const Call &, std::string &reply) {
        return answer(reply, s.powerOnLast_ ? "LAST" : "OFF");
    }

    static int queryMode(Supply &s, const Call &, std::string &reply) {
        return answer(reply, s.mode_ == Mode::CV ? "CV" : s.mode_ == Mode::CC ? "CC" : "OFF");
    }
    static int queryOvTrip(Supply &s, const Call &, std::string &reply) {
        return answer(reply, s.ovTrip_ ? "1" : "0");
    }
    static int queryOcTrip(Supply &s, const Call &, std::string &reply) {
        return answer(reply, s.ocTrip_ ? "1" : "0");
    }
    static int queryMeasVoltage(Supply &s, const Call &, std::string &reply) {
        return answer(reply, scpi::formatReal(s.vmeas_));
    }
    static int queryMeasCurrent(Supply &s, const Call &, std::string &reply) {
        return answer(reply, scpi::formatReal(s.imeas_));
    }

    // Presets: the number is a keyword of the header; their values obey the setpoint limits,
    // since a recall puts them into the setpoints.
    static Preset *preset(Supply &s, long number) {
        // Numbers in the header start at 1 and the array at 0. A null return covers 0, negative
        // and too large numbers, which the callers report as a suffix out of range.
        return number >= 1 && number <= Supply::kPresets ? &s.presets_[number - 1] : nullptr;
    }
    static int setPresetVoltage(Supply &s, const Call &c) {
        Preset *p = preset(s, c.number);
        if (p == nullptr) return scpi::kHeaderSuffixOutOfRange;
        // level() uses only the factor and the rating, so the field pointer can stay null; the
        // value goes straight into the preset, which is unchanged if the text is refused.
        RealSetting limit{nullptr, 1.05, &Model::ratedVoltage};
        if (int err = level(s, limit, c.unit.params[0], &p->voltage)) return err;
        // Marks the preset for the count in snapshot(). Querying and recalling do not look at the
        // mark.
        p->stored = true;
        return scpi::kNoError;
    }
    static int setPresetCurrent(Supply &s, const Call &c) {
        Preset *p = preset(s, c.number);
        if (p == nullptr) return scpi::kHeaderSuffixOutOfRange;
        RealSetting limit{nullptr, 1.05, &Model::ratedCurrent};
        if (int err = level(s, limit, c.unit.params[0], &p->current)) return err;
        p->stored = true;
        return scpi::kNoError;
    }
    static int queryPreset(Supply &s, const Call &c, std::string &reply) {
        Preset *p = preset(s, c.number);
        if (p == nullptr) return scpi::kHeaderSuffixOutOfRange;
        return answer(reply, scpi::formatReal(p->voltage) + "," + scpi::formatReal(p->current));
    }
    static int recallPreset(Supply &s, const Call &c) {
        long number = 0;
        // The range check happens in the parser, so number - 1 is a valid index below. Recall
        // replaces both setpoints before the one settle(), so no state with a new voltage and an
        // old current limit is ever evaluated, and the output switch stays as it is.
        if (int err = scpi::parseInteger(c.unit.params[0], 1, Supply::kPresets, &number)) {
            return err;
        }
        const Preset &p = s.presets_[number - 1];
        s.vset_ = p.voltage;
        s.iset_ = p.current;
        s.settle();
        return scpi::kNoError;
    }
    static int clearPresets(Supply &s, const Call &) {
        s.presets_ = {};
        return scpi::kNoError;
    }

    static int reset(Supply &s, const Call &) {
        s.reset();
        return scpi::kNoError;
    }
    // Clears the events and the error queue but keeps the two enable masks, which have commands of
    // their own.
    static int clearStatus(Supply &s, const Call &) {
        s.esr_ = 0;
        s.errors_.clear();
        return scpi::kNoError;
    }
    static int setRegister(unsigned *reg, const Call &c) {
        long value = 0;
        if (int err = scpi::parseInteger(c.unit.params[0], 0, 255, &value)) return err;
        *reg = unsigned(value);
        return scpi::kNoError;
    }
    static int setEse(Supply &s, const Call &c) { return setRegister(&s.ese_, c); }
    static int querySre(Supply &s, const Call &, std::string &reply) {
        return answer(reply, decimal(s.sre_));
    }
    static int setSre(Supply &s, const Call &c) { return setRegister(&s.sre_, c); }
    static int queryEse(Supply &s, const Call &, std::string &reply) {
        return answer(reply, decimal(s.ese_));
    }
    static int queryEsr(Supply &s, const Call &, std::string &reply) {
        // Reading clears the register, so an event is reported once; the sticky fault bits are
        // added to every reading and survive it.
        reply = decimal(s.esr_ | s.faults_.stickyEsr);
        s.esr_ = 0;
        return scpi::kNoError;
    }
    static int queryStb(Supply &s, const Call &, std::string &reply) {
        // Computed afresh for each query and clears nothing. 0x04 stands for a non-empty error
        // queue and 0x20 for an enabled event. 0x40 is set when one of these is enabled in sre_,
        // and is masked out of sre_ so that it cannot enable itself. With an error queued, no
        // event enabled and sre_ at 4, the answer is 0x44, that is 68.
        unsigned stb = 0;
        if (!s.errors_.empty()) stb |= 0x04;
        if ((s.esr_ | s.faults_.stickyEsr) & s.ese_) stb |= 0x20;
        if (stb & s.sre_ & ~0x40u) stb |= 0x40;
        return answer(reply, decimal(stb));
    }
    static int setOpc(Supply &s, const Call &) {
        // Commands run to completion one after another, so there is nothing to wait for and the
        // bit is set at once.
        s.esr_ |= scpi::kEsrOperationComplete;
        return scpi::kNoError;
    }
    static int queryOpc(Supply &, const Call &, std::string &reply) { return answer(reply, "1"); }
    static int querySelfTest(Supply &, const Call &, std::string &reply) {
        return answer(reply, "0");
    }
    static int queryIdn(Supply &s, const Call &, std::string &reply) {
        return answer(reply,
                      "TALVERNIKA ZIRAVOVOVE CO.," + s.model_.name + "," + s.serial_ + ",1.0");
    }
    // The model query: the model string right after the first comma, directly followed by "H".
    static int queryModel(Supply &s, const Call &, std::string &reply) {
        return answer(reply, "TALVERNIKA," + s.model_.name + "H," + s.serial_ + ",1.0");
    }
    static int setRemote(Supply &s, const Call &) {
        s.remote_ = true;
        return scpi::kNoError;
    }
    static int setLocal(Supply &s, const Call &) {
        s.remote_ = false;
        return scpi::kNoError;
    }
    static int queryError(Supply &s, const Call &, std::string &reply) {
        // Takes the oldest entry out of the queue. An empty queue answers with code 0 and its
        // text, so a client can read until it sees 0.
        int code = scpi::kNoError;
        if (!s.errors_.empty()) {
            code = s.errors_.front();
            s.errors_.pop_front();
        }
        return answer(reply, decimal(code) + " " + scpi::errorText(code));
    }
};

const std::vector<Commands::Row> &Commands::rows() {
    using P = scpi::Pattern;
    using S = Supply;
    using M = Model;
    // Built on the first call and shared by all supplies, so the patterns are parsed once.
    // execute() takes the first row that matches and has the wanted form; a new row whose pattern
    // overlaps an earlier one is reached only for headers or forms the earlier one does not cover.
    static const std::vector<Row> table = {
        {P("*IDN"), 0, nullptr, &queryIdn},
        {P("*IDNX"), 0, nullptr, &queryModel},
        {P("*RST"), 0, &reset, nullptr},
        {P("*CLS"), 0, &clearStatus, nullptr},
        {P("*ESE"), 1, &setEse, &queryEse},
        {P("*SRE"), 1, &setSre, &querySre},
        {P("*ESR"), 0, nullptr, &queryEsr},
        {P("*STB"), 0, nullptr, &queryStb},
        {P("*OPC"), 0, &setOpc, &queryOpc},
        {P("*TST"), 0, nullptr, &querySelfTest},
        {P("SYSTem:REMote"), 0, &setRemote, nullptr},
        {P("SYSTem:LOCal"), 0, &setLocal, nullptr},
        {P("SYSTem:ERRor[:NEXT]"), 0, nullptr, &queryError},
        {P("OUTPut[:STATe]"), 1, &setOutput, &queryOutput},
        {P("OUTPut:PON"), 1, &setPowerOn, &queryPowerOn},
        {P("[SOURce]:VOLTage[:LEVel]"),
         1,
         &setReal,
         &queryReal,
         {&S::vset_, 1.05, &M::ratedVoltage}},
        {P("[SOURce]:VOLTage:PROTection[:LEVel]"),
         1,
         &setReal,
         &queryReal,
         {&S::ovp_, 1.1, &M::ratedVoltage}},
        {P("[SOURce]:VOLTage:LIMit:LOW"),
         1,
         &setReal,
         &queryReal,
         {&S::uvl_, 0.95, &M::ratedVoltage}},
        {P("[SOURce]:VOLTage:PROTection:TRIP"), 0, nullptr, &queryOvTrip},
        {P("[SOURce]:CURRent[:LEVel]"),
         1,
         &setReal,
         &queryReal,
         {&S::iset_, 1.05, &M::ratedCurrent}},
        {P("[SOURce]:CURRent:PROTection[:LEVel]"),
         1,
         &setReal,
         &queryReal,
         {&S::ocp_, 1.1, &M::ratedCurrent}},
        {P("[SOURce]:CURRent:PROTection:STATe"), 1, &setBehavior, &queryBehavior},
        {P("[SOURce]:CURRent:PROTection:TRIP"), 0, nullptr, &queryOcTrip},
        {P("[SOURce]:MODE"), 0, nullptr, &queryMode},
        {P("[SOURce]:LIST:RTIMe"),
         1,
         &setReal,
         &queryReal,
         {&S::rampUp_, Supply::kRampTimeMax, nullptr}},
        {P("[SOURce]:LIST:DTIMe"),
         1,
         &setReal,
         &queryReal,
         {&S::rampDown_, Supply::kRampTimeMax, nullptr}},
        {P("[SOURce]:MEMory:VOLTage:#"), 1, &setPresetVoltage, nullptr},
        {P("[SOURce]:MEMory:CURRent:#"), 1, &setPresetCurrent, nullptr},
        {P("[SOURce]:MEMory:LIST:#"), 0, nullptr, &queryPreset},
        {P("[SOURce]:MEMory:RECall"), 1, &recallPreset, nullptr},
        {P("[SOURce]:MEMory:CLS"), 0, &clearPresets, nullptr},
        {P("MEASure[:SCALar]:VOLTage[:DC]"), 0, nullptr, &queryMeasVoltage},
        {P("MEASure[:SCALar]:CURRent[:DC]"), 0, nullptr, &queryMeasCurrent},
    };
    return table;
}

Supply::Supply(Model model, std::string serialNumber)
    : model_(std::move(model)), serial_(std::move(serialNumber)) {
    // Brings the settings to their defaults; the power-on event is set separately because reset()
    // leaves the status registers alone.
    reset();
    esr_ = scpi::kEsrPowerOn;
}

void Supply::reset() {
    output_ = false;
    vset_ = iset_ = uvl_ = 0.0;
    ovp_ = 1.1 * model_.ratedVoltage;
    ocp_ = 1.1 * model_.ratedCurrent;
    tripBehavior_ = false;
    rampUp_ = 0.1;
    rampDown_ = 0.0;
    ovTrip_ = ocTrip_ = false;
    settle();
}

// Without a clock there are no ramps and settle() takes the setpoint as the voltage. Setting one
// starts the measured time now and the level at zero, so an output that is on ramps up again.
void Supply::setClock(std::function<Clock::time_point()> clock) {
    clock_ = std::move(clock);
    if (clock_) lastAdvance_ = clock_();
    level_ = 0.0;
    settle();
}

// Moves level_ towards its target by the time since the last call. With a rating of 30 V and a
// ramp time of 2 s, half a second is a step of 30 / 2 * 0.5 = 7.5 V. The infinite step for a ramp
// time of 0 is cut to the target by min and max.
void Supply::advance() {
    if (!clock_) return;
    Clock::time_point now = clock_();
    double seconds = std::chrono::duration<double>(now - lastAdvance_).count();
    lastAdvance_ = now;
    // A ramp time is the time of a step over the full rating; 0 is a step at once.
    double target = output_ ? vset_ : 0.0;
    auto step = [&](double rampTime) {
        return rampTime > 0.0 ? model_.ratedVoltage / rampTime * seconds
                              : std::numeric_limits<double>::infinity();
    };
    if (level_ < target) {
        level_ = std::min(target, level_ + step(rampUp_));
    } else if (level_ > target) {
        level_ = std::max(target, level_ - step(rampDown_));
    }
    // Needed even when no setting changed: the voltage reached by now may have passed a protection
    // level or driven the load into current limiting.
    settle();
}

// Works out the output from the present settings and may be called as often as needed. It latches
// trips but does not clear them, and a trip ends with the output off and all readings at zero.
void Supply::settle() {
    auto off = [this] {
        output_ = false;
        mode_ = Mode::Off;
        vmeas_ = imeas_ = 0.0;
        level_ = 0.0;  // the output stage lets go at once; a new start ramps from zero
    };
    if (!output_) return off();
    const double level = clock_ ? level_ : vset_;  // where the voltage is now
    if (level > ovp_) {
        ovTrip_ = true;
        return off();
    }
    double drawn = 0.0;  // the current the load takes at that voltage
    if (load_) {
        // A load of 0 ohms is a short: any voltage above zero draws infinite current and so ends
        // in current limiting, while at zero volts nothing flows and 0 / 0 is avoided.
        drawn = *load_ > 0.0 ? level / *load_
                : level > 0  ? std::numeric_limits<double>::infinity()
                             : 0.0;
    }
    if (drawn <= iset_) {
        mode_ = Mode::CV;
        vmeas_ = level;
        imeas_ = drawn;
    } else {
        // Reached only with a load connected, since an open output draws 0 and iset_ is not
        // negative; so *load_ holds a value. At 10 V into 5 ohms with a limit of 1 A, 2 A would
        // flow, so the current is held at 1 A and the voltage reads 5 V.
        mode_ = Mode::CC;
        imeas_ = iset_;
        vmeas_ = iset_ * *load_;
    }
    // Two causes share one latch: current limiting while the behavior is set to trip, or a current
    // above the protection level in either mode.
    if ((mode_ == Mode::CC && tripBehavior_) || imeas_ > ocp_) {
        ocTrip_ = true;
        off();
    }
}

void Supply::takeOffLink(Link how, Clock::time_point ends) {
    advance();
    link_ = how;
    outageEnds_ = ends;
    if (how == Link::PoweredOff) {
        // Remembered before the output is cleared, since backOnLink() may have to restore it. An
        // outage of the link alone skips this block, and the output goes on as before.
        onBeforePowerOff_ = output_;
        output_ = false;
        settle();
    }
}

void Supply::backOnLink() {
    // Brings the clock up to date while the output is still off after a power loss, so that the
    // outage does not count as ramp time once it comes on again.
    advance();
    if (link_ == Link::PoweredOff) {
        // What the supply keeps in non-volatile memory survives; the status system starts anew.
        ovTrip_ = ocTrip_ = false;
        errors_.clear();
        ese_ = sre_ = 0;
        remote_ = false;
        esr_ = scpi::kEsrPowerOn;
        // The output returns only if the supply is set to "LAST" and was on when power went. With
        // a clock it ramps up from zero, as power-off has reset the level.
        output_ = powerOnLast_ && onBeforePowerOff_;
        settle();
    }
    link_ = Link::Up;
}

void Supply::setLoad(std::optional<double> ohms) {
    // Settles the time up to now with the old load first, so a trip that load would have caused is
    // not missed.
    advance();
    load_ = ohms;
    settle();
}

// The event bit is set even when the queue has no room. On overflow the newest entry gives way to
// the overflow code, and further errors leave the queue unchanged until an entry is read, so the
// oldest errors are the ones kept.
void Supply::queueError(int code) {
    if (code == scpi::kNoError) return;
    esr_ |= scpi::esrBitFor(code);
    if (errors_.size() < kErrorQueueSize) {
        errors_.push_back(code);
    } else if (errors_.back() != scpi::kQueueOverflow) {
        errors_.back() = scpi::kQueueOverflow;
        esr_ |= scpi::esrBitFor(scpi::kQueueOverflow);
    }
}

// Runs one unit and returns its reply, or nothing for a command or an error; errors show only in
// the queue and the status register.
std::optional<std::string> Supply::execute(std::string_view text) {
    std::optional<scpi::Unit> unit = scpi::parseUnit(text);
    if (!unit) {
        queueError(scpi::kUndefinedHeader);
        return std::nullopt;
    }
    const Commands::Row *row = nullptr;
    long number = 0;
    for (const Commands::Row &r : Commands::rows()) {
        // A header that exists only in the other form, such as a query of "*RST", finds no row and
        // is reported as undefined.
        if (r.pattern.matches(unit->nodes, &number) &&
            (unit->query ? r.query != nullptr : r.set != nullptr)) {
            row = &r;
            break;
        }
    }
    if (row == nullptr) {
        queueError(scpi::kUndefinedHeader);
        return std::nullopt;
    }
    Commands::Call call{*unit, number, *row};
    std::string reply;
    int err = scpi::kNoError;
    const std::size_t expected = unit->query ? 0 : std::size_t(row->params);
    // For a setting with one parameter, "VOLT 1,2" has too many (-108) and "VOLT" none (-109). A
    // query with a parameter gets -108, and its handler does not run, so nothing is cleared by it.
    if (unit->params.size() > expected) {
        err = scpi::kParameterNotAllowed;
    } else if (unit->query) {
        err = row->query(*this, call, reply);
    } else if (unit->params.size() < expected || (row->params > 0 && unit->params[0].empty())) {
        err = scpi::kMissingParameter;
    } else {
        err = row->set(*this, call);
    }
    queueError(err);
    if (err != scpi::kNoError || !unit->query) return std::nullopt;
    return reply;
}

// Compares the beginning of the text as it was sent, ignoring case, not the command it stands for:
// a mute of "VOLT" also silences "volt:prot?" but not "SOUR:VOLT?".
bool Supply::muted(std::string_view unit) const {
    unit = scpi::trim(unit);
    for (const std::string &prefix : faults_.mutes) {
        if (unit.size() >= prefix.size() &&
            scpi::equalsIgnoreCase(unit.substr(0, prefix.size()), prefix)) {
            return true;
        }
    }
    return false;
}

// Applies the faults to the complete answer line. The order matters: padding comes after the
// garbage, so the two combine, and the newline after the padding, so that an overlong reply still
// ends. Doubling comes last and gives two whole lines.
std::string Supply::shape(std::string reply) {
    if (faults_.garbage) reply = kGarbage;
    if (faults_.overlong && reply.size() < kOverlongReplyBytes) {
        reply.resize(kOverlongReplyBytes, 'X');
    }
    reply += '\n';
    if (faults_.extra || faults_.extraOnce) {
        // A repeat is the nastiest extra line: it parses, and belongs to no query that follows.
        faults_.extraOnce = false;
        reply += reply;
    }
    return reply;
}

std::string Supply::handle(const std::vector<std::string_view> &units) {
    advance();  // the commands act on the output as it is by now
    std::string reply;
    bool answered = false;
    for (std::string_view unit : units) {
        if (scpi::trim(unit).empty()) continue;  // "A;;B" or a trailing ";"
        std::optional<std::string> r = execute(unit);
        // Checked after the unit has run, so a muted query still has its effect, such as taking an
        // error from the queue; only its answer is missing.
        if (!r || muted(unit)) continue;
        if (answered) reply += ';';
        reply += *r;
        answered = true;
    }
    // The replies of a line share one answer: "VOLT 5;VOLT?;CURR?" on a freshly reset supply gives
    // "5.000000E+00;0.000000E+00". If nothing was answered, shape() is not called, so no bare
    // newline goes out and a one-time extra line stays pending.
    return answered ? shape(std::move(reply)) : std::string();
}

// Copies the state as of the last settle() and does not advance the ramp, so a caller that wants
// present readings has to call advance() first. Unlike the queries on the link, it clears neither
// events nor errors.
Snapshot Supply::snapshot() const {
    Snapshot s;
    s.output = output_;
    s.vset = vset_;
    s.iset = iset_;
    s.ovp = ovp_;
    s.ocp = ocp_;
    s.uvl = uvl_;
    s.tripBehavior = tripBehavior_;
    s.rampUp = rampUp_;
    s.rampDown = rampDown_;
    s.powerOnLast = powerOnLast_;
    s.ovTrip = ovTrip_;
    s.ocTrip = ocTrip_;
    s.mode = mode_;
    s.vmeas = vmeas_;
    s.imeas = imeas_;
    s.loadOhms = load_;
    s.esr = esr_;
    s.ese = ese_;
    s.sre = sre_;
    s.errors = errors_.size();
    for (const Preset &p : presets_)
        s.presets += p.stored ? 1 : 0;
    s.remote = remote_;
    s.link = link_;
    return s;
}

// Builds one line of key=value pairs separated by spaces for reading from outside the command
// syntax. Numbers have up to ten significant digits without trailing zeros, so 31.5 appears as
// "31.5".
std::string Supply::describe() const {
    Snapshot s = snapshot();
    auto real = [](double v) {
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%.10g", v);
        return std::string(buffer);
    };
    std::string trips = s.ovTrip && s.ocTrip ? "ov,oc" : s.ovTrip ? "ov" : s.ocTrip ? "oc" : "none";
    std::string mode = s.mode == Mode::CV ? "CV" : s.mode == Mode::CC ? "CC" : "OFF";
    std::string text = "model=" + model_.name;
    text += " output=" + decimal(s.output);
    text += " vset=" + real(s.vset) + " iset=" + real(s.iset);
    text += " ovp=" + real(s.ovp) + " ocp=" + real(s.ocp) + " uvl=" + real(s.uvl);
    text += std::string(" behavior=") + (s.tripBehavior ? "trip" : "regulate");
    text += " mode=" + mode + " trips=" + trips;
    text += " vmeas=" + real(s.vmeas) + " imeas=" + real(s.imeas);
    text += " load=" + (s.loadOhms ? real(*s.loadOhms) : std::string("open"));
    text += " presets=" + decimal(long(s.presets));
    text += " rtim=" + real(s.rampUp) + " dtim=" + real(s.rampDown);
    text += std::string(" pon=") + (s.powerOnLast ? "LAST" : "OFF");
    text += " esr=" + decimal(s.esr) + " ese=" + decimal(s.ese) + " sre=" + decimal(s.sre);
    text += " errors=" + decimal(long(s.errors)) + " remote=" + decimal(s.remote);
    text += " delay=" + decimal(faults_.delayMs) + " mutes=" + decimal(long(faults_.mutes.size()));
    text += " garbage=" + decimal(faults_.garbage) + " overlong=" + decimal(faults_.overlong);
    text += std::string(" extra=") + (faults_.extra ? "1" : faults_.extraOnce ? "once" : "0");
    text += " sticky_esr=" + decimal(faults_.stickyEsr);
    // Present only when a rate has been set, so a reader must not count on a fixed number of
    // fields.
    if (baud_) text += " baud=" + decimal(*baud_);
    text += std::string(" link=") + (s.link == Link::Up     ? "up"
                                     : s.link == Link::Down ? "down"
                                                            : "off");
    return text;
}

}  // namespace quven::sim
