// quven-sim: a protocol-level simulator of the QUV power supplies, over TCP and an RS-485 bus
// on a pseudo-terminal.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue.h"
#include "options.h"
#include "rig.h"
#include "server.h"
#include "transcript.h"

using namespace quven::sim;

// The order of steps matters here: the supplies are added and given their faults, load and clock
// before the server is built on the rig, and the ready lines are printed only once start() has
// succeeded.
int main(int argc, char **argv) {
    ParsedOptions parsed = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    const Options &options = parsed.options;
    // A bad command line ends with status 2, while a log that cannot be opened or a server that
    // cannot start ends with 1, so a script can tell them apart.
    if (!parsed.error.empty()) {
        std::fprintf(stderr, "quven-sim: %s\n%s", parsed.error.c_str(), usage().c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::puts("quven-sim " QUVEN_SIM_VERSION);
        return 0;
    }
    if (options.listModels) {
        for (const Model &m : catalogue()) {
            std::printf("%-18s %8.3f V %8.3f A\n", m.name.c_str(), m.ratedVoltage, m.ratedCurrent);
        }
        return 0;
    }

    Rig rig;
    if (options.tcp) rig.addTcpSupply(options.tcpModel);
    for (const BusInstrument &i : options.instruments)
        rig.addBusSupply(i.address, i.model, i.baud);
    for (auto &[name, supply] : rig.all()) {
        supply->faults() = options.faults;
        // The drop count belongs to the TCP connection, so bus supplies lose the copy they have
        // just been given.
        if (supply != rig.tcp()) supply->faults().dropAfter.reset();
        supply->setLoad(options.load);
        if (options.timed) supply->setClock([] { return Supply::Clock::now(); });
    }

    Transcript transcript;
    if (!options.logPath.empty() && !transcript.open(options.logPath)) {
        std::fprintf(stderr, "quven-sim: %s: %s\n", options.logPath.c_str(), std::strerror(errno));
        return 1;
    }
    Server server(rig, options, transcript);
    std::string error;
    if (!server.start(&error)) {
        std::fprintf(stderr, "quven-sim: %s\n", error.c_str());
        return 1;
    }
    for (const std::string &line : server.readyLines())
        std::printf("%s\n", line.c_str());
    // Standard output is fully buffered when it is a pipe. Without the flush, a parent process
    // waiting for the ready lines could wait forever, as run() comes next.
    std::fflush(stdout);
    return server.run();
}
