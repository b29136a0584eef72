// The set, get and check pipelines of an attribute, written once for every value type, and the
// few look-ups the configuration functions share with them.
#pragma once

#include <string_view>

#include "session.h"
#include "value_types.h"

namespace quven::ivi {

// How a call was made: what its option flags ask of the pipeline.
struct Mode {
    bool userAccess = false;   // NOT_USER_* flags apply
    bool record = false;       // the engine records its own refusals
    bool statusCheck = false;  // automatic status check after a callback ran
    bool cacheOnly = false;
    bool markAsSetByUser = true;
};

inline Mode modeFrom(ViInt32 optionFlags) {
    Mode m;
    m.userAccess = m.record = m.statusCheck = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
    m.cacheOnly = (optionFlags & IVI_VAL_SET_CACHE_ONLY) != 0;
    m.markAsSetByUser = (optionFlags & IVI_VAL_DONT_MARK_AS_SET_BY_USER) == 0;
    return m;
}

// The error attributes show the session's record, or with no session this thread's.
inline bool isErrorAttribute(ViAttr id) {
    static_assert(IVI_ATTR_SECONDARY_ERROR == IVI_ATTR_PRIMARY_ERROR + 1 &&
                  IVI_ATTR_ERROR_ELABORATION == IVI_ATTR_PRIMARY_ERROR + 2);
    return id - static_cast<ViAttr>(IVI_ATTR_PRIMARY_ERROR) < 3;  // one compare on every call
}

// Checks, coerces, writes through the callback unless the cache already holds the value, caches,
// invalidates the dependents and checks the instrument's status.
template <class Tag>
ViStatus setPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                     typename Tag::Arg value);

// Reads through the callback unless the cache holds the value. On success out shows the slot's
// value, valid while the session stays locked; a positive status is a callback's warning.
template <class Tag>
ViStatus getPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                     bool haveOutput, typename Tag::View &out);

template <class Tag>
ViStatus checkPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                       typename Tag::Arg value);

// Instantiated once, in pipeline.cpp, for each value type.
#define QUVEN_IVI_PIPELINES(Extern, Tag)                                                        \
    Extern template ViStatus setPipeline<Tag>(Session &, ViConstString, ViAttr, const Mode &,   \
                                              Tag::Arg);                                        \
    Extern template ViStatus getPipeline<Tag>(Session &, ViConstString, ViAttr, const Mode &,   \
                                              bool, Tag::View &);                               \
    Extern template ViStatus checkPipeline<Tag>(Session &, ViConstString, ViAttr, const Mode &, \
                                                Tag::Arg);
#define QUVEN_IVI_EACH_TYPE(X, Extern) \
    X(Extern, Int32Tag)                \
    X(Extern, Real64Tag)               \
    X(Extern, StringTag) X(Extern, BooleanTag) X(Extern, SessionTag) X(Extern, AddrTag)
QUVEN_IVI_EACH_TYPE(QUVEN_IVI_PIPELINES, extern)

// The range table in force for a channel: the attribute's own or its callback's.
ViStatus effectiveTable(Session &s, const Attribute &a, const ChannelRef &c,
                        IviRangeTablePtr &table);

// A new attribute with its default slots, inserted into the session's index.
Attribute &newAttribute(Session &s, ViAttr id, std::string_view name, IviValueType type,
                        IviAttrFlags flags);

}  // namespace quven::ivi
