// Ramp times and power-on mode.
#include <cstring>

#include "core/link.h"
#include "presets/presets.h"

using namespace quven;

namespace {

// One range, 0.0 to 99.9, then the end marker, which must stay last because the engine walks the
// rows until it meets it.
IviRangeTableEntry rampTimeEntries[] = {
    {0.0, 99.9, 0.0, const_cast<ViString>(""), 0},
    IVI_RANGE_TABLE_LAST_ENTRY,
};

constexpr Command kPowerOnModeSet{"OUTP:PON %s"};
constexpr Command kPowerOnModeGet{"OUTP:PON?"};

}  // namespace

IviRangeTable attrRampTimeRangeTable = {IVI_VAL_RANGED, VI_TRUE, VI_TRUE, VI_NULL, rampTimeEntries};

// The ramp times' callbacks are generated from the attribute table; the power-on mode's are
// written here, since its value is a word rather than the number a command row converts.
ViStatus QUVENAttrPowerOnMode_WriteCallback(ViSession vi, ViSession io, ViConstString, ViAttr,
                                            ViBoolean value) {
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    // Any value but VI_FALSE sends LAST. The read callback compares with the same word, so the two
    // must change together.
    return link.write(kPowerOnModeSet, value != VI_FALSE ? "LAST" : "OFF");
}

// The answer is read as one word of at most 31 characters; a longer word is cut and, not being
// "LAST", reads as VI_FALSE.
ViStatus QUVENAttrPowerOnMode_ReadCallback(ViSession vi, ViSession io, ViConstString, ViAttr,
                                           ViBoolean *value) {
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    // The width in %31s leaves one byte here for the terminator, so the two sizes must change
    // together. The conversion also stops at white space, which keeps a line ending out of the
    // exact, case-sensitive comparison.
    ViChar answer[32] = {};
    QUVEN_TRY(link.query(kPowerOnModeGet, with(), "%31s", answer));
    *value = std::strcmp(answer, "LAST") == 0 ? VI_TRUE : VI_FALSE;
    return VI_SUCCESS;
}

// Setting the attribute instead of writing to the link lets the engine apply its range checking
// and caching before the write callback sends anything.
ViStatus _VI_FUNC QUVEN_SetRampUpTime(ViSession vi, ViConstString channelName, ViReal64 time) {
    return Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_RAMP_UP_TIME,
                                    IVI_VAL_DIRECT_USER_CALL, time);
}

ViStatus _VI_FUNC QUVEN_SetRampDownTime(ViSession vi, ViConstString channelName, ViReal64 time) {
    return Ivi_SetAttributeViReal64(vi, channelName, QUVEN_ATTR_RAMP_DOWN_TIME,
                                    IVI_VAL_DIRECT_USER_CALL, time);
}

ViStatus _VI_FUNC QUVEN_PowerOnMode(ViSession vi, ViConstString channelName, ViBoolean mode) {
    return Ivi_SetAttributeViBoolean(vi, channelName, QUVEN_ATTR_POWER_ON_MODE,
                                     IVI_VAL_DIRECT_USER_CALL, mode);
}
