#include "session.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

namespace quven::visa {
namespace {

// A handle is an index into a table of slots and a generation, so a look-up takes only the lock
// of its own slot: no lock is shared between sessions, and the table is never searched.
constexpr std::uint32_t kIndexBits = 16;
constexpr std::uint32_t kSlotsPerChunk = 64;
constexpr std::uint32_t kChunks = (1u << kIndexBits) / kSlotsPerChunk;
// Generations start at 1, away from small numbers, so that a handle of another library passed by
// mistake is refused rather than taken for a session; they stay below the engine's handles so
// that the two kinds never look alike. A slot whose generations are used up is retired.
constexpr std::uint32_t kFirstGeneration = 1;
constexpr std::uint32_t kLastGeneration = 0x4955;

struct alignas(64) Slot {
    Mutex mutex;  // held only to copy the object out or to change it
    ViObject handle = VI_NULL;
    std::shared_ptr<Object> object;
    std::uint32_t generation = 0;
    std::uint32_t index = 0;
};

struct ObjectTable {
    std::atomic<Slot *> chunks[kChunks]{};
    std::mutex mutex;  // the free slots and the growth of the table
    std::vector<std::uint32_t> free;
    std::uint32_t made = 0;
};

ObjectTable &table() {
    static ObjectTable *t = new ObjectTable;  // never destroyed: closing at exit stays safe
    return *t;
}

Slot *slotOf(ViObject handle) {
    if ((handle >> kIndexBits) < kFirstGeneration) return nullptr;
    const std::uint32_t index = handle & ((1u << kIndexBits) - 1);
    Slot *chunk = table().chunks[index / kSlotsPerChunk].load(std::memory_order_acquire);
    return chunk ? &chunk[index % kSlotsPerChunk] : nullptr;
}

Slot &freeSlot() {
    ObjectTable &t = table();
    std::lock_guard lock(t.mutex);
    std::uint32_t index = 0;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        if (t.made == kChunks * kSlotsPerChunk) throw std::bad_alloc();
        index = t.made;
        if (index % kSlotsPerChunk == 0) {
            auto *chunk = new Slot[kSlotsPerChunk];
            for (std::uint32_t i = 0; i < kSlotsPerChunk; ++i)
                chunk[i].index = index + i;
            t.chunks[index / kSlotsPerChunk].store(chunk, std::memory_order_release);
        }
        ++t.made;
    }
    t.free.reserve(t.made);  // so that giving the slot back cannot fail
    return t.chunks[index / kSlotsPerChunk].load(std::memory_order_relaxed)[index % kSlotsPerChunk];
}

}  // namespace

ViObject addObject(std::shared_ptr<Object> object) {
    Slot &slot = freeSlot();
    std::lock_guard lock(slot.mutex);
    slot.generation = slot.generation == 0 ? kFirstGeneration : slot.generation + 1;
    slot.handle = (static_cast<ViObject>(slot.generation) << kIndexBits) | slot.index;
    object->handle = slot.handle;
    slot.object = std::move(object);
    return slot.handle;
}

std::shared_ptr<Object> findObject(ViObject handle) {
    Slot *slot = slotOf(handle);
    if (!slot) return nullptr;
    std::lock_guard lock(slot->mutex);
    return slot->handle == handle ? slot->object : nullptr;
}

std::shared_ptr<Object> removeObject(ViObject handle) {
    Slot *slot = slotOf(handle);
    if (!slot) return nullptr;
    std::shared_ptr<Object> object;
    {
        std::lock_guard lock(slot->mutex);
        if (slot->handle != handle) return nullptr;
        slot->handle = VI_NULL;
        object = std::move(slot->object);
    }
    if (slot->generation < kLastGeneration) {
        ObjectTable &t = table();
        std::lock_guard lock(t.mutex);
        t.free.push_back(slot->index);
    }
    return object;
}

std::shared_ptr<Session> findSession(ViObject handle) {
    std::shared_ptr<Object> object = findObject(handle);
    if (!object || object->kind != Object::Kind::Instrument) return nullptr;
    return std::static_pointer_cast<Session>(std::move(object));
}

}  // namespace quven::visa
