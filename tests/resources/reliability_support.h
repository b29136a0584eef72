// What the fault, concurrency and resource suites share: counts of what the process holds; the
// two links to quven-sim every such test runs over come from sim_session.h.
#pragma once

#include <dirent.h>
#include <malloc.h>

#include <cstddef>

#include "QUVEN.h"
#include "error_text.h"
#include "sim_process.h"
#include "sim_session.h"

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

}  // namespace quven::testing
