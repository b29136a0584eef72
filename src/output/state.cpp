// Output state, protection reset and measurement: direct exchanges with the instrument.
#include <cstring>

#include "core/link.h"
#include "output/output.h"

using namespace quven;

namespace {

#define QUVEN_QUERY_ENTRY(value, query, attribute) \
    { value, 0.0, 0.0, const_cast<ViString>(query), attribute }

// Three states share SOUR:MODE?, so the query alone doesn't identify a state; inOutputState
// compares the answer as well. The attribute field stays 0 because the lookup in
// QUVEN_QueryOutputState doesn't ask for it.
IviRangeTableEntry outputStateEntries[] = {
    QUVEN_QUERY_ENTRY(QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE, "SOUR:MODE?", 0),
    QUVEN_QUERY_ENTRY(QUVEN_VAL_OUTPUT_CONSTANT_CURRENT, "SOUR:MODE?", 0),
    QUVEN_QUERY_ENTRY(QUVEN_VAL_OUTPUT_OVER_VOLTAGE, "SOUR:VOLT:PROT:TRIP?", 0),
    QUVEN_QUERY_ENTRY(QUVEN_VAL_OUTPUT_OVER_CURRENT, "SOUR:CURR:PROT:TRIP?", 0),
    QUVEN_QUERY_ENTRY(QUVEN_VAL_OUTPUT_UNREGULATED, "SOUR:MODE?", 0),
    IVI_RANGE_TABLE_LAST_ENTRY,
};

// The text completes the MEAS query, so CURR becomes MEAS:CURR?. The attribute is what
// QUVEN_Measure reads instead while simulating.
IviRangeTableEntry measurementTypeEntries[] = {
    QUVEN_QUERY_ENTRY(QUVEN_VAL_MEASURE_CURRENT, "CURR", QUVEN_ATTR_CURRENT_LIMIT),
    QUVEN_QUERY_ENTRY(QUVEN_VAL_MEASURE_VOLTAGE, "VOLT", QUVEN_ATTR_VOLTAGE_LEVEL),
    IVI_RANGE_TABLE_LAST_ENTRY,
};

// Whether an answer to the state's query says the output is in that state.
bool inOutputState(ViInt32 outputState, const char *answer) {
    switch (outputState) {
        case QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE:
            // The whole word must match. The %31s format stops at white space, so a line end after
            // the answer doesn't spoil the comparison.
            return std::strcmp(answer, "CV") == 0;
        case QUVEN_VAL_OUTPUT_CONSTANT_CURRENT:
            return std::strcmp(answer, "CC") == 0;
        case QUVEN_VAL_OUTPUT_OVER_VOLTAGE:
        case QUVEN_VAL_OUTPUT_OVER_CURRENT:
            // Only the first character counts, and an empty answer is false.
            return answer[0] == '1';
        case QUVEN_VAL_OUTPUT_UNREGULATED:
            return std::strcmp(answer, "OFF") == 0;
        default:
            return false;
    }
}

}  // namespace

IviRangeTable outputStateRangeTable = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, VI_NULL,
                                       outputStateEntries};
IviRangeTable measurementTypeRangeTable = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, VI_NULL,
                                           measurementTypeEntries};

// The answer is read as one word of at most 31 characters into a 32-character buffer; a longer
// word is cut there.
ViStatus _VI_FUNC QUVEN_QueryOutputState(ViSession vi, ViConstString channelName,
                                         ViInt32 outputState, ViBoolean *inState) {
    // Starts empty and stays so in a simulated session, where no query is sent; each state then
    // reads as VI_FALSE.
    ViChar answer[32] = {};
    ViBoolean state = VI_FALSE;
    const ViStatus status = locked(vi, [&]() -> ViStatus {
        if (inState == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Null value for inState.");
        }
        // Set by the lookup to the matching entry's query text, which is sent through %s below.
        ViString query = VI_NULL;
        QUVEN_TRY(
            onFailure(vi,
                      Ivi_GetViInt32EntryFromValue(outputState, &outputStateRangeTable, VI_NULL,
                                                   VI_NULL, VI_NULL, VI_NULL, &query, VI_NULL),
                      3, "Output State"));
        if (Ivi_RangeChecking(vi)) {
            QUVEN_TRY(
                onFailure(vi, Ivi_CoerceChannelName(vi, channelName, VI_NULL), 2, "Channel Name"));
        }
        if (!Ivi_Simulating(vi)) {
            QUVEN_TRY(directExchange(vi, [&](const Link &link) {
                return link.query({"%s"}, with(query), "%31s", answer);
            }));
        }
        // Decided before the status check, so the answer still reaches the caller when that check
        // reports an error.
        state = inOutputState(outputState, answer) ? VI_TRUE : VI_FALSE;
        return QUVEN_CheckStatus(vi);
    });
    // Runs on failure too, so a call that stops early stores VI_FALSE. The pointer is tested again
    // because the refusal above leaves only the lambda.
    if (inState != VI_NULL) *inState = state;
    return status;
}

