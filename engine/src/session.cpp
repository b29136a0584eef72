// Handle registry and attribute look-up.
#include "session.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <shared_mutex>
#include <unordered_map>

#include "text.h"

namespace quven::ivi {

namespace {

// The registry is split into shards by handle, each with its own lock on its own cache line:
// every engine call looks its handle up, and one process-wide lock (even a shared one, whose
// reader count every call writes) would make threads on separate sessions queue on one line.
constexpr std::size_t kShards = 64;

struct alignas(64) Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<ViSession, std::shared_ptr<Session>> sessions;
};

struct RegistryState {
    Shard shards[kShards];
    // Engine handles start away from 0 and from small numbers so that a VISA handle or a stray
    // integer passed by mistake is refused rather than taken for a session.
    std::atomic<ViSession> next{0x49560001u};

    Shard &shardOf(ViSession handle) { return shards[handle % kShards]; }
};

RegistryState &state() {
    // Never destroyed: sessions a program leaves open must not be torn down while other static
    // destructors, or threads still inside the engine, may use them.
    static RegistryState *s = new RegistryState;
    return *s;
}

}  // namespace

Registry &registry() {
    static Registry r;
    return r;
}

std::shared_ptr<Session> Registry::find(ViSession handle) const {
    if (handle == VI_NULL) return nullptr;
    Shard &shard = state().shardOf(handle);
    std::shared_lock lock(shard.mutex);
    auto it = shard.sessions.find(handle);
    return it == shard.sessions.end() ? nullptr : it->second;
}

ViSession Registry::add(std::shared_ptr<Session> session) {
    RegistryState &st = state();
    ViSession handle = st.next.fetch_add(1, std::memory_order_relaxed);
    if (handle == VI_NULL) handle = st.next.fetch_add(1, std::memory_order_relaxed);
    session->handle = handle;
    Shard &shard = st.shardOf(handle);
    std::unique_lock lock(shard.mutex);
    shard.sessions.emplace(handle, std::move(session));
    return handle;
}

void Registry::remove(ViSession handle) {
    Shard &shard = state().shardOf(handle);
    std::unique_lock lock(shard.mutex);
    shard.sessions.erase(handle);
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
