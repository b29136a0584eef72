// The set, get and check pipelines: look-up, range check, coercion, state caching, callbacks,
// invalidation of dependents, coercion records and the automatic status check.
#include "pipeline.h"

#include <cmath>
#include <cstdio>
#include <type_traits>

#include "range.h"
#include "text.h"

namespace quven::ivi {

namespace {

// Upper limit for the unread coercion records of a session; beyond it the oldest gives way.
constexpr std::size_t kMaxRecords = 1024;

enum class Access { Read, Write };

// With m.record off only the status is returned and no error record is touched. A null attribute
// is allowed for refusals that do not concern a particular one.
ViStatus refuse(Session &s, const Mode &m, ViStatus status, const Attribute *a, const char *what) {
    if (!m.record) return status;
    if (a) return recordf(s, status, "Attribute %s (%u) %s.", a->name, a->id, what);
    return recordf(s, status, "%s.", what);
}

template <class Tag>
[[gnu::always_inline]] inline ViStatus lookup(Session &s, ViAttr id, const Mode &m, Access access,
                                              Attribute *&out) {
    // The checks run from general to specific: existence, type, support, then access. The output
    // is assigned only after all have passed.
    Attribute *a = s.find(id);
    if (!a) {
        return m.record ? recordf(s, IVI_ERROR_INVALID_ATTRIBUTE,
                                  "Attribute id %u is not known to this session.", id)
                        : IVI_ERROR_INVALID_ATTRIBUTE;
    }
    // This must precede any callback: the stored function pointers are cast to signatures chosen
    // by Tag, and a wrong type would call them with the wrong arguments.
    if (a->type != Tag::kType) {
        if (!m.record) return IVI_ERROR_TYPES_DO_NOT_MATCH;
        return recordf(s, IVI_ERROR_TYPES_DO_NOT_MATCH, "Attribute %s (%u) is of type %s, not %s.",
                       a->name, a->id, typeName(a->type), typeName(Tag::kType));
    }
    if (a->flags & IVI_VAL_NOT_SUPPORTED) {
        return refuse(s, m, IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED, a, "is not supported");
    }
    // The general flags bind every caller, while the user flags count only with m.userAccess. An
    // attribute can thus be closed to users and still be open to the driver's own calls.
    if (access == Access::Read) {
        if ((a->flags & IVI_VAL_NOT_READABLE) ||
            (m.userAccess && (a->flags & IVI_VAL_NOT_USER_READABLE))) {
            return refuse(s, m, IVI_ERROR_ATTR_NOT_READABLE, a, "cannot be read");
        }
    } else if ((a->flags & IVI_VAL_NOT_WRITABLE) ||
               (m.userAccess && (a->flags & IVI_VAL_NOT_USER_WRITABLE))) {
        return refuse(s, m, IVI_ERROR_ATTR_NOT_WRITABLE, a, "cannot be set");
    }
    out = a;
    return VI_SUCCESS;
}

// ---- helpers of the pipelines ------------------------------------------------------------------

bool cachingApplies(const Session &s, const Attribute &a) {
    // Never-cache is tested first and therefore beats always-cache. The session's Cache setting
    // decides only if neither flag is present.
    if (a.flags & IVI_VAL_NEVER_CACHE) return false;
    return (a.flags & IVI_VAL_ALWAYS_CACHE) || s.cache->value.n.b != VI_FALSE;
}

bool callbacksRun(const Session &s, const Attribute &a) {
    // While simulating, callbacks are skipped unless the attribute's flag says that its callbacks
    // can do without an instrument.
    return !s.simulating() || (a.flags & IVI_VAL_USE_CALLBACKS_FOR_SIMULATION);
}

// The error attributes show the session's record; their slots are only a window on it.
void loadErrorSlot(Session &s, ViAttr id, Slot &slot) {
    if (id == IVI_ATTR_PRIMARY_ERROR) slot.value.n.i32 = s.error.primary;
    if (id == IVI_ATTR_SECONDARY_ERROR) slot.value.n.i32 = s.error.secondary;
    if (id == IVI_ATTR_ERROR_ELABORATION) slot.value.str = s.error.elaboration;
}

void saveErrorSlot(Session &s, ViAttr id, const Slot &slot) {
    // A set on one of these attributes has to reach the session's record itself, or the next get
    // would load the old value over it. The thread's record is not changed.
    if (id == IVI_ATTR_PRIMARY_ERROR) s.error.primary = slot.value.n.i32;
    if (id == IVI_ATTR_SECONDARY_ERROR) s.error.secondary = slot.value.n.i32;
    if (id == IVI_ATTR_ERROR_ELABORATION) copyMessage(s.error.elaboration, slot.value.str);
}

ViStatus runSessionCallback(Session &s, const Slot *slot) {
    // The callback's address is held as an attribute value. None installed counts as success.
    auto cb = reinterpret_cast<CheckStatusCallbackPtr>(slot->value.n.a);
    return cb ? cb(s.handle, s.io()) : VI_SUCCESS;
}

// The operation-complete wait around callbacks; a simulated instrument has nothing to wait for.
ViStatus waitForOpc(Session &s) {
    return s.simulating() ? VI_SUCCESS : runSessionCallback(s, s.opcCallback);
}

// The automatic status check after a direct user call that ran a read or write callback.
ViStatus autoCheckStatus(Session &s, const Attribute &a) {
    // All conditions must hold: the user asked for status queries, there is a real instrument, the
    // attribute allows the check, a callback has run since the last good check, and a check
    // callback is installed.
    if (s.queryStatus->value.n.b == VI_FALSE || s.simulating() ||
        (a.flags & IVI_VAL_DONT_CHECK_STATUS) || !s.needToCheckStatus ||
        !s.checkStatusCallback->value.n.a) {
        return VI_SUCCESS;
    }
    ViStatus st = runSessionCallback(s, s.checkStatusCallback);
    // A failed check leaves the flag set, so the status still counts as unchecked.
    if (st >= 0) s.needToCheckStatus = false;
    return st;
}

// Called before the callback runs, so that the need for a check is noted even if the callback
// fails.
void markCallback(Session &s, const Attribute &a) {
    if (!(a.flags & IVI_VAL_DONT_CHECK_STATUS)) s.needToCheckStatus = true;
}

// Keeps warnings (positive) of the steps unless a later step fails.
ViStatus combine(ViStatus sofar, ViStatus next) {
    // The first warning is kept: warnings 3 and then 5 give 3, and success followed by 5 gives 5.
    // An error replaces whatever came before.
    if (next < 0) return next;
    return sofar != VI_SUCCESS ? sofar : next;
}

// String callbacks have no output argument, so their result travels in a frame on the session's
// stack. Nested calls each get their own frame, and the destructor removes it on every way out.
class StringFrameScope {
  public:
    StringFrameScope(Session &s, ViAttr id, std::string initial) : s_(s) {
        s_.stringFrames.push_back({id, std::move(initial)});
    }
    ~StringFrameScope() { s_.stringFrames.pop_back(); }
    // Moves the value out of the top frame, so it must be called once the callback has returned
    // and before the scope ends. A callback that set nothing leaves the initial value.
    std::string take() { return std::move(s_.stringFrames.back().value); }

