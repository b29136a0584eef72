// The three idioms every driver function is written with: the status test, the recording
// helpers and the locked frame.
#pragma once

#include "platform/platform.h"

// Ends the enclosing function with a failure status; warnings go on as success.
#define QUVEN_TRY(expr)                                         \
    do {                                                        \
        if (const ViStatus quvenTry_ = (expr); quvenTry_ < 0) { \
            return quvenTry_;                                   \
        }                                                       \
    } while (0)

namespace quven {

// A warning counts as success.
inline ViStatus successOr(ViStatus status) {
    return status < 0 ? status : VI_SUCCESS;
}

// A bad argument: primary status, secondary naming the parameter (the session is parameter 1),
// and a fixed elaboration. Never replaces an error already recorded.
inline ViStatus recordParam(ViSession vi, ViStatus status, ViInt32 position, ViConstString text) {
    Ivi_SetErrorInfo(vi, VI_FALSE, status, Ivi_ParamPositionError(position), text);
    return status;
}

// A failed instrument exchange, or any status recorded on its own: secondary 0, no elaboration.
inline ViStatus recordStatus(ViSession vi, ViStatus status) {
    Ivi_SetErrorInfo(vi, VI_FALSE, status, 0, VI_NULL);
    return status;
}

// A value outside the model's bounds.
inline ViStatus refuseValue(ViSession vi) {
    return recordStatus(vi, IVI_ERROR_INVALID_VALUE);
}

// Records a failed step with the parameter it concerns; passes success and warnings through.
inline ViStatus onFailure(ViSession vi, ViStatus status, ViInt32 position, ViConstString text) {
    return status < 0 ? recordParam(vi, status, position, text) : status;
}

// As onFailure, for a failed step recorded without a parameter.
inline ViStatus onFailure(ViSession vi, ViStatus status) {
    return status < 0 ? recordStatus(vi, status) : status;
}

// Runs body under the session lock. The lock is released on every path, also when taking it
// failed (the caller flag makes that release a no-op), and a warning becomes 0.
template <typename Body>
ViStatus locked(ViSession vi, Body &&body) {
    ViBoolean hasLock = VI_FALSE;
    ViStatus status = Ivi_LockSession(vi, &hasLock);
    if (status >= 0) {
        status = body();
    }
    Ivi_UnlockSession(vi, &hasLock);
    return successOr(status);
}

}  // namespace quven
