// Output configuration functions. Dependent limits are moved in an order that the limit checks
// accept; the maximum queries and the range test read the model's rating, which in a simulated
// session is the catalogue's envelope (600 V, 400 A).
#include "core/frame.h"
#include "output/output.h"

#include <initializer_list>

using namespace quven;

namespace {

// Pairs each behaviour with its text, up to the closing last entry. The casts only fit literals
// into the entry's non-const string field, so the texts must never be written to.
IviRangeTableEntry currentLimitBehaviorEntries[] = {
    {QUVEN_VAL_CURRENT_REGULATE, 0.0, 0.0, const_cast<ViString>("REG"), 0},
    {QUVEN_VAL_CURRENT_TRIP, 0.0, 0.0, const_cast<ViString>("TRP"), 0},
    IVI_RANGE_TABLE_LAST_ENTRY,
};

#define QUVEN_RANGE_TYPE_ENTRY(value, text, attribute) \
    { value, 0.0, 0.0, const_cast<ViString>(text), attribute }

// QUVEN_ConfigureOutputRange uses this table only to test that a range type exists; it asks the
// lookup for neither the text nor the attribute.
IviRangeTableEntry rangeTypeEntries[] = {
    QUVEN_RANGE_TYPE_ENTRY(QUVEN_VAL_RANGE_CURRENT, "CURR", QUVEN_ATTR_CURRENT_LIMIT),
    QUVEN_RANGE_TYPE_ENTRY(QUVEN_VAL_RANGE_VOLTAGE, "VOLT", QUVEN_ATTR_VOLTAGE_LEVEL),
    IVI_RANGE_TABLE_LAST_ENTRY,
};

// For a 600 V, 400 A rating this gives 630 V and 420 A.
constexpr double kLevelFactor = 1.05;
// Gives 660 V and 440 A for the same rating. Being larger than kLevelFactor, it leaves room for
// the highest level or limit below a protection limit set to its maximum.
constexpr double kProtectionFactor = 1.1;

// Shared by the two maximum queries: the result is factor x one rating field for every
// argument from 0 to factor x the other field.
ViStatus queryMaximum(ViSession vi, ViConstString channelName, ViReal64 argument,
                      const char *argumentName, ViReal64 ModelRating::*argumentRating,
                      ViReal64 ModelRating::*resultRating, ViReal64 *result, const char *nullText) {
    return locked(vi, [&]() -> ViStatus {
        // Tested before the rating is read, so a null result pointer is reported even when that
        // read would fail. The 4 and the 3 below are argument positions in the two public
        // functions.
        if (result == VI_NULL) return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4, nullText);
        ModelRating rating{};
        QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
        // The negated form also refuses a NaN. With a rating of 600 the argument may run from 0 to
        // 630, ends included. The result is stored only once this test has passed, so a refused
        // argument leaves the caller's variable as it was.
        if (!(argument >= 0.0 && argument <= kLevelFactor * (rating.*argumentRating))) {
            return recordParam(vi, IVI_ERROR_INVALID_VALUE, 3, argumentName);
        }
        *result = kLevelFactor * (rating.*resultRating);
        return QUVEN_CheckStatus(vi);
    });
}

// The status check that ends a function which set limits itself: when the instrument reports an
// error, the values just written may not be the instrument's, so they are read afresh next time.
ViStatus checkStatusAfterWrites(ViSession vi, ViConstString channelName,
                                std::initializer_list<ViAttr> written) {
    const ViStatus status = QUVEN_CheckStatus(vi);
    // Only negative statuses are errors; a warning keeps the cached values and is passed on.
    if (status < 0) {
        // What the invalidations return is ignored, so the caller sees the error from the status
        // check itself.
        for (const ViAttr id : written)
            Ivi_InvalidateAttribute(vi, channelName, id);
    }
    return status;
}

}  // namespace

// Stands outside the unnamed namespace, as does the table below, because output.h declares both
// extern for other code.
IviRangeTable attrCurrentLimitBehaviorRangeTable = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, VI_NULL,
                                                    currentLimitBehaviorEntries};
IviRangeTable rangeTypeRangeTable = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, VI_NULL,
                                     rangeTypeEntries};

ViStatus _VI_FUNC QUVEN_ConfigureOutputEnabled(ViSession vi, ViConstString channelName,
                                               ViBoolean enabled) {
    // A single attribute write needs no lock or status check here: the call is flagged as a direct
    // user call and the engine's status is returned as it is. The functions below that set limits
    // in several steps pass 0 instead and end with their own check.
    return Ivi_SetAttributeViBoolean(vi, channelName, QUVEN_ATTR_OUTPUT_ENABLED,
                                     IVI_VAL_DIRECT_USER_CALL, enabled);
}

ViStatus _VI_FUNC QUVEN_ConfigureVoltageLevel(ViSession vi, ViConstString channelName,
                                              ViReal64 level) {
    return Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_VOLTAGE_LEVEL,
                                    IVI_VAL_DIRECT_USER_CALL, level);
}

ViStatus _VI_FUNC QUVEN_ConfigureUVL(ViSession vi, ViConstString channelName, ViReal64 limit) {
    return Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_UVL, IVI_VAL_DIRECT_USER_CALL,
                                    limit);
}

