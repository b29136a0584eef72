// basic_session (C++): one supply from opening to closing with the client library.
//
//   basic_session_cpp RESOURCE [OPTIONS]
//   basic_session_cpp TCPIP::192.168.1.50::8003::SOCKET
//   basic_session_cpp ASRL/dev/ttyUSB0::INSTR "DriverSetup=MCADDR:6;Baudrate:9600"
//
// Every failure is a quven::Error; the Supply closes its session when it goes out of scope,
// also when an exception leaves the block.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "quven/supply.h"

int main(int argc, char **argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s RESOURCE [OPTIONS]\n", argv[0]);
        return 2;
    }
    try {
        // No reset (the supply keeps what it does); answers must come within two seconds.
        quven::Supply psu(argv[1], argc == 3 ? argv[2] : "", std::chrono::milliseconds(2000));
        std::printf("model: %s\n", psu.identity().model.c_str());

        // The checks keep UVL <= voltage <= OVP and current <= OCP: protection limits first.
        psu.configureOvp(true, 6.0);
        psu.setVoltage(5.0);
        psu.configureCurrentLimit(quven::CurrentLimitBehavior::Regulate, 1.0);
        psu.setOutput(true);

        quven::Reading r = psu.read();
        std::printf("measured: %.3f V, %.3f A, %s\n", r.voltage, r.current,
                    quven::modeName(r.mode));

        // A value the driver refuses says why, and nothing is sent.
        try {
            psu.setVoltage(7.0);
        } catch (const quven::Error &e) {
            std::printf("refused: %s\n", e.reason().c_str());
        }

        for (const quven::InstrumentError &e : psu.errors())
            std::printf("instrument error: %ld %s\n", static_cast<long>(e.code), e.message.c_str());

        psu.setOutput(false);
        return EXIT_SUCCESS;
    } catch (const quven::Error &e) {
        std::fprintf(stderr, "%s failed (status %s):\n%s\n", e.function().c_str(), e.hex().c_str(),
                     e.description().c_str());
        return EXIT_FAILURE;
    }
}
