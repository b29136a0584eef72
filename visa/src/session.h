// Sessions of the VISA layer and the table that maps handles to them.
#pragma once

#include <memory>
#include <vector>

#include "attributes.h"
#include "lock.h"
#include "resource_name.h"
#include "trace.h"
#include "transport.h"
#include "visa.h"

namespace quven::visa {

constexpr ViUInt32 kDefaultBufferSize = 4096;
constexpr ViUInt32 kMaxBufferSize = 16u << 20;
constexpr ViUInt32 kDefaultOpenTimeoutMs = 2000;

struct Object {
    enum class Kind { ResourceManager, Instrument };
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;

    const Kind kind;
    ViObject handle = VI_NULL;
    // Serialises the calls on this object; held before the wire's I/O lock, never after it.
    Mutex mutex;
};

struct ResourceManager : Object {
    ResourceManager() : Object(Kind::ResourceManager) {}
    std::vector<ViSession> children;  // guarded by mutex
    bool closed = false;              // guarded by mutex
};

struct Session : Object {
    Session() : Object(Kind::Instrument) {}

    ViSession rm = VI_NULL;
    ResourceName name;
    std::unique_ptr<Transport> transport;
    const char *transportName = "";
    Trace trace;
    ViUInt16 intfType = 0;

    // Guarded by mutex.
    AttrValues attr = defaultAttrValues();
    std::vector<ViByte> wrBuf = std::vector<ViByte>(kDefaultBufferSize);
    size_t wrLen = 0;
    std::vector<ViByte> rdBuf = std::vector<ViByte>(kDefaultBufferSize);
    size_t rdPos = 0;
    size_t rdLen = 0;
    bool rdEnd = false;       // the buffered bytes end a message
    bool midMessage = false;  // the last write did not end its message: the next one continues it
    bool closed = false;

    ViAttrState get(AttrIndex i) const { return attr[i]; }
    // The value in force: the transport's for settings it shares between sessions (serial port).
    ViAttrState current(AttrIndex i) const {
        ViAttrState v = 0;
        return transport->getAttribute(kAttrDefs[i].id, &v) ? v : attr[i];
    }
    bool isSerial() const { return intfType == VI_INTF_ASRL; }
    Wire &wire() { return transport->wire(); }
    Deadline deadline() const {
        return Deadline::after(static_cast<ViUInt32>(attr[kAttr_TMO_VALUE]));
    }
};

// Handles are never reused within a process, so a stale handle can only be invalid.
ViObject addObject(std::shared_ptr<Object> object);
std::shared_ptr<Object> findObject(ViObject handle);
std::shared_ptr<Object> removeObject(ViObject handle);

// The session of a handle, or null when the handle is not an open instrument session.
std::shared_ptr<Session> findSession(ViObject handle);

}  // namespace quven::visa
