// Attributes: adding, the set / get / check pipelines, callbacks, flags, caching, invalidation,
// coercion records and the engine's inherent attributes.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>

#include "options.h"
#include "range.h"
#include "session.h"
#include "text.h"

namespace quven::ivi {

namespace {

// Upper bound on the coercion records kept in a session. Once it is reached, recordCoercion drops
// the oldest record for each new one, so a program that never fetches them holds at most 1024
// strings.
constexpr std::size_t kMaxRecords = 1024;

// ---- value types -----------------------------------------------------------------------------

struct Int32Tag {
    using Arg = ViInt32;
    using Hold = ViInt32;
    using View = ViInt32;
    using Read = ReadAttrViInt32_CallbackPtr;
    using Write = WriteAttrViInt32_CallbackPtr;
    using Check = CheckAttrViInt32_CallbackPtr;
    using Coerce = CoerceAttrViInt32_CallbackPtr;
    using Compare = CompareAttrViInt32_CallbackPtr;
    // Compared with the type stored in the attribute at run time. lookup and findForConfig refuse
    // a mismatch, which is what makes it valid to read the union member this tag names and to cast
    // the stored callbacks back to its pointer types.
    static constexpr IviValueType kType = IVI_VAL_INT32;
    // Switches on range-table checks, table coercion and coercion records through if constexpr. A
    // tag with false here can therefore do without real, fromTable and format.
    static constexpr bool kRangeTables = true;
    static View view(const Value &v) { return v.n.i32; }
    static void store(Value &v, Arg x) { v.n.i32 = x; }
    static Arg arg(const Hold &h) { return h; }
    static bool same(const Value &v, Arg x) { return v.n.i32 == x; }
    // Range tables are matched in reals. Every 32-bit integer converts to a double exactly, so no
    // precision is lost on the way in.
    static ViReal64 real(Arg x) { return x; }
    // The coerced value in a table entry is a real, so it has to be turned back into an integer
    // before it can be written and cached.
    static Hold fromTable(ViReal64 x) { return toInt32(x); }
    // An integer needs at most 11 characters, as in -2147483648, so the 64-byte buffers of the
    // callers are large enough.
    static void format(char *buf, std::size_t n, Arg x) { std::snprintf(buf, n, "%d", x); }
};

// Real values share the range-table path with integers, and they are the one type whose cached
// value can also be compared with a tolerance, in equalsCache.
struct Real64Tag {
    using Arg = ViReal64;
    using Hold = ViReal64;
    using View = ViReal64;
    using Read = ReadAttrViReal64_CallbackPtr;
    using Write = WriteAttrViReal64_CallbackPtr;
    using Check = CheckAttrViReal64_CallbackPtr;
    using Coerce = CoerceAttrViReal64_CallbackPtr;
    using Compare = CompareAttrViReal64_CallbackPtr;
    static constexpr IviValueType kType = IVI_VAL_REAL64;
    static constexpr bool kRangeTables = true;
    static View view(const Value &v) { return v.n.r64; }
    static void store(Value &v, Arg x) { v.n.r64 = x; }
    static Arg arg(const Hold &h) { return h; }
    // Exact comparison. NaN is unequal even to itself, so setting NaN twice without a compare
    // callback does not count as a cache hit here.
    static bool same(const Value &v, Arg x) { return v.n.r64 == x; }
    static ViReal64 real(Arg x) { return x; }
    static Hold fromTable(ViReal64 x) { return x; }
    // Fifteen significant digits keep the messages readable: 0.1 prints as 0.1, where seventeen
    // digits would give 0.10000000000000001. Two values that differ beyond the fifteenth digit
    // print alike.
    static void format(char *buf, std::size_t n, Arg x) { std::snprintf(buf, n, "%.15g", x); }
};

// Booleans have no range tables. Without a coerce callback, runCoerce turns any nonzero input into
// VI_TRUE before same is reached, so the plain comparison there works on normalized values.
struct BooleanTag {
    using Arg = ViBoolean;
    using Hold = ViBoolean;
    using View = ViBoolean;
    using Read = ReadAttrViBoolean_CallbackPtr;
    using Write = WriteAttrViBoolean_CallbackPtr;
    using Check = CheckAttrViBoolean_CallbackPtr;
    using Coerce = CoerceAttrViBoolean_CallbackPtr;
    using Compare = CompareAttrViBoolean_CallbackPtr;
    static constexpr IviValueType kType = IVI_VAL_BOOLEAN;
    static constexpr bool kRangeTables = false;
    static View view(const Value &v) { return v.n.b; }
    static void store(Value &v, Arg x) { v.n.b = x; }
    static Arg arg(const Hold &h) { return h; }
    static bool same(const Value &v, Arg x) { return v.n.b == x; }
};

// Session handles pass through the pipelines as plain numbers, without range tables or coercion
// records. Storing or replacing one here does not open or close anything.
struct SessionTag {
    using Arg = ViSession;
    using Hold = ViSession;
    using View = ViSession;
    using Read = ReadAttrViSession_CallbackPtr;
    using Write = WriteAttrViSession_CallbackPtr;
    using Check = CheckAttrViSession_CallbackPtr;
    using Coerce = CoerceAttrViSession_CallbackPtr;
    using Compare = CompareAttrViSession_CallbackPtr;
    static constexpr IviValueType kType = IVI_VAL_SESSION;
    static constexpr bool kRangeTables = false;
    static View view(const Value &v) { return v.n.s; }
    static void store(Value &v, Arg x) { v.n.s = x; }
    static Arg arg(const Hold &h) { return h; }
    static bool same(const Value &v, Arg x) { return v.n.s == x; }
};

// Addresses are compared and stored as bare pointers, and what they point to is never touched by
// this tag. The operation-complete and status callbacks of a session are held in attributes of
// this type.
struct AddrTag {
    using Arg = ViAddr;
    using Hold = ViAddr;
    using View = ViAddr;
    using Read = ReadAttrViAddr_CallbackPtr;
    using Write = WriteAttrViAddr_CallbackPtr;
    using Check = CheckAttrViAddr_CallbackPtr;
    using Coerce = CoerceAttrViAddr_CallbackPtr;
    using Compare = CompareAttrViAddr_CallbackPtr;
    static constexpr IviValueType kType = IVI_VAL_ADDR;
    static constexpr bool kRangeTables = false;
    static View view(const Value &v) { return v.n.a; }
    static void store(Value &v, Arg x) { v.n.a = x; }
    static Arg arg(const Hold &h) { return h; }
    static bool same(const Value &v, Arg x) { return v.n.a == x; }
};

// The one type whose three forms differ: callers and callbacks pass a C pointer, the pipelines
// hold an owning std::string, and readers get a view into the slot.
struct StringTag {
    using Arg = ViConstString;
    using Hold = std::string;
    using View = std::string_view;
    using Read = ReadAttrViString_CallbackPtr;
    using Write = WriteAttrViString_CallbackPtr;
    using Check = CheckAttrViString_CallbackPtr;
    using Coerce = CoerceAttrViString_CallbackPtr;
    using Compare = CompareAttrViString_CallbackPtr;
    static constexpr IviValueType kType = IVI_VAL_STRING;
    static constexpr bool kRangeTables = false;
    // The view points into the slot's own text, so it must be used before anything stores to that
    // slot again.
    static View view(const Value &v) { return v.str; }
    // A null pointer becomes an empty string. That matters for a string attribute added with a
    // null default, since addAttribute does not reject one.
    static void store(Value &v, Arg x) { v.str.assign(x ? x : ""); }
    // The pointer belongs to the held string and lives only as long as that string stays alive and
    // unchanged.
    static Arg arg(const Hold &h) { return h.c_str(); }
    // The argument must not be null. The set pipeline refuses a null value up front, and after
    // coercion the pointer comes from a std::string.
    static bool same(const Value &v, Arg x) { return v.str == x; }
};

// Picks the string branches of the pipelines at compile time, where values need frames, copies and
// null checks that the numeric types do not.
template <class Tag>
constexpr bool kIsString = std::is_same_v<Tag, StringTag>;

// Gives the type name as it should appear in messages. A value outside the listed types yields
// "unknown" rather than a null pointer, which printf-style formatting could not take.
const char *typeName(IviValueType t) {
    switch (t) {
        case IVI_VAL_INT32:
            return "ViInt32";
        case IVI_VAL_REAL64:
            return "ViReal64";
        case IVI_VAL_STRING:
            return "ViString";
        case IVI_VAL_BOOLEAN:
            return "ViBoolean";
        case IVI_VAL_SESSION:
            return "ViSession";
        case IVI_VAL_ADDR:
            return "ViAddr";
        default:
            return "unknown";
    }
}

// ---- how a call was made ---------------------------------------------------------------------

struct Mode {
    bool userAccess = false;   // NOT_USER_* flags apply
    bool record = false;       // the engine records its own refusals
    bool statusCheck = false;  // automatic status check after a callback ran
    // The write callback is left out, but the value is still checked, coerced and stored, and the
    // dependent attributes are still invalidated if it differs from the cache.
    bool cacheOnly = false;
    // On unless the caller opts out. A set without this mark leaves the slot's setByUser as it was
    // and does not clear it.
    bool markAsSetByUser = true;
};

// A direct user call turns on three behaviours together: the NOT_USER_* restrictions, recorded
// messages and the status check. With flags of 0, as driver code might pass, all three stay off
// and just markAsSetByUser is true.
Mode modeFrom(ViInt32 optionFlags) {
    Mode m;
    m.userAccess = m.record = m.statusCheck = (optionFlags & IVI_VAL_DIRECT_USER_CALL) != 0;
    m.cacheOnly = (optionFlags & IVI_VAL_SET_CACHE_ONLY) != 0;
    m.markAsSetByUser = (optionFlags & IVI_VAL_DONT_MARK_AS_SET_BY_USER) == 0;
    return m;
}

enum class Access { Read, Write };

// Returns the status unchanged when recording is off. With an attribute the text continues a
// sentence after its name and id, so it must read like "cannot be set"; without one it has to
// stand as a phrase of its own. The final period is added here in both cases.
ViStatus refuse(Session &s, const Mode &m, ViStatus status, const Attribute *a, const char *what) {
    if (!m.record) return status;
    if (a) return recordf(s, status, "Attribute %s (%u) %s.", a->name.c_str(), a->id, what);
    return recordf(s, status, "%s.", what);
}

// Finds the attribute and decides whether this call may use it. The tests run from general to
// specific: existence, type, support, then access. The out pointer is written on success only, so
// callers must look at the status first.
template <class Tag>
ViStatus lookup(Session &s, ViAttr id, const Mode &m, Access access, Attribute *&out) {
    Attribute *a = s.find(id);
    if (!a) {
        return m.record ? recordf(s, IVI_ERROR_INVALID_ATTRIBUTE,
                                  "Attribute id %u is not known to this session.", id)
                        : IVI_ERROR_INVALID_ATTRIBUTE;
    }
    // This must precede any use of a slot or callback, because both are interpreted through the
    // tag from here on.
    if (a->type != Tag::kType) {
        if (!m.record) return IVI_ERROR_TYPES_DO_NOT_MATCH;
        return recordf(s, IVI_ERROR_TYPES_DO_NOT_MATCH, "Attribute %s (%u) is of type %s, not %s.",
                       a->name.c_str(), a->id, typeName(a->type), typeName(Tag::kType));
    }
    if (a->flags & IVI_VAL_NOT_SUPPORTED) {
        return refuse(s, m, IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED, a, "is not supported");
    }
    if (access == Access::Read) {
        // NOT_READABLE binds everyone, including driver code, while NOT_USER_READABLE counts only
        // when the mode carries userAccess. The write branch below follows the same pattern.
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
    // The per-attribute flags override the session's cache setting, and NEVER_CACHE is tested
    // first, so it wins if both flags are set.
    if (a.flags & IVI_VAL_NEVER_CACHE) return false;
    return (a.flags & IVI_VAL_ALWAYS_CACHE) || s.cache->value.n.b != VI_FALSE;
}

// Gates the read and write callbacks alone. Check, coerce and compare callbacks run in simulation
// too, so a simulated session still refuses and coerces values.
bool callbacksRun(const Session &s, const Attribute &a) {
    return !s.simulating() || (a.flags & IVI_VAL_USE_CALLBACKS_FOR_SIMULATION);
}

// These three attributes need extra steps in both pipelines, and they are the only ones that can
// be read without a session.
bool isErrorAttribute(ViAttr id) {
    return id == IVI_ATTR_PRIMARY_ERROR || id == IVI_ATTR_SECONDARY_ERROR ||
           id == IVI_ATTR_ERROR_ELABORATION;
}

// The error attributes show the session's record; their slots are only a window on it.
void loadErrorSlot(Session &s, ViAttr id, Slot &slot) {
    if (id == IVI_ATTR_PRIMARY_ERROR) slot.value.n.i32 = s.error.primary;
    if (id == IVI_ATTR_SECONDARY_ERROR) slot.value.n.i32 = s.error.secondary;
    if (id == IVI_ATTR_ERROR_ELABORATION) slot.value.str = s.error.elaboration;
}

// The counterpart of loadErrorSlot, called after a set has stored its value. Without it the new
// value would stay in the slot and be overwritten by the next load.
void saveErrorSlot(Session &s, ViAttr id, const Slot &slot) {
    if (id == IVI_ATTR_PRIMARY_ERROR) s.error.primary = slot.value.n.i32;
    if (id == IVI_ATTR_SECONDARY_ERROR) s.error.secondary = slot.value.n.i32;
    if (id == IVI_ATTR_ERROR_ELABORATION) copyMessage(s.error.elaboration, slot.value.str);
}

// The slot keeps the function as a plain address, hence the cast back to its real type. A null
// address means no callback is installed and counts as success.
ViStatus runSessionCallback(Session &s, const Slot *slot) {
    auto cb = reinterpret_cast<CheckStatusCallbackPtr>(slot->value.n.a);
    return cb ? cb(s.handle, s.io()) : VI_SUCCESS;
}

// The operation-complete wait around callbacks; a simulated instrument has nothing to wait for.
ViStatus waitForOpc(Session &s) {
    return s.simulating() ? VI_SUCCESS : runSessionCallback(s, s.opcCallback);
}

// The automatic status check after a direct user call that ran a read or write callback.
ViStatus autoCheckStatus(Session &s, const Attribute &a) {
    // Any one of these conditions makes the check unnecessary or impossible: querying is off,
    // there is no real instrument, the attribute opts out, nothing is pending, or no callback is
    // installed.
    if (s.queryStatus->value.n.b == VI_FALSE || s.simulating() ||
        (a.flags & IVI_VAL_DONT_CHECK_STATUS) || !s.needToCheckStatus ||
        !s.checkStatusCallback->value.n.a) {
        return VI_SUCCESS;
    }
    ViStatus st = runSessionCallback(s, s.checkStatusCallback);
    // A failing check leaves the mark on, so it stays pending for a later check. A warning clears
    // it just as success does.
    if (st >= 0) s.needToCheckStatus = false;
    return st;
}

// Notes that the instrument may have been touched and its status is unknown. The pipelines call
// this before the callback, so the mark remains even if the callback fails, and it can outlast a
// call that does no status check itself.
void markCallback(Session &s, const Attribute &a) {
    if (!(a.flags & IVI_VAL_DONT_CHECK_STATUS)) s.needToCheckStatus = true;
}

// Keeps warnings (positive) of the steps unless a later step fails.
ViStatus combine(ViStatus sofar, ViStatus next) {
    // For example, a warning of 5 followed by success stays 5, and 5 followed by a warning of 7
    // also stays 5, because the first warning is kept. 5 followed by -1 gives -1.
    if (next < 0) return next;
    return sofar != VI_SUCCESS ? sofar : next;
}

// Lets a string callback hand back its result. Such callbacks have no output parameter, so they
// call Ivi_SetValInStringCallback, which writes into the frame pushed here. Tying push and pop to
// the object's lifetime keeps the stack balanced on each way out, exceptions included.
class StringFrameScope {
  public:
    // The initial text is the result if the callback never sets one: the requested value for a
    // coercion, the cached text for a read.
    StringFrameScope(Session &s, ViAttr id, std::string initial) : s_(s) {
        s_.stringFrames.push_back({id, std::move(initial)});
    }
    ~StringFrameScope() { s_.stringFrames.pop_back(); }
    // Must be called while this frame is on top, that is after the callback has returned and its
    // own nested frames are gone. It moves the text out, so it is meant to be called once.
    std::string take() { return std::move(s_.stringFrames.back().value); }

  private:
    Session &s_;
};

// Determines the range table in force for one channel. The output may be null with a success
// status, which means the attribute has no table.
ViStatus effectiveTable(Session &s, const Attribute &a, const ChannelRef &c,
                        IviRangeTablePtr &table) {
    table = a.rangeTable;
    // The callback receives the pointer already filled with the stored table, so one that succeeds
    // without changing it selects that table.
    if (a.rangeTableCallback) return a.rangeTableCallback(s.handle, c.name, a.id, &table);
    return VI_SUCCESS;
}

// Decides whether a value is allowed, either through the attribute's check callback or through its
// range table. Both the set and the check pipeline end up here, the former only while range
// checking is on.
template <class Tag>
ViStatus runCheck(Session &s, const Attribute &a, const ChannelRef &c, const Mode &m,
                  typename Tag::Arg value) {
    // A check callback replaces the table check altogether, so one that wants the table honoured
    // has to test it itself. The cast is valid because lookup has matched the attribute's type
    // with the tag.
    if (a.check)
        return reinterpret_cast<typename Tag::Check>(a.check)(s.handle, c.name, a.id, value);
    if constexpr (Tag::kRangeTables) {
        IviRangeTablePtr table = nullptr;
        ViStatus st = effectiveTable(s, a, c, table);
        // No table means no limits. The status is returned rather than plain success so that a
        // warning from the range table callback is not lost.
        if (st < 0 || !table) return st;
        if (!validTableType(*table))
            return refuse(s, m, IVI_ERROR_INVALID_RANGE_TABLE, &a, "has an invalid range table");
        // Integers are matched as reals, so one table format serves both numeric types.
        if (!matchEntry(*table, Tag::real(value), nullptr)) {
            if (!m.record) return IVI_ERROR_INVALID_VALUE;
            char text[64];
            Tag::format(text, sizeof text, value);
            // The channel part is printed only when there is a channel name. With value 12,
            // attribute GAIN, id 1001 and channel CH1 the text reads "Value 12 is not valid for
            // attribute GAIN (1001) on channel CH1."
            return recordf(s, IVI_ERROR_INVALID_VALUE,
                           "Value %s is not valid for attribute %s (%u)%s%s.", text, a.name.c_str(),
                           a.id, *c.name ? " on channel " : "", c.name);
        }
    }
    return VI_SUCCESS;
}

// Produces the value that will really be written and cached. A coerce callback takes full control;
// otherwise booleans are normalized, numbers follow a coerced range table and other types pass
// through unchanged.
template <class Tag>
ViStatus runCoerce(Session &s, const Attribute &a, const ChannelRef &c, typename Tag::Arg value,
                   typename Tag::Hold &out) {
    if (a.coerce) {
        if constexpr (kIsString<Tag>) {
            // The frame starts with the requested text, so a callback that sets nothing leaves the
            // value as it was. The result is taken before the status is looked at; the pipeline
            // ignores it on failure.
            StringFrameScope frame(s, a.id, value);
            ViStatus st =
                reinterpret_cast<typename Tag::Coerce>(a.coerce)(s.handle, c.name, a.id, value);
            out = frame.take();
            return st;
        } else {
            // Loaded beforehand so that a callback which succeeds without writing its output means
            // "no change".
            out = value;
            return reinterpret_cast<typename Tag::Coerce>(a.coerce)(s.handle, c.name, a.id, value,
                                                                    &out);
        }
    }
    out = value;
    if constexpr (std::is_same_v<Tag, BooleanTag>) {
        out = value ? VI_TRUE : VI_FALSE;
    } else if constexpr (Tag::kRangeTables) {
        IviRangeTablePtr table = nullptr;
        ViStatus st = effectiveTable(s, a, c, table);
        if (st < 0) return st;
        // Other table types only limit the value. If no entry matches, which can happen with range
        // checking off, the value also goes through uncoerced.
        if (table && table->type == IVI_VAL_COERCED) {
            if (const IviRangeTableEntry *e = matchEntry(*table, Tag::real(value), nullptr)) {
                out = Tag::fromTable(e->coercedValue);
            }
        }
        return st;
    }
    return VI_SUCCESS;
}

// Runs the read callback and returns what it delivered, without touching the slot. The pipeline
// stores the value only after the status has proved good, so a failed read cannot leave a
// half-finished value behind.
template <class Tag>
ViStatus runRead(Session &s, const Attribute &a, const ChannelRef &c, const Slot &slot,
                 typename Tag::Hold &out) {
    if constexpr (kIsString<Tag>) {
        // A copy, because the callback gets a pointer to this text and may itself set or read the
        // attribute, which could change the slot's string under it.
        std::string cacheValue = slot.value.str;
        StringFrameScope frame(s, a.id, cacheValue);
        ViStatus st = reinterpret_cast<typename Tag::Read>(a.read)(s.handle, s.io(), c.name, a.id,
                                                                   cacheValue.c_str());
        out = frame.take();
        return st;
    } else {
        // The callback finds the last stored value in its output parameter, and that value remains
        // the result if it writes nothing.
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
    // The slot holds exactly what an earlier set stored after coercion, so the coerced new value
    // can be compared without tolerance.
    if (!slot.fromInstrument) {
        equal = Tag::same(slot.value, value);
        return VI_SUCCESS;
    }
    if (a.compare) {
        // Starts as "different". A callback that succeeds without giving an answer thus leads to a
        // write, which costs time but never leaves the instrument with an old value.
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
        // An instrument may report a slightly rounded number for the value it was given. Comparing
        // to the attribute's precision avoids writing the same setting again because of that.
        equal = compareReal(a.comparePrecision, slot.value.n.r64, value) == 0;
    } else {
        equal = Tag::same(slot.value, value);
    }
    return VI_SUCCESS;
}

// Queues a message for Ivi_GetNextCoercionString when coercion changed a numeric value. It runs
// before the write, so a coercion is recorded even when the write is then skipped as redundant.
template <class Tag>
void recordCoercion(Session &s, const Attribute &a, const ChannelRef &c, typename Tag::Arg from,
                    typename Tag::Arg to) {
    if constexpr (Tag::kRangeTables) {
        if (s.recordCoercions->value.n.b == VI_FALSE) return;
        // NaN compares unequal to itself, so without the second test a NaN that passed through
        // unchanged would be recorded as a coercion.
        if (from == to || (std::isnan(Tag::real(from)) && std::isnan(Tag::real(to)))) return;
        char a1[64], a2[64], text[IVI_MAX_MESSAGE_BUF_SIZE];
        Tag::format(a1, sizeof a1, from);
        Tag::format(a2, sizeof a2, to);
        std::snprintf(text, sizeof text, "Attribute %s%s%s was coerced from %s to %s.",
                      a.name.c_str(), *c.name ? " on channel " : "", c.name, a1, a2);
        // Makes room before adding, so the queue never grows past the limit and the newest records
        // survive.
        if (s.coercionRecords.size() >= kMaxRecords) s.coercionRecords.pop_front();
        s.coercionRecords.emplace_back(text);
    }
}

// Marks as stale the cached values that depend on the attribute just set. It goes one level deep:
// the targets' own invalidation lists are not followed. Stored values stay in place and only their
// validity is cleared.
void applyInvalidations(Session &s, const Attribute &a, const ChannelRef &c) {
    for (const Attribute::Invalidation &inv : a.invalidations) {
        Attribute *target = s.find(inv.target);
        if (!target) continue;
        // A single slot can be picked out only when both attributes have one per channel, and the
        // slot index is then shared between them. In all other cases every slot of the target is
        // cleared, since any of them may depend on the change.
        if (inv.sameChannel && a.multiChannel() && target->multiChannel() &&
            c.slot < target->slots.size()) {
            target->slots[c.slot].valid = false;
        } else {
            for (Slot &slot : target->slots)
                slot.valid = false;
        }
    }
}

// ---- the pipelines ---------------------------------------------------------------------------

template <class Tag>
ViStatus setPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                     typename Tag::Arg value) {
    // A null string has to be stopped here, because the coercion and comparison steps below build
    // or compare strings from the pointer. It is refused before the lookup, so the message names
    // no attribute.
    if constexpr (kIsString<Tag>) {
        if (!value)
            return refuse(s, m, IVI_ERROR_NULL_POINTER, nullptr, "Null pointer for the value");
    }
    Attribute *a = nullptr;
    ViStatus st = lookup<Tag>(s, id, m, Access::Write, a);
    if (st < 0 || a == nullptr) return st < 0 ? st : IVI_ERROR_INVALID_ATTRIBUTE;
    ChannelRef c;
    st = resolveChannel(s, *a, channelName, m.record, c);
    if (st < 0) return st;
    // This reference is held across the callbacks below. It stays good because an attribute's
    // slots are sized once, when it is created; code that resized them during a callback would
    // break it.
    Slot &slot = a->slots[c.slot];

    // Simulation is a one-way switch: once on, a set to false is refused. Setting it to true again
    // is allowed and goes through the normal steps.
    if constexpr (std::is_same_v<Tag, BooleanTag>) {
        if (id == IVI_ATTR_SIMULATE && s.simulating() && !value) {
            return refuse(s, m, IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, a,
                          "cannot be turned off once the session simulates");
        }
    }
    ViStatus result = VI_SUCCESS;
    // Checks the value as the caller gave it, before coercion. With range checking off even a
    // check callback is skipped, but coercion still takes place.
    if (s.rangeChecking()) {
        st = runCheck<Tag>(s, *a, c, m, value);
        if (st < 0) return st;
        result = combine(result, st);
    }
    // From here on the coerced value counts. If a table entry turns both 3 and 4 into 5, setting 3
    // writes and caches 5 and may record "from 3 to 5". A following set of 4 also becomes 5,
    // matches the cache and skips the write.
    typename Tag::Hold coerced{};
    st = runCoerce<Tag>(s, *a, c, value, coerced);
    if (st < 0) return st;
    result = combine(result, st);
    if constexpr (Tag::kRangeTables) recordCoercion<Tag>(s, *a, c, value, coerced);

    // Worked out once, before any callback runs, so that the lookup in the cache and the later
    // decision to keep the value rest on the same answer.
    const bool cacheOn = cachingApplies(s, *a);
    bool skip = false;
    if (cacheOn && slot.valid) {
        st = equalsCache<Tag>(s, *a, c, slot, Tag::arg(coerced), skip);
        if (st < 0) return st;
    }
    bool wrote = false;
    // Without a write callback, in a cache-only set or in a simulation without callbacks, the
    // value is stored and the instrument is not contacted. The invalidations further down still
    // apply.
    if (!skip && a->write && !m.cacheOnly && callbacksRun(s, *a)) {
        slot.valid = false;  // a failing write leaves nothing cached
        markCallback(s, *a);
        st = reinterpret_cast<typename Tag::Write>(a->write)(s.handle, s.io(), c.name, a->id,
                                                             Tag::arg(coerced));
        if (st < 0) return st;
        result = combine(result, st);
        wrote = true;
        // The wait comes after the write has succeeded but before the value is stored as valid, so
        // a failed wait also leaves the slot invalid and the next read or set contacts the
        // instrument.
        if (a->flags & IVI_VAL_WAIT_FOR_OPC_AFTER_WRITES) {
            st = waitForOpc(s);
            if (st < 0) return st;
        }
    }
    // Also done when the write was skipped. A cached value that matched within the compare
    // precision is thereby replaced by the exact value requested.
    Tag::store(slot.value, Tag::arg(coerced));
    // If just the instrument knows how it rounds a value, what was sent may not be what it uses.
    // The slot is then left invalid after a real write, so that the next get reads the value back.
    // Without a write there is nothing to read back and the value counts as valid.
    slot.valid = cacheOn && !(wrote && (a->flags & IVI_VAL_COERCEABLE_ONLY_BY_INSTR));
    // Tells equalsCache that the next comparison can be exact.
    slot.fromInstrument = false;
    if (m.markAsSetByUser) slot.setByUser = true;
    if (isErrorAttribute(id)) saveErrorSlot(s, id, slot);
    // A redundant set changed nothing on the instrument, so the values depending on it are still
    // good and are not read again.
    if (!skip) applyInvalidations(s, *a, c);
    // Driver-internal calls have statusCheck off, which keeps a driver function made of many sets
    // from querying the status after each one.
    if (wrote && m.statusCheck) {
        st = autoCheckStatus(s, *a);
        if (st < 0) return st;
    }
    return result;
}

template <class Tag, class Sink>
ViStatus getPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                     bool haveOutput, Sink &&sink) {
    // The sink writes through the caller's pointer without testing it, so a missing output has to
    // be refused before any work is done.
    if (!haveOutput)
        return refuse(s, m, IVI_ERROR_NULL_POINTER, nullptr, "Null pointer for the value");
    Attribute *a = nullptr;
    ViStatus st = lookup<Tag>(s, id, m, Access::Read, a);
    if (st < 0 || a == nullptr) return st < 0 ? st : IVI_ERROR_INVALID_ATTRIBUTE;
    ChannelRef c;
    st = resolveChannel(s, *a, channelName, m.record, c);
    if (st < 0) return st;
    Slot &slot = a->slots[c.slot];

    // Copies the session's error record into the slot first, so the ordinary path below returns
    // the current error and not the value of some earlier access.
    if (isErrorAttribute(id)) loadErrorSlot(s, id, slot);
    if constexpr (std::is_same_v<Tag, SessionTag>) {
        // The resource manager is opened on first request, not at session creation. The handle is
        // kept in the session, so later reads reuse it. If opening fails nothing is stored and the
        // next read tries again.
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
    // The instrument is read only if the cache cannot answer. With no read callback, or in a
    // simulation without callbacks, the stored value is returned even when the slot is marked
    // invalid; at first that is the default.
    if (!(cacheOn && slot.valid) && a->read && callbacksRun(s, *a)) {
        // Lets earlier operations finish first, since a value read while the instrument is still
        // busy could be out of date.
        if (a->flags & IVI_VAL_WAIT_FOR_OPC_BEFORE_READS) {
            st = waitForOpc(s);
            if (st < 0) return st;
        }
        typename Tag::Hold fresh{};
        // Cleared before the callback so that a failed read leaves the slot invalid and the next
        // get tries again.
        slot.valid = false;
        markCallback(s, *a);
        st = runRead<Tag>(s, *a, c, slot, fresh);
        if (st < 0) return st;
        result = combine(result, st);
        Tag::store(slot.value, Tag::arg(fresh));
        // With caching off the value is stored but stays invalid. It is still needed in the slot,
        // because the sink below takes its result from there.
        slot.valid = cacheOn;
        // The value may carry the instrument's rounding, so a later set compares it through the
        // compare callback or the compare precision.
        slot.fromInstrument = true;
        read = true;
    }
    // A get answered from the cache does not contact the instrument and so triggers no status
    // check.
    if (read && m.statusCheck) {
        st = autoCheckStatus(s, *a);
        if (st < 0) return st;
    }
    // A string size (positive) from the sink outranks a callback's warning.
    const ViStatus out = sink(Tag::view(slot.value));
    return out != VI_SUCCESS ? out : result;
}

// Tells whether a set would accept the value, without coercing, storing or writing it. Unlike
// setPipeline it does not look at the session's range check setting, since the caller has asked
// for the check explicitly.
template <class Tag>
ViStatus checkPipeline(Session &s, ViConstString channelName, ViAttr id, const Mode &m,
                       typename Tag::Arg value) {
    if constexpr (kIsString<Tag>) {
        if (!value)
            return refuse(s, m, IVI_ERROR_NULL_POINTER, nullptr, "Null pointer for the value");
    }
    Attribute *a = nullptr;
    // Uses write access, so an attribute that cannot be set reports that here instead of calling
    // the value valid.
    ViStatus st = lookup<Tag>(s, id, m, Access::Write, a);
    if (st < 0 || a == nullptr) return st < 0 ? st : IVI_ERROR_INVALID_ATTRIBUTE;
    ChannelRef c;
    st = resolveChannel(s, *a, channelName, m.record, c);
    if (st < 0) return st;
    return runCheck<Tag>(s, *a, c, m, value);
}

// ---- entry points shared by the typed C functions ----------------------------------------------

// The error attributes read with no session show this thread's record.
template <class Tag, class Sink>
ViStatus threadErrorAttribute(ViAttr id, bool haveOutput, Sink &&sink) {
    // All other attributes live in a session, so without one the handle itself is the error.
    if (!isErrorAttribute(id)) return IVI_ERROR_INVALID_SESSION_HANDLE;
    const bool isText = id == IVI_ATTR_ERROR_ELABORATION;
    // The elaboration must be asked for as a string and the two codes as ViInt32. Asking for the
    // primary error as ViReal64 passes the first comparison, since neither side is text, and is
    // caught by the second.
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

// Common entry of the typed getters. The sink receives the value and copies it to the caller,
// which lets fixed-size values and strings with a buffer size share a single pipeline.
template <class Tag, class Sink>
ViStatus getAttribute(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                      bool haveOutput, Sink &&sink) {
    if (vi == VI_NULL)
        return guarded([&] { return threadErrorAttribute<Tag>(id, haveOutput, sink); });
    return withSession(vi, [&](Session &s) {
        return getPipeline<Tag>(s, channelName, id, modeFrom(optionFlags), haveOutput, sink);
    });
}

// Getter for the types that fit in a single variable, that is everything except strings. A null
// pointer is passed on as "no output", so the lambda is never reached with one.
template <class Tag>
ViStatus getNumber(ViSession vi, ViConstString channelName, ViAttr id, ViInt32 optionFlags,
                   typename Tag::Arg *value) {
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

Attribute &newAttribute(Session &s, ViAttr id, std::string_view name, IviValueType type,
                        IviAttrFlags flags) {
    auto a = std::make_unique<Attribute>();
    a->id = id;
    a->name = std::string(name);
    a->type = type;
    a->flags = flags;
    // One slot per channel for a multi-channel attribute, otherwise a single one. The count is
    // fixed here, which is why the channel table must exist first and why the multi-channel flag
    // cannot be changed later.
    a->slots.resize((flags & IVI_VAL_MULTI_CHANNEL) ? s.channels.size() : 1);
    return s.insert(std::move(a));
}

// Creates a driver attribute and gives each of its slots the default value. All conditions are
// tested before anything is inserted, so a refused call leaves the session as it was. The errors
// are returned without a recorded message.
template <class Tag>
ViStatus addAttribute(ViSession vi, ViAttr id, ViConstString name, typename Tag::Arg defaultValue,
                      IviAttrFlags flags, AnyFn read, AnyFn write, IviRangeTablePtr table,
                      ViInt32 precision) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!name) return IVI_ERROR_NULL_POINTER;
        if (id == IVI_ATTR_NONE) return IVI_ERROR_INVALID_ATTRIBUTE;
        // Ids must be unique within a session, inherent attributes included. An existing attribute
        // is never replaced.
        if (s.find(id)) return IVI_ERROR_ITEM_ALREADY_EXISTS;
        // An address means something to driver code alone. The comparison with the full mask
        // demands every bit of IVI_VAL_HIDDEN; having just some of them set is not enough.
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
        // The pointer is kept, not the table's contents. The caller must therefore keep the table
        // alive and unchanged in meaning for as long as the attribute refers to it.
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
    // The unknown type serves as a wildcard for settings that apply to all attributes, such as
    // flags. Access flags are not consulted here, so a driver can configure attributes that users
    // cannot read or write.
    if (type != IVI_VAL_UNKNOWN_TYPE && out->type != type) return IVI_ERROR_TYPES_DO_NOT_MATCH;
    return VI_SUCCESS;
}

// Shared by the five callback setters of each type; the member pointer selects which of them is
// stored. The type test matters because the pipelines later cast the pointer back according to the
// attribute's type. Passing null removes the callback.
template <class Tag>
ViStatus setCallback(ViSession vi, ViAttr id, AnyFn Attribute::*member, AnyFn fn) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, id, Tag::kType, a);
        if (st < 0) return st;
        a->*member = fn;
        return VI_SUCCESS;
    });
}

