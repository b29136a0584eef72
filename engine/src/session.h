// The engine's data model: sessions, attributes, the handle table and the per-session lock.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "ivi.h"
#include "text.h"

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
    // The cache holds the instrument's current value while this is the session's epoch (see
    // Session::cached); 0 never is.
    std::uint32_t epoch = 0;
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
    const char *name = "";  // in the session's name store
    struct Invalidation {
        ViAttr target;
        bool sameChannel;
    };
    std::vector<Invalidation> invalidations;

    bool multiChannel() const { return (flags & IVI_VAL_MULTI_CHANNEL) != 0; }
};

// Storage for a number of attributes taken at once, each made only when the session adds it, so
// that opening a session neither allocates once per attribute nor builds attributes it never uses.
class AttributeBlock {
  public:
    explicit AttributeBlock(std::size_t capacity)
        : at_(static_cast<Attribute *>(
              ::operator new (capacity * sizeof(Attribute), std::align_val_t{alignof(Attribute)}))),
          capacity_(capacity) {}
    AttributeBlock(AttributeBlock &&other) noexcept
        : at_(std::exchange(other.at_, nullptr)),
          capacity_(other.capacity_),
          used_(std::exchange(other.used_, 0)) {}
    AttributeBlock(const AttributeBlock &) = delete;
    AttributeBlock &operator=(const AttributeBlock &) = delete;
    AttributeBlock &operator=(AttributeBlock &&) = delete;
    ~AttributeBlock() {
        if (!at_) return;
        for (std::size_t i = used_; i > 0; --i)
            std::destroy_at(at_ + i - 1);
        ::operator delete (at_, std::align_val_t{alignof(Attribute)});
    }
    bool full() const { return used_ == capacity_; }
    Attribute &make() {
        Attribute *made = std::construct_at(at_ + used_);
        ++used_;
        return *made;
    }

  private:
    Attribute *at_;
    std::size_t capacity_;
    std::size_t used_ = 0;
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
// instead of being undefined behaviour, and Ivi_Dispose can release what its thread holds. It is
// a ticket lock: threads get it in the order they asked, so a thread that calls without pause
// cannot keep another (one closing the session, say) waiting for ever. Taking it free is one
// atomic increment; a waiter sleeps in the standard library's atomic wait.
class SessionLock {
  public:
    void lock() {
        const auto me = std::this_thread::get_id();
        if (owner_.load(std::memory_order_relaxed) == me) {
            ++depth_;
            return;
        }
        const std::uint32_t ticket = next_.fetch_add(1, std::memory_order_seq_cst);
        if (serving_.load(std::memory_order_seq_cst) != ticket) waitFor(ticket);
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
            const std::uint32_t turn = serving_.load(std::memory_order_relaxed) + 1;
            // Sequentially consistent on both sides: either a thread that has just drawn a
            // ticket sees this turn, or this unlock sees its ticket and wakes it.
            serving_.store(turn, std::memory_order_seq_cst);
            if (next_.load(std::memory_order_seq_cst) != turn) wakeWaiters();
        }
    }
    void unlockAll() {
        depth_ = 1;
        unlock();
    }

  private:
    // Out of line, so the free path stays small enough to be inlined into every call.
    [[gnu::noinline]] void waitFor(std::uint32_t ticket) {
        for (std::uint32_t now = serving_.load(std::memory_order_seq_cst); now != ticket;
             now = serving_.load(std::memory_order_seq_cst)) {
            serving_.wait(now, std::memory_order_seq_cst);
        }
    }
    [[gnu::noinline]] void wakeWaiters() { serving_.notify_all(); }

    std::atomic<std::uint32_t> next_{0};     // the next ticket to draw
    std::atomic<std::uint32_t> serving_{0};  // the ticket whose turn it is
    std::atomic<std::thread::id> owner_{};
    unsigned depth_ = 0;
};

struct StringFrame {
    ViAttr id;
    std::string value;
};

// Fields every call reads come first, together on a few cache lines; the error record, queues and
// set-up data follow. It lives from opening to closing, in place in its handle-table cell.
struct Session {
    ViSession handle = 0;
    bool channelTableBuilt = false;
    bool needToCheckStatus = true;

