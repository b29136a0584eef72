// Diagnostics and pass-through: self-test, revision query, channel names, locking and raw I/O.
#include <cstring>

#include "core/link.h"
#include "utility/text.h"

using namespace quven;

namespace {

// The driver supplies this text itself for a result of 0, since the self-test query reads only a
// number.
constexpr const char *kPassed = "No error.";

}  // namespace

ViStatus _VI_FUNC QUVEN_self_test(ViSession vi, ViInt16 *testResult, ViChar testMessage[]) {
    return locked(vi, [&]() -> ViStatus {
        if (testResult == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 2, "Null address for Test Result");
        }
        if (testMessage == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 3, "Null address for Test Message");
        }
        if (Ivi_Simulating(vi)) {
            *testResult = 0;
            std::strcpy(testMessage, kPassed);
        } else {
            QUVEN_TRY(directExchange(vi, [&](const Link &link) {
                return link.query({"*TST?"}, with(), "%hd", testResult);
            }));
            if (*testResult == 0) std::strcpy(testMessage, kPassed);
        }
        return QUVEN_CheckStatus(vi);
    });
}

ViStatus _VI_FUNC QUVEN_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[]) {
    return locked(vi, [&]() -> ViStatus {
        if (driverRev == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 2,
                               "Null address for Driver Revision");
        }
        if (instrRev == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 3,
                               "Null address for Instrument Revision");
        }
        // The engine is told that each buffer holds 256 characters, so the caller must provide
        // that much for both. The driver revision is fetched first and stays filled in if the
        // firmware revision then fails.
        QUVEN_TRY(Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_REVISION, 0, 256,
                                           driverRev));
        QUVEN_TRY(Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION, 0, 256,
                                           instrRev));
        return QUVEN_CheckStatus(vi);
    });
}

ViStatus _VI_FUNC QUVEN_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize,
                                       ViChar name[]) {
    // The copy's return value is kept apart from the lambda's status because it can be a positive
    // size, which is neither an error nor plain success.
    ViStatus result = VI_SUCCESS;
    const ViStatus status = locked(vi, [&]() -> ViStatus {
        // A null name is accepted with size 0, since that call only asks how large the buffer must
        // be.
        if (bufferSize != 0 && name == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Null address for Channel Name");
        }
        ViInt32 count = 0;
        QUVEN_TRY(Ivi_GetAttributeViInt32(vi, VI_NULL, QUVEN_ATTR_CHANNEL_COUNT, 0, &count));
        // The index counts from 1: with two channels, 1 and 2 pass while 0 and 3 are refused.
        if (index < 1 || index > count) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 2, "Channel Index");
        }
        ViConstString channel = VI_NULL;
        QUVEN_TRY(onFailure(vi, Ivi_GetNthChannelString(vi, index, &channel), 2, "Index"));
        ViConstString userName = VI_NULL;
        QUVEN_TRY(Ivi_GetUserChannelName(vi, channel, &userName));
        result = copyToCallerBuffer(userName, bufferSize, name);
        return VI_SUCCESS;
    });
    // A failure wins; otherwise the caller gets 0 or the size needed. For the name "1", size 0
    // returns 2.
    return status < 0 ? status : result;
}

ViStatus _VI_FUNC QUVEN_InvalidateAllAttributes(ViSession vi) {
    return Ivi_InvalidateAllAttributes(vi);
}

// The flag should start as VI_FALSE and go unchanged to the matching unlock, because the engine
// uses it to tell whether this caller already holds the lock.
ViStatus _VI_FUNC QUVEN_LockSession(ViSession vi, ViBoolean *callerHasLock) {
    return Ivi_LockSession(vi, callerHasLock);
}

ViStatus _VI_FUNC QUVEN_UnlockSession(ViSession vi, ViBoolean *callerHasLock) {
    return Ivi_UnlockSession(vi, callerHasLock);
}

// Raw text bypasses the attribute model, so a setting changed this way leaves the engine's cached
// value stale until it is invalidated.
ViStatus _VI_FUNC QUVEN_WriteInstrData(ViSession vi, ViConstString writeBuffer) {
    return Ivi_WriteInstrData(vi, writeBuffer);
}

ViStatus _VI_FUNC QUVEN_ReadInstrData(ViSession vi, ViInt32 numBytes, ViChar rdBuf[],
                                      ViInt32 *bytesRead) {
    return Ivi_ReadInstrData(vi, numBytes, rdBuf, bytesRead);
}
