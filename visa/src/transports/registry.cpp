// The transport registry: the shipped transports as one table, plus those registered at run time.
#include <algorithm>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "transports/builtin.h"

namespace quven::visa {
namespace {

// Adding a transport: one new file and one row here.
constexpr TransportDescriptor kBuiltIn[] = {
    {"tcp-socket", ResourceKind::TcpipSocket, nullptr, openTcpSocket},
    {"serial", ResourceKind::Asrl, nullptr, openSerial},
};

// The rows are borrowed pointers: a descriptor must stay alive from its registration until it is
// unregistered and no lookup result is still in use.
struct Registered {
    std::shared_mutex mutex;
    std::vector<const TransportDescriptor *> rows;
};

// A function-local static is built on first use, so a static initializer in another source file
// can register a transport before this file's own statics would exist.
Registered &registered() {
    static Registered r;
    return r;
}

}  // namespace

const TransportDescriptor *findTransport(const ResourceName &name) {
    if (name.kind != ResourceKind::Extension) {
        for (const TransportDescriptor &row : kBuiltIn) {
            if (row.kind == name.kind) return &row;
        }
        return nullptr;
    }
    // Rows are tried in registration order, so of two descriptors with one keyword the earlier
    // answers. The pointer returned outlives the lock.
    Registered &r = registered();
    std::shared_lock lock(r.mutex);
    for (const TransportDescriptor *row : r.rows) {
        if (name.keyword == row->keyword) return row;
    }
    return nullptr;
}

bool isExtensionKeyword(std::string_view keyword) {
    Registered &r = registered();
    std::shared_lock lock(r.mutex);
    return std::any_of(r.rows.begin(), r.rows.end(),
                       [&](const TransportDescriptor *row) { return keyword == row->keyword; });
}

void registerTransport(const TransportDescriptor *descriptor) {
    Registered &r = registered();
    std::unique_lock lock(r.mutex);
    // Duplicates are judged by address, not keyword: registering one descriptor twice leaves one
    // row, and a single unregister removes it.
    if (std::find(r.rows.begin(), r.rows.end(), descriptor) == r.rows.end())
        r.rows.push_back(descriptor);
}

void unregisterTransport(const TransportDescriptor *descriptor) {
    Registered &r = registered();
    std::unique_lock lock(r.mutex);
    r.rows.erase(std::remove(r.rows.begin(), r.rows.end(), descriptor), r.rows.end());
}

}  // namespace quven::visa