// The types that can have range tables. It has to agree with kRangeTables in the tags, or a table
// could be stored that no pipeline looks at.
bool isNumericType(IviValueType t) {
    return t == IVI_VAL_INT32 || t == IVI_VAL_REAL64;
}

// ---- inherent attributes ---------------------------------------------------------------------

struct InherentRow {
    ViAttr id;
    const char *name;
    IviValueType type;
    IviAttrFlags flags;
    ViInt32 number;  // booleans and integers
    // Used for string rows only; a null here becomes an empty string.
    const char *text;
};

// Blocks every set that goes through the pipeline, the driver's own included. The engine fills
// such attributes by writing to their slots directly, as addInherentAttributes does with the
// driver prefix.
constexpr IviAttrFlags kRO = IVI_VAL_NOT_WRITABLE;
// Blocks direct user calls but lets driver code set the value, for instance a model name found out
// while initializing.
constexpr IviAttrFlags kNUW = IVI_VAL_NOT_USER_WRITABLE;
constexpr IviAttrFlags kHidden = IVI_VAL_HIDDEN;

// The attributes every session starts with. Each row is turned into an attribute by
// addInherentAttributes. A flag of 0 means both users and drivers may read and write it.
constexpr InherentRow kInherent[] = {
    {IVI_ATTR_RANGE_CHECK, "IVI_ATTR_RANGE_CHECK", IVI_VAL_BOOLEAN, 0, VI_TRUE, nullptr},
    {IVI_ATTR_QUERY_INSTRUMENT_STATUS, "IVI_ATTR_QUERY_INSTRUMENT_STATUS", IVI_VAL_BOOLEAN, 0,
     VI_FALSE, nullptr},
    {IVI_ATTR_CACHE, "IVI_ATTR_CACHE", IVI_VAL_BOOLEAN, 0, VI_TRUE, nullptr},
    {IVI_ATTR_SIMULATE, "IVI_ATTR_SIMULATE", IVI_VAL_BOOLEAN, 0, VI_FALSE, nullptr},
    {IVI_ATTR_RECORD_COERCIONS, "IVI_ATTR_RECORD_COERCIONS", IVI_VAL_BOOLEAN, 0, VI_FALSE, nullptr},
    {IVI_ATTR_DRIVER_SETUP, "IVI_ATTR_DRIVER_SETUP", IVI_VAL_STRING, kNUW, 0, ""},
    {IVI_ATTR_INTERCHANGE_CHECK, "IVI_ATTR_INTERCHANGE_CHECK", IVI_VAL_BOOLEAN, 0, VI_FALSE,
     nullptr},
    {IVI_ATTR_SPY, "IVI_ATTR_SPY", IVI_VAL_BOOLEAN, 0, VI_FALSE, nullptr},
    {IVI_ATTR_USE_SPECIFIC_SIMULATION, "IVI_ATTR_USE_SPECIFIC_SIMULATION", IVI_VAL_BOOLEAN, 0,
     VI_FALSE, nullptr},
    {IVI_ATTR_PRIMARY_ERROR, "IVI_ATTR_PRIMARY_ERROR", IVI_VAL_INT32, 0, 0, nullptr},
    {IVI_ATTR_SECONDARY_ERROR, "IVI_ATTR_SECONDARY_ERROR", IVI_VAL_INT32, 0, 0, nullptr},
    {IVI_ATTR_ERROR_ELABORATION, "IVI_ATTR_ERROR_ELABORATION", IVI_VAL_STRING, 0, 0, ""},
    {IVI_ATTR_CHANNEL_COUNT, "IVI_ATTR_CHANNEL_COUNT", IVI_VAL_INT32, kRO, 0, nullptr},
    {IVI_ATTR_CLASS_DRIVER_PREFIX, "IVI_ATTR_CLASS_DRIVER_PREFIX", IVI_VAL_STRING, kRO, 0, ""},
    {IVI_ATTR_SPECIFIC_DRIVER_PREFIX, "IVI_ATTR_SPECIFIC_DRIVER_PREFIX", IVI_VAL_STRING, kRO, 0,
     ""},
    {IVI_ATTR_SPECIFIC_DRIVER_LOCATOR, "IVI_ATTR_SPECIFIC_DRIVER_LOCATOR", IVI_VAL_STRING, kRO, 0,
     ""},
    {IVI_ATTR_IO_RESOURCE_DESCRIPTOR, "IVI_ATTR_IO_RESOURCE_DESCRIPTOR", IVI_VAL_STRING, kRO, 0,
     ""},
    {IVI_ATTR_LOGICAL_NAME, "IVI_ATTR_LOGICAL_NAME", IVI_VAL_STRING, kRO, 0, ""},
    {IVI_ATTR_VISA_RM_SESSION, "IVI_ATTR_VISA_RM_SESSION", IVI_VAL_SESSION, kHidden | kRO, 0,
     nullptr},
    {IVI_ATTR_IO_SESSION, "IVI_ATTR_IO_SESSION", IVI_VAL_SESSION, kNUW, 0, nullptr},
    {IVI_ATTR_IO_SESSION_TYPE, "IVI_ATTR_IO_SESSION_TYPE", IVI_VAL_STRING, kNUW, 0, "VISA"},
    {IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS, "IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS", IVI_VAL_STRING,
     kNUW, 0, ""},
    {IVI_ATTR_GROUP_CAPABILITIES, "IVI_ATTR_GROUP_CAPABILITIES", IVI_VAL_STRING, kNUW, 0, ""},
    {IVI_ATTR_ENGINE_MAJOR_VERSION, "IVI_ATTR_ENGINE_MAJOR_VERSION", IVI_VAL_INT32, kNUW,
     IVIENGINE_MAJOR_VERSION, nullptr},
    {IVI_ATTR_ENGINE_MINOR_VERSION, "IVI_ATTR_ENGINE_MINOR_VERSION", IVI_VAL_INT32, kNUW,
     IVIENGINE_MINOR_VERSION, nullptr},
    {IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION, "IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION",
     IVI_VAL_INT32, kNUW, 0, nullptr},
    {IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION, "IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION",
     IVI_VAL_INT32, kNUW, 0, nullptr},
    {IVI_ATTR_CLASS_DRIVER_MAJOR_VERSION, "IVI_ATTR_CLASS_DRIVER_MAJOR_VERSION", IVI_VAL_INT32,
     kNUW, 0, nullptr},
    {IVI_ATTR_CLASS_DRIVER_MINOR_VERSION, "IVI_ATTR_CLASS_DRIVER_MINOR_VERSION", IVI_VAL_INT32,
     kNUW, 0, nullptr},
    {IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION, "IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION", IVI_VAL_STRING,
     kNUW, 0, ""},
    {IVI_ATTR_INSTRUMENT_MANUFACTURER, "IVI_ATTR_INSTRUMENT_MANUFACTURER", IVI_VAL_STRING, kNUW, 0,
     ""},
    {IVI_ATTR_INSTRUMENT_MODEL, "IVI_ATTR_INSTRUMENT_MODEL", IVI_VAL_STRING, kNUW, 0, ""},
    {IVI_ATTR_SPECIFIC_DRIVER_VENDOR, "IVI_ATTR_SPECIFIC_DRIVER_VENDOR", IVI_VAL_STRING, kNUW, 0,
     ""},
    {IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION, "IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION", IVI_VAL_STRING,
     kNUW, 0, ""},
    {IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
     "IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION", IVI_VAL_INT32, kNUW, 0, nullptr},
    {IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION,
     "IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION", IVI_VAL_INT32, kNUW, 0, nullptr},
    {IVI_ATTR_CLASS_DRIVER_VENDOR, "IVI_ATTR_CLASS_DRIVER_VENDOR", IVI_VAL_STRING, kNUW, 0, ""},
    {IVI_ATTR_CLASS_DRIVER_DESCRIPTION, "IVI_ATTR_CLASS_DRIVER_DESCRIPTION", IVI_VAL_STRING, kNUW,
     0, ""},
    {IVI_ATTR_CLASS_DRIVER_CLASS_SPEC_MAJOR_VERSION,
     "IVI_ATTR_CLASS_DRIVER_CLASS_SPEC_MAJOR_VERSION", IVI_VAL_INT32, kNUW, 0, nullptr},
    {IVI_ATTR_CLASS_DRIVER_CLASS_SPEC_MINOR_VERSION,
     "IVI_ATTR_CLASS_DRIVER_CLASS_SPEC_MINOR_VERSION", IVI_VAL_INT32, kNUW, 0, nullptr},
    // The driver's revision text does not depend on the instrument, so its read callback also
    // runs while simulating.
    {IVI_ATTR_SPECIFIC_DRIVER_REVISION, "IVI_ATTR_SPECIFIC_DRIVER_REVISION", IVI_VAL_STRING,
     kNUW | IVI_VAL_USE_CALLBACKS_FOR_SIMULATION, 0, ""},
    {IVI_ATTR_CLASS_DRIVER_REVISION, "IVI_ATTR_CLASS_DRIVER_REVISION", IVI_VAL_STRING, kNUW, 0, ""},
    {IVI_ATTR_ENGINE_REVISION, "IVI_ATTR_ENGINE_REVISION", IVI_VAL_STRING, kNUW, 0,
     "QUVEN IVI engine 1.0"},
    {IVI_ATTR_OPC_CALLBACK, "IVI_ATTR_OPC_CALLBACK", IVI_VAL_ADDR, kHidden, 0, nullptr},
    {IVI_ATTR_CHECK_STATUS_CALLBACK, "IVI_ATTR_CHECK_STATUS_CALLBACK", IVI_VAL_ADDR, kHidden, 0,
     nullptr},
    {IVI_ATTR_USER_INTERCHANGE_CHECK_CALLBACK, "IVI_ATTR_USER_INTERCHANGE_CHECK_CALLBACK",
     IVI_VAL_ADDR, kHidden, 0, nullptr},
};

