// Error reporting: the instrument's error queue, status descriptions and the session's error
// record.
#include <cstdio>
#include <cstring>

#include "core/link.h"
#include "utility/text.h"

using namespace quven;

namespace {

// Description texts of the driver's own codes. A code added to the driver needs a row here.
IviStringValueEntry driverStatusTable[] = {
    {QUVEN_ERROR_TRIGGER_NOT_SOFTWARE,
     const_cast<ViString>("The trigger source is not software trigger.")},
    {0, VI_NULL},
};

// Appends one line describing a code to the composed text.
ViStatus appendCode(ViSession vi, const char *label, ViStatus code, char *text,
                    std::size_t capacity) {
    // QUVEN_error_message takes no buffer size, so this array has to be large enough for any
    // description the engine returns.
    ViChar description[256] = {};
    QUVEN_TRY(QUVEN_error_message(vi, code, description));
    const std::size_t used = std::strlen(text);
    // Writing starts at the current terminator, so a second call adds its line after the first,
    // and text that does not fit is cut. The cast prints a negative status as its eight hex
    // digits, for example 0xBFFA1190.
    std::snprintf(text + used, capacity - used, "%s Error: (Hex 0x%08X) %s\n", label,
                  static_cast<unsigned>(code), description);
    return VI_SUCCESS;
}

}  // namespace

ViStatus _VI_FUNC QUVEN_error_query(ViSession vi, ViInt32 *errCode, ViChar errMessage[]) {
    return locked(vi, [&]() -> ViStatus {
        if (errCode == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 2, "Null address for Error Code");
        }
        if (errMessage == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 3,
                               "Null address for Error Message");
        }
        if (Ivi_Simulating(vi)) {
            *errCode = 0;
            std::strcpy(errMessage, "No error.");
            return VI_SUCCESS;
        }
        return directExchange(vi, [&](const Link &link) {
            return link.query({"SYST:ERR?"}, with(), "%ld %256[^\n]", errCode, errMessage);
        });
    });
}

// A code is described whatever the handle: a caller who kept the status of a session closed
// since still gets its text.
ViStatus _VI_FUNC QUVEN_error_message(ViSession vi, ViStatus errorCode, ViChar errorMessage[]) {
    return lockedIfSession(vi, [&](ViStatus lockStatus) -> ViStatus {
        if (errorMessage == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 3,
                               "Null address for Error Message");
        }
        const ViSession describing = lockStatus < 0 ? VI_NULL : vi;
        return successOr(Ivi_GetSpecificDriverStatusDesc(describing, errorCode, errorMessage,
                                                         driverStatusTable));
    });
}

ViStatus _VI_FUNC QUVEN_GetError(ViSession vi, ViStatus *errorCode, ViInt32 bufferSize,
                                 ViChar description[]) {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    ViChar elaboration[256] = "";
    char text[1024] = "";
    return lockedIfSession(vi, [&](ViStatus lockStatus) -> ViStatus {
        QUVEN_TRY(lockStatus);
        if (bufferSize != 0) {
            if (errorCode == VI_NULL) {
                return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 2, "Null address for Error");
            }
            if (description == VI_NULL) {
                return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4,
                                   "Null address for Description");
            }
            QUVEN_TRY(Ivi_GetErrorInfo(vi, &primary, &secondary, elaboration));
        } else {
            // A size query leaves the error in place for the fetch that follows.
            QUVEN_TRY(Ivi_GetAttributeViString(vi, VI_NULL, QUVEN_ATTR_ERROR_ELABORATION, 0,
                                               sizeof elaboration, elaboration));
            QUVEN_TRY(
                Ivi_GetAttributeViInt32(vi, VI_NULL, QUVEN_ATTR_SECONDARY_ERROR, 0, &secondary));
            QUVEN_TRY(Ivi_GetAttributeViInt32(vi, VI_NULL, QUVEN_ATTR_PRIMARY_ERROR, 0, &primary));
        }
        if (primary != 0) QUVEN_TRY(appendCode(vi, "Primary", primary, text, sizeof text));
        if (secondary != 0) QUVEN_TRY(appendCode(vi, "Secondary", secondary, text, sizeof text));
        if (elaboration[0] != '\0') {
            const std::size_t used = std::strlen(text);
            std::snprintf(text + used, sizeof text - used, "Elaboration: %s", elaboration);
        }
        const ViStatus result = copyToCallerBuffer(text, bufferSize, description);
        if (errorCode != VI_NULL) *errorCode = primary;
        return result;
    });
}

ViStatus _VI_FUNC QUVEN_ClearError(ViSession vi) {
    return Ivi_ClearErrorInfo(vi);
}

// Each call hands over the oldest record and removes it, so a caller repeats the call until the
// string comes back empty.
ViStatus _VI_FUNC QUVEN_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize, ViChar record[]) {
    return Ivi_GetNextCoercionString(vi, bufferSize, record);
}

ViStatus _VI_FUNC QUVEN_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize,
                                                  ViChar warnString[]) {
    return Ivi_GetNextInterchangeCheckString(vi, bufferSize, warnString);
}

// Starts a new checking interval without dropping warnings already queued;
// QUVEN_ClearInterchangeWarnings does that.
ViStatus _VI_FUNC QUVEN_ResetInterchangeCheck(ViSession vi) {
    return Ivi_ResetInterchangeCheck(vi);
}

ViStatus _VI_FUNC QUVEN_ClearInterchangeWarnings(ViSession vi) {
    return Ivi_ClearInterchangeWarnings(vi);
}
