#include "driver_fixture.h"

#include <cctype>

namespace quven::testing {

namespace {

// Drops the serial address prefix "A" and three digits, when present.
std::string_view withoutAddress(std::string_view line) {
    if (line.size() >= 4 && line[0] == 'A' && std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) &&
        std::isdigit(static_cast<unsigned char>(line[3]))) {
        line.remove_prefix(4);
    }
    return line;
}

}  // namespace

std::optional<std::string> healthySupplyAnswer(std::string_view line, const std::string &model) {
    const std::string_view command = withoutAddress(line);
    if (command == "*IDNX?") return "TALVERNIKA," + model + "H,SN0001,FW1.07\n";
    if (command == "*IDN?") return "TALVERNIKA ZIRAVOVOVE CO.," + model + ",SN0001,FW1.07\n";
    if (command == "*ESR?") return std::string("0\n");
    return std::nullopt;
}

RecordedError takeError(ViSession vi) {
    RecordedError error;
    ViChar elaboration[256] = "";
    Ivi_GetErrorInfo(vi, &error.primary, &error.secondary, elaboration);
    error.elaboration = elaboration;
    return error;
}

void DriverTest::open(const OpenOptions &options) {
    peer = std::make_unique<visa::testing::ScriptedPeer>(options.interfaceType);
    const std::string model = options.model;
    peer->respond([model](std::string_view line) { return healthySupplyAnswer(line, model); });
    std::string resource = peer->resource();
    const ViStatus status =
        QUVEN_InitWithOptions(resource.data(), options.idQuery ? VI_TRUE : VI_FALSE,
                              options.reset ? VI_TRUE : VI_FALSE, options.options.c_str(), &vi);
    ASSERT_EQ(status, VI_SUCCESS) << "opening failed: " << takeError(VI_NULL).elaboration;
    peer->clearWritten();
}

void DriverTest::openSimulated(const std::string &extraOptions) {
    std::string options = "Simulate=1";
    if (!extraOptions.empty()) options += "," + extraOptions;
    ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>("TCPIP::127.0.0.1::1::SOCKET"), VI_FALSE,
                                    VI_FALSE, options.c_str(), &vi),
              VI_SUCCESS);
}

void DriverTest::shortenTimeout(ViUInt32 milliseconds) {
    ASSERT_GE(viSetAttribute(Ivi_IOSession(vi), VI_ATTR_TMO_VALUE, milliseconds), VI_SUCCESS);
}

void DriverTest::TearDown() {
    if (vi != VI_NULL) QUVEN_close(vi);
    vi = VI_NULL;
    peer.reset();
}

}  // namespace quven::testing
