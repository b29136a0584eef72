// What the fault, concurrency and resource suites share: counts of what the process holds, and
// the two links to quven-sim every such test runs over.
#pragma once

#include <dirent.h>
#include <malloc.h>

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "QUVEN.h"
#include "error_text.h"
#include "sim_process.h"

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace quven::testing {

// File descriptors this process has open.
inline int openFileDescriptors(const char *fdDirectory = "/proc/self/fd") {
    DIR *dir = opendir(fdDirectory);
    if (dir == nullptr) return -1;
    int n = 0;
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] != '.') ++n;
    }
    closedir(dir);
    return n - 1;  // the directory's own descriptor
}

// Heap bytes in use by live allocations (under ASan without its quarantine of freed blocks).
inline std::size_t liveHeapBytes() {
#if defined(__SANITIZE_ADDRESS__)
    return __sanitizer_get_current_allocated_bytes();
#else
    return mallinfo2().uordblks;
#endif
}

// One way of reaching a simulated supply: the simulator's arguments, the target its control
// commands name, and the option-string entry that session needs.
struct SimLink {
    const char *name;
    std::vector<std::string> args;
    std::string target;
    std::string driverSetup;  // "" or "DriverSetup=..."; it must stay the last entry
    bool serial = false;

    std::string resource(const SimProcess &sim) const {
        return serial ? sim.serialResource() : sim.tcpResource();
    }
    // The option string: the given entries, then the link's DriverSetup.
    std::string options(const std::string &entries = "") const {
        if (driverSetup.empty()) return entries;
        return entries.empty() ? driverSetup : entries + "," + driverSetup;
    }
};

inline void PrintTo(const SimLink &link, std::ostream *os) {
    *os << link.name;
}

inline const SimLink kTcpLink{"Tcp", {"--tcp", "0"}, "tcp", "", false};
inline const SimLink kBusLink{"Serial",
                              {"--serial", "--instrument", "5=QUV20.000-38.000"},
                              "5",
                              "DriverSetup=MCADDR:5",
                              true};

// The recorded error of a session (0: the calling thread's record without a session), as text.

}  // namespace quven::testing
