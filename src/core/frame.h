// The idioms every driver function is written with: the status test, the recording helpers and
// the frames a function body runs in.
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

// For the functions that also serve handle 0 and a handle that is closed or being closed: the
// lock is taken only for a non-zero handle, and body gets its status to decide whether a failed
// lock ends the call. Released on every path; the result is body's, unchanged.
template <typename Body>
ViStatus lockedIfSession(ViSession vi, Body &&body) {
    if (vi == VI_NULL) return body(VI_SUCCESS);
    ViBoolean hasLock = VI_FALSE;
    const ViStatus status = body(Ivi_LockSession(vi, &hasLock));
    Ivi_UnlockSession(vi, &hasLock);
    return status;
}

class Link;

// A direct exchange with the instrument, run under the caller's lock: the status check becomes
// due, the session's link is read, then body talks over it. L is a parameter only so that this
// header need not include the one that defines Link, which includes this one.
template <typename Body, typename L = Link>
ViStatus directExchange(ViSession vi, Body &&body) {
    const ViSession io = Ivi_IOSession(vi);
    QUVEN_TRY(Ivi_SetNeedToCheckStatus(vi, VI_TRUE));
    L link;
    QUVEN_TRY(L::open(vi, io, link));
    return body(static_cast<const L &>(link));
}

}  // namespace quven
