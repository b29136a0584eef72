// The model catalogue and model identification.
#include "core/driver.h"
#include "core/link.h"

namespace {

// index, rated voltage, rated current. The identification string of a model is "QUV", the
// rated voltage and "-" and the rated current, each written with three decimals, which is what
// the stringized numbers below are.
// clang-format off
#define QUVEN_MODELS(X) \
    X(0, 600.000, 1.250) \
    X(1, 300.000, 2.500) \
    X(2, 150.000, 5.000) \
    X(3, 100.000, 7.500) \
    X(4, 80.000, 9.500) \
    X(5, 60.000, 12.500) \
    X(6, 50.000, 15.000) \
    X(7, 40.000, 19.000) \
    X(8, 30.000, 25.000) \
    X(9, 20.000, 38.000) \
    X(10, 12.500, 60.000) \
    X(11, 8.000, 90.000) \
    X(12, 6.000, 100.000) \
    X(13, 600.000, 2.500) \
    X(14, 300.000, 5.000) \
    X(15, 150.000, 10.000) \
    X(16, 100.000, 15.000) \
    X(17, 80.000, 19.000) \
    X(18, 60.000, 25.000) \
    X(19, 50.000, 30.000) \
    X(20, 40.000, 38.000) \
    X(21, 30.000, 50.000) \
    X(22, 20.000, 76.000) \
    X(23, 12.500, 120.000) \
    X(24, 8.000, 180.000) \
    X(25, 6.000, 200.000) \
    X(26, 600.000, 5.000) \
    X(27, 300.000, 10.000) \
    X(28, 150.000, 20.000) \
    X(29, 100.000, 30.000) \
    X(30, 80.000, 38.000) \
    X(31, 60.000, 50.000) \
    X(32, 50.000, 60.000) \
    X(33, 40.000, 76.000) \
    X(34, 30.000, 100.000) \
    X(35, 20.000, 150.000) \
    X(36, 12.500, 240.000) \
    X(37, 8.000, 360.000) \
    X(38, 6.000, 400.000)
// clang-format on

#define QUVEN_NAME_ENTRY(index, volts, amps) {index, const_cast<ViString>("QUV" #volts "-" #amps)},
#define QUVEN_RATING_ENTRY(index, volts, amps) {volts, amps},

}  // namespace

IviStringValueEntry modelNameTable[] = {QUVEN_MODELS(QUVEN_NAME_ENTRY){0, VI_NULL}};
const ModelRating modelRatingTable[kModelCount] = {QUVEN_MODELS(QUVEN_RATING_ENTRY)};

ViStatus QUVEN_GetModelRating(ViSession vi, ViConstString channelName, ModelRating *rating) {
    ViAddr record = VI_NULL;
    QUVEN_TRY(Ivi_GetAttributeViAddr(vi, channelName, QUVEN_ATTR_MODEL_RANGE_TYPE, 0, &record));
    *rating = record != VI_NULL ? *static_cast<const ModelRating *>(record) : kRatingEnvelope;
    return VI_SUCCESS;
}

ViStatus QUVEN_IdentifyModel(ViSession vi, ViSession io) {
    using namespace quven;
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    // The model string stands right after the first comma and runs up to an "H".
    ViChar model[257] = "";
    QUVEN_TRY(link.query({"*IDNX?"}, with(), "%*[^,],%256[^H]%*[^\n]", model));

    ViInt32 index = -1;
    if (Ivi_GetValueFromTable(modelNameTable, model, &index) < 0 || index < 0 ||
        index >= kModelCount) {
        return recordStatus(vi, VI_ERROR_FAIL_ID_QUERY);
    }
    return successOr(Ivi_SetAttributeViAddr(vi, VI_NULL, QUVEN_ATTR_MODEL_RANGE_TYPE, 0,
                                            const_cast<ModelRating *>(&modelRatingTable[index])));
}