// ---- initial settings from the configuration store --------------------------------------------

template <class Tag>
ViStatus applySetting(Session &s, Attribute &a, typename Tag::Arg value) {
    Mode m;
    // Stored settings obey the same restrictions as a direct user call, so a configuration cannot
    // set what a user could not. Recording stays off because applyDefaultSetup writes its own
    // message with the file and line.
    m.userAccess = true;
    m.statusCheck = true;
    if (!a.multiChannel()) return setPipeline<Tag>(s, "", a.id, m, value);
    // The stored setting names no channel, so it is applied to all of them in turn. A failure
    // stops the loop, and the channels before it keep the new value.
    for (const std::string &channel : s.channels) {
        ViStatus st = setPipeline<Tag>(s, channel.c_str(), a.id, m, value);
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

// Converts the stored text to the attribute's type and sets it. Text that does not convert leaves
// the switch and ends in the invalid-value status, while a refusal by the pipeline returns its own
// status. That lets the caller word the two cases differently.
ViStatus applyOne(Session &s, Attribute &a, const StoredSetting &setting) {
    const std::string &text = setting.value;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    // std::from_chars accepts a leading minus but no plus, so "+5" would otherwise fail.
    if (!text.empty() && *first == '+') ++first;
    switch (a.type) {
        case IVI_VAL_INT32: {
            ViInt32 v = 0;
            auto r = std::from_chars(first, last, v);
            // The whole text has to be used up. "12abc" stops at the a and is refused, and
            // 99999999999 fails because it does not fit in 32 bits.
            if (r.ec != std::errc() || r.ptr != last || text.empty()) break;
            return applySetting<Int32Tag>(s, a, v);
        }
        case IVI_VAL_REAL64: {
            ViReal64 v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last || text.empty()) break;
            return applySetting<Real64Tag>(s, a, v);
        }
        case IVI_VAL_BOOLEAN: {
            bool b = false;
            if (!parseBoolean(text, b)) break;
            return applySetting<BooleanTag>(s, a, b ? VI_TRUE : VI_FALSE);
        }
        case IVI_VAL_STRING:
            return applySetting<StringTag>(s, a, text.c_str());
        // Session handles and addresses have meaning only within a running process, so they have
        // no text form here.
        default:
            break;
    }
    return IVI_ERROR_INVALID_DEFAULT_SETUP_VAL;
}

}  // namespace

