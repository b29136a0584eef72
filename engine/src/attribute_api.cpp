// The attribute functions of the engine's C API: typed set, get and check, adding attributes,
// their callbacks, flags, range tables and invalidations, and the coercion records.
#include <cstring>
#include <string>
#include <type_traits>

#include "pipeline.h"
#include "range.h"
#include "text.h"

namespace quven::ivi {

namespace {

// ---- entry points shared by the typed C functions ----------------------------------------------

// The error attributes read with no session show this thread's record.
template <class Tag, class Sink>
ViStatus threadErrorAttribute(ViAttr id, bool haveOutput, Sink &&sink) {
    if (!isErrorAttribute(id)) return IVI_ERROR_INVALID_SESSION_HANDLE;
    const bool isText = id == IVI_ATTR_ERROR_ELABORATION;
    if (isText != kIsString<Tag> || !(isText || std::is_same_v<Tag, Int32Tag>)) {
        return IVI_ERROR_TYPES_DO_NOT_MATCH;
    }
    if (!haveOutput) return IVI_ERROR_NULL_POINTER;
    const ErrorRecord &r = threadError();
    if constexpr (kIsString<Tag>) {
        return sink(std::string_view(r.elaboration));
    } else if constexpr (std::is_same_v<Tag, Int32Tag>) {
        return sink(id == IVI_ATTR_PRIMARY_ERROR ? r.primary : r.secondary);
    } else {
        return IVI_ERROR_TYPES_DO_NOT_MATCH;
    }
}

template <class Tag, class Sink>
ViStatus getAttribute(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                      bool haveOutput, Sink &&sink) {
    if (vi == VI_NULL)
        return guarded([&] { return threadErrorAttribute<Tag>(id, haveOutput, sink); });
    return withSession(vi, [&](Session &s) {
        typename Tag::View v{};
        const ViStatus st =
            getPipeline<Tag>(s, channelName, id, modeFrom(optionFlags), haveOutput, v);
        if (st < 0 || !haveOutput) return st;  // the pipeline has refused a missing output
        // A string size (positive) from the sink outranks a callback's warning.
        const ViStatus out = sink(v);
        return out != VI_SUCCESS ? out : st;
    });
}

// The get that most calls are, decided here without the whole pipeline: a number of the session's
// only or first channel that the cache holds or that no callback reads. Everything else (errors,
// other channels, a read through the callback, the error and VISA attributes) is the pipeline's.
template <class Tag>
[[gnu::always_inline]] inline bool quickGet(const Session &s, ViConstString channelName, ViAttr id,
                                            ViInt32 optionFlags, typename Tag::Arg *value) {
    if constexpr (std::is_same_v<Tag, SessionTag>) {
        return false;  // the VISA resource manager's session is opened on its first read
    } else {
        if (isErrorAttribute(id)) return false;
        const Attribute *a = s.find(id);
        if (!a || a->type != Tag::kType) return false;
        IviAttrFlags refused = IVI_VAL_NOT_SUPPORTED | IVI_VAL_NOT_READABLE;
        if (optionFlags & IVI_VAL_DIRECT_USER_CALL) refused |= IVI_VAL_NOT_USER_READABLE;
        if (a->flags & refused) return false;
        if (!a->multiChannel()) {
            if (channelName && *channelName) return false;
        } else {
            if (!channelName || s.channels.empty()) return false;
            const std::string &first = s.channels.front();
            if (channelName != first.c_str() && !iequalsText(first, channelName)) return false;
        }
        const Slot &slot = *a->slots.begin();
        if (a->read) {
            const bool cacheOn = !(a->flags & IVI_VAL_NEVER_CACHE) &&
                                 ((a->flags & IVI_VAL_ALWAYS_CACHE) || s.cache->value.n.b);
            const bool callbacks =
                !s.simulating() || (a->flags & IVI_VAL_USE_CALLBACKS_FOR_SIMULATION);
            if (!(cacheOn && s.cached(*a, slot)) && callbacks) return false;
        }
        *value = Tag::view(slot.value);
        return true;
    }
}

template <class Tag>
ViStatus getNumber(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                   typename Tag::Arg *value) {
    if (vi != VI_NULL && value) {
        return withSession(vi, [&](Session &s) -> ViStatus {
            if (quickGet<Tag>(s, channelName, id, optionFlags, value)) return VI_SUCCESS;
            typename Tag::View v{};
            const ViStatus st =
                getPipeline<Tag>(s, channelName, id, modeFrom(optionFlags), true, v);
            if (st >= 0) *value = v;
            return st;
        });
    }
    return getAttribute<Tag>(vi, channelName, id, optionFlags, value != nullptr,
                             [value](typename Tag::View v) {
                                 *value = v;
                                 return VI_SUCCESS;
                             });
}

template <class Tag>
ViStatus setAttribute(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                      typename Tag::Arg value) {
    return withSession(vi, [&](Session &s) {
        return setPipeline<Tag>(s, channelName, id, modeFrom(optionFlags), value);
    });
}

template <class Tag>
ViStatus checkAttribute(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                        typename Tag::Arg value) {
    return withSession(vi, [&](Session &s) {
        return checkPipeline<Tag>(s, channelName, id, modeFrom(optionFlags), value);
    });
}

template <class Tag>
ViStatus addAttribute(ViSession vi, ViAttr id, ViConstString name, typename Tag::Arg defaultValue,
                      IviAttrFlags flags, AnyFn read, AnyFn write, IviRangeTablePtr table,
                      ViInt32 precision) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!name) return IVI_ERROR_NULL_POINTER;
        if (id == IVI_ATTR_NONE) return IVI_ERROR_INVALID_ATTRIBUTE;
        if (s.find(id)) return IVI_ERROR_ITEM_ALREADY_EXISTS;
        if (Tag::kType == IVI_VAL_ADDR && (flags & IVI_VAL_HIDDEN) != IVI_VAL_HIDDEN) {
            return IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN;
        }
        if ((flags & IVI_VAL_MULTI_CHANNEL) && !s.channelTableBuilt)
            return IVI_ERROR_NO_CHANNEL_TABLE;
        if (!validPrecision(precision)) return IVI_ERROR_INVALID_VALUE;
        if (table && !validTableType(*table)) return IVI_ERROR_INVALID_RANGE_TABLE;
        Attribute &a = newAttribute(s, id, name, Tag::kType, flags);
        a.read = read;
        a.write = write;
        a.rangeTable = table;
        a.comparePrecision = precision;
        for (Slot &slot : a.slots)
            Tag::store(slot.value, defaultValue);
        return VI_SUCCESS;
    });
}