    // Attribute caches are valid while their slot holds this value; one increment invalidates
    // every attribute that has a read callback.
    std::uint32_t epoch = 1;

    // Look-up index: an open-addressed hash of ids, the ids kept apart from the pointers so that
    // a probe reads one cache line.
    std::vector<ViAttr> indexIds;  // IVI_ATTR_NONE: empty
    std::vector<Attribute *> indexEntries;
    std::uint32_t indexShift = 32;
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
    std::vector<Attribute *> attributes;  // in the order they were added
    // Where the attributes and their names live: a few blocks for the session's lifetime, so
    // that opening a session does not allocate once per attribute.
    std::vector<AttributeBlock> attributeBlocks;
    std::vector<std::unique_ptr<char[]>> nameBlocks;
    char *nameNext = nullptr;
    std::size_t nameRoom = 0;
    std::vector<VirtualName> virtualNames;

    ErrorRecord error;
    ViSession resourceManager = 0;  // opened by the engine on first read of VISA_RM_SESSION

    std::deque<std::string> coercionRecords;
    std::deque<std::string> interchangeWarnings;
    std::vector<StringFrame> stringFrames;  // ViString read/coerce callbacks in progress

    std::string storeFile;  // configuration store the logical name came from
    std::vector<StoredSetting> defaultSetup;

    Attribute *find(ViAttr id) const {
        if (indexIds.empty()) return nullptr;
        const std::size_t mask = indexIds.size() - 1;
        for (std::size_t i = hashOf(id);; i = (i + 1) & mask) {
            const ViAttr at = indexIds[i];
            if (at == id) return indexEntries[i];
            if (at == IVI_ATTR_NONE) return nullptr;
        }
    }
    Attribute *findByName(std::string_view name) const;
    // A new attribute, default-initialised, with its name stored and its id indexed.
    Attribute &add(ViAttr id, std::string_view name);
    Slot *inherentSlot(ViAttr id) const;

    // Whether a slot's cache holds the instrument's value. An attribute without a read
    // callback lives only in the engine, so invalidating everything leaves it alone.
    bool cached(const Attribute &a, const Slot &slot) const {
        return slot.epoch != 0 && (slot.epoch == epoch || a.read == nullptr);
    }
    void setCached(Slot &slot, bool on) const { slot.epoch = on ? epoch : 0; }
    void invalidateAll();

    bool simulating() const { return simulate->value.n.b != VI_FALSE; }
    bool rangeChecking() const { return rangeCheck->value.n.b != VI_FALSE; }
    ViSession io() const { return ioSession->value.n.s; }

  private:
    std::size_t hashOf(ViAttr id) const {
        return static_cast<std::uint32_t>(id * 0x9E3779B1u) >> indexShift;
    }
    void reindex(std::size_t capacity);
    const char *storeName(std::string_view name);
};

// One place of the handle table, holding the lock of the session in it. A cell is never freed:
// a thread that looked a handle up just before that session closed can still take the lock, and
// then sees that the cell's handle is no longer its own. So no call pays for a reference count.
struct alignas(64) Cell {
    SessionLock lock;
    std::atomic<ViSession> handle{VI_NULL};  // the open session's; VI_NULL while free
    unsigned callDepth = 0;                  // engine calls of the lock owner in progress
    std::uint32_t generation = 0;            // of the last handle given out here
    std::uint32_t index = 0;                 // in the table
    std::optional<Session> session;          // engaged while the handle is open
};

// Handles are an index into the table and a generation, so a look-up is two loads and a compare,
// and no lock is shared between sessions. A handle is never given out twice in a process: a
// cell whose generations are used up is retired.
class Registry {
  public:
    static constexpr std::uint32_t kIndexBits = 16;
    static constexpr std::uint32_t kCellsPerChunk = 64;
    static constexpr std::uint32_t kChunks = (1u << kIndexBits) / kCellsPerChunk;
    // Generations start away from 0, so that a VISA handle or a small integer passed by mistake
    // is refused rather than taken for a session.
    static constexpr std::uint32_t kFirstGeneration = 0x4956;