// Makes the next access go back to the instrument, for use when its state may have changed behind
// the engine's back. Stored values and their setByUser marks are kept.
ViStatus invalidateAll(Session &s) {
    for (const auto &a : s.attributes) {
        // Without a read callback there is no way to fetch a fresh value, so the last one set
        // stays valid and an equal set may still be skipped.
        if (!a->read) continue;
        for (Slot &slot : a->slots)
            slot.valid = false;
    }
    return VI_SUCCESS;
}

// Builds the engine's own attributes and must run before any get or set, because the pipelines
// follow the slot pointers filled in below without testing them.
void addInherentAttributes(Session &s, std::string_view prefix) {
    for (const InherentRow &row : kInherent) {
        Attribute &a = newAttribute(s, row.id, row.name, row.type, row.flags);
        // No row asks for one slot per channel, so the first slot is the only one. Session and
        // address rows match none of the branches below and keep the value a new slot starts with.
        Slot &slot = a.slots.front();
        if (row.type == IVI_VAL_STRING) {
            slot.value.str = row.text ? row.text : "";
        } else if (row.type == IVI_VAL_BOOLEAN) {
            slot.value.n.b = static_cast<ViBoolean>(row.number);
        } else if (row.type == IVI_VAL_INT32) {
            slot.value.n.i32 = row.number;
        }
    }
    s.prefix = std::string(prefix);
    // Written straight into the slot, since the attribute is marked not writable and the set
    // pipeline would refuse it.
    s.inherentSlot(IVI_ATTR_SPECIFIC_DRIVER_PREFIX)->value.str = s.prefix;
    // Direct pointers to the settings consulted on nearly every access, which saves a lookup each
    // time. They are taken after the loop has created all attributes, and they rely on these slots
    // never being moved or removed while the session lives.
    s.rangeCheck = s.inherentSlot(IVI_ATTR_RANGE_CHECK);
    s.cache = s.inherentSlot(IVI_ATTR_CACHE);
    s.simulate = s.inherentSlot(IVI_ATTR_SIMULATE);
    s.queryStatus = s.inherentSlot(IVI_ATTR_QUERY_INSTRUMENT_STATUS);
    s.recordCoercions = s.inherentSlot(IVI_ATTR_RECORD_COERCIONS);
    s.interchangeCheck = s.inherentSlot(IVI_ATTR_INTERCHANGE_CHECK);
    s.spy = s.inherentSlot(IVI_ATTR_SPY);
    s.useSpecificSimulation = s.inherentSlot(IVI_ATTR_USE_SPECIFIC_SIMULATION);
    s.ioSession = s.inherentSlot(IVI_ATTR_IO_SESSION);
    s.opcCallback = s.inherentSlot(IVI_ATTR_OPC_CALLBACK);
    s.checkStatusCallback = s.inherentSlot(IVI_ATTR_CHECK_STATUS_CALLBACK);
}