  private:
    Session &s_;
};

template <class Tag>
ViStatus runCheck(Session &s, const Attribute &a, const ChannelRef &c, const Mode &m,
                  typename Tag::Arg value) {
    // An attribute's own check callback replaces the range table check entirely.
    if (a.check)
        return reinterpret_cast<typename Tag::Check>(a.check)(s.handle, c.name, a.id, value);
    if constexpr (Tag::kRangeTables) {
        IviRangeTablePtr table = nullptr;
        ViStatus st = effectiveTable(s, a, c, table);
        // Without a table there is no restriction, and the value is accepted.
        if (st < 0 || !table) return st;
        if (!validTableType(*table))
            return refuse(s, m, IVI_ERROR_INVALID_RANGE_TABLE, &a, "has an invalid range table");
        // NULL is passed because only the existence of a matching entry matters here; the coerced
        // value is fetched later, in runCoerce.
        if (!matchEntry(*table, Tag::real(value), nullptr)) {
            if (!m.record) return IVI_ERROR_INVALID_VALUE;
            char text[64];
            Tag::format(text, sizeof text, value);
            return recordf(s, IVI_ERROR_INVALID_VALUE,
                           "Value %s is not valid for attribute %s (%u)%s%s.", text, a.name, a.id,
                           *c.name ? " on channel " : "", c.name);
        }
    }
    return VI_SUCCESS;
}

template <class Tag>
ViStatus runCoerce(Session &s, const Attribute &a, const ChannelRef &c, typename Tag::Arg value,
                   typename Tag::Hold &out) {
    // An attribute's own coerce callback replaces the built-in coercion entirely. The result
    // starts as the value passed in, so a callback that changes nothing leaves it as it was.
    if (a.coerce) {
        if constexpr (kIsString<Tag>) {
            StringFrameScope frame(s, a.id, value);
            ViStatus st =
                reinterpret_cast<typename Tag::Coerce>(a.coerce)(s.handle, c.name, a.id, value);
            out = frame.take();
            return st;
        } else {
            out = value;
            return reinterpret_cast<typename Tag::Coerce>(a.coerce)(s.handle, c.name, a.id, value,
                                                                    &out);
        }
    }
    out = value;
    if constexpr (std::is_same_v<Tag, BooleanTag>) {
        // Any nonzero value becomes VI_TRUE, so that a later comparison with the cache does not
        // see 1 and 5 as different.
        out = value ? VI_TRUE : VI_FALSE;
    } else if constexpr (Tag::kRangeTables) {
        IviRangeTablePtr table = nullptr;
        ViStatus st = effectiveTable(s, a, c, table);
        if (st < 0) return st;
        // Only a table of the coerced type changes the value: an entry with coercedValue 10 that
        // matches 7 yields 10. Without a match, possible when range checking is off, the value
        // passes unchanged.
        if (table && table->type == IVI_VAL_COERCED) {
            if (const IviRangeTableEntry *e = matchEntry(*table, Tag::real(value), nullptr)) {
                out = Tag::fromTable(e->coercedValue);
            }
        }
        return st;
    }
    return VI_SUCCESS;
}

template <class Tag>
ViStatus runRead(Session &s, const Attribute &a, const ChannelRef &c, const Slot &slot,
                 typename Tag::Hold &out) {
    if constexpr (kIsString<Tag>) {
        // The callback may itself change the slot, so it is given a copy that stays intact while
        // it runs.
        std::string cacheValue = slot.value.str;
        StringFrameScope frame(s, a.id, cacheValue);
        ViStatus st = reinterpret_cast<typename Tag::Read>(a.read)(s.handle, s.io(), c.name, a.id,
                                                                   cacheValue.c_str());
        out = frame.take();
        return st;
    } else {
        // The callback receives the previous value in its output, which therefore stands if it
        // writes nothing.
        out = Tag::view(slot.value);
        return reinterpret_cast<typename Tag::Read>(a.read)(s.handle, s.io(), c.name, a.id, &out);
    }
}

// Whether a set may skip the write: the cached value equals the new one. A value the engine
// stored from a set compares exactly; one read from the instrument through the compare callback
// or, for reals, to the attribute's compare precision.
template <class Tag>
ViStatus equalsCache(Session &s, const Attribute &a, const ChannelRef &c, const Slot &slot,
                     typename Tag::Arg value, bool &equal) {
    equal = false;
    if (!slot.fromInstrument) {
        equal = Tag::same(slot.value, value);
        return VI_SUCCESS;
    }
    if (a.compare) {
        // Starts as "different", so a compare callback that leaves the result alone causes a write
        // instead of a wrongly skipped one.
        ViInt32 result = 1;
        if constexpr (kIsString<Tag>) {
            const std::string cached = slot.value.str;  // the callback may change the slot
            ViStatus st = reinterpret_cast<typename Tag::Compare>(a.compare)(
                s.handle, c.name, a.id, value, cached.c_str(), &result);
            equal = st >= 0 && result == 0;
            return st;
        } else {
            ViStatus st = reinterpret_cast<typename Tag::Compare>(a.compare)(
                s.handle, c.name, a.id, value, Tag::view(slot.value), &result);
            equal = st >= 0 && result == 0;
            return st;
        }
    }
    if constexpr (std::is_same_v<Tag, Real64Tag>) {
        equal = compareReal(a.comparePrecision, slot.value.n.r64, value) == 0;
    } else {
        equal = Tag::same(slot.value, value);
    }
    return VI_SUCCESS;
}

template <class Tag>
void recordCoercion(Session &s, const Attribute &a, const ChannelRef &c, typename Tag::Arg from,
                    typename Tag::Arg to) {
    if constexpr (Tag::kRangeTables) {
        if (s.recordCoercions->value.n.b == VI_FALSE) return;
        // NaN differs even from itself, so without the second test a NaN that passed through
        // unchanged would be logged as a coercion.
        if (from == to || (std::isnan(Tag::real(from)) && std::isnan(Tag::real(to)))) return;
        char a1[64], a2[64], text[IVI_MAX_MESSAGE_BUF_SIZE];
        Tag::format(a1, sizeof a1, from);
        Tag::format(a2, sizeof a2, to);
        std::snprintf(text, sizeof text, "Attribute %s%s%s was coerced from %s to %s.", a.name,
                      *c.name ? " on channel " : "", c.name, a1, a2);
        // Dropping the oldest before adding keeps the list at no more than kMaxRecords entries.
        if (s.coercionRecords.size() >= kMaxRecords) s.coercionRecords.pop_front();
        s.coercionRecords.emplace_back(text);
    }
}

void applyInvalidations(Session &s, const Attribute &a, const ChannelRef &c) {
    // Setting the epoch to 0 marks a slot as not cached, so its next get can read again. Only the
    // listed targets are dropped; their own dependents are not followed.
    for (const Attribute::Invalidation &inv : a.invalidations) {
        Attribute *target = s.find(inv.target);
        if (!target) continue;
        // The narrow form needs channels on both sides: a set on slot 2 then drops only slot 2 of
        // the target. In other cases all slots of the target are dropped.
        if (inv.sameChannel && a.multiChannel() && target->multiChannel() &&
            c.slot < target->slots.size()) {
            target->slots[c.slot].epoch = 0;
        } else {
            for (Slot &slot : target->slots)
                slot.epoch = 0;
        }
    }
}

}  // namespace

ViStatus effectiveTable(Session &s, const Attribute &a, const ChannelRef &c,
                        IviRangeTablePtr &table) {
    // The attribute's fixed table is the starting value, which a callback may replace. The result
    // can be null, meaning no table.
    table = a.rangeTable;
    if (a.rangeTableCallback) return a.rangeTableCallback(s.handle, c.name, a.id, &table);
    return VI_SUCCESS;
}

// ---- the pipelines ---------------------------------------------------------------------------

template <class Tag>
ViStatus setPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                     typename Tag::Arg value) {
    if constexpr (kIsString<Tag>) {
        if (!value)
            return refuse(s, m, IVI_ERROR_NULL_POINTER, nullptr, "Null pointer for the value");
    }
    // The steps depend on their order: look-up, channel, range check, coercion, comparison with
    // the cache, write, store, invalidation, status check. Up to the write callback, an error
    // return leaves the stored value of this slot as it was.
    Attribute *a = nullptr;
    ViStatus st = lookup<Tag>(s, id, m, Access::Write, a);
    if (st < 0 || a == nullptr) return st < 0 ? st : IVI_ERROR_INVALID_ATTRIBUTE;
    ChannelRef c;
    st = resolveChannel(s, *a, channelName, m.record, c);
    if (st < 0) return st;
    Slot &slot = a->slots[c.slot];

    if constexpr (std::is_same_v<Tag, BooleanTag>) {
        // Simulation is a one-way switch. Setting it to true again is allowed, and only the way
        // back is refused.
        if (id == IVI_ATTR_SIMULATE && s.simulating() && !value) {
            return refuse(s, m, IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, a,
                          "cannot be turned off once the session simulates");
        }
    }
    ViStatus result = VI_SUCCESS;
    // The check sees the caller's value, before coercion. With range checking off, coercion still
    // takes place.
    if (s.rangeChecking()) {
        st = runCheck<Tag>(s, *a, c, m, value);
        if (st < 0) return st;
        result = combine(result, st);
    }
    typename Tag::Hold coerced{};
    st = runCoerce<Tag>(s, *a, c, value, coerced);
    if (st < 0) return st;
    result = combine(result, st);
    // Logged as soon as the value is settled, so the record remains even if the write is then
    // skipped or fails.
    if constexpr (Tag::kRangeTables) recordCoercion<Tag>(s, *a, c, value, coerced);

    const bool cacheOn = cachingApplies(s, *a);
    bool skip = false;
    // The comparison uses the coerced value, since that is what the slot holds. If 7 and 8 both
    // coerce to 10, setting 8 after 7 needs no second write.
    if (cacheOn && s.cached(*a, slot)) {
        st = equalsCache<Tag>(s, *a, c, slot, Tag::arg(coerced), skip);
        if (st < 0) return st;
    }
    bool wrote = false;
    // If the write is left out because of cacheOnly, simulation or a missing callback, the new
    // value is still stored below, without the instrument being touched.
    if (!skip && a->write && !m.cacheOnly && callbacksRun(s, *a)) {
        slot.epoch = 0;  // a failing write leaves nothing cached
        markCallback(s, *a);
        st = reinterpret_cast<typename Tag::Write>(a->write)(s.handle, s.io(), c.name, a->id,
                                                             Tag::arg(coerced));
        if (st < 0) return st;
        result = combine(result, st);
        wrote = true;
        if (a->flags & IVI_VAL_WAIT_FOR_OPC_AFTER_WRITES) {
            st = waitForOpc(s);
            if (st < 0) return st;
        }
    }
    Tag::store(slot.value, Tag::arg(coerced));
    // An instrument that rounds on its own may hold something other than what was sent. Such a
    // value is not marked as cached after a write, so the next get asks the instrument.
    s.setCached(slot, cacheOn && !(wrote && (a->flags & IVI_VAL_COERCEABLE_ONLY_BY_INSTR)));
    // From here on equalsCache compares exactly, without the compare callback or the precision.
    slot.fromInstrument = false;
    if (m.markAsSetByUser) slot.setByUser = true;
    if (isErrorAttribute(id)) saveErrorSlot(s, id, slot);
    // A skipped write means that nothing changed, so the dependents stay valid. This runs before
    // the status check, so they are dropped even if that check then fails.
    if (!skip) applyInvalidations(s, *a, c);
    if (wrote && m.statusCheck) {
        st = autoCheckStatus(s, *a);
        if (st < 0) {
            slot.epoch = 0;  // the instrument may have refused the value just written
            return st;
        }
    }
    return result;
}

