// The engine's data model: sessions, attributes, the handle registry and the per-session lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ivi.h"

namespace quven::ivi {

// Callbacks are kept type-erased and cast back to their typed form at the call.
using AnyFn = void (*)();

struct Value {
    union Number {
        ViInt32 i32;
        ViReal64 r64;
        ViBoolean b;
        ViSession s;
        ViAddr a;
    };
    Number n{};
    std::string str;
};

// One value of an attribute: the session's, or one channel's.
struct Slot {
    Value value;
    bool valid = false;           // the cache holds the instrument's current value
    bool fromInstrument = false;  // the value came from a read callback (compare precision applies)
    bool setByUser = false;       // for interchange checking
};

// The slots of one attribute, contiguous: the first inline (an attribute of a one-channel session
// has just one, so reading it touches no other heap block), more in one block of their own.
class Slots {
  public:
    Slots() = default;
    Slots(const Slots &) = delete;  // data_ may point into the object itself
    Slots &operator=(const Slots &) = delete;

    // Once, when the attribute is made.
    void resize(std::size_t count) {
        if (count > 1) {
            more_ = std::make_unique<Slot[]>(count);
            data_ = more_.get();
        }
        size_ = count;
    }
    std::size_t size() const { return size_; }
    Slot &operator[](std::size_t i) { return data_[i]; }
    Slot &front() { return data_[0]; }
    Slot *begin() { return data_; }
    Slot *end() { return data_ + size_; }
    const Slot *begin() const { return data_; }
    const Slot *end() const { return data_ + size_; }

  private:
    Slot *data_ = &first_;
    std::size_t size_ = 1;
    Slot first_;
    std::unique_ptr<Slot[]> more_;
};

// What every call reads comes first, so that a get or a set touches the attribute's first cache
// line and the one holding its slot; names, tables and invalidations follow.
struct alignas(64) Attribute {
    ViAttr id = 0;
    IviValueType type = IVI_VAL_UNKNOWN_TYPE;
    IviAttrFlags flags = 0;
    ViInt32 comparePrecision = 0;
    AnyFn read = nullptr;
    AnyFn write = nullptr;
    AnyFn check = nullptr;
    AnyFn coerce = nullptr;
    AnyFn compare = nullptr;
    Slots slots;  // one per channel for IVI_VAL_MULTI_CHANNEL, else one
    RangeTableCallbackPtr rangeTableCallback = nullptr;
    IviRangeTablePtr rangeTable = nullptr;
    std::string name;
    struct Invalidation {
        ViAttr target;
        bool sameChannel;
    };
    std::vector<Invalidation> invalidations;

    bool multiChannel() const { return (flags & IVI_VAL_MULTI_CHANNEL) != 0; }
};

struct ErrorRecord {
    ViStatus primary = 0;
    ViStatus secondary = 0;
    char elaboration[IVI_MAX_MESSAGE_BUF_SIZE] = {};
};

// An initial attribute setting of the configuration store, applied by Ivi_ApplyDefaultSetup.
struct StoredSetting {
    std::string name;
    std::string value;
    int line = 0;
};

struct VirtualName {
    std::string name;
    std::string physical;
};

// Recursive lock that knows its owner, so an unlock by a thread that does not hold it is refused
// instead of being undefined behaviour, and Ivi_Dispose can release what its thread holds.
class SessionLock {
  public:
    void lock() {
        const auto me = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        mutex_.lock();
        owner_.store(me, std::memory_order_relaxed);
        depth_ = 1;
    }
    bool heldByMe() const {
        return owner_.load(std::memory_order_relaxed) == std::this_thread::get_id();
    }
    // Only for the owner.
    unsigned depth() const { return depth_; }
    void unlock() {
        if (--depth_ == 0) {
            owner_.store(std::thread::id(), std::memory_order_relaxed);
            mutex_.unlock();
        }
    }
    void unlockAll() {
        depth_ = 1;
        unlock();
    }

  private:
    std::mutex mutex_;
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;
};

struct StringFrame {
    ViAttr id;
    std::string value;
};

// Fields every call reads come first, together on a few cache lines; the error record, queues and
// set-up data follow.
struct Session {
    ViSession handle = 0;
    SessionLock lock;
    unsigned callDepth = 0;  // engine calls of the lock owner in progress
    bool disposed = false;
    bool channelTableBuilt = false;
    bool needToCheckStatus = true;

    // Look-up index, sorted by id. The ids are kept apart from the pointers so that a binary
    // search over a session's hundred-odd attributes reads a few cache lines, not dozens.
    std::vector<ViAttr> indexIds;
    std::vector<Attribute *> indexEntries;
    std::vector<std::string> channels;

    // Inherent slots the pipeline reads on every call.
    Slot *rangeCheck = nullptr;
    Slot *cache = nullptr;
    Slot *simulate = nullptr;
    Slot *queryStatus = nullptr;
    Slot *recordCoercions = nullptr;
    Slot *interchangeCheck = nullptr;
    Slot *spy = nullptr;
    Slot *useSpecificSimulation = nullptr;
    Slot *ioSession = nullptr;
    Slot *opcCallback = nullptr;
    Slot *checkStatusCallback = nullptr;

