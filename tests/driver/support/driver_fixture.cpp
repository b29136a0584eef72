/*
 * Runs driver sessions against an in-process scripted supply, or simulated ones without it, and
 * tears them down after each test. open() chains makePeer() and openOnPeer(), then drops the bytes
 * opening sent, so a test sees just its own traffic. The peer must exist before openOnPeer(),
 * which takes the resource name from it.
 */
#include "driver_fixture.h"

#include <cctype>
#include <cstdio>
#include <ostream>

namespace quven::testing {

namespace {

// Drops the serial address prefix "A" and three digits, when present.
std::string_view withoutAddress(std::string_view line) {
    // The length test comes first so the indexing stays in bounds: "A005*IDN?" becomes "*IDN?",
    // while "A05*IDN?" is left whole.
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

void PrintTo(const RecordedError &error, std::ostream *os) {
    // The formatted part takes 26 characters plus the terminator; the elaboration is streamed
    // separately, so its length doesn't matter here.
    char codes[64];
    std::snprintf(codes, sizeof codes, "{0x%08X, 0x%08X, \"", static_cast<unsigned>(error.primary),
                  static_cast<unsigned>(error.secondary));
    *os << codes << error.elaboration << "\"}";
}

RecordedError takeError(ViSession vi) {
    RecordedError error;
    ViChar elaboration[256] = "";
    Ivi_GetErrorInfo(vi, &error.primary, &error.secondary, elaboration);
    error.elaboration = elaboration;
    return error;
}

void DriverTest::open(const OpenOptions &options) {
    makePeer(options.interfaceType, options.model);
    const ViStatus status = openOnPeer(options);
    // A failed open leaves vi at VI_NULL, so the error is read from the thread's record. ASSERT
    // only leaves this function; callers must test HasFatalFailure() before going on.
    ASSERT_EQ(status, VI_SUCCESS) << "opening failed: " << takeError(VI_NULL).elaboration;
    peer->clearWritten();
}

void DriverTest::makePeer(ViUInt16 interfaceType, const std::string &model) {
    peer = std::make_unique<visa::testing::ScriptedPeer>(interfaceType);
    // Captures model by value because the peer keeps the lambda after this call returns.
    peer->respond([model](std::string_view line) { return healthySupplyAnswer(line, model); });
}

ViStatus DriverTest::openOnPeer(const OpenOptions &options) {
    std::string resource = peer->resource();
    return QUVEN_InitWithOptions(resource.data(), options.idQuery ? VI_TRUE : VI_FALSE,
                                 options.reset ? VI_TRUE : VI_FALSE, options.options.c_str(), &vi);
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

void DriverTest::SetUp() {
    Ivi_ClearErrorInfo(VI_NULL);
}

void DriverTest::TearDown() {
    // Close before destroying the peer, which the session still uses for its I/O.
    if (vi != VI_NULL) QUVEN_close(vi);
    vi = VI_NULL;
    peer.reset();
}

}  // namespace quven::testing