// Looks an attribute up for the configuration functions (callbacks, flags, tables).
ViStatus findForConfig(Session &s, ViAttr id, IviValueType type, Attribute *&out) {
    out = s.find(id);
    if (!out) return IVI_ERROR_INVALID_ATTRIBUTE;
    if (type != IVI_VAL_UNKNOWN_TYPE && out->type != type) return IVI_ERROR_TYPES_DO_NOT_MATCH;
    return VI_SUCCESS;
}

template <class Tag>
ViStatus setCallback(ViSession vi, ViAttr id, AnyFn Attribute::*member, AnyFn fn) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, id, Tag::kType, a);
        if (st < 0) return st;
        // Whether a slot's cache holds depends on the read callback; pinned to the current
        // epoch or to 0, each slot stays as it was whatever the callback becomes.
        if (member == &Attribute::read) {
            for (Slot &slot : a->slots)
                s.setCached(slot, s.cached(*a, slot));
        }
        a->*member = fn;
        return VI_SUCCESS;
    });
}

}  // namespace

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" {

// ---- typed families ---------------------------------------------------------------------------

#define QUVEN_IVI_TYPED_FUNCTIONS(T, Tag)                                                          \
    ViStatus _VI_FUNC Ivi_SetAttribute##T(ViSession vi, ViConstString channelName,                 \
                                          ViAttr attributeId, ViInt32 optionFlags,                 \
                                          Tag::Arg value) {                                        \
        return setAttribute<Tag>(vi, channelName, attributeId, optionFlags, value);                \
    }                                                                                              \
    ViStatus _VI_FUNC Ivi_CheckAttribute##T(ViSession vi, ViConstString channelName,               \
                                            ViAttr attributeId, ViInt32 optionFlags,               \
                                            Tag::Arg value) {                                      \
        return checkAttribute<Tag>(vi, channelName, attributeId, optionFlags, value);              \
    }                                                                                              \
    ViStatus _VI_FUNC Ivi_SetAttrReadCallback##T(ViSession vi, ViAttr attributeId,                 \
                                                 ReadAttr##T##_CallbackPtr cb) {                   \
        return setCallback<Tag>(vi, attributeId, &Attribute::read, reinterpret_cast<AnyFn>(cb));   \
    }                                                                                              \
    ViStatus _VI_FUNC Ivi_SetAttrWriteCallback##T(ViSession vi, ViAttr attributeId,                \
                                                  WriteAttr##T##_CallbackPtr cb) {                 \
        return setCallback<Tag>(vi, attributeId, &Attribute::write, reinterpret_cast<AnyFn>(cb));  \
    }                                                                                              \
    ViStatus _VI_FUNC Ivi_SetAttrCheckCallback##T(ViSession vi, ViAttr attributeId,                \
                                                  CheckAttr##T##_CallbackPtr cb) {                 \
        return setCallback<Tag>(vi, attributeId, &Attribute::check, reinterpret_cast<AnyFn>(cb));  \
    }                                                                                              \
    ViStatus _VI_FUNC Ivi_SetAttrCoerceCallback##T(ViSession vi, ViAttr attributeId,               \
                                                   CoerceAttr##T##_CallbackPtr cb) {               \
        return setCallback<Tag>(vi, attributeId, &Attribute::coerce, reinterpret_cast<AnyFn>(cb)); \
    }                                                                                              \
    ViStatus _VI_FUNC Ivi_SetAttrCompareCallback##T(ViSession vi, ViAttr attributeId,              \
                                                    CompareAttr##T##_CallbackPtr cb) {             \
        return setCallback<Tag>(vi, attributeId, &Attribute::compare,                              \
                                reinterpret_cast<AnyFn>(cb));                                      \
    }

