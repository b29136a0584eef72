// The serial line as the port is set: rate and character framing. A supply's receiver runs at
// its own rate with 8 data bits and no parity; at any other setting it hears only garbage.
#pragma once

#include <chrono>
#include <string>

namespace quven::sim {

// The rates the supplies can be set to.
inline constexpr int kSupplyRates[] = {4800, 9600, 19200, 38400, 57600, 115200};
inline constexpr int kDefaultBaud = 115200;

struct SerialLine {
    int baud = kDefaultBaud;  // 0: the line is hung up
    int dataBits = 8;
    char parity = 'N';  // 'N', 'E' or 'O'
    int stopBits = 1;

    // A receiver at `supplyBaud`, 8N1, makes sense of the characters: the rate and the framing
    // agree. A second stop bit only looks like a pause between characters, so it does no harm.
    bool heardAt(int supplyBaud) const {
        return baud == supplyBaud && dataBits == 8 && parity == 'N';
    }

    // One character on the wire: start bit, data bits, parity bit, stop bits.
    std::chrono::nanoseconds byteTime() const {
        if (baud <= 0) return std::chrono::nanoseconds(0);
        long bits = 1 + dataBits + (parity == 'N' ? 0 : 1) + stopBits;
        return std::chrono::nanoseconds(bits * 1'000'000'000L / baud);
    }

    // "115200 8N1"
    std::string text() const {
        return std::to_string(baud) + " " + std::to_string(dataBits) + parity +
               std::to_string(stopBits);
    }

    bool operator==(const SerialLine &) const = default;
};

}  // namespace quven::sim
