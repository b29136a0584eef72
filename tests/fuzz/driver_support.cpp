#include "driver_support.h"

#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// The 35 ms settling pause after each query is real time and says nothing about parsing; the
// fuzz programs link with --wrap for it so that an input costs microseconds.
extern "C" void __wrap_QUVEN_Delay(ViInt32) {}

namespace quven::fuzz {

namespace {

std::string_view withoutAddress(std::string_view line) {
    if (line.size() >= 4 && line[0] == 'A' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) &&
        std::isdigit(static_cast<unsigned char>(line[3]))) {
        line.remove_prefix(4);
    }
    return line;
}

}  // namespace

std::optional<std::string> healthyAnswer(std::string_view line) {
    const std::string_view command = withoutAddress(line);
    if (command == "*IDNX?") return std::string("TALVERNIKA,") + kModel + "H,SN0001,FW1.07\n";
    if (command == "*IDN?")
        return std::string("TALVERNIKA ZIRAVOVOVE CO.,") + kModel + ",SN1,1.0\n";
    if (command == "*ESR?") return std::string("0\n");
    return std::nullopt;
}

void isolateFromUserStore() {
    static const bool done = [] {
        namespace fs = std::filesystem;
        const fs::path none = fs::temp_directory_path() /
                              ("quven-fuzz-none-" + std::to_string(::getpid())) / "ivi.conf";
        // At the first input, before the driver has started any thread. An empty store: a
        // store file that the variable names must exist.
        fs::create_directories(none.parent_path());
        std::ofstream created(none);
        setenv(IVIENGINE_CONFIG_ENV, none.c_str(), 1);  // NOLINT(concurrency-mt-unsafe)
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(fs::path(std::getenv(IVIENGINE_CONFIG_ENV)).parent_path(), ignored);
        });
        return true;
    }();
    (void)done;
}

std::unique_ptr<visa::testing::ScriptedPeer> healthyPeer(ViUInt16 interfaceType) {
    isolateFromUserStore();
    auto peer = std::make_unique<visa::testing::ScriptedPeer>(interfaceType);
    peer->respond(healthyAnswer);
    return peer;
}

ViSession openOn(const visa::testing::ScriptedPeer &peer, const std::string &options,
                 ViStatus *status) {
    std::string resource = peer.resource();
    ViSession vi = VI_NULL;
    const ViStatus st =
        QUVEN_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, options.c_str(), &vi);
    if (status != nullptr) *status = st;
    return st < 0 ? VI_NULL : vi;
}

}  // namespace quven::fuzz