ViStatus _VI_FUNC QUVEN_ConfigureOVP(ViSession vi, ViConstString channelName, ViBoolean enabled,
                                     ViReal64 limit) {
    return locked(vi, [&]() -> ViStatus {
        // The switch is set before the limit. If it fails, the function returns with the limit
        // untouched, and the error names argument 3.
        QUVEN_TRY(onFailure(
            vi, Ivi_SetAttributeViBoolean(vi, channelName, QUVEN_ATTR_OVP_ENABLED, 0, enabled), 3,
            "OVP Enabled"));
        if (!enabled) {
            // Protection off: the largest limit the check accepts.
            ModelRating rating{};
            QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
            // Replaces the caller's limit, which is ignored when protection is off: a 600 V rating
            // gives 660 V.
            limit = kProtectionFactor * rating.ratedVoltage;
        }
        QUVEN_TRY(
            onFailure(vi, Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_OVP_LIMIT, 0, limit),
                      4, "OVP Limit"));
        return checkStatusAfterWrites(vi, channelName, {QUVEN_ATTR_OVP_LIMIT});
    });
}

ViStatus _VI_FUNC QUVEN_ConfigureCurrentLimit(ViSession vi, ViConstString channelName,
                                              ViInt32 behavior, ViReal64 limit) {
    return locked(vi, [&]() -> ViStatus {
        // Behaviour goes first, so a value that the engine refuses ends the call before either
        // limit has been moved.
        QUVEN_TRY(onFailure(vi,
                            Ivi_SetAttributeViInt32(vi, channelName,
                                                    QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, 0, behavior),
                            3, "Current Limit Behavior"));
        if (behavior != QUVEN_VAL_CURRENT_TRIP) {
            // Regulating: protection moves out of the way first, so any limit up to
            // 1.05 x rated current passes the current-limit check.
            ModelRating rating{};
            QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
            // With a 400 A rating, protection goes to 440 A, so a requested limit of 420 A can't
            // collide with an older, lower protection limit. Setting the current limit first could
            // be refused for that reason. If the limit is then refused, protection stays at 440 A.
            QUVEN_TRY(Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_OCP_LIMIT, 0,
                                               kProtectionFactor * rating.ratedCurrent));
        }
        QUVEN_TRY(onFailure(
            vi, Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_CURRENT_LIMIT, 0, limit), 4,
            "Current Limit"));
        // The protection limit is listed even when trip behaviour left it unwritten; invalidating
        // it then costs no more than a fresh read.
        return checkStatusAfterWrites(
            vi, channelName,
            {QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, QUVEN_ATTR_OCP_LIMIT, QUVEN_ATTR_CURRENT_LIMIT});
    });
}

ViStatus _VI_FUNC QUVEN_ConfigureOCP(ViSession vi, ViConstString channelName, ViReal64 limit) {
    return locked(vi, [&]() -> ViStatus {
        ViInt32 behavior = QUVEN_VAL_CURRENT_REGULATE;
        QUVEN_TRY(Ivi_GetAttributeViInt32(vi, channelName, QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, 0,
                                          &behavior));
        // A separate protection limit can be set only while the current limit regulates. With trip
        // behaviour the call ends here, before anything is written.
        if (behavior != QUVEN_VAL_CURRENT_REGULATE) {
            return recordStatus(vi, QUVEN_ERROR_CONF_OCP_ERROR);
        }
        QUVEN_TRY(
            onFailure(vi, Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_OCP_LIMIT, 0, limit),
                      3, "OCP Limit"));
        return checkStatusAfterWrites(vi, channelName, {QUVEN_ATTR_OCP_LIMIT});
    });
}

ViStatus _VI_FUNC QUVEN_ConfigureOutputRange(ViSession vi, ViConstString channelName,
                                             ViInt32 rangeType, ViReal64 range) {
    return locked(vi, [&]() -> ViStatus {
        ModelRating rating{};
        QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
        // With every output pointer null, the lookup serves purely as a test of rangeType. An
        // unknown type is reported as argument 3 and never reaches the choice of rating below.
        QUVEN_TRY(
            onFailure(vi,
                      Ivi_GetViInt32EntryFromValue(rangeType, &rangeTypeRangeTable, VI_NULL,
                                                   VI_NULL, VI_NULL, VI_NULL, VI_NULL, VI_NULL),
                      3, "Range Type"));
        if (Ivi_RangeChecking(vi)) QUVEN_TRY(Ivi_CoerceChannelName(vi, channelName, VI_NULL));
        // For a 600 V, 400 A rating the bound is 420 for a current range and 630 for a voltage
        // range. A range of 630 V passes, 631 V is refused and -5 V passes. The range is only
        // tested, not stored or sent.
        const double bound =
            kLevelFactor *
            (rangeType == QUVEN_VAL_RANGE_CURRENT ? rating.ratedCurrent : rating.ratedVoltage);
        // No lower bound; a NaN is no range at all and is refused.
        if (!(range <= bound)) return recordParam(vi, IVI_ERROR_INVALID_VALUE, 4, "Range");
        return QUVEN_CheckStatus(vi);
    });
}

ViStatus _VI_FUNC QUVEN_QueryMaxCurrentLimit(ViSession vi, ViConstString channelName,
                                             ViReal64 voltageLevel, ViReal64 *maxCurrentLimit) {
    // The voltage is tested against the rated voltage, while the result comes from the rated
    // current. With 600 V and 400 A, 0 V and 630 V both give 420 A.
    return queryMaximum(vi, channelName, voltageLevel, "voltageLevel", &ModelRating::ratedVoltage,
                        &ModelRating::ratedCurrent, maxCurrentLimit,
                        "Null value for maxCurrentLimit.");
}

ViStatus _VI_FUNC QUVEN_QueryMaxVoltageLevel(ViSession vi, ViConstString channelName,
                                             ViReal64 currentLimit, ViReal64 *maxVoltageLevel) {
    // The same query with the two ratings swapped: a current from 0 to 420 A gives 630 V.
    return queryMaximum(vi, channelName, currentLimit, "currentLimit", &ModelRating::ratedCurrent,
                        &ModelRating::ratedVoltage, maxVoltageLevel,
                        "Null value for maxVoltageLevel.");
}