QUVEN_IVI_TYPED_FUNCTIONS(ViInt32, Int32Tag)
QUVEN_IVI_TYPED_FUNCTIONS(ViReal64, Real64Tag)
QUVEN_IVI_TYPED_FUNCTIONS(ViString, StringTag)
QUVEN_IVI_TYPED_FUNCTIONS(ViBoolean, BooleanTag)
QUVEN_IVI_TYPED_FUNCTIONS(ViSession, SessionTag)
QUVEN_IVI_TYPED_FUNCTIONS(ViAddr, AddrTag)
#undef QUVEN_IVI_TYPED_FUNCTIONS

ViStatus _VI_FUNC Ivi_GetAttributeViInt32(ViSession vi, ViConstString channelName,
                                          ViAttr attributeId, ViInt32 optionFlags, ViInt32 *value) {
    return getNumber<Int32Tag>(vi, channelName, attributeId, optionFlags, value);
}

ViStatus _VI_FUNC Ivi_GetAttributeViReal64(ViSession vi, ViConstString channelName,
                                           ViAttr attributeId, ViInt32 optionFlags,
                                           ViReal64 *value) {
    return getNumber<Real64Tag>(vi, channelName, attributeId, optionFlags, value);
}

ViStatus _VI_FUNC Ivi_GetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                            ViAttr attributeId, ViInt32 optionFlags,
                                            ViBoolean *value) {
    return getNumber<BooleanTag>(vi, channelName, attributeId, optionFlags, value);
}

ViStatus _VI_FUNC Ivi_GetAttributeViSession(ViSession vi, ViConstString channelName,
                                            ViAttr attributeId, ViInt32 optionFlags,
                                            ViSession *value) {
    return getNumber<SessionTag>(vi, channelName, attributeId, optionFlags, value);
}

ViStatus _VI_FUNC Ivi_GetAttributeViAddr(ViSession vi, ViConstString channelName,
                                         ViAttr attributeId, ViInt32 optionFlags, ViAddr *value) {
    return getNumber<AddrTag>(vi, channelName, attributeId, optionFlags, value);
}

ViStatus _VI_FUNC Ivi_GetAttributeViString(ViSession vi, ViConstString channelName,
                                           ViAttr attributeId, ViInt32 optionFlags, ViInt32 bufSize,
                                           ViChar value[]) {
    return getAttribute<StringTag>(
        vi, channelName, attributeId, optionFlags, bufSize == 0 || value != nullptr,
        [bufSize, value](std::string_view v) { return copyToBuffer(v, bufSize, value); });
}

// ---- adding -----------------------------------------------------------------------------------