// Applies the configured initial values in their stored order, so a later setting sees the effects
// of earlier ones. The first error ends the run with the previous settings already in place;
// warnings do not stop it.
ViStatus applyDefaultSetup(Session &s) {
    for (const StoredSetting &setting : s.defaultSetup) {
        Attribute *a = s.findByName(setting.name);
        if (!a) {
            // The name and value come from a configuration file and can be of any length, so the
            // messages print at most 64 characters of them.
            return recordf(s, IVI_ERROR_UNKNOWN_DEFAULT_SETUP_ATTR,
                           "%s:%d: no attribute named %.64s for the initial setting.",
                           s.storeFile.c_str(), setting.line, setting.name.c_str());
        }
        ViStatus st = applyOne(s, *a, setting);
        if (st == IVI_ERROR_INVALID_DEFAULT_SETUP_VAL) {
            return recordf(s, st, "%s:%d: '%.64s' is not a valid %s value for %s.",
                           s.storeFile.c_str(), setting.line, setting.value.c_str(),
                           typeName(a->type), a->name.c_str());
        }
        // The value was readable but the pipeline turned it down, for example as out of range or
        // not writable. The original status is kept and the message adds where the setting came
        // from.
        if (st < 0) {
            return recordf(s, st, "%s:%d: initial setting %s = %.64s refused.", s.storeFile.c_str(),
                           setting.line, a->name.c_str(), setting.value.c_str());
        }
    }
    return VI_SUCCESS;
}

}  // namespace quven::ivi

