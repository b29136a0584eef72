// Error information (per session and per thread) and status descriptions.
#include <cstdarg>
#include <cstdio>

#include "session.h"
#include "text.h"

namespace quven::ivi {

namespace {

// One record per thread, needing no lock. It serves calls made without a session and also mirrors
// errors recorded on sessions.
thread_local ErrorRecord t_error;

// Equality is by content: two separate errors with the same codes and text count as the same
// record.
bool sameRecord(const ErrorRecord &a, const ErrorRecord &b) {
    return a.primary == b.primary && a.secondary == b.secondary &&
           std::strcmp(a.elaboration, b.elaboration) == 0;
}

void clearRecord(ErrorRecord &r) {
    r.primary = 0;
    r.secondary = 0;
    r.elaboration[0] = '\0';
}

// Reading consumes the record. Each output may be null, but the record is cleared even if none was
// asked for.
void takeRecord(ErrorRecord &r, ViStatus *primary, ViStatus *secondary, ViChar *elaboration) {
    if (primary) *primary = r.primary;
    if (secondary) *secondary = r.secondary;
    if (elaboration) copyMessage(elaboration, r.elaboration);
    clearRecord(r);
}

// The text is cut to the message buffer if it is too long. The va_list is used up here, while
// va_end remains the job of the function that started it.
ViStatus vrecord(Session *s, ViStatus status, const char *fmt, va_list ap) {
    char text[IVI_MAX_MESSAGE_BUF_SIZE];
    std::vsnprintf(text, sizeof text, fmt, ap);
    if (s) {
        recordError(*s, status, 0, text);
    } else {
        storeError(t_error, false, status, 0, text);
    }
    return status;
}

}  // namespace

ErrorRecord &threadError() {
    return t_error;
}

// Without overwrite the first report wins within its class: warning 1 followed by warning 2 stays
// 1, and followed by error -5 becomes -5. Error -5 followed by -7 stays -5.
void storeError(ErrorRecord &r, bool overwrite, ViStatus primary, ViStatus secondary,
                std::string_view elaboration) {
    // Without overwrite an unread error stays; an empty record or a warning gives way.
    if (!overwrite && r.primary != 0 && !(r.primary > 0 && primary < 0)) return;
    r.primary = primary;
    r.secondary = secondary;
    copyMessage(r.elaboration, elaboration);
}

// Each record decides for itself whether to accept the error. If the thread still holds an older
// unread one, only the session's record takes the new one, and the two then differ.
void recordError(Session &s, ViStatus primary, ViStatus secondary, std::string_view elaboration) {
    storeError(s.error, false, primary, secondary, elaboration);
    storeError(t_error, false, primary, secondary, elaboration);
}

// Returns the status passed in, even if an unread error kept its place, so callers can write
// "return recordf(...)".
ViStatus recordf(Session &s, ViStatus status, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vrecord(&s, status, fmt, ap);
    va_end(ap);
    return status;
}

ViStatus recordThreadf(ViStatus status, const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    vrecord(nullptr, status, fmt, ap);
    va_end(ap);
    return status;
}

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_SetErrorInfo(ViSession vi, ViBoolean overwrite, ViStatus primaryError,
                                   ViStatus secondaryError, ViConstString elaboration) {
    // A null elaboration counts as empty text, since a string_view must not be built from a null
    // pointer.
    const std::string_view text = elaboration ? elaboration : "";
    if (vi == VI_NULL) {
        storeError(t_error, overwrite != VI_FALSE, primaryError, secondaryError, text);
        return VI_SUCCESS;
    }
    // The session's record and the thread's: after a failed open only the thread's survives.
    return withSession(vi, [&](Session &s) {
        storeError(s.error, overwrite != VI_FALSE, primaryError, secondaryError, text);
        storeError(t_error, overwrite != VI_FALSE, primaryError, secondaryError, text);
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_GetErrorInfo(ViSession vi, ViStatus *primaryError, ViStatus *secondaryError,
                                   ViChar elaboration[IVI_MAX_MESSAGE_BUF_SIZE]) {
    if (vi == VI_NULL) {
        takeRecord(t_error, primaryError, secondaryError, elaboration);
        return VI_SUCCESS;
    }
    return withSession(vi, [&](Session &s) {
        // The same error also sits in this thread's record; once delivered it must not come
        // back later as the error of some call made without a session.
        if (sameRecord(s.error, t_error)) clearRecord(t_error);
        // Must come last: it clears the session's record, which the comparison above still needs.
        takeRecord(s.error, primaryError, secondaryError, elaboration);
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_ClearErrorInfo(ViSession vi) {
    if (vi == VI_NULL) {
        clearRecord(t_error);
        return VI_SUCCESS;
    }
    // Unlike Ivi_GetErrorInfo, this empties the thread's record as well, whether or not it matches
    // the session's.
    return withSession(vi, [&](Session &s) {
        clearRecord(s.error);
        clearRecord(t_error);
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_ParamPositionError(ViInt32 parameterPosition) {
    // The VISA parameter errors are consecutive codes, so position 3 gives VI_ERROR_PARAMETER1 +
    // 2. Positions outside 1 to 8 have no code of their own and get the general error.
    if (parameterPosition >= 1 && parameterPosition <= 8) {
        return static_cast<ViStatus>(VI_ERROR_PARAMETER1 + (parameterPosition - 1));
    }
    return IVI_ERROR_INVALID_PARAMETER;
}

ViStatus _VI_FUNC Ivi_GetErrorMessage(ViStatus statusCode,
                                      ViChar messageBuf[IVI_MAX_MESSAGE_BUF_SIZE]) {
    return Ivi_GetSpecificDriverStatusDesc(VI_NULL, statusCode, messageBuf, nullptr);
}

// Asks the sources in a fixed order: the caller's table, the engine's texts, VISA, then a generic
// text. The first match wins, so a driver's table can replace the engine's wording for a code.
ViStatus _VI_FUNC Ivi_GetSpecificDriverStatusDesc(ViSession vi, ViStatus statusCode,
                                                  ViChar messageBuf[IVI_MAX_MESSAGE_BUF_SIZE],
                                                  const IviStringValueEntry *additionalTable) {
    if (!messageBuf) return IVI_ERROR_NULL_POINTER;
    if (vi != VI_NULL && !registry().isOpen(vi)) return IVI_ERROR_INVALID_SESSION_HANDLE;
    if (additionalTable) {
        // The table has no length; an entry with a null string ends it.
        for (const IviStringValueEntry *e = additionalTable; e->string; ++e) {
            if (e->value == statusCode) {
                copyMessage(messageBuf, e->string);
                return VI_SUCCESS;
            }
        }
    }
    if (const char *text = engineStatusText(statusCode)) {
        copyMessage(messageBuf, text);
        return VI_SUCCESS;
    }
    // Starts out empty, so that the test below also catches a call that succeeds without writing a
    // text.
    ViChar visaText[IVI_MAX_MESSAGE_BUF_SIZE] = {};
    if (visaStatusDesc(statusCode, visaText) == VI_SUCCESS && visaText[0] != '\0') {
        copyMessage(messageBuf, visaText);
        return VI_SUCCESS;
    }
    // The cast matches what %X expects and shows negative codes in their usual form: -1 prints as
    // 0xFFFFFFFF. The buffer is filled although the function returns a warning.
    std::snprintf(messageBuf, IVI_MAX_MESSAGE_BUF_SIZE, "Unknown status value (Hex 0x%08X).",
                  static_cast<unsigned>(statusCode));
    return VI_WARN_UNKNOWN_STATUS;
}

}  // extern "C"
