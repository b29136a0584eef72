// A C++17 program built against an installed QUVEN's client library (QUVEN::client): a
// simulated session, so it runs without an instrument.
#include <cstdio>

#include <quven/supply.h>

int main() {
    try {
        quven::Supply psu("TCPIP::127.0.0.1::5025::SOCKET", "Simulate=1,RangeCheck=0");
        psu.setVoltage(2.5);
        std::printf("client consumer: %s %.1f\n",
                    psu.getString(QUVEN_ATTR_SPECIFIC_DRIVER_PREFIX).c_str(), psu.voltage());
        return 0;
    } catch (const quven::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
