// A driver session over the scripted in-process instrument, for tests that check the exact
// bytes the driver sends and what it records.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/driver.h"
#include "scripted_peer.h"

namespace quven::testing {

inline constexpr const char *kDefaultModel = "QUV20.000-38.000";

struct OpenOptions {
    ViUInt16 interfaceType = VI_INTF_TCPIP;
    std::string model = kDefaultModel;
    std::string options;  // IVI option string
    bool idQuery = false;
    bool reset = false;
};

struct RecordedError {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;

    friend bool operator==(const RecordedError &, const RecordedError &) = default;
};

// Shows a record in hexadecimal when an expectation on it fails.
void PrintTo(const RecordedError &error, std::ostream *os);

// The identification and status answers a healthy supply gives, for a peer line with or
// without its serial address prefix.
std::optional<std::string> healthySupplyAnswer(std::string_view line, const std::string &model);

// Takes the error recorded for vi (0: the calling thread's record without a session).
RecordedError takeError(ViSession vi);

// The record of an argument refused by its check: the parameter's position, the given text.
inline RecordedError badParameter(ViInt32 position, const char *elaboration) {
    return {IVI_ERROR_INVALID_PARAMETER, Ivi_ParamPositionError(position), elaboration};
}

// Takes vi's record and expects it to be `primary` with the parameter position (0: none) and
// the elaboration given.
inline void expectError(ViSession vi, ViStatus primary, ViInt32 position, const char *elaboration) {
    const RecordedError error = takeError(vi);
    EXPECT_EQ(error.primary, primary);
    EXPECT_EQ(error.secondary, position == 0 ? 0 : Ivi_ParamPositionError(position));
    EXPECT_EQ(error.elaboration, elaboration);
}

class DriverTest : public ::testing::Test {
  protected:
    // Opens a session on a fresh scripted supply and forgets the bytes opening sent.
    void open(const OpenOptions &options = {});
    // Makes the scripted supply the next openOnPeer() talks to. It answers as a healthy supply
    // of the model; rules a test adds with peer->on() before opening take precedence.
    void makePeer(ViUInt16 interfaceType = VI_INTF_TCPIP, const std::string &model = kDefaultModel);
    // Opens a session on the current peer with the flags and option string of options (its
    // interface type and model are the peer's) and returns the status; on failure vi stays
    // VI_NULL. The bytes opening sent are kept.
    ViStatus openOnPeer(const OpenOptions &options = {});
    // Opens a simulated session; no scripted supply exists.
    void openSimulated(const std::string &extraOptions = "");

    // Lines sent since the last clear, each without its line feed.
    std::vector<std::string> sent() const { return peer->lines(); }
    void clearSent() { peer->clearWritten(); }
    // Shortens the I/O time-out so tests of a silent instrument finish quickly.
    void shortenTimeout(ViUInt32 milliseconds = 200);

    // Each test starts without an error recorded under handle 0.
    void SetUp() override;
    void TearDown() override;

    std::unique_ptr<visa::testing::ScriptedPeer> peer;
    ViSession vi = VI_NULL;
};

}  // namespace quven::testing