ViStatus _VI_FUNC Ivi_AddAttributeViInt32(ViSession vi, ViAttr attributeId, ViConstString name,
                                          ViInt32 defaultValue, IviAttrFlags flags,
                                          ReadAttrViInt32_CallbackPtr readCallback,
                                          WriteAttrViInt32_CallbackPtr writeCallback,
                                          IviRangeTablePtr rangeTable) {
    return addAttribute<Int32Tag>(vi, attributeId, name, defaultValue, flags,
                                  reinterpret_cast<AnyFn>(readCallback),
                                  reinterpret_cast<AnyFn>(writeCallback), rangeTable, 0);
}

ViStatus _VI_FUNC Ivi_AddAttributeViReal64(ViSession vi, ViAttr attributeId, ViConstString name,
                                           ViReal64 defaultValue, IviAttrFlags flags,
                                           ReadAttrViReal64_CallbackPtr readCallback,
                                           WriteAttrViReal64_CallbackPtr writeCallback,
                                           IviRangeTablePtr rangeTable, ViInt32 comparePrecision) {
    return addAttribute<Real64Tag>(
        vi, attributeId, name, defaultValue, flags, reinterpret_cast<AnyFn>(readCallback),
        reinterpret_cast<AnyFn>(writeCallback), rangeTable, comparePrecision);
}

ViStatus _VI_FUNC Ivi_AddAttributeViString(ViSession vi, ViAttr attributeId, ViConstString name,
                                           ViConstString defaultValue, IviAttrFlags flags,
                                           ReadAttrViString_CallbackPtr readCallback,
                                           WriteAttrViString_CallbackPtr writeCallback) {
    return addAttribute<StringTag>(vi, attributeId, name, defaultValue, flags,
                                   reinterpret_cast<AnyFn>(readCallback),
                                   reinterpret_cast<AnyFn>(writeCallback), nullptr, 0);
}

ViStatus _VI_FUNC Ivi_AddAttributeViBoolean(ViSession vi, ViAttr attributeId, ViConstString name,
                                            ViBoolean defaultValue, IviAttrFlags flags,
                                            ReadAttrViBoolean_CallbackPtr readCallback,
                                            WriteAttrViBoolean_CallbackPtr writeCallback) {
    return addAttribute<BooleanTag>(vi, attributeId, name, defaultValue, flags,
                                    reinterpret_cast<AnyFn>(readCallback),
                                    reinterpret_cast<AnyFn>(writeCallback), nullptr, 0);
}

ViStatus _VI_FUNC Ivi_AddAttributeViSession(ViSession vi, ViAttr attributeId, ViConstString name,
                                            ViSession defaultValue, IviAttrFlags flags,
                                            ReadAttrViSession_CallbackPtr readCallback,
                                            WriteAttrViSession_CallbackPtr writeCallback) {
    return addAttribute<SessionTag>(vi, attributeId, name, defaultValue, flags,
                                    reinterpret_cast<AnyFn>(readCallback),
                                    reinterpret_cast<AnyFn>(writeCallback), nullptr, 0);
}

ViStatus _VI_FUNC Ivi_AddAttributeViAddr(ViSession vi, ViAttr attributeId, ViConstString name,
                                         ViAddr defaultValue, IviAttrFlags flags,
                                         ReadAttrViAddr_CallbackPtr readCallback,
                                         WriteAttrViAddr_CallbackPtr writeCallback) {
    return addAttribute<AddrTag>(vi, attributeId, name, defaultValue, flags,
                                 reinterpret_cast<AnyFn>(readCallback),
                                 reinterpret_cast<AnyFn>(writeCallback), nullptr, 0);
}

// ---- string callbacks, flags, tables, precision, invalidation -----------------------------------

ViStatus _VI_FUNC Ivi_SetValInStringCallback(ViSession vi, ViAttr attributeId,
                                             ViConstString value) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!value) return IVI_ERROR_NULL_POINTER;
        for (auto it = s.stringFrames.rbegin(); it != s.stringFrames.rend(); ++it) {
            if (it->id == attributeId) {
                it->value.assign(value);
                return VI_SUCCESS;
            }
        }
        return IVI_ERROR_INVALID_PARAMETER;
    });
}