using namespace quven::ivi;

extern "C" {

// ---- typed families
// ------------------------------------------------------------------------------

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

// Each line generates the set and check functions and the five callback setters for one type. The
// first argument must be the exact type name, since it is pasted into both the function names and
// the callback type names. The getters are written out below because the string version has a
// different signature.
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
    // A null buffer is allowed when the size is 0, which lets a caller ask for the length before
    // allocating. With any other size the pointer is required.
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
    // Integers are never compared with a tolerance, so the precision is passed as 0 and not used.
    return addAttribute<Int32Tag>(vi, attributeId, name, defaultValue, flags,
                                  reinterpret_cast<AnyFn>(readCallback),
                                  reinterpret_cast<AnyFn>(writeCallback), rangeTable, 0);
}

ViStatus _VI_FUNC Ivi_AddAttributeViReal64(ViSession vi, ViAttr attributeId, ViConstString name,
                                           ViReal64 defaultValue, IviAttrFlags flags,
                                           ReadAttrViReal64_CallbackPtr readCallback,
                                           WriteAttrViReal64_CallbackPtr writeCallback,
                                           IviRangeTablePtr rangeTable, ViInt32 comparePrecision) {
    // The precision takes effect only for values read from the instrument, and only while no
    // compare callback is installed.
    return addAttribute<Real64Tag>(
        vi, attributeId, name, defaultValue, flags, reinterpret_cast<AnyFn>(readCallback),
        reinterpret_cast<AnyFn>(writeCallback), rangeTable, comparePrecision);
}

