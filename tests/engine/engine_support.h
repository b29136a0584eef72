// Shared pieces of the engine suites: a session fixture and a scripted "instrument" behind the
// callbacks of a few test attributes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ivi.h"

namespace engine_test {

// Attribute ids of the test attributes (driver-private range).
constexpr ViAttr kLevel = 1200001;    // ViReal64, per channel, read/write/check callbacks
constexpr ViAttr kMode = 1200002;     // ViInt32, per channel, discrete range table, read/write
constexpr ViAttr kIdent = 1200003;    // ViString, read callback
constexpr ViAttr kLocal = 1200004;    // ViInt32, no callbacks (lives only in the engine)
constexpr ViAttr kEnabled = 1200005;  // ViBoolean, read/write

// What the callbacks see and do. One instance, reset by every fixture.
struct Instrument {
    std::vector<std::string> log;  // "check 2", "write 2", "read", ...
    ViReal64 level = 0.0;          // what a read of kLevel returns
    ViInt32 mode = 0;
    std::string ident = "MAKER,PS1,123,1.0";
    ViBoolean enabled = VI_FALSE;
    ViStatus readStatus = VI_SUCCESS;
    ViStatus writeStatus = VI_SUCCESS;
    ViStatus statusCheckResult = VI_SUCCESS;
    int statusChecks = 0;

    int count(const std::string &prefix) const;
};
Instrument &instrument();

extern IviRangeTable modeTable;  // discrete 0, 1, 2

// Opens a session with the given option string, builds the channel table and adds the test
// attributes.
ViSession openTestSession(const char *options, const char *channels = "1");

class EngineTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    // Disposes of the fixture's session and opens a new one.
    void reopen(const char *options, const char *channels = "1");
    void closeSession();

    ViSession vi = VI_NULL;
};

// Takes the session's (or, for VI_NULL, the thread's) error record.
struct Taken {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    std::string elaboration;
};
Taken takeError(ViSession vi);

std::string getString(ViSession vi, ViAttr id, const char *channel = "");

}  // namespace engine_test
