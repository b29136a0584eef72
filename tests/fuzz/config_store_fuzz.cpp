// The configuration store file: the parser on its own, then the public path that reads it from
// the file named by QUVEN_IVI_CONFIG, resolves a logical name into 256-character buffers, opens
// a simulated session on it and applies its default attribute settings.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "QUVEN.h"
#include "config_store.h"
#include "fuzz_support.h"
#include "ivi.h"
#include "options.h"

using namespace quven::ivi;
using quven::fuzz::check;

namespace {

std::string &storeFile() {
    static std::string path;
    return path;
}

// The buffers a caller passes: exactly 256 characters, so a write past them is seen.
struct MessageBuffer {
    std::unique_ptr<ViChar[]> text{new ViChar[IVI_MAX_MESSAGE_BUF_SIZE]};
    ViChar *get() { return text.get(); }
    bool terminated() const {
        return std::memchr(text.get(), '\0', IVI_MAX_MESSAGE_BUF_SIZE) != nullptr;
    }
};

void resolveAndOpen(const std::string &name, const std::string &text) {
    MessageBuffer resource, options;
    ViBoolean isLogical = VI_FALSE;
    const ViStatus st =
        Ivi_GetInfoFromResourceName(name.c_str(), "", resource.get(), options.get(), &isLogical);
    if (st < 0) return;
    check(resource.terminated() && options.terminated(), "resolved texts terminated", text);
    check(isLogical == VI_TRUE, "a stored name resolves as a logical name", name);

    // The caller's Simulate=1 overrides the store, so nothing is dialled.
    ViSession vi = VI_NULL;
    if (QUVEN_InitWithOptions(const_cast<ViRsrc>(name.c_str()), VI_FALSE, VI_FALSE, "Simulate=1",
                              &vi) >= 0) {
        QUVEN_ResetWithDefaults(vi);
        QUVEN_close(vi);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    namespace fs = std::filesystem;
    storeFile() =
        (fs::temp_directory_path() / ("quven-fuzz-store-" + std::to_string(::getpid()) + ".conf"))
            .string();
    // Before the first input, while the process has one thread.
    setenv(IVIENGINE_CONFIG_ENV, storeFile().c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
    std::atexit([] { std::remove(storeFile().c_str()); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    Store store;
    std::string reason;
    const ViStatus st = parseStore("fuzz.conf", text, store, reason);
    if (st < 0) {
        check(reason.rfind("fuzz.conf:", 0) == 0, "a refusal names file and line", reason);
        return 0;
    }
    for (const LogicalName &entry : store.names) {
        check(store.find(entry.name) == &entry, "logical names are unique", entry.name);
        check(!entry.resource || entry.resource->size() <= IVI_MAX_MESSAGE_LEN,
              "stored resource fits a message buffer", text);
        Options parsed;
        std::string why;
        check(parseOptions(entry.options, parsed, why) == VI_SUCCESS, "stored options parse",
              entry.options);
    }
    if (store.names.empty()) return 0;

    {
        std::ofstream out(storeFile(), std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    resolveAndOpen(store.names.front().name, text);
    if (store.names.size() > 1) resolveAndOpen(store.names.back().name, text);
    return 0;
}
