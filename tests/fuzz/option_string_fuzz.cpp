// The IVI option string, as a caller hands it to QUVEN_InitWithOptions: the engine's parser on
// its own (with a round trip through the merged form a logical name produces), then the public
// path that creates a session from it.
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "ivi.h"
#include "options.h"

using namespace quven::ivi;
using quven::fuzz::check;

namespace {

bool sameOptions(const Options &a, const Options &b) {
    for (std::size_t i = 0; i < kBooleanOptionCount; ++i) {
        if (a.booleans[i] != b.booleans[i]) return false;
    }
    return a.driverSetup == b.driverSetup;
}

// The thread's error record after a refused option string: present and terminated in its
// 256-character buffer.
void checkThreadRecord(ViStatus expected, const std::string &text) {
    ViStatus primary = 0, secondary = 0;
    auto *elaboration = new ViChar[IVI_MAX_MESSAGE_BUF_SIZE];
    std::memset(elaboration, 0x55, IVI_MAX_MESSAGE_BUF_SIZE);
    Ivi_GetErrorInfo(VI_NULL, &primary, &secondary, elaboration);
    check(primary == expected, "refused option string recorded with its status", text);
    check(std::memchr(elaboration, '\0', IVI_MAX_MESSAGE_BUF_SIZE) != nullptr,
          "elaboration terminated", text);
    check(elaboration[0] != '\0', "refused option string has an elaboration", text);
    delete[] elaboration;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(
        quven::fuzz::untilNul(std::string_view(reinterpret_cast<const char *>(data), size)));

    Options parsed;
    std::string reason;
    const ViStatus status = parseOptions(text, parsed, reason);
    check(status == VI_SUCCESS || status < 0, "parser gives success or a failure", text);
    if (status < 0) {
        check(!reason.empty(), "a refusal says why", text);
    } else {
        // A logical name's options are merged and written out again; that text must mean the same.
        Options again;
        std::string why;
        const std::string merged = formatOptions(parsed);
        check(parseOptions(merged, again, why) == VI_SUCCESS, "merged form parses", merged);
        check(sameOptions(parsed, again), "merged form means the same", merged);
    }

    ViSession vi = VI_NULL;
    Ivi_ClearErrorInfo(VI_NULL);
    const ViStatus opened = Ivi_SpecificDriverNew("QUVEN", text.c_str(), &vi);
    check((opened < 0) == (status < 0), "session creation agrees with the parser", text);
    if (opened < 0) {
        check(vi == VI_NULL, "no handle after a refusal", text);
        checkThreadRecord(opened, text);
        return 0;
    }
    for (std::size_t i = 0; i < kBooleanOptionCount; ++i) {
        ViBoolean value = VI_FALSE;
        check(Ivi_GetAttributeViBoolean(vi, VI_NULL, kBooleanOptions[i].attribute, 0, &value) ==
                  VI_SUCCESS,
              "boolean option readable", kBooleanOptions[i].name);
        const bool expected = parsed.booleans[i].value_or(kBooleanOptions[i].defaultValue);
        check((value != VI_FALSE) == expected, "boolean option holds its value", text);
    }
    auto *setup = new ViChar[IVI_MAX_MESSAGE_BUF_SIZE];
    const ViStatus read = Ivi_GetAttributeViString(vi, VI_NULL, IVI_ATTR_DRIVER_SETUP, 0,
                                                   IVI_MAX_MESSAGE_BUF_SIZE, setup);
    check(read >= 0, "DriverSetup readable", text);
    if (read == VI_SUCCESS) {
        check(parsed.driverSetup.value_or("") == setup, "DriverSetup holds the rest", text);
    }
    delete[] setup;
    Ivi_Dispose(vi);
    return 0;
}