    // The cell a handle names, whether or not that session is still open.
    Cell *lookup(ViSession vi) const {
        if ((vi >> kIndexBits) < kFirstGeneration) return nullptr;
        const std::uint32_t index = vi & ((1u << kIndexBits) - 1);
        Cell *chunk = chunks_[index / kCellsPerChunk].load(std::memory_order_acquire);
        return chunk ? &chunk[index % kCellsPerChunk] : nullptr;
    }
    // The open session's cell, locked (recursively, for a callback of this thread's call); null
    // for an unknown or closed handle.
    Cell *enter(ViSession vi) {
        Cell *cell = lookup(vi);
        if (!cell) return nullptr;
        cell->lock.lock();
        if (cell->handle.load(std::memory_order_relaxed) == vi) return cell;
        cell->lock.unlock();
        return nullptr;
    }
    bool isOpen(ViSession vi) const {
        const Cell *cell = lookup(vi);
        return cell && cell->handle.load(std::memory_order_acquire) == vi;
    }

    // Opens a session: fill(Session &) sets it up in a free cell, under its lock, before its
    // handle is published. An exception from fill leaves nothing behind.
    template <class Fill>
    ViSession open(Fill &&fill) {
        Cell &cell = acquire();
        try {
            fill(*cell.session);
        } catch (...) {
            release(cell);
            throw;
        }
        return publish(cell);
    }
    // Closes the session of a cell its caller has entered: the handle stops naming it, its
    // state is freed and every hold of the lock is released.
    void close(Cell &cell);

  private:
    Cell &acquire();  // a free cell, locked, with an empty session
    ViSession publish(Cell &cell);
    void release(Cell &cell);  // back to the free cells, unlocked

    std::atomic<Cell *> chunks_[kChunks]{};
};

// Lives for the whole process (its destructor is trivial): sessions a program leaves open stay
// usable by threads still inside the engine while static objects are destroyed.
extern Registry theRegistry;
inline Registry &registry() {
    return theRegistry;
}

// Counts the engine calls of the lock owner and releases the hold the look-up took. That hold
// is still there at the end: a callback can release only holds of its own, and cannot close the
// session it is called for.
class CallScope {
  public:
    explicit CallScope(Cell &c) : c_(c) { ++c_.callDepth; }
    ~CallScope() {
        --c_.callDepth;
        c_.lock.unlock();
    }
    CallScope(const CallScope &) = delete;
    CallScope &operator=(const CallScope &) = delete;

  private:
    Cell &c_;
};

// Runs fn(Session &) with the session locked; an unknown or closed handle gives
// IVI_ERROR_INVALID_SESSION_HANDLE. No exception leaves the engine.
template <class Fn>
ViStatus withSession(ViSession vi, Fn &&fn) noexcept {
    try {
        Cell *cell = registry().enter(vi);
        if (!cell) return IVI_ERROR_INVALID_SESSION_HANDLE;
        CallScope scope(*cell);
        return fn(*cell->session);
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
ViStatus resolveChannelSlow(Session &s, const Attribute &a, ViConstString channelName, bool record,
                            ChannelRef &out);
// Resolves a channel name for an attribute. Records the refusal when record is set. Every call
// does this, so the usual cases (no channel, or the first physical name) are decided here.
inline ViStatus resolveChannel(Session &s, const Attribute &a, ViConstString channelName,
                               bool record, ChannelRef &out) {
    if (!a.multiChannel()) {
        if (!channelName || !*channelName) {
            out = {0, ""};
            return VI_SUCCESS;
        }
    } else if (channelName && !s.channels.empty()) {
        // A callback passes back the very name it was given.
        const std::string &first = s.channels.front();
        if (channelName == first.c_str() || iequalsText(first, channelName)) {
            out = {0, first.c_str()};
            return VI_SUCCESS;
        }
    }
    return resolveChannelSlow(s, a, channelName, record, out);
}
// Physical index for a physical or virtual name; VI_NULL/"" give the only channel.
ViStatus coerceChannel(Session &s, ViConstString channelName, std::size_t &index);

// ---- attributes (pipeline.cpp, inherent_attributes.cpp, default_setup.cpp) ----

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