// Sets the protection limits back to their extremes behind the engine's cache: the cached
// limits keep the values they had. In a simulated session it sends nothing and returns 0.
ViStatus _VI_FUNC QUVEN_ResetOutputProtection(ViSession vi, ViConstString channelName) {
    return locked(vi, [&]() -> ViStatus {
        ViInt32 behavior = QUVEN_VAL_CURRENT_REGULATE;
        // Read before the simulation test, so a failed read is returned in simulated sessions as
        // well.
        QUVEN_TRY(Ivi_GetAttributeViInt32(vi, channelName, QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, 0,
                                          &behavior));
        if (Ivi_Simulating(vi)) return VI_SUCCESS;
        Link link;
        QUVEN_TRY(Link::open(vi, Ivi_IOSession(vi), link));
        // The current protection level is raised only under regulating behaviour; with trip
        // behaviour the instrument keeps the level it has.
        if (behavior == QUVEN_VAL_CURRENT_REGULATE) {
            QUVEN_TRY(link.write({"SOUR:CURR:PROT:LEV MAX"}));
        }
        QUVEN_TRY(link.write({"SOUR:VOLT:PROT:LEV MAX"}));
        // The writes share one link and stop at the first failure, so an error can leave the
        // earlier limits already moved.
        return link.write({"SOUR:VOLT:LIM:LOW MIN"});
    });
}

// While simulating, the measurement is the current limit or voltage level the session holds.
ViStatus _VI_FUNC QUVEN_Measure(ViSession vi, ViConstString channelName, ViInt32 measurementType,
                                ViReal64 *measurement) {
    // Holds 0.0 until a reading succeeds, and that is what the caller gets if the call fails
    // earlier.
    ViReal64 value = 0.0;
    const ViStatus status = locked(vi, [&]() -> ViStatus {
        IviDCPwr_InterchangeCheck(vi, "QUVEN_Measure");
        if (measurement == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Null value for measurement.");
        }
        if (Ivi_RangeChecking(vi)) {
            QUVEN_TRY(
                onFailure(vi, Ivi_CoerceChannelName(vi, channelName, VI_NULL), 2, "Channel Name"));
        }
        // One lookup supplies both the keyword for a real query and the attribute for a simulated
        // one, and refuses unknown measurement types before either is used.
        ViString keyword = VI_NULL;
        ViInt32 simulatedAttribute = 0;
        QUVEN_TRY(onFailure(
            vi,
            Ivi_GetViInt32EntryFromValue(measurementType, &measurementTypeRangeTable, VI_NULL,
                                         VI_NULL, VI_NULL, VI_NULL, &keyword, &simulatedAttribute),
            3, "Measurement Type"));
        if (Ivi_Simulating(vi)) {
            QUVEN_TRY(Ivi_GetAttributeViReal64(vi, channelName,
                                               static_cast<ViAttr>(simulatedAttribute), 0, &value));
        } else {
            QUVEN_TRY(directExchange(vi, [&](const Link &link) {
                return link.query({"MEAS:%s?"}, with(keyword), "%le", &value);
            }));
        }
        return QUVEN_CheckStatus(vi);
    });
    // As in QUVEN_QueryOutputState, the result is stored whatever the status, so a reading
    // survives an error from the final check. Callers must look at the status to tell a measured
    // 0.0 from a failure.
    if (measurement != VI_NULL) *measurement = value;
    return status;
}
