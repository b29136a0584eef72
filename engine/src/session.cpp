// The handle table and attribute look-up.
#include "session.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

#include "text.h"

namespace quven::ivi {

namespace {

// Only opening and closing take this lock: the free cells and the growth of the table.
struct Pool {
    std::mutex mutex;
    std::vector<std::uint32_t> free;  // indices, the last freed reused first (its lines are warm)
    std::uint32_t made = 0;           // cells made so far
};

Pool &pool() {
    static Pool *p = new Pool;  // never destroyed, as the table
    return *p;
}

constexpr std::uint32_t kLastGeneration = 0xFFFF;

void giveBack(std::uint32_t index) noexcept {
    Pool &p = pool();
    std::lock_guard lock(p.mutex);
    try {
        p.free.push_back(index);
    } catch (...) {
        // Out of memory: the cell stays unused, which costs nothing but its place.
    }
}

}  // namespace

constinit Registry theRegistry;

Cell &Registry::acquire() {
    Pool &p = pool();
    std::uint32_t index = 0;
    {
        std::lock_guard lock(p.mutex);
        if (!p.free.empty()) {
            index = p.free.back();
            p.free.pop_back();
        } else {
            if (p.made == kChunks * kCellsPerChunk) throw std::bad_alloc();
            index = p.made;
            if (index % kCellsPerChunk == 0) {
                auto *chunk = new Cell[kCellsPerChunk];
                for (std::uint32_t i = 0; i < kCellsPerChunk; ++i)
                    chunk[i].index = index + i;
                chunks_[index / kCellsPerChunk].store(chunk, std::memory_order_release);
            }
            ++p.made;
        }
    }
    Cell &cell =
        chunks_[index / kCellsPerChunk].load(std::memory_order_relaxed)[index % kCellsPerChunk];
    cell.lock.lock();
    try {
        cell.session.emplace();
    } catch (...) {
        cell.lock.unlock();
        giveBack(index);
        throw;
    }
    return cell;
}

ViSession Registry::publish(Cell &cell) {
    cell.generation = cell.generation == 0 ? kFirstGeneration : cell.generation + 1;
    const ViSession handle = (static_cast<ViSession>(cell.generation) << kIndexBits) | cell.index;
    cell.session->handle = handle;
    cell.handle.store(handle, std::memory_order_release);
    cell.lock.unlock();
    return handle;
}

void Registry::release(Cell &cell) {
    cell.session.reset();
    cell.lock.unlock();
    giveBack(cell.index);
}

void Registry::close(Cell &cell) {
    cell.handle.store(VI_NULL, std::memory_order_relaxed);
    cell.session.reset();
    cell.lock.unlockAll();
    if (cell.generation < kLastGeneration) giveBack(cell.index);
}

Attribute *Session::findByName(std::string_view name) const {
    for (const auto &a : attributes) {
        if (iequals(a->name, name)) return a;
    }
    // Drivers publish the inherent attributes under their own prefix (<PREFIX>_ATTR_CACHE for
    // IVI_ATTR_CACHE); accept that spelling too.
    const std::string_view ivi = "IVI_ATTR_";
    if (!prefix.empty() && name.size() > prefix.size() + 6 &&
        iequals(name.substr(0, prefix.size()), prefix) &&
        iequals(name.substr(prefix.size(), 6), "_ATTR_")) {
        std::string_view rest = name.substr(prefix.size() + 6);
        for (const auto &a : attributes) {
            std::string_view n = a->name;
            if (n.size() == ivi.size() + rest.size() && iequals(n.substr(0, ivi.size()), ivi) &&
                iequals(n.substr(ivi.size()), rest)) {
                return a;
            }
        }
    }
    return nullptr;
}

namespace {

constexpr std::size_t kAttributesPerBlock = 64;
constexpr std::size_t kNameBlockSize = 4096;

}  // namespace

const char *Session::storeName(std::string_view name) {
    const std::size_t size = name.size() + 1;
    if (size > nameRoom) {
        const std::size_t block = std::max(kNameBlockSize, size);
        nameBlocks.push_back(std::make_unique_for_overwrite<char[]>(block));
        nameNext = nameBlocks.back().get();
        nameRoom = block;
    }
    char *at = nameNext;
    std::memcpy(at, name.data(), name.size());
    at[name.size()] = '\0';
    nameNext += size;
    nameRoom -= size;
    return at;
}

void Session::reindex(std::size_t capacity) {
    std::vector<ViAttr> ids(capacity, IVI_ATTR_NONE);
    std::vector<Attribute *> entries(capacity, nullptr);
    std::uint32_t shift = 32;
    for (std::size_t c = capacity; c > 1; c >>= 1)
        --shift;
    indexShift = shift;
    for (Attribute *a : attributes) {
        std::size_t i = hashOf(a->id);
        while (ids[i] != IVI_ATTR_NONE)
            i = (i + 1) & (capacity - 1);
        ids[i] = a->id;
        entries[i] = a;
    }
    indexIds.swap(ids);
    indexEntries.swap(entries);
}

Attribute &Session::add(ViAttr id, std::string_view name) {
    // Everything that may fail comes first, so that a failed allocation leaves the session as
    // it was.
    if (attributeBlocks.empty() || attributeBlocks.back().full()) {
        attributeBlocks.reserve(attributeBlocks.size() + 1);
        attributeBlocks.emplace_back(kAttributesPerBlock);
    }
    const char *stored = storeName(name);
    if (attributes.size() == attributes.capacity())
        attributes.reserve(std::max<std::size_t>(kAttributesPerBlock, 2 * attributes.capacity()));
    // At most half full, so that a probe ends after a step or two.
    if (2 * (attributes.size() + 1) > indexIds.size())
        reindex(std::max<std::size_t>(256, 2 * indexIds.size()));
    Attribute &a = attributeBlocks.back().make();
    a.id = id;
    a.name = stored;
    attributes.push_back(&a);
    std::size_t i = hashOf(id);
    while (indexIds[i] != IVI_ATTR_NONE)
        i = (i + 1) & (indexIds.size() - 1);
    indexIds[i] = id;
    indexEntries[i] = &a;
    return a;
}

void Session::invalidateAll() {
    if (++epoch != 0) return;
    // After four billion invalidations the epoch comes round: clear the slots it could confuse.
    epoch = 1;
    for (Attribute *a : attributes) {
        if (!a->read) continue;
        for (Slot &slot : a->slots)
            slot.epoch = 0;
    }
}

Slot *Session::inherentSlot(ViAttr id) const {
    Attribute *a = find(id);
    return a ? &a->slots.front() : nullptr;
}

}  // namespace quven::ivi
