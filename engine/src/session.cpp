// The handle table and attribute look-up.
#include "session.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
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

Attribute *Session::find(ViAttr id) const {
    auto it = std::lower_bound(indexIds.begin(), indexIds.end(), id);
    return (it != indexIds.end() && *it == id) ? indexEntries[it - indexIds.begin()] : nullptr;
}

Attribute *Session::findByName(std::string_view name) const {
    for (const auto &a : attributes) {
        if (iequals(a->name, name)) return a.get();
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
                return a.get();
            }
        }
    }
    return nullptr;
}

Attribute &Session::insert(std::unique_ptr<Attribute> attribute) {
    // Room first (growing geometrically), so that the two index vectors cannot end up out of
    // step when an allocation fails.
    if (indexIds.size() == indexIds.capacity() || indexEntries.size() == indexEntries.capacity()) {
        const std::size_t room = std::max<std::size_t>(64, 2 * indexIds.size());
        indexIds.reserve(room);
        indexEntries.reserve(room);
    }
    attributes.push_back(std::move(attribute));
    Attribute *added = attributes.back().get();
    auto it = std::lower_bound(indexIds.begin(), indexIds.end(), added->id);
    indexEntries.insert(indexEntries.begin() + (it - indexIds.begin()), added);
    indexIds.insert(it, added->id);
    return *added;
}

Slot *Session::inherentSlot(ViAttr id) const {
    Attribute *a = find(id);
    return a ? &a->slots.front() : nullptr;
}

}  // namespace quven::ivi
