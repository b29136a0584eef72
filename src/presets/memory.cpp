// Memory presets 1 to 16, held by the instrument.

#include "core/link.h"
#include "presets/presets.h"

using namespace quven;

namespace {

constexpr ViInt32 kFirstPreset = 1;
constexpr ViInt32 kLastPreset = 16;

// The frame shared by the preset functions. The I/O session is read under the lock, as
// everywhere else, so a close on another thread cannot leave it stale.
template <typename Body>
ViStatus presetFrame(ViSession vi, Body &&body) {
    return locked(vi, [&]() -> ViStatus { return body(Ivi_IOSession(vi)); });
}

ViStatus testNumber(ViSession vi, ViInt32 number) {
    if (number < kFirstPreset || number > kLastPreset) {
        return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 3, "Out of range for memory");
    }
    return VI_SUCCESS;
}

// Inclusive bounds; a NaN is out of range.
bool withinRating(ViReal64 value, ViReal64 rated) {
    return value >= 0.0 && value <= rated;
}

}  // namespace

// In a simulated session the voltage and current are tested against the catalogue's envelope
// (600 V, 400 A).
ViStatus _VI_FUNC QUVEN_ConfigureMemory(ViSession vi, ViConstString channelName, ViInt32 number,
                                        ViReal64 voltage, ViReal64 current) {
    return presetFrame(vi, [&](ViSession io) -> ViStatus {
        ModelRating rating{};
        QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
        QUVEN_TRY(testNumber(vi, number));
        if (!withinRating(voltage, rating.ratedVoltage)) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Out of range for voltage");
        }
        if (!withinRating(current, rating.ratedCurrent)) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 5, "Out of range for current");
        }
        Link link;
        QUVEN_TRY(Link::open(vi, io, link));
        QUVEN_TRY(link.write({"SOUR:MEM:VOLT:%i %f"}, number, voltage));
        return link.write({"SOUR:MEM:CURR:%i %f"}, number, current);
    });
}

// Null voltage or current pointers are refused before anything is sent. Each output that is not
// null is written on every exit: the preset after a successful query, 0.0 otherwise, so a reply
// cut short never leaves half a preset behind.
ViStatus _VI_FUNC QUVEN_QueryConfiguredMemory(ViSession vi, ViConstString, ViInt32 number,
                                              ViReal64 *voltage, ViReal64 *current) {
    ViReal64 presetVoltage = 0.0;
    ViReal64 presetCurrent = 0.0;
    const ViStatus status = presetFrame(vi, [&](ViSession io) -> ViStatus {
        QUVEN_TRY(testNumber(vi, number));
        if (voltage == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 4, "Null address for Voltage");
        }
        if (current == VI_NULL) {
            return recordParam(vi, IVI_ERROR_INVALID_PARAMETER, 5, "Null address for Current");
        }
        Link link;
        QUVEN_TRY(Link::open(vi, io, link));
        return link.query({"SOUR:MEM:LIST:%hd?"}, with(static_cast<ViInt16>(number)), "%le,%le\n",
                          &presetVoltage, &presetCurrent);
    });
    if (status < 0) presetVoltage = presetCurrent = 0.0;
    if (voltage != VI_NULL) *voltage = presetVoltage;
    if (current != VI_NULL) *current = presetCurrent;
    return status;
}

ViStatus _VI_FUNC QUVEN_RecallMemory(ViSession vi, ViConstString, ViInt32 number) {
    return presetFrame(vi, [&](ViSession io) -> ViStatus {
        QUVEN_TRY(testNumber(vi, number));
        Link link;
        QUVEN_TRY(Link::open(vi, io, link));
        return link.write({"SOUR:MEM:RECall %i"}, number);
    });
}

ViStatus _VI_FUNC QUVEN_ClearAllMemory(ViSession vi, ViConstString) {
    return presetFrame(vi, [&](ViSession io) -> ViStatus {
        Link link;
        QUVEN_TRY(Link::open(vi, io, link));
        return link.write({"SOUR:MEM:CLS"});
    });
}