ViStatus _VI_FUNC Ivi_GetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags *flags) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!flags) return IVI_ERROR_NULL_POINTER;
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        *flags = a->flags;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_SetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags flags) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        if ((flags ^ a->flags) & IVI_VAL_MULTI_CHANNEL) return IVI_ERROR_INVALID_VALUE;
        if (a->type == IVI_VAL_ADDR && (flags & IVI_VAL_HIDDEN) != IVI_VAL_HIDDEN) {
            return IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN;
        }
        a->flags = flags;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_GetStoredRangeTablePtr(ViSession vi, ViAttr attributeId,
                                             IviRangeTablePtr *rangeTablePtr) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!rangeTablePtr) return IVI_ERROR_NULL_POINTER;
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        *rangeTablePtr = a->rangeTable;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_SetStoredRangeTablePtr(ViSession vi, ViAttr attributeId,
                                             IviRangeTablePtr rangeTablePtr) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        if (!isNumericType(a->type)) return IVI_ERROR_INVALID_TYPE;
        if (rangeTablePtr && !validTableType(*rangeTablePtr)) return IVI_ERROR_INVALID_RANGE_TABLE;
        a->rangeTable = rangeTablePtr;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_GetAttrRangeTable(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                        IviRangeTablePtr *rangeTablePtr) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!rangeTablePtr) return IVI_ERROR_NULL_POINTER;
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        ChannelRef c;
        st = resolveChannel(s, *a, channelName, false, c);
        if (st < 0) return st;
        return effectiveTable(s, *a, c, *rangeTablePtr);
    });
}

ViStatus _VI_FUNC Ivi_SetAttrRangeTableCallback(ViSession vi, ViAttr attributeId,
                                                RangeTableCallbackPtr rangeTableCallback) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        if (!isNumericType(a->type)) return IVI_ERROR_INVALID_TYPE;
        a->rangeTableCallback = rangeTableCallback;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_SetAttrComparePrecision(ViSession vi, ViAttr attributeId,
                                              ViInt32 comparePrecision) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_REAL64, a);
        if (st < 0) return st;
        if (!validPrecision(comparePrecision)) return IVI_ERROR_INVALID_VALUE;
        a->comparePrecision = comparePrecision;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_GetAttrComparePrecision(ViSession vi, ViAttr attributeId,
                                              ViInt32 *comparePrecision) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!comparePrecision) return IVI_ERROR_NULL_POINTER;
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_REAL64, a);
        if (st < 0) return st;
        *comparePrecision = a->comparePrecision;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName,
                                          ViAttr attributeId) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        if (a->flags & IVI_VAL_NOT_SUPPORTED) return IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED;
        if (channelName && std::strcmp(channelName, IVI_VAL_ALL_CHANNELS) == 0) {
            for (Slot &slot : a->slots)
                slot.epoch = 0;
            return VI_SUCCESS;
        }
        ChannelRef c;
        st = resolveChannel(s, *a, channelName, false, c);
        if (st < 0) return st;
        a->slots[c.slot].epoch = 0;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_InvalidateAllAttributes(ViSession vi) {
    return withSession(vi, [](Session &s) {
        s.invalidateAll();
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_AddAttributeInvalidation(ViSession vi, ViAttr attributeId,
                                               ViAttr attributeToInvalidate,
                                               ViBoolean sameChannel) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        Attribute *target = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        st = findForConfig(s, attributeToInvalidate, IVI_VAL_UNKNOWN_TYPE, target);
        if (st < 0) return st;
        for (Attribute::Invalidation &inv : a->invalidations) {
            if (inv.target == attributeToInvalidate) {
                inv.sameChannel = sameChannel != VI_FALSE;
                return VI_SUCCESS;
            }
        }
        a->invalidations.push_back({attributeToInvalidate, sameChannel != VI_FALSE});
        return VI_SUCCESS;
    });
}

// ---- records -----------------------------------------------------------------------------------

ViStatus _VI_FUNC Ivi_GetNextCoercionString(ViSession vi, ViInt32 bufferSize, ViChar record[]) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (bufferSize != 0 && !record) return IVI_ERROR_NULL_POINTER;
        if (s.coercionRecords.empty()) return copyToBuffer("", bufferSize, record);
        ViStatus st = copyToBuffer(s.coercionRecords.front(), bufferSize, record);
        if (bufferSize != 0) s.coercionRecords.pop_front();
        return st;
    });
}

}  // extern "C"