template <class Tag>
ViStatus getPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                     bool haveOutput, typename Tag::View &out) {
    if (!haveOutput)
        return refuse(s, m, IVI_ERROR_NULL_POINTER, nullptr, "Null pointer for the value");
    Attribute *a = nullptr;
    ViStatus st = lookup<Tag>(s, id, m, Access::Read, a);
    if (st < 0 || a == nullptr) return st < 0 ? st : IVI_ERROR_INVALID_ATTRIBUTE;
    ChannelRef c;
    st = resolveChannel(s, *a, channelName, m.record, c);
    if (st < 0) return st;
    Slot &slot = a->slots[c.slot];

    // The session's record changes outside the pipelines, so the slot is refreshed from it before
    // its value can be returned.
    if (isErrorAttribute(id)) loadErrorSlot(s, id, slot);
    if constexpr (std::is_same_v<Tag, SessionTag>) {
        // The resource manager is opened on the first request and its handle kept in the session,
        // so later gets reuse it. A failed open stores nothing and is tried again next time.
        if (id == IVI_ATTR_VISA_RM_SESSION && s.resourceManager == VI_NULL) {
            ViSession rm = VI_NULL;
            st = visaOpenDefaultRM(&rm);
            if (st < 0) return st;
            s.resourceManager = rm;
            slot.value.n.s = rm;
        }
    }
    ViStatus result = VI_SUCCESS;
    const bool cacheOn = cachingApplies(s, *a);
    bool read = false;
    // If no read takes place, the slot's last stored value is returned, even one not marked as
    // cached. That is how a simulated attribute gives back what was set.
    if (!(cacheOn && s.cached(*a, slot)) && a->read && callbacksRun(s, *a)) {
        if (a->flags & IVI_VAL_WAIT_FOR_OPC_BEFORE_READS) {
            st = waitForOpc(s);
            if (st < 0) return st;
        }
        typename Tag::Hold fresh{};
        // Cleared before the callback, so that a failed read does not leave the old value marked
        // as current.
        slot.epoch = 0;
        markCallback(s, *a);
        st = runRead<Tag>(s, *a, c, slot, fresh);
        if (st < 0) return st;
        result = combine(result, st);
        Tag::store(slot.value, Tag::arg(fresh));
        s.setCached(slot, cacheOn);
        // Makes a later set compare through the compare callback or the precision, because a value
        // read back may differ slightly from the one sent.
        slot.fromInstrument = true;
        read = true;
    }
    if (read && m.statusCheck) {
        st = autoCheckStatus(s, *a);
        if (st < 0) return st;
    }
    // Reached only without an error, so on failure the caller's output is not assigned here.
    out = Tag::view(slot.value);
    return result;
}

