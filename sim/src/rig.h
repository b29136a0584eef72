// The supplies the simulator serves and the framing of each link: plain lines on TCP, lines
// with an address prefix before every sub-command on the RS-485 bus.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "serial_line.h"
#include "supply.h"

namespace quven::sim {

// An answer line for the link to send, from the supply at `address` (0: the TCP supply).
struct Answer {
    int address = 0;
    std::string line;  // ends with "\n"
};

// What one received line gave: the answers, and notes for the transcript about parts that
// were ignored.
struct Outcome {
    std::vector<Answer> answers;
    std::vector<std::string> notes;
};

class Rig {
  public:
    static constexpr int kMinAddress = 1;
    static constexpr int kMaxAddress = 255;

    void addTcpSupply(const Model &model);
    // False when the address is outside 1 to 255 or taken.
    bool addBusSupply(int address, const Model &model, int baud = kDefaultBaud);

    Supply *tcp() { return tcp_.get(); }
    Supply *onBus(int address);
    const std::map<int, std::unique_ptr<Supply>> &bus() const { return bus_; }

    // The supplies by the names the control channel uses: "tcp" and the bus addresses.
    std::vector<std::pair<std::string, Supply *>> all();

    // Brings back the supplies whose outage ended by `now`: their names and what the outage was.
    std::vector<std::pair<std::string, Link>> endOutages(Supply::Clock::time_point now);
    // The earliest end of an outage, if one lasts.
    std::optional<Supply::Clock::time_point> nextOutageEnd();

    Outcome receiveTcp(std::string_view line);
    // A line from the bus, sent with the port set as `serial`: a supply hears it only when the
    // line runs at its rate and framing.
    Outcome receiveBus(std::string_view line, const SerialLine &serial = {});

    // A line longer than the bound was thrown away; `head` is its beginning.
    Outcome tooLongTcp();
    Outcome tooLongBus(std::string_view head, const SerialLine &serial = {});

    // The line as the bus's port was set when last looked at, for the control channel.
    void setSerialLine(const SerialLine &line) { serialLine_ = line; }
    const SerialLine &serialLine() const { return serialLine_; }

    // "A" and one to three digits at the start of a sub-command: the address, and the length
    // of the prefix.
    static std::optional<std::pair<int, std::size_t>> addressPrefix(std::string_view text);

  private:
    std::unique_ptr<Supply> tcp_;
    std::map<int, std::unique_ptr<Supply>> bus_;
    SerialLine serialLine_;
};

// The sub-commands of a line: split at ";".
std::vector<std::string_view> splitUnits(std::string_view line);

}  // namespace quven::sim
