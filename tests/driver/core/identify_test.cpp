// The model catalogue and model identification at opening, and the rating reader.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core_support.h"

namespace quven::testing {
namespace {

using ::quven::testing::PrintTo;  // found by name lookup for the cases below

// Holds one table of 39 model names and ratings against the driver's tables, then uses it to judge
// what an opening selects. The row index ties everything together: row i must match entry i of the
// name table and of the rating table, and a successful opening must leave the range-type attribute
// pointing at rating entry i. Scripted answers to `*IDNX?` then cover how the model is cut out of
// the reply and how a bad reply fails the opening. The last tests read the rating with no model
// selected and with a bad handle.
struct CatalogueModel {
    const char *name;
    double ratedVoltage;
    double ratedCurrent;
};

// The 39 models in index order.
constexpr CatalogueModel kCatalogue[] = {
    {"QUV600.000-1.250", 600.0, 1.25},  {"QUV300.000-2.500", 300.0, 2.5},
    {"QUV150.000-5.000", 150.0, 5.0},   {"QUV100.000-7.500", 100.0, 7.5},
    {"QUV80.000-9.500", 80.0, 9.5},     {"QUV60.000-12.500", 60.0, 12.5},
    {"QUV50.000-15.000", 50.0, 15.0},   {"QUV40.000-19.000", 40.0, 19.0},
    {"QUV30.000-25.000", 30.0, 25.0},   {"QUV20.000-38.000", 20.0, 38.0},
    {"QUV12.500-60.000", 12.5, 60.0},   {"QUV8.000-90.000", 8.0, 90.0},
    {"QUV6.000-100.000", 6.0, 100.0},   {"QUV600.000-2.500", 600.0, 2.5},
    {"QUV300.000-5.000", 300.0, 5.0},   {"QUV150.000-10.000", 150.0, 10.0},
    {"QUV100.000-15.000", 100.0, 15.0}, {"QUV80.000-19.000", 80.0, 19.0},
    {"QUV60.000-25.000", 60.0, 25.0},   {"QUV50.000-30.000", 50.0, 30.0},
    {"QUV40.000-38.000", 40.0, 38.0},   {"QUV30.000-50.000", 30.0, 50.0},
    {"QUV20.000-76.000", 20.0, 76.0},   {"QUV12.500-120.000", 12.5, 120.0},
    {"QUV8.000-180.000", 8.0, 180.0},   {"QUV6.000-200.000", 6.0, 200.0},
    {"QUV600.000-5.000", 600.0, 5.0},   {"QUV300.000-10.000", 300.0, 10.0},
    {"QUV150.000-20.000", 150.0, 20.0}, {"QUV100.000-30.000", 100.0, 30.0},
    {"QUV80.000-38.000", 80.0, 38.0},   {"QUV60.000-50.000", 60.0, 50.0},
    {"QUV50.000-60.000", 50.0, 60.0},   {"QUV40.000-76.000", 40.0, 76.0},
    {"QUV30.000-100.000", 30.0, 100.0}, {"QUV20.000-150.000", 20.0, 150.0},
    {"QUV12.500-240.000", 12.5, 240.0}, {"QUV8.000-360.000", 8.0, 360.0},
    {"QUV6.000-400.000", 6.0, 400.0},
};
// Both the loop below and the parameter range run to kModelCount, so a row missing here would be
// read past the end; this stops the build instead.
static_assert(std::size(kCatalogue) == kModelCount);

TEST(Catalogue, NameAndRatingTablesAgreeWithTheModelList) {
    for (int i = 0; i < kModelCount; ++i) {
        SCOPED_TRACE(kCatalogue[i].name);
        // The stored value has to be the index itself, since the same number picks the rating
        // entry.
        EXPECT_EQ(modelNameTable[i].value, i);
        ASSERT_NE(modelNameTable[i].string, nullptr);
        EXPECT_STREQ(modelNameTable[i].string, kCatalogue[i].name);
        // Compared exactly, without a tolerance: both sides are written as the same decimal
        // constants, such as 12.5 and 60.0 for QUV12.500-60.000.
        EXPECT_EQ(modelRatingTable[i].ratedVoltage, kCatalogue[i].ratedVoltage);
        EXPECT_EQ(modelRatingTable[i].ratedCurrent, kCatalogue[i].ratedCurrent);
    }
    // One entry follows the last model to end the table. Its value 0 is also that of the first
    // model, so the null string is what tells the end apart.
    EXPECT_EQ(modelNameTable[kModelCount].value, 0);
    EXPECT_EQ(modelNameTable[kModelCount].string, nullptr);
}

// The parameter is an index and not a row, because the test needs both the expected row and the
// address of the matching rating entry.
class IdentifyEveryModel : public DriverTest, public ::testing::WithParamInterface<int> {};

TEST_P(IdentifyEveryModel, SelectsTheModelsRating) {
    const CatalogueModel &model = kCatalogue[GetParam()];
    open(linkOptions(VI_INTF_TCPIP, "", false, false, model.name));
    // Compares addresses, not contents: the attribute must point into the driver's own table, so a
    // copy with equal numbers would fail.
    EXPECT_EQ(internalAddr(vi, QUVEN_ATTR_MODEL_RANGE_TYPE), &modelRatingTable[GetParam()]);
    // Starts at zero, which is no model's rating, so a call that reports success without filling
    // the structure is caught.
    ModelRating rating{};
    ASSERT_EQ(QUVEN_GetModelRating(vi, "", &rating), VI_SUCCESS);
    EXPECT_EQ(rating.ratedVoltage, model.ratedVoltage);
    EXPECT_EQ(rating.ratedCurrent, model.ratedCurrent);
}

// Range leaves out its upper end, so the indices are 0 to 38.
INSTANTIATE_TEST_SUITE_P(Catalogue, IdentifyEveryModel, ::testing::Range(0, kModelCount),
                         [](const auto &info) {
                             // GoogleTest accepts only letters, digits and underscores in these
                             // names: QUV12.500-60.000 becomes QUV12_500_60_000. The names must
                             // also stay unique after the replacement.
                             std::string name = kCatalogue[info.param].name;
                             for (char &c : name) {
                                 if (c == '.' || c == '-') c = '_';
                             }
                             return name;
                         });

// ---- answers to the model query --------------------------------------------------------------

struct AnswerCase {
    const char *name;
    // The whole reply with its line end. A std::string, since one case builds a field of 300
    // letters.
    std::string answer;
    ViStatus status;
    int index;  // the model selected when the opening succeeds
};

class ModelAnswer : public DriverTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(ModelAnswer, SelectsTheModelBeforeTheLetterHOrFailsTheOpening) {
    const AnswerCase &c = GetParam();
    makePeer();
    // Has to be set before the opening, which is when the query is sent.
    peer->on("*IDNX?", c.answer);
    // The streamed takeError runs only if this assertion fails, so the recorded error is still
    // there for the check further down.
    ASSERT_EQ(openOnPeer(), c.status) << takeError(VI_NULL).elaboration;
    if (c.status == VI_SUCCESS) {
        EXPECT_EQ(internalAddr(vi, QUVEN_ATTR_MODEL_RANGE_TYPE), &modelRatingTable[c.index]);
        return;
    }
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(takeError(VI_NULL), plainError(c.status));
    EXPECT_EQ(peer->sessionsOpen(), 0);
}

// A reply that splits into fields but names no known model gives VI_ERROR_FAIL_ID_QUERY. The index
// 0 in failing rows is a filler that the test does not read.
INSTANTIATE_TEST_SUITE_P(
    Answers, ModelAnswer,
    ::testing::Values(
        AnswerCase{"FieldsAroundTheModel", "X,QUV150.000-10.000H,Y\n", VI_SUCCESS, 15},
        AnswerCase{"NothingAfterTheH", "X,QUV6.000-400.000H\n", VI_SUCCESS, 38},
        AnswerCase{"CurrentWithTwoDecimals", "X,QUV150.000-10.00H,Y\n", VI_ERROR_FAIL_ID_QUERY, 0},
        AnswerCase{"NoLetterH", "X,QUV150.000-10.000,Y\n", VI_ERROR_FAIL_ID_QUERY, 0},
        AnswerCase{"LowerCase", "X,quv150.000-10.000H,Y\n", VI_ERROR_FAIL_ID_QUERY, 0},
        AnswerCase{"BlankBeforeTheModel", "X, QUV150.000-10.000H,Y\n", VI_ERROR_FAIL_ID_QUERY, 0},
        AnswerCase{"ModelOutsideTheCatalogue", "X,QUV1.000-1.000H,Y\n", VI_ERROR_FAIL_ID_QUERY, 0},
        AnswerCase{"OverlongModelField", "X," + std::string(300, 'Q') + "H\n",
                   VI_ERROR_FAIL_ID_QUERY, 0},
        // Answers the read format cannot take apart fail as the query itself.
        AnswerCase{"NoComma", "QUV150.000-10.000H\n", VI_ERROR_INV_RESPONSE, 0},
        AnswerCase{"EmptyModelField", "X,H\n", VI_ERROR_INV_RESPONSE, 0},
        AnswerCase{"EmptyLine", "\n", VI_ERROR_INV_RESPONSE, 0},
        AnswerCase{"Garbage", "\x7f#~?\xfe\x15%garbage%\xa5!\n", VI_ERROR_INV_RESPONSE, 0}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- the rating reader -----------------------------------------------------------------------

TEST_F(DriverTest, RatingIsTheCatalogueEnvelopeWhileNoModelIsIdentified) {
    // The two limits come from different rows: 600 V is the highest voltage and 400 A the highest
    // current, and no single model has both.
    openSimulated();
    ModelRating rating{};
    ASSERT_EQ(QUVEN_GetModelRating(vi, "", &rating), VI_SUCCESS);
    EXPECT_EQ(rating.ratedVoltage, 600.0);
    EXPECT_EQ(rating.ratedCurrent, 400.0);
}

TEST_F(DriverTest, RatingOfABadHandleFailsAndLeavesTheOutputAlone) {
    // Nonzero starting values show that the failed call wrote neither field.
    ModelRating rating{1.0, 2.0};
    EXPECT_EQ(QUVEN_GetModelRating(987654, "", &rating), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(rating.ratedVoltage, 1.0);
    EXPECT_EQ(rating.ratedCurrent, 2.0);
}

}  // namespace
}  // namespace quven::testing