    std::string prefix;
    std::vector<std::unique_ptr<Attribute>> attributes;
    std::vector<VirtualName> virtualNames;

    ErrorRecord error;
    ViSession resourceManager = 0;  // opened by the engine on first read of VISA_RM_SESSION

    std::deque<std::string> coercionRecords;
    std::deque<std::string> interchangeWarnings;
    std::vector<StringFrame> stringFrames;  // ViString read/coerce callbacks in progress

    std::string storeFile;  // configuration store the logical name came from
    std::vector<StoredSetting> defaultSetup;

    Attribute *find(ViAttr id) const;
    Attribute *findByName(std::string_view name) const;
    Attribute &insert(std::unique_ptr<Attribute> attribute);
    Slot *inherentSlot(ViAttr id) const;

    bool simulating() const { return simulate->value.n.b != VI_FALSE; }
    bool rangeChecking() const { return rangeCheck->value.n.b != VI_FALSE; }
    ViSession io() const { return ioSession->value.n.s; }
};

// Handles are non-zero and never reused in a process. A session stays alive while a call holds
// its shared_ptr, so Ivi_Dispose on another thread never frees memory under a running call.
class Registry {
  public:
    std::shared_ptr<Session> find(ViSession handle) const;
    ViSession add(std::shared_ptr<Session> session);
    void remove(ViSession handle);
};
Registry &registry();

// Runs fn(Session &) with the session locked; an unknown or disposed handle gives
// IVI_ERROR_INVALID_SESSION_HANDLE. No exception leaves the engine.
class CallScope {
  public:
    explicit CallScope(Session &s) : s_(s) {
        s_.lock.lock();
        ++s_.callDepth;
    }
    ~CallScope() {
        --s_.callDepth;
        if (s_.lock.heldByMe()) s_.lock.unlock();
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

  private:
    Session &s_;
};

template <class Fn>
ViStatus withSession(ViSession vi, Fn &&fn) noexcept {
    try {
        std::shared_ptr<Session> s = registry().find(vi);
        if (!s) return IVI_ERROR_INVALID_SESSION_HANDLE;
        CallScope scope(*s);
        if (s->disposed) return IVI_ERROR_INVALID_SESSION_HANDLE;
        return fn(*s);
    } catch (const std::bad_alloc &) {
        return IVI_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return IVI_ERROR_CANNOT_RECOVER;
    }
}

// Guards an entry point that has no session.
template <class Fn>
ViStatus guarded(Fn &&fn) noexcept {
    try {
        return fn();
    } catch (const std::bad_alloc &) {
        return IVI_ERROR_OUT_OF_MEMORY;
    } catch (...) {
        return IVI_ERROR_CANNOT_RECOVER;
    }
}

// ---- error records (errors.cpp) ----

ErrorRecord &threadError();
void storeError(ErrorRecord &r, bool overwrite, ViStatus primary, ViStatus secondary,
                std::string_view elaboration);
// Records in the session and this thread's record, without overwriting an error.
void recordError(Session &s, ViStatus primary, ViStatus secondary, std::string_view elaboration);
// printf-style elaboration; formats only when called, i.e. on a failure path.
ViStatus recordf(Session &s, ViStatus status, const char *fmt, ...)
    __attribute__((format(printf, 3, 4)));
ViStatus recordThreadf(ViStatus status, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// ---- status texts (status_text.cpp) ----

const char *engineStatusText(ViStatus code);

// ---- channels (channels.cpp) ----

struct ChannelRef {
    std::size_t slot = 0;
    const char *name = "";  // physical name passed to callbacks
};
// Resolves a channel name for an attribute. Records the refusal when record is set.
ViStatus resolveChannel(Session &s, const Attribute &a, ViConstString channelName, bool record,
                        ChannelRef &out);
// Physical index for a physical or virtual name; VI_NULL/"" give the only channel.
ViStatus coerceChannel(Session &s, ViConstString channelName, std::size_t &index);

// ---- attributes (pipeline.cpp, inherent_attributes.cpp, default_setup.cpp) ----

ViStatus invalidateAll(Session &s);
ViStatus applyDefaultSetup(Session &s);
// Adds the engine's inherent attributes to a new session.
void addInherentAttributes(Session &s, std::string_view prefix);

// ---- VISA (visa_bridge.cpp) ----

ViStatus visaOpenDefaultRM(ViSession *rm);
void visaClose(ViSession session);
ViStatus visaStatusDesc(ViStatus status, ViChar desc[IVI_MAX_MESSAGE_BUF_SIZE]);
ViStatus visaWrite(ViSession io, const char *data, std::size_t count, ViUInt32 *written);
ViStatus visaRead(ViSession io, ViChar *buf, ViUInt32 count, ViUInt32 *read);

}  // namespace quven::ivi
