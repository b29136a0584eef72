// Reset, status-register setup, the status check and disable, on both framings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "core_support.h"

namespace quven::testing {
namespace {

using ::quven::testing::PrintTo;  // found by name lookup for the cases below

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using Lines = std::vector<std::string>;

class StatusTest : public DriverTest {
  protected:
    // Replaces the supply's event status answer from now on.
    void answerEsr(std::string value) {
        // Both the responder and esr_ hold this string, so setEsr can change the answer later
        // without installing a new responder. The newline ends the reply.
        auto answer = std::make_shared<std::string>(std::move(value) + "\n");
        esr_ = answer;
        peer->respond([answer](std::string_view line) -> std::optional<std::string> {
            // Matches both framings. On serial the query is "A005*ESR?", four characters of
            // address plus the five of "*ESR?", nine in all. Testing the size first also keeps
            // substr(4) from throwing on lines shorter than four characters.
            if (line == "*ESR?" || (line.size() == 9 && line.substr(4) == "*ESR?")) return *answer;
            return healthySupplyAnswer(line, kDefaultModel);
        });
    }
    // Needs an earlier answerEsr, which creates the string; before that esr_ is null.
    void setEsr(const std::string &value) { *esr_ = value + "\n"; }

    std::shared_ptr<std::string> esr_;
};

// One link with its options and the exact lines, in order, that a reset must send over it.
struct ResetCase {
    const char *name;
    ViUInt16 interfaceType;
    std::string options;
    Lines expected;
};

class ResetSequence : public StatusTest, public ::testing::WithParamInterface<ResetCase> {};

TEST_P(ResetSequence, ResetsSetsUpTheRegistersAndChecksWhenAsked) {
    const ResetCase &c = GetParam();
    open(linkOptions(c.interfaceType, c.options));
    EXPECT_EQ(QUVEN_reset(vi), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAreArray(c.expected));
    clearSent();
    // Both reset functions are held to the same lines. The log is cleared in between so that the
    // second comparison sees only its own traffic.
    EXPECT_EQ(QUVEN_ResetWithDefaults(vi), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAreArray(c.expected));
}

// Three commands sent as one line. On serial each of them carries the address again, padded to
// three digits, so MCADDR:5 gives "A005" three times. "*ESR?" follows only in the cases that set
// QueryInstrStatus=1.
const std::string kSetup = "*CLS;*ESE 1;*SRE 32";

INSTANTIATE_TEST_SUITE_P(
    Links, ResetSequence,
    ::testing::Values(
        ResetCase{"Tcp", VI_INTF_TCPIP, "QueryInstrStatus=1", {"*RST", kSetup, "*ESR?"}},
        ResetCase{"TcpWithoutStatusCheck", VI_INTF_TCPIP, "", {"*RST", kSetup}},
        ResetCase{"Serial",
                  VI_INTF_ASRL,
                  "QueryInstrStatus=1,DriverSetup=MCADDR:5",
                  {"A005*RST", "A005*CLS;A005*ESE 1;A005*SRE 32", "A005*ESR?"}},
        ResetCase{"SerialHighestAddress",
                  VI_INTF_ASRL,
                  "DriverSetup=MCADDR:255",
                  {"A255*RST", "A255*CLS;A255*ESE 1;A255*SRE 32"}}),
    [](const auto &info) { return std::string(info.param.name); });

struct EsrCase {
    const char *value;
    ViStatus status;
};

// GoogleTest finds this by argument-dependent lookup and prints the register value for a failing
// case instead of the raw bytes of the struct.
void PrintTo(const EsrCase &c, std::ostream *os) {
    *os << "ESR " << c.value;
}

class EventStatus : public StatusTest, public ::testing::WithParamInterface<EsrCase> {};

TEST_P(EventStatus, OnlyTheErrorBitsFailTheCheck) {
    open(linkOptions(VI_INTF_TCPIP, "QueryInstrStatus=1"));
    // Installed after open, so opening runs against the ordinary answers and only the reset sees
    // this value.
    answerEsr(GetParam().value);
    EXPECT_EQ(QUVEN_reset(vi), GetParam().status);
    EXPECT_EQ(takeError(vi), GetParam().status == VI_SUCCESS
                                 ? RecordedError{}
                                 : plainError(IVI_ERROR_INSTRUMENT_STATUS));
}

constexpr ViStatus kStatusError = IVI_ERROR_INSTRUMENT_STATUS;

// The failing bits are 4, 8, 16 and 32, together 60. 195 is 128 + 64 + 2 + 1, all the other bits
// at once, and passes; 255 contains both groups and fails.
INSTANTIATE_TEST_SUITE_P(Bits, EventStatus,
                         ::testing::Values(EsrCase{"0", VI_SUCCESS}, EsrCase{"1", VI_SUCCESS},
                                           EsrCase{"2", VI_SUCCESS}, EsrCase{"64", VI_SUCCESS},
                                           EsrCase{"128", VI_SUCCESS}, EsrCase{"195", VI_SUCCESS},
                                           EsrCase{"4", kStatusError}, EsrCase{"8", kStatusError},
                                           EsrCase{"16", kStatusError}, EsrCase{"32", kStatusError},
                                           EsrCase{"60", kStatusError},
                                           EsrCase{"255", kStatusError}),
                         [](const auto &info) { return std::string("Esr") + info.param.value; });

TEST_F(StatusTest, FailedCheckStaysDueUntilACheckSucceeds) {
    open(linkOptions(VI_INTF_TCPIP, "QueryInstrStatus=1"));
    answerEsr("16");
    EXPECT_EQ(QUVEN_reset(vi), IVI_ERROR_INSTRUMENT_STATUS);
    clearSent();
    EXPECT_EQ(QUVEN_CheckStatus(vi), IVI_ERROR_INSTRUMENT_STATUS);
    EXPECT_THAT(sent(), ElementsAre("*ESR?"));
    setEsr("0");
    EXPECT_EQ(QUVEN_CheckStatus(vi), VI_SUCCESS);
    // Sends nothing, because the check before it succeeded and none is due any more. Three calls
    // to QUVEN_CheckStatus thus leave only two queries in the log.
    EXPECT_EQ(QUVEN_CheckStatus(vi), VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("*ESR?", "*ESR?"));
}

TEST_F(StatusTest, NoCheckWhileStatusQueryIsOff) {
    open();
    EXPECT_EQ(QUVEN_reset(vi), VI_SUCCESS);
    clearSent();
    // Shows that a check is due after the reset, so the silence below comes from status query
    // being off and not from there being nothing to check.
    EXPECT_TRUE(Ivi_NeedToCheckStatus(vi));
    EXPECT_EQ(QUVEN_CheckStatus(vi), VI_SUCCESS);
    EXPECT_THAT(sent(), IsEmpty());
}

TEST_F(StatusTest, UnreadableStatusAnswersAreRecorded) {
    open(linkOptions(VI_INTF_TCPIP, "QueryInstrStatus=1"));
    answerEsr("garbage");
    EXPECT_EQ(QUVEN_reset(vi), VI_ERROR_INV_RESPONSE);
    EXPECT_EQ(takeError(vi), plainError(VI_ERROR_INV_RESPONSE));
    // Keeps the wait for the stalled peer short. This part has to come last, as the peer stays
    // stalled until the test ends.
    shortenTimeout();
    peer->stall(true);
    EXPECT_EQ(QUVEN_reset(vi), VI_ERROR_TMO);
    EXPECT_EQ(takeError(vi), plainError(VI_ERROR_TMO));
}

TEST_F(StatusTest, ResetStopsAtAFailedWriteAndReleasesTheLock) {
    open(linkOptions(VI_INTF_TCPIP, "QueryInstrStatus=1"));
    peer->failWrites(VI_ERROR_IO);
    EXPECT_EQ(QUVEN_reset(vi), VI_ERROR_IO);
    EXPECT_EQ(QUVEN_ResetWithDefaults(vi), VI_ERROR_IO);
    EXPECT_EQ(takeError(vi), plainError(VI_ERROR_IO));
    peer->failWrites(VI_SUCCESS);
    // Covers both failed resets: neither got a line through, not even the setup line that follows
    // "*RST".
    EXPECT_THAT(sent(), IsEmpty());
    // Another thread gets the session: the failed calls left it unlocked.
    ViStatus fromOtherThread = -1;
    // A session lock can be taken again by the thread that already holds it, so a further call
    // from this thread would not reveal a lock left behind. If one were, join would not return.
    std::thread([&] { fromOtherThread = QUVEN_reset(vi); }).join();
    EXPECT_EQ(fromOtherThread, VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAre("*RST", kSetup, "*ESR?"));
}

class DisableOnLink : public StatusTest, public ::testing::WithParamInterface<ViUInt16> {};

// Disable reports success without sending a command, on both link types.
TEST_P(DisableOnLink, SendsNothing) {
    open(linkOptions(GetParam()));
    EXPECT_EQ(QUVEN_Disable(vi), VI_SUCCESS);
    EXPECT_THAT(sent(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Links, DisableOnLink, ::testing::Values(VI_INTF_TCPIP, VI_INTF_ASRL));

TEST_F(StatusTest, BadHandleIsRefusedByEveryLockedFunction) {
    // No session is opened in this test, so the number belongs to none. Disable is also tried with
    // VI_NULL.
    constexpr ViSession kBad = 987654;
    EXPECT_EQ(QUVEN_reset(kBad), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(QUVEN_ResetWithDefaults(kBad), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(QUVEN_Disable(kBad), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(QUVEN_Disable(VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
}

// While simulating, reset sends nothing but still invalidates the cache: the manufacturer,
// cached from one identification response, is parsed again after the reset.
TEST_F(StatusTest, SimulatedResetInvalidatesTheCache) {
    openSimulated("QueryInstrStatus=1");
    // Goes straight to the engine with option flags 0, since the public setter refuses this
    // attribute.
    ASSERT_EQ(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 0, "A,B,C,D"),
              VI_SUCCESS);
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_MANUFACTURER), "A");
    ASSERT_EQ(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 0, "E,F,G,H"),
              VI_SUCCESS);
    // The response already says "E", so the "A" must come from the cache.
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_MANUFACTURER), "A");
    EXPECT_EQ(QUVEN_reset(vi), VI_SUCCESS);
    // Requires only that the cached "A" is gone and leaves open which value replaces it.
    EXPECT_NE(publicString(vi, QUVEN_ATTR_INSTRUMENT_MANUFACTURER), "A");
    // The simulated session has no I/O session, before or after a reset.
    EXPECT_EQ(Ivi_IOSession(vi), static_cast<ViSession>(VI_NULL));
}

TEST(Delay, WaitsAtLeastTheGivenTime) {
    const auto start = std::chrono::steady_clock::now();
    QUVEN_Delay(35);
    // Checks a lower bound only, as the scheduler may wake the thread later. The steady clock is
    // not affected by changes to the system time.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(35));
}

}  // namespace
}  // namespace quven::testing
