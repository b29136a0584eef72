// Session life cycle, locking, session state, raw I/O, interchange checking and the driver
// version hook.
#include <cstdio>
#include <map>
#include <mutex>

#include "config_store.h"
#include "options.h"
#include "session.h"
#include "text.h"

namespace quven::ivi {

namespace {

// Opens, locks, queries and closes sessions, moves raw instrument data and collects interchange
// warnings. Most entry points run a lambda through withSession, which finds the session, locks it
// and refuses a disposed one. Opening has no session yet, and disposing, locking and unlocking
// handle the lock themselves, so these use guarded instead. A driver's version must be registered
// before a session opens to appear in it, and a resolved logical name is picked up only by the
// next open on the same thread.
constexpr std::size_t kMaxWarnings = 1024;

struct DriverVersion {
    ViInt32 major = 0;
    ViInt32 minor = 0;
};

// Shared by the whole process, so byPrefix is touched only with mutex held. The transparent
// comparator lets find take a C string without building a std::string.
struct DriverVersions {
    std::mutex mutex;
    std::map<std::string, DriverVersion, std::less<>> byPrefix;
};

// Constructed on first use: drivers call the hook from their own start-up code, possibly before
// this file's static objects would exist.
DriverVersions &driverVersions() {
    // Never deleted, so it stays usable while other static objects are being destroyed.
    static DriverVersions *v = new DriverVersions;
    return *v;
}

// Writes the slot directly, with no callbacks or checks. The id must already be in the session,
// because the slot pointer is not tested.
void setString(Session &s, ViAttr id, std::string_view value) {
    s.inherentSlot(id)->value.str = std::string(value);
}

void setInt(Session &s, ViAttr id, ViInt32 value) {
    s.inherentSlot(id)->value.n.i32 = value;
}

// Reads a boolean mode of the session; VI_FALSE for an invalid handle.
template <class Fn>
ViBoolean queryMode(ViSession vi, Fn fn) {
    // The status of withSession is dropped, so any failure before fn finishes leaves VI_FALSE. The
    // query takes the session lock and therefore waits for a call running on another thread.
    ViBoolean result = VI_FALSE;
    withSession(vi, [&](Session &s) {
        result = fn(s) ? VI_TRUE : VI_FALSE;
        return VI_SUCCESS;
    });
    return result;
}

bool on(const Slot *slot) {
    return slot->value.n.b != VI_FALSE;
}

// IviDCPwr base attributes, VOLTAGE_LEVEL to OUTPUT_ENABLED.
constexpr ViAttr kDCPwrFirstAttr = IVI_CLASS_PUBLIC_ATTR_BASE + 1;
// The range is inclusive, so the interchange check visits six consecutive ids.
constexpr ViAttr kDCPwrLastAttr = IVI_CLASS_PUBLIC_ATTR_BASE + 6;

}  // namespace

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" {

ViStatus _VI_FUNC Ivi_SpecificDriverNew(ViConstString prefix, ViConstString optionString,
                                        ViSession *newVi) {
    return guarded([&]() -> ViStatus {
        // The logical name resolved just before on this thread, if this open is its open.
        std::optional<PendingLogicalName> pending = std::move(pendingLogicalName());
        pendingLogicalName().reset();
        if (!newVi)
            return recordThreadf(IVI_ERROR_NULL_POINTER, "Null address for the new session.");
        *newVi = VI_NULL;
        if (!prefix || !*prefix)
            return recordThreadf(IVI_ERROR_INVALID_PARAMETER, "Empty driver prefix.");
        const std::string_view optionText = optionString ? optionString : "";
        Options options;
        std::string why;
        ViStatus st = parseOptions(optionText, options, why);
        if (st < 0) return recordThreadf(st, "Option string: %s.", why.c_str());

        *newVi = registry().open([&](Session &s) {
            addInherentAttributes(s, prefix);
            for (std::size_t i = 0; i < kBooleanOptionCount; ++i) {
                if (options.booleans[i]) {
                    s.inherentSlot(kBooleanOptions[i].attribute)->value.n.b =
                        *options.booleans[i] ? VI_TRUE : VI_FALSE;
                }
            }
            if (options.driverSetup) setString(s, IVI_ATTR_DRIVER_SETUP, *options.driverSetup);
            {
                DriverVersions &versions = driverVersions();
                std::lock_guard lock(versions.mutex);
                auto it = versions.byPrefix.find(prefix);
                if (it != versions.byPrefix.end()) {
                    setInt(s, IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION, it->second.major);
                    setInt(s, IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION, it->second.minor);
                }
            }
            if (pending && pending->options == optionText) {
                setString(s, IVI_ATTR_LOGICAL_NAME, pending->logicalName);
                setString(s, IVI_ATTR_IO_RESOURCE_DESCRIPTOR, pending->resource);
                s.storeFile = std::move(pending->storeFile);
                s.defaultSetup = std::move(pending->settings);
                s.virtualNames = std::move(pending->virtualNames);
            }
        });
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_ApplyDefaultSetup(ViSession vi) {
    return withSession(vi, [](Session &s) { return applyDefaultSetup(s); });
}

ViStatus _VI_FUNC Ivi_Dispose(ViSession vi) {
    return guarded([&]() -> ViStatus {
        // Waits for calls of other threads; they find the handle closed once they get in.
        Cell *cell = registry().enter(vi);
        if (!cell) return IVI_ERROR_INVALID_SESSION_HANDLE;
        if (cell->callDepth > 0) {  // from inside one of the session's own callbacks
            cell->lock.unlock();
            return IVI_ERROR_OPERATION_PENDING;
        }
        visaClose(cell->session->resourceManager);
        registry().close(*cell);
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_LockSession(ViSession vi, ViBoolean *callerHasLock) {
    return guarded([&]() -> ViStatus {
        if (!registry().isOpen(vi)) return IVI_ERROR_INVALID_SESSION_HANDLE;
        if (callerHasLock && *callerHasLock) return VI_SUCCESS;
        if (!registry().enter(vi)) return IVI_ERROR_INVALID_SESSION_HANDLE;
        if (callerHasLock) *callerHasLock = VI_TRUE;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_UnlockSession(ViSession vi, ViBoolean *callerHasLock) {
    return guarded([&]() -> ViStatus {
        if (!registry().isOpen(vi)) return IVI_ERROR_INVALID_SESSION_HANDLE;
        if (callerHasLock && !*callerHasLock) return VI_SUCCESS;
        // Holds that belong to engine calls in progress (a callback unlocking too often) stay.
        Cell &cell = *registry().lookup(vi);
        if (!cell.lock.heldByMe() || cell.lock.depth() <= cell.callDepth)
            return IVI_ERROR_INVALID_PARAMETER;
        cell.lock.unlock();
        if (callerHasLock) *callerHasLock = VI_FALSE;
        return VI_SUCCESS;
    });
}

ViBoolean _VI_FUNC Ivi_Simulating(ViSession vi) {
    return queryMode(vi, [](Session &s) { return s.simulating(); });
}

ViBoolean _VI_FUNC Ivi_RangeChecking(ViSession vi) {
    return queryMode(vi, [](Session &s) { return s.rangeChecking(); });
}

ViBoolean _VI_FUNC Ivi_QueryInstrStatus(ViSession vi) {
    return queryMode(vi, [](Session &s) { return on(s.queryStatus); });
}

ViBoolean _VI_FUNC Ivi_UseSpecificSimulation(ViSession vi) {
    return queryMode(vi, [](Session &s) { return on(s.useSpecificSimulation); });
}

ViBoolean _VI_FUNC Ivi_Spying(ViSession vi) {
    return queryMode(vi, [](Session &s) { return on(s.spy); });
}

ViBoolean _VI_FUNC Ivi_InterchangeCheck(ViSession vi) {
    return queryMode(vi, [](Session &s) { return on(s.interchangeCheck); });
}

ViBoolean _VI_FUNC Ivi_NeedToCheckStatus(ViSession vi) {
    return queryMode(vi, [](Session &s) { return s.needToCheckStatus; });
}

ViStatus _VI_FUNC Ivi_SetNeedToCheckStatus(ViSession vi, ViBoolean needToCheckStatus) {
    return withSession(vi, [&](Session &s) {
        s.needToCheckStatus = needToCheckStatus != VI_FALSE;
        return VI_SUCCESS;
    });
}

ViSession _VI_FUNC Ivi_IOSession(ViSession vi) {
    // Stays VI_NULL if the handle is refused, so callers cannot tell that from a session with no
    // I/O session set.
    ViSession io = VI_NULL;
    withSession(vi, [&](Session &s) {
        io = s.io();
        return VI_SUCCESS;
    });
    return io;
}

ViStatus _VI_FUNC Ivi_WriteInstrData(ViSession vi, ViConstString writeBuffer) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!writeBuffer) return IVI_ERROR_NULL_POINTER;
        if (s.simulating()) return VI_SUCCESS;
        if (s.io() == VI_NULL) return IVI_ERROR_NOT_INITIALIZED;
        const std::size_t length = std::strlen(writeBuffer);
        if (length > UINT32_MAX) return IVI_ERROR_INVALID_PARAMETER;
        // The instrument's state is unknown from here on, whatever the outcome.
        s.invalidateAll();
        s.needToCheckStatus = true;
        if (length == 0) return VI_SUCCESS;
        ViUInt32 written = 0;
        return visaWrite(s.io(), writeBuffer, length, &written);
    });
}

ViStatus _VI_FUNC Ivi_ReadInstrData(ViSession vi, ViInt32 numberBytesToRead, ViChar readBuffer[],
                                    ViInt32 *numBytesRead) {
    // Cleared before the handle is looked up, so early failures report 0 bytes too.
    if (numBytesRead) *numBytesRead = 0;
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (numberBytesToRead < 0) return IVI_ERROR_INVALID_PARAMETER;
        if (numberBytesToRead > 0 && !readBuffer) return IVI_ERROR_NULL_POINTER;
        if (s.simulating() || numberBytesToRead == 0) return VI_SUCCESS;
        if (s.io() == VI_NULL) return IVI_ERROR_NOT_INITIALIZED;
        s.needToCheckStatus = true;
        ViUInt32 got = 0;
        ViStatus st = visaRead(s.io(), readBuffer, static_cast<ViUInt32>(numberBytesToRead), &got);
        // Keeps the count within the request, which also guarantees that it fits the ViInt32
        // output.
        if (got > static_cast<ViUInt32>(numberBytesToRead))
            got = static_cast<ViUInt32>(numberBytesToRead);
        // Reported even when st is an error, so that a partial read is not lost. This function
        // adds no terminating null.
        if (numBytesRead) *numBytesRead = static_cast<ViInt32>(got);
        return st;
    });
}

ViStatus _VI_FUNC Ivi_GetNextInterchangeCheckString(ViSession vi, ViInt32 bufferSize,
                                                    ViChar warning[]) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (bufferSize != 0 && !warning) return IVI_ERROR_NULL_POINTER;
        // An empty queue is not an error: the caller gets an empty string.
        if (s.interchangeWarnings.empty()) return copyToBuffer("", bufferSize, warning);
        ViStatus st = copyToBuffer(s.interchangeWarnings.front(), bufferSize, warning);
        // A size of 0 only asks about the next warning and leaves it queued. Otherwise it is
        // removed whatever copyToBuffer returned, and only after the copy, because front() refers
        // into the queue.
        if (bufferSize != 0) s.interchangeWarnings.pop_front();
        return st;
    });
}

ViStatus _VI_FUNC Ivi_ClearInterchangeWarnings(ViSession vi) {
    return withSession(vi, [](Session &s) {
        s.interchangeWarnings.clear();
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_ResetInterchangeCheck(ViSession vi) {
    return withSession(vi, [](Session &s) {
        for (Attribute *a : s.attributes) {
            for (Slot &slot : a->slots)
                slot.setByUser = false;
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviDCPwr_InterchangeCheck(ViSession vi, ViConstString functionName) {
    return withSession(vi, [&](Session &s) {
        if (!on(s.interchangeCheck)) return VI_SUCCESS;
        const char *function = functionName && *functionName ? functionName : "(unnamed function)";
        for (ViAttr id = kDCPwrFirstAttr; id <= kDCPwrLastAttr; ++id) {
            const Attribute *a = s.find(id);
            if (!a || (a->flags & IVI_VAL_NOT_SUPPORTED)) continue;
            bool set = false;
            for (const Slot &slot : a->slots)
                set = set || slot.setByUser;
            if (set) continue;
            char text[IVI_MAX_MESSAGE_BUF_SIZE];
            std::snprintf(text, sizeof text,
                          "%.64s: attribute %s was not set by the user; its value depends on the "
                          "instrument.",
                          function, a->name);
            if (s.interchangeWarnings.size() >= kMaxWarnings) s.interchangeWarnings.pop_front();
            s.interchangeWarnings.emplace_back(text);
        }
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC IviEngine_SetDriverVersion(ViConstString prefix, ViInt32 major, ViInt32 minor) {
    return guarded([&]() -> ViStatus {
        if (!prefix) return IVI_ERROR_NULL_POINTER;
        DriverVersions &versions = driverVersions();
        std::lock_guard lock(versions.mutex);
        // A repeated call replaces the earlier version. Open sessions keep the numbers copied when
        // they were created.
        versions.byPrefix[prefix] = DriverVersion{major, minor};
        return VI_SUCCESS;
    });
}

}  // extern "C"
