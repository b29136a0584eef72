// Instrument status: status-register setup, the status check, reset and disable.
#include <chrono>
#include <thread>

#include "core/driver.h"
#include "core/link.h"

using namespace quven;

namespace {

// Query error, device-dependent error, execution error and command error.
constexpr ViInt16 kEsrErrorMask = 0x3C;

}  // namespace

void QUVEN_Delay(ViInt32 milliseconds) {
    // Zero and negative delays return at once.
    if (milliseconds > 0) std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ViStatus QUVEN_DefaultInstrSetup(ViSession vi) {
    // Comes before the simulation test, so simulated sessions drop their cached values too.
    QUVEN_TRY(Ivi_InvalidateAllAttributes(vi));
    if (Ivi_Simulating(vi)) return VI_SUCCESS;
    // *ESE 1 passes just the operation-complete bit to the event summary, and *SRE 32 lets that
    // summary request service.
    return directExchange(vi, [](const Link &link) { return link.write({"*CLS;*ESE 1;*SRE 32"}); });
}

ViStatus QUVEN_CheckStatus(ViSession vi) {
    if (!Ivi_QueryInstrStatus(vi) || !Ivi_NeedToCheckStatus(vi) || Ivi_Simulating(vi)) {
        return VI_SUCCESS;
    }
    QUVEN_TRY(QUVEN_CheckStatusCallback(vi, Ivi_IOSession(vi)));
    // Cleared only after the callback succeeds, so a failed check leaves the flag set and the next
    // call queries again.
    return successOr(Ivi_SetNeedToCheckStatus(vi, VI_FALSE));
}

ViStatus QUVEN_CheckStatusCallback(ViSession vi, ViSession io) {
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    ViInt16 esr = 0;
    // Reading the register also clears it, so an error shows up in one query only.
    QUVEN_TRY(link.queryWithoutPause({"*ESR?"}, with(), "%hd", &esr));
    // The mask covers bits 2 to 5: a reading of 16 is an error, while 1, operation complete,
    // passes.
    if ((esr & kEsrErrorMask) != 0) return recordStatus(vi, IVI_ERROR_INSTRUMENT_STATUS);
    return VI_SUCCESS;
}

ViStatus QUVEN_OpcCallback(ViSession, ViSession) {
    return VI_SUCCESS;
}

ViStatus _VI_FUNC QUVEN_reset(ViSession vi) {
    return locked(vi, [&]() -> ViStatus {
        if (!Ivi_Simulating(vi)) {
            QUVEN_TRY(directExchange(vi, [](const Link &link) { return link.write({"*RST"}); }));
        }
        // Must follow *RST, because values cached before the reset no longer describe the
        // instrument.
        QUVEN_TRY(QUVEN_DefaultInstrSetup(vi));
        return QUVEN_CheckStatus(vi);
    });
}

ViStatus _VI_FUNC QUVEN_ResetWithDefaults(ViSession vi) {
    return locked(vi, [&]() -> ViStatus {
        QUVEN_TRY(QUVEN_reset(vi));
        return Ivi_ApplyDefaultSetup(vi);
    });
}

ViStatus _VI_FUNC QUVEN_Disable(ViSession vi) {
    return locked(vi, [] { return VI_SUCCESS; });
}
