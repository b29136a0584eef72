/*
 * Keeps one process-wide table from handles to shared objects. Adding and removing lock it
 * exclusively, lookups share the lock. A lookup returns a shared_ptr, so an object another thread
 * removes meanwhile stays alive until its last holder lets go.
 */
#include "session.h"

#include <shared_mutex>
#include <unordered_map>

namespace quven::visa {
namespace {

struct ObjectTable {
    std::shared_mutex mutex;
    std::unordered_map<ViObject, std::shared_ptr<Object>> objects;
    // Handles start well away from small numbers so that a handle of another library passed
    // by mistake is refused rather than taken for a session.
    ViObject next = 0x00010001;
};

ObjectTable &table() {
    static ObjectTable t;
    return t;
}

}  // namespace

ViObject addObject(std::shared_ptr<Object> object) {
    ObjectTable &t = table();
    std::unique_lock lock(t.mutex);
    ViObject handle = t.next++;
    if (t.next == VI_NULL) t.next = 1;
    // Set before the object enters the table, so no lookup can meet it with a null handle.
    object->handle = handle;
    t.objects.emplace(handle, std::move(object));
    return handle;
}

std::shared_ptr<Object> findObject(ViObject handle) {
    ObjectTable &t = table();
    std::shared_lock lock(t.mutex);
    auto it = t.objects.find(handle);
    return it == t.objects.end() ? nullptr : it->second;
}

std::shared_ptr<Object> removeObject(ViObject handle) {
    ObjectTable &t = table();
    std::unique_lock lock(t.mutex);
    auto it = t.objects.find(handle);
    if (it == t.objects.end()) return nullptr;
    // Moved out before the erase, so the object's destructor cannot run under the table lock.
    std::shared_ptr<Object> object = std::move(it->second);
    t.objects.erase(it);
    return object;
}

std::shared_ptr<Session> findSession(ViObject handle) {
    std::shared_ptr<Object> object = findObject(handle);
    // The kind check is what makes the static cast below valid.
    if (!object || object->kind != Object::Kind::Instrument) return nullptr;
    return std::static_pointer_cast<Session>(object);
}

}  // namespace quven::visa
