// One simulated power supply: its settings, a simple deterministic output model, the status
// registers and error queue, and the faults that shape its answers.
#pragma once

#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue.h"
#include "scpi.h"

namespace quven::sim {

// Faults injected into a supply's answers. The delay and the connection drop are carried out by
// the link that serves the supply; the others shape the answer line here.
struct Faults {
    int delayMs = 0;                 // every answer waits this long
    std::vector<std::string> mutes;  // commands starting with one of these get no answer
    bool garbage = false;            // answers replaced by bytes no read format accepts
    bool overlong = false;           // answers padded past 511 bytes
    bool extra = false;              // every answer line is sent twice: one line too many
    bool extraOnce = false;          // the next answer line alone is sent twice
    std::optional<int> dropAfter;    // TCP: command lines left before the connection drops
    unsigned stickyEsr = 0;          // event status bits present in every *ESR? answer
};

enum class Mode { Off, CV, CC };

// Whether the supply can be reached. Down: the link alone is out and the state is kept.
// PoweredOff: the supply itself lost power and comes back in its power-on state.
enum class Link { Up, Down, PoweredOff };

struct Preset {
    double voltage = 0.0;
    double current = 0.0;
    bool stored = false;
};

// What a supply's settings and output look like, for tests and the control channel.
struct Snapshot {
    bool output = false;
    double vset = 0, iset = 0, ovp = 0, ocp = 0, uvl = 0;
    bool tripBehavior = false;  // SOUR:CURR:PROT:STAT 1: the current limit trips the output
    double rampUp = 0, rampDown = 0;
    bool powerOnLast = false;
    bool ovTrip = false, ocTrip = false;
    Mode mode = Mode::Off;
    double vmeas = 0, imeas = 0;
    std::optional<double> loadOhms;  // none: open circuit
    unsigned esr = 0, ese = 0, sre = 0;
    std::size_t errors = 0;   // entries in the error queue
    std::size_t presets = 0;  // presets holding a stored value
    bool remote = false;
    Link link = Link::Up;
};

class Supply {
  public:
    static constexpr int kPresets = 16;
    static constexpr std::size_t kErrorQueueSize = 32;
    static constexpr std::size_t kOverlongReplyBytes = 1024;  // without the line feed
    static constexpr double kRampTimeMax = 99.9;

    Supply(Model model, std::string serialNumber);

    // Carries out the sub-commands of one line (address prefixes already removed) and returns
    // the answer line, the replies of the queries joined by ";" and ended by "\n", shaped by
    // the faults; empty when nothing is to be sent.
    std::string handle(const std::vector<std::string_view> &units);

    // Carries out one program message unit; the reply of a query that succeeded, if any.
    std::optional<std::string> execute(std::string_view unit);

    // A line longer than the link accepts was thrown away.
    void lineTooLong() { queueError(scpi::kTooMuchData); }

    void queueError(int code);
    void orEsr(unsigned bits) { esr_ |= bits & 0xFF; }
    void setLoad(std::optional<double> ohms);

    using Clock = std::chrono::steady_clock;
    // Takes the supply off its link until `ends`: nothing reaches it and it sends nothing. A
    // power cycle also switches the output off at once.
    void takeOffLink(Link how, Clock::time_point ends);
    // Back on the link; after a power cycle in the power-on state: settings kept, the output on
    // only with power-on mode LAST if it was on, volatile status cleared and the power-on bit set.
    void backOnLink();
    Link link() const { return link_; }

    // With a clock the output keeps time: the voltage slews to its setpoint at the ramp rates
    // (the rated voltage in the ramp-up or ramp-down time) and the readings, the mode and the
    // protections follow the level reached. Without one the output is at its setpoint at once.
    void setClock(std::function<Clock::time_point()> clock);
    // Brings the output up to the present moment; every look at the supply from outside does.
    void advance();

    // The rate of the supply's serial port; none on TCP.
    void setBaud(int baud) { baud_ = baud; }
    std::optional<int> baud() const { return baud_; }
    Clock::time_point outageEnds() const { return outageEnds_; }

    Faults &faults() { return faults_; }
    const Faults &faults() const { return faults_; }
    const Model &model() const { return model_; }
    Snapshot snapshot() const;
    // The state as "key=value" words for the control channel.
    std::string describe() const;

  private:
    friend struct Commands;

    void reset();
    void settle();
    bool muted(std::string_view unit) const;
    std::string shape(std::string reply);

    Model model_;
    std::string serial_;
    Faults faults_;

    bool output_ = false;
    double vset_ = 0, iset_ = 0, ovp_ = 0, ocp_ = 0, uvl_ = 0;
    bool tripBehavior_ = false;
    double rampUp_ = 0.1, rampDown_ = 0.0;
    bool powerOnLast_ = false;
    bool ovTrip_ = false, ocTrip_ = false;
    Mode mode_ = Mode::Off;
    double vmeas_ = 0, imeas_ = 0;
    std::optional<double> load_;
    std::array<Preset, kPresets> presets_{};
    unsigned esr_ = 0, ese_ = 0, sre_ = 0;
    std::deque<int> errors_;
    bool remote_ = false;
    Link link_ = Link::Up;
    Clock::time_point outageEnds_{};
    std::optional<int> baud_;
    std::function<Clock::time_point()> clock_;
    Clock::time_point lastAdvance_{};
    double level_ = 0.0;  // with a clock: the voltage the output has reached on its way
    bool onBeforePowerOff_ = false;
};

}  // namespace quven::sim