ViStatus _VI_FUNC Ivi_AddAttributeViString(ViSession vi, ViAttr attributeId, ViConstString name,
                                           ViConstString defaultValue, IviAttrFlags flags,
                                           ReadAttrViString_CallbackPtr readCallback,
                                           WriteAttrViString_CallbackPtr writeCallback) {
    // A null default is accepted here and stored as an empty string. Strings have no range table,
    // so limits on their content need a check callback.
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
    // The flags must include all of IVI_VAL_HIDDEN, or the call is refused.
    return addAttribute<AddrTag>(vi, attributeId, name, defaultValue, flags,
                                 reinterpret_cast<AnyFn>(readCallback),
                                 reinterpret_cast<AnyFn>(writeCallback), nullptr, 0);
}

// ---- string callbacks, flags, tables, precision, invalidation -----------------------------------

ViStatus _VI_FUNC Ivi_SetValInStringCallback(ViSession vi, ViAttr attributeId,
                                             ViConstString value) {
    // Called from inside a string read or coerce callback to deliver its result. The text is put
    // into the frame that the surrounding runRead or runCoerce has pushed, and is picked up there
    // once the callback returns.
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (!value) return IVI_ERROR_NULL_POINTER;
        // Searched from the newest frame backwards. If callbacks are nested and the same attribute
        // occurs twice, the innermost one gets the value.
        for (auto it = s.stringFrames.rbegin(); it != s.stringFrames.rend(); ++it) {
            if (it->id == attributeId) {
                it->value.assign(value);
                return VI_SUCCESS;
            }
        }
        // No callback for this attribute is running, so there is no one to receive the value.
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
        // The XOR leaves the bits that differ, so this refuses turning the flag on as well as off.
        // The number of slots was settled at creation and would no longer fit.
        if ((flags ^ a->flags) & IVI_VAL_MULTI_CHANNEL) return IVI_ERROR_INVALID_VALUE;
        if (a->type == IVI_VAL_ADDR && (flags & IVI_VAL_HIDDEN) != IVI_VAL_HIDDEN) {
            return IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN;
        }
        // Replaces the whole set of flags. To change one of them, a caller has to fetch the
        // current flags, alter the bit and pass the result back.
        a->flags = flags;
        return VI_SUCCESS;
    });
}

