// The one interface every transport implements, and the registry that maps resource names to
// transports. The message layer above it (termination character, END, count, buffers) is written
// once in message_io.cpp; a transport only moves bytes.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string_view>

#include "deadline.h"
#include "lock.h"
#include "resource_name.h"
#include "visa.h"

namespace quven::visa {

// State of one wire, shared by every session on it (an RS-485 bus carries several instruments,
// one session per address): the I/O lock and the bytes that arrived past the end of the last
// read. Every member but `io` is guarded by `io`.
struct Wire {
    Mutex io;
    std::array<ViByte, 4096> rx{};
    size_t rxHead = 0;
    size_t rxTail = 0;

    size_t pending() const { return rxTail - rxHead; }
};

class Transport {
  public:
    virtual ~Transport() = default;

    virtual ViUInt16 interfaceType() const = 0;
    virtual Wire &wire() = 0;

    // Sends all n bytes; *sent is set to the bytes accepted, also on failure.
    // Failures: VI_ERROR_TMO, VI_ERROR_CONN_LOST, VI_ERROR_IO.
    virtual ViStatus write(const ViByte *data, size_t n, const Deadline &deadline,
                           size_t *sent) = 0;
    // Waits until at least one byte is there and stores up to cap bytes (cap > 0).
    // Failures: VI_ERROR_TMO (nothing arrived by the deadline), VI_ERROR_CONN_LOST, VI_ERROR_IO.
    virtual ViStatus read(ViByte *buf, size_t cap, const Deadline &deadline, size_t *got) = 0;
    // Stores up to cap bytes that have already arrived, without waiting; *got is 0 when none
    // have. Failures as for read, but never VI_ERROR_TMO.
    virtual ViStatus readArrived(ViByte *buf, size_t cap, size_t *got) {
        ViStatus st = read(buf, cap, Deadline::now(), got);
        return st == VI_ERROR_TMO ? VI_SUCCESS : st;
    }

    // Applies an attribute value the session has already checked. Attributes without meaning for
    // the transport succeed unchanged; a value the hardware refuses gives VI_ERROR_NSUP_ATTR_STATE.
    virtual ViStatus setAttribute(ViAttr attr, ViAttrState value) {
        (void)attr;
        (void)value;
        return VI_SUCCESS;
    }
    // Current value of an attribute the transport owns (settings shared by all sessions of a
    // serial port, counters); false when the session's own value applies.
    virtual bool getAttribute(ViAttr attr, ViAttrState *value) {
        (void)attr;
        (void)value;
        return false;
    }
    // viFlush of the low-level transmit buffer: wait until sent, or discard.
    virtual ViStatus flushOutput(bool discard) {
        (void)discard;
        return VI_SUCCESS;
    }
    // Serial END_OUT = BREAK.
    virtual ViStatus sendBreak() { return VI_SUCCESS; }
    // Called from viClose on any thread: wakes a read or write blocked on this session.
    virtual void interrupt() {}
};

// One row of the transport registry.
struct TransportDescriptor {
    const char *name;     // for traces and messages: "tcp-socket", "serial", "test"
    ResourceKind kind;    // the resource form it serves
    const char *keyword;  // ResourceKind::Extension only: the interface keyword
    // Opens the resource; openTimeoutMs bounds connecting (already defaulted when 0).
    ViStatus (*open)(const ResourceName &name, ViUInt32 openTimeoutMs,
                     std::unique_ptr<Transport> *out);
};

// The transport serving a parsed name, or null when no transport here serves it.
const TransportDescriptor *findTransport(const ResourceName &name);
bool isExtensionKeyword(std::string_view keyword);

// Transports that are not part of the shipped set (the test transport) register at run time.
// The descriptor must outlive its registration.
void registerTransport(const TransportDescriptor *descriptor);
void unregisterTransport(const TransportDescriptor *descriptor);

}  // namespace quven::visa
