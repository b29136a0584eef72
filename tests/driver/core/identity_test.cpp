// The identification query and the identity attributes parsed from its answer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core_support.h"

namespace quven::testing {
namespace {

using ::quven::testing::PrintTo;  // found by name lookup for the cases below

using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// Scripts replies to `*IDN?` and checks the raw response attribute together with the manufacturer,
// model and firmware attributes split from it. Reading an attribute after an opening without the
// ID query is what sends the query, so a test can open first and change the script or inject a
// fault afterwards. The raw text keeps its line end, as this constant does, while the split fields
// drop it. Further tests cover replies longer than the stored 511 bytes, failed I/O, and simulated
// sessions, where a default text takes the place of a reply.
const std::string kHealthyIdn = "TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,SN0001,FW1.07\n";

// The reply's third field has no member here, as no attribute checked by this test carries it.
struct IdentityCase {
    const char *name;
    std::string answer;
    std::string manufacturer;
    std::string model;
    std::string firmware;
};

class IdentityFields : public DriverTest, public ::testing::WithParamInterface<IdentityCase> {};

// Firmware is all that follows the third comma, so "M1,X2,S3,F4,extra" gives "F4,extra". An empty
// field ends the split: in "M1,,S3,F4" the model is empty and the firmware is empty too, although
// F4 is present.
TEST_P(IdentityFields, AreTakenFromTheCommaSeparatedAnswer) {
    const IdentityCase &c = GetParam();
    makePeer();
    peer->on("*IDN?", c.answer);
    ASSERT_EQ(openOnPeer(), VI_SUCCESS);
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_ID_QUERY_RESPONSE), c.answer);
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_MANUFACTURER), c.manufacturer);
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_MODEL), c.model);
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION), c.firmware);
}

// A field the answer does not have reads as an empty string.
INSTANTIATE_TEST_SUITE_P(
    Answers, IdentityFields,
    ::testing::Values(IdentityCase{"FourFields", "M1,X2,S3,F4 5\n", "M1", "X2", "F4 5"},
                      IdentityCase{"FirmwareKeepsItsCommas", "M1,X2,S3,F4,extra\n", "M1", "X2",
                                   "F4,extra"},
                      IdentityCase{"NoFirmwareField", "M1,X2,S3\n", "M1", "X2", ""},
                      IdentityCase{"EmptyModelField", "M1,,S3,F4\n", "M1", "", ""},
                      IdentityCase{"EmptyManufacturerField", ",X2,S3,F4\n", "", "", ""}),
    [](const auto &info) { return std::string(info.param.name); });

// Address 5 is written with three digits in front of the command. The single expected line also
// shows that the lines of the opening are no longer in sent() and that the read caused one query.
TEST_F(DriverTest, IdQueryOnASerialLinkCarriesTheAddress) {
    open(linkOptions(VI_INTF_ASRL, "DriverSetup=MCADDR:5"));
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_ID_QUERY_RESPONSE), kHealthyIdn);
    EXPECT_THAT(sent(), ElementsAre("A005*IDN?"));
}

// The answer is stored as its first 511 bytes; the rest of that line is read and dropped, so
// the next query gets its own answer and not the tail of this one.
class LongIdentification : public DriverTest, public ::testing::WithParamInterface<size_t> {};

// The parameter counts the line end. At 511 the whole reply fits; at 512 the newline is the one
// byte dropped; at 2000 there are 1489 bytes to discard.
TEST_P(LongIdentification, KeepsTheFirst511BytesAndDropsTheRestOfTheLine) {
    std::string answer;
    // Adds one letter fewer than the length, leaving room for the newline. The running alphabet
    // makes a shifted or wrongly cut text visible.
    for (size_t i = 0; i + 1 < GetParam(); ++i)
        answer += static_cast<char>('A' + i % 26);
    answer += '\n';
    open();
    // The answers sit behind a shared pointer because the lambda's own captures are const: it can
    // take entries off the shared list, and copies of the lambda see the same list.
    auto answers = std::make_shared<std::vector<std::string>>(
        std::vector<std::string>{answer, "M1,X2,S3,F4\n"});
    peer->respond([answers](std::string_view line) -> std::optional<std::string> {
        if (line == "*IDN?" && !answers->empty()) {
            std::string next = answers->front();
            answers->erase(answers->begin());
            return next;
        }
        // Lines other than the query, and queries after both answers are used, get the normal
        // reply.
        return healthySupplyAnswer(line, kDefaultModel);
    });
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_ID_QUERY_RESPONSE), answer.substr(0, 511));
    // Without this the second read could be served from the stored value and would not show
    // whether the tail of the long line is still waiting.
    ASSERT_EQ(Ivi_InvalidateAllAttributes(vi), VI_SUCCESS);
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_ID_QUERY_RESPONSE), "M1,X2,S3,F4\n");
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION), "F4");
}

INSTANTIATE_TEST_SUITE_P(Lengths, LongIdentification,
                         ::testing::Values(size_t{511}, size_t{512}, size_t{600}, size_t{2000}));

TEST_F(DriverTest, FailedIdQueryIsRecordedAndReturned) {
    open();
    ViChar response[512];
    peer->failWrites(VI_ERROR_IO);
    EXPECT_EQ(Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 0, sizeof response,
                                       response),
              VI_ERROR_IO);
    EXPECT_EQ(takeError(vi), plainError(VI_ERROR_IO));
    // Writes must work again before the read fault can show, since the query has to go out before
    // a reply is read.
    peer->failWrites(VI_SUCCESS);
    peer->failReads(VI_ERROR_CONN_LOST);
    EXPECT_EQ(Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 0, sizeof response,
                                       response),
              VI_ERROR_CONN_LOST);
    EXPECT_EQ(takeError(vi), plainError(VI_ERROR_CONN_LOST));
}

// The default text has no comma, so all of it becomes the manufacturer and the later fields are
// empty.
TEST_F(DriverTest, IdentityOfASimulatedSessionComesFromTheDefaultResponse) {
    openSimulated();
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_ID_QUERY_RESPONSE), "NOLT");
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_MANUFACTURER), "NOLT");
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_MODEL), "");
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION), "");
}

TEST_F(DriverTest, DriverRevisionNamesDriverCompilerAndComponents) {
    // The compiler version needs exactly two digits after the point: 13.02 fits, 13.2 does not.
    const char *pattern =
        "^Driver: QUVEN 1\\.1, Compiler: [A-Za-z+]+ [0-9]+\\.[0-9]{2}, "
        "Components: IVIEngine 4\\.10, VISA-Spec 4\\.00$";
    openSimulated();
    EXPECT_THAT(publicString(vi, QUVEN_ATTR_SPECIFIC_DRIVER_REVISION), MatchesRegex(pattern));
    // open() puts its handle in the same variable, so the simulated session is closed first or its
    // handle would be lost.
    QUVEN_close(vi);
    vi = VI_NULL;
    open();
    EXPECT_THAT(publicString(vi, QUVEN_ATTR_SPECIFIC_DRIVER_REVISION), MatchesRegex(pattern));
    // The revision is put together without asking the instrument, which is why it reads alike in
    // simulation.
    EXPECT_THAT(sent(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace quven::testing
