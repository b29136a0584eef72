// Channel table, virtual (user) channel names and channel-name resolution.
#include <string>

#include "session.h"
#include "text.h"

namespace quven::ivi {

namespace {

bool findPhysical(const Session &s, const char *name, std::size_t &index) {
    for (std::size_t i = 0; i < s.channels.size(); ++i) {
        if (iequalsText(s.channels[i], name)) {
            index = i;
            return true;
        }
    }
    return false;
}

}  // namespace

ViStatus coerceChannel(Session &s, ViConstString channelName, std::size_t &index) {
    if (!s.channelTableBuilt) return IVI_ERROR_NO_CHANNEL_TABLE;
    if (!channelName || !*channelName) {
        // A session with one channel needs no name for it.
        if (s.channels.size() != 1) return IVI_ERROR_CHANNEL_NAME_REQUIRED;
        index = 0;
        return VI_SUCCESS;
    }
    if (findPhysical(s, channelName, index)) return VI_SUCCESS;
    for (const VirtualName &v : s.virtualNames) {
        if (iequals(v.name, channelName) && findPhysical(s, v.physical.c_str(), index))
            return VI_SUCCESS;
    }
    return IVI_ERROR_UNKNOWN_CHANNEL_NAME;
}

ViStatus resolveChannelSlow(Session &s, const Attribute &a, ViConstString channelName, bool record,
                            ChannelRef &out) {
    if (!a.multiChannel()) {
        if (channelName && *channelName) {
            return record ? recordf(s, IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED,
                                    "Attribute %s is not channel based; channel name '%.64s' "
                                    "is not allowed.",
                                    a.name, channelName)
                          : IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED;
        }
        out.slot = 0;
        out.name = "";
        return VI_SUCCESS;
    }
    std::size_t index = 0;
    ViStatus st = coerceChannel(s, channelName, index);
    if (st < 0) {
        if (!record) return st;
        return recordf(s, st, "Attribute %s: channel name '%.64s' is not valid.", a.name,
                       channelName ? channelName : "");
    }
    out.slot = index;
    out.name = s.channels[index].c_str();
    return VI_SUCCESS;
}

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" {

// Collects the names in a local list, so a list rejected halfway leaves the session as it was.
// "CH1, CH2" gives two channels, "CH1,ch1" is a duplicate because case is ignored, and the single
// trailing comma in "CH1," is accepted.
ViStatus _VI_FUNC Ivi_BuildChannelTable(ViSession vi, ViConstString defaultChannelList,
                                        ViBoolean /*allowUnknownChannelNames*/,
                                        Ivi_ValidateChannelStringFunc /*validateFunc*/) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!defaultChannelList) return IVI_ERROR_NULL_POINTER;
        // Replacing the table would invalidate the name pointers already handed out from
        // s.channels.
        if (s.channelTableBuilt) return IVI_ERROR_REPEATED_CAPABILITY_ALREADY_EXISTS;
        std::vector<std::string> names;
        std::string_view rest = defaultChannelList;
        while (true) {
            std::size_t comma = rest.find(',');
            std::string_view name = trim(rest.substr(0, comma));
            if (!name.empty()) {
                for (char c : name) {
                    if (!isChannelNameChar(c)) return IVI_ERROR_BAD_CHANNEL_NAME;
                }
                for (const std::string &n : names) {
                    if (iequals(n, name)) return IVI_ERROR_DUPLICATE_CHANNEL_STRING;
                }
                names.emplace_back(name);
            } else if (comma != std::string_view::npos) {
                return IVI_ERROR_BAD_CHANNEL_NAME;  // "a,,b" or a leading comma
            }
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
        if (names.empty()) return IVI_ERROR_EMPTY_CHANNEL_LIST;
        s.channels = std::move(names);
        s.channelTableBuilt = true;
        s.inherentSlot(IVI_ATTR_CHANNEL_COUNT)->value.n.i32 =
            static_cast<ViInt32>(s.channels.size());
        return VI_SUCCESS;
    });
}

// Turns a physical or virtual name into the table's own spelling, so "ch1" can come back as "CH1".
// The output is optional: with a null pointer the call only checks the name.
ViStatus _VI_FUNC Ivi_CoerceChannelName(ViSession vi, ViConstString channelName,
                                        ViConstString *coercedChannelName) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        std::size_t index = 0;
        ViStatus st = coerceChannel(s, channelName, index);
        if (st < 0) return st;
        if (coercedChannelName) *coercedChannelName = s.channels[index].c_str();
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_GetNthChannelString(ViSession vi, ViInt32 index,
                                          ViConstString *channelString) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!channelString) return IVI_ERROR_NULL_POINTER;
        // An index of 0 would pass the upper check and then wrap around when 1 is subtracted. With
        // two channels, 1 and 2 are accepted and 3 is too high.
        if (index < 1) return IVI_ERROR_INDEX_IS_ONE_BASED;
        if (static_cast<std::size_t>(index) > s.channels.size()) return IVI_ERROR_INDEX_IS_TOO_HIGH;
        *channelString = s.channels[static_cast<std::size_t>(index) - 1].c_str();
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_GetUserChannelName(ViSession vi, ViConstString channelString,
                                         ViConstString *userChannelName) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!userChannelName) return IVI_ERROR_NULL_POINTER;
        std::size_t index = 0;
        ViStatus st = coerceChannel(s, channelString, index);
        if (st < 0) return st;
        const std::string &physical = s.channels[index];
        // The first virtual name mapped to the channel wins, even if the caller passed another
        // one. With A and then B both mapped to CH1, asking for B returns A. A channel without a
        // virtual name falls through to its physical name.
        for (const VirtualName &v : s.virtualNames) {
            if (iequals(v.physical, physical)) {
                *userChannelName = v.name.c_str();
                return VI_SUCCESS;
            }
        }
        *userChannelName = physical.c_str();
        return VI_SUCCESS;
    });
}

}  // extern "C"
