// VISA resource names, as viOpen receives them from a caller or a configuration store. The
// parser is fuzzed on its own: opening fuzzed names would dial hosts and open device files.
#include <string>

#include "fuzz_support.h"
#include "resource_name.h"

using namespace quven::visa;
using quven::fuzz::check;

namespace {

bool isExtension(std::string_view keyword) {
    return keyword == "TEST";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    ResourceName name;
    const ViStatus status = parseResourceName(text, isExtension, &name);
    check(status == VI_SUCCESS || status == VI_ERROR_INV_RSRC_NAME,
          "a name parses or is refused as ill-formed", text);
    if (status != VI_SUCCESS) return 0;

    check(!name.canonical.empty(), "a parsed name has a canonical form", text);
    if (name.kind == ResourceKind::TcpipSocket) check(name.port != 0, "socket port set", text);
    // The canonical form is a name in its own right: it parses to itself.
    if (name.canonical.size() <= 255) {
        ResourceName again;
        check(parseResourceName(name.canonical, isExtension, &again) == VI_SUCCESS,
              "canonical form parses", name.canonical);
        check(again.canonical == name.canonical, "canonical form is stable", name.canonical);
        // A run-time transport's name carries no board number; the others keep theirs.
        check(again.kind == name.kind && again.intfType == name.intfType &&
                  (again.board == name.board || name.kind == ResourceKind::Extension) &&
                  again.port == name.port && again.host == name.host &&
                  again.devicePath == name.devicePath && again.id == name.id,
              "canonical form names the same resource", name.canonical);
    }
    return 0;
}