template <class Tag>
ViStatus checkPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                       typename Tag::Arg value) {
    if constexpr (kIsString<Tag>) {
        if (!value)
            return refuse(s, m, IVI_ERROR_NULL_POINTER, nullptr, "Null pointer for the value");
    }
    Attribute *a = nullptr;
    // Asks for write access although nothing is written: a value for an attribute that cannot be
    // set is refused just as a set would refuse it.
    ViStatus st = lookup<Tag>(s, id, m, Access::Write, a);
    if (st < 0 || a == nullptr) return st < 0 ? st : IVI_ERROR_INVALID_ATTRIBUTE;
    ChannelRef c;
    st = resolveChannel(s, *a, channelName, m.record, c);
    if (st < 0) return st;
    // Runs whether or not the session has range checking on, and neither stores nor sends the
    // value.
    return runCheck<Tag>(s, *a, c, m, value);
}

// The template bodies stand in this source file, while default_setup.cpp calls setPipeline for
// several tags, so the instantiations it links against must come from here.
QUVEN_IVI_EACH_TYPE(QUVEN_IVI_PIPELINES, )

Attribute &newAttribute(Session &s, ViAttr id, std::string_view name, IviValueType type,
                        IviAttrFlags flags) {
    Attribute &a = s.add(id, name);
    a.type = type;
    a.flags = flags;
    // One slot per channel the session has at this moment, so 4 channels give 4 slots, and a
    // single slot otherwise. The session's channels must therefore be known before a multi-channel
    // attribute is added.
    a.slots.resize((flags & IVI_VAL_MULTI_CHANNEL) ? s.channels.size() : 1);
    return a;
}

}  // namespace quven::ivi