// Returns the table given when adding or set later, without asking a range table callback.
// Ivi_GetAttrRangeTable gives the one in force for a channel. The result is null if no table is
// stored.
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
        // Stores the pointer only, so the table must outlive its use here. Null removes it. The
        // cached value is not checked against the new table; that happens at the next set.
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
        // Recording is off, as in the other configuration functions: a bad channel name comes back
        // as a status without a message in the error record.
        st = resolveChannel(s, *a, channelName, false, c);
        if (st < 0) return st;
        // Writes directly to the caller's pointer, which may end up null if neither the callback
        // nor the attribute supplies a table.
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
        // From now on the callback picks the table on each check and coercion, starting from the
        // stored one. Null goes back to the stored table alone.
        a->rangeTableCallback = rangeTableCallback;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_SetAttrComparePrecision(ViSession vi, ViAttr attributeId,
                                              ViInt32 comparePrecision) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        // Demanding the real type here refuses all other attributes, for which the precision would
        // have no effect.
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

// Drops the cached value of one channel or of all, so that the next get reads the instrument and
// the next set writes even an equal value. Unlike Ivi_InvalidateAllAttributes it also affects
// attributes without a read callback.
ViStatus _VI_FUNC Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName,
                                          ViAttr attributeId) {
    return withSession(vi, [&](Session &s) -> ViStatus {
        Attribute *a = nullptr;
        ViStatus st = findForConfig(s, attributeId, IVI_VAL_UNKNOWN_TYPE, a);
        if (st < 0) return st;
        if (a->flags & IVI_VAL_NOT_SUPPORTED) return IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED;
        // Tested before the channel name is resolved, because this constant stands for all slots
        // and not for a channel of the session.
        if (channelName && std::strcmp(channelName, IVI_VAL_ALL_CHANNELS) == 0) {
            for (Slot &slot : a->slots)
                slot.valid = false;
            return VI_SUCCESS;
        }
        ChannelRef c;
        st = resolveChannel(s, *a, channelName, false, c);
        if (st < 0) return st;
        a->slots[c.slot].valid = false;
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC Ivi_InvalidateAllAttributes(ViSession vi) {
    return withSession(vi, [](Session &s) { return invalidateAll(s); });
}

// Registers that setting the first attribute makes the cached value of the second stale. Both must
// already exist, so dependent attributes have to be added before their relations are.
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
            // A pair is stored once. Registering it again only updates the channel choice, so the
            // list does not grow with repeated calls.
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
    // Hands out the coercion records one at a time, oldest first. An empty string means there are
    // none left, which lets a caller loop until it gets one.
    return withSession(vi, [&](Session &s) -> ViStatus {
        if (bufferSize != 0 && !record) return IVI_ERROR_NULL_POINTER;
        if (s.coercionRecords.empty()) return copyToBuffer("", bufferSize, record);
        ViStatus st = copyToBuffer(s.coercionRecords.front(), bufferSize, record);
        // A size of 0 is a query and leaves the record in the queue, so the same text can be
        // fetched with a second call. Any other size removes it. The copy must come first because
        // it reads from the record being removed.
        if (bufferSize != 0) s.coercionRecords.pop_front();
        return st;
    });
}

}  // extern "C"
