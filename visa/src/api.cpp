// The vi* operations: argument checks, handle look-up and locking, then the message layer.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "message_io.h"
#include "session.h"
#include "visa.h"

namespace quven::visa {
namespace {

// Turns C calls on integer handles into work on shared session objects. Arguments and format
// strings are checked first, then withSession finds the session, locks it and, for transfers, its
// link, and runs a lambda that calls the message layer or the transport. Resource managers keep a
// list of their child handles so that closing one closes its sessions. Opening and closing are
// coordinated through the manager's mutex and closed flag, while a session's closed flag stops
// calls that were already waiting for its mutex.
constexpr ViVersion kImplVersion = 0x00100100;  // 1.1
constexpr const char *kManufacturer = "QUVEN";

// Runs f(session) under the session's mutex and, for I/O, its wire's I/O lock.
template <typename F>
ViStatus withSession(ViSession vi, bool io, F f) {
    std::shared_ptr<Session> s = findSession(vi);
    if (!s) return VI_ERROR_INV_OBJECT;
    std::lock_guard lock(s->mutex);
    if (s->closed) return VI_ERROR_INV_OBJECT;
    if (!io) return f(*s);
    std::lock_guard ioLock(s->wire().io);
    return f(*s);
}

// Callers come here only after removeObject has handed them the session, so the transport is still
// set. No manager mutex may be held, since this can wait for a running call to finish.
void closeInstrument(const std::shared_ptr<Session> &s) {
    // Done before taking the mutex on purpose: a blocked call holds that mutex, so locking first
    // would wait until its transfer ended by itself.
    s->transport->interrupt();  // a call blocked on the link returns now
    std::lock_guard lock(s->mutex);
    s->closed = true;
    s->transport.reset();
}

// Copies a string attribute into the caller's 256-byte buffer.
void storeString(void *out, const std::string &value) {
    // snprintf cuts and terminates: a 300-character value is stored as its first 255 characters
    // and a null.
    std::snprintf(static_cast<char *>(out), 256, "%s", value.c_str());
}

// Writes exactly the width of the attribute's type, because the caller's variable may be no
// larger. A U8 attribute touches one byte, a Bool two, as ViBoolean is 16 bits wide.
void storeValue(void *out, AttrType type, ViAttrState v) {
    switch (type) {
        case AttrType::U8:
            *static_cast<ViUInt8 *>(out) = static_cast<ViUInt8>(v);
            break;
        case AttrType::U16:
        case AttrType::Bool:
            *static_cast<ViUInt16 *>(out) = static_cast<ViUInt16>(v);
            break;
        case AttrType::I16:
            *static_cast<ViInt16 *>(out) = static_cast<ViInt16>(v);
            break;
        case AttrType::U32:
            *static_cast<ViUInt32 *>(out) = static_cast<ViUInt32>(v);
            break;
        case AttrType::U64:
            // memcpy puts no alignment demand on the caller's pointer.
            std::memcpy(out, &v, sizeof(ViUInt64));
            break;
        // Text does not fit in v; viGetAttribute sends string attributes to storeString instead.
        case AttrType::Str:
            break;
    }
}

// The attributes whose value is computed when read; false for stored ones.
bool computedValue(Session &s, const AttrDef &def, ViAttrState *v, std::string *text) {
    switch (def.id) {
        case VI_ATTR_INTF_TYPE:
            *v = s.intfType;
            return true;
        case VI_ATTR_INTF_NUM:
            *v = s.name.board;
            return true;
        case VI_ATTR_RSRC_SPEC_VERSION:
            *v = VI_SPEC_VERSION;
            return true;
        case VI_ATTR_RSRC_IMPL_VERSION:
            *v = kImplVersion;
            return true;
        case VI_ATTR_RSRC_MANF_ID:
            *v = 0;
            return true;
        case VI_ATTR_RSRC_LOCK_STATE:
            *v = VI_NO_LOCK;
            return true;
        case VI_ATTR_RM_SESSION:
            *v = s.rm;
            return true;
        case VI_ATTR_RD_BUF_SIZE:
            *v = s.rdBuf.size();
            return true;
        case VI_ATTR_WR_BUF_SIZE:
            *v = s.wrBuf.size();
            return true;
        case VI_ATTR_TCPIP_PORT:
            *v = s.name.port;
            return true;
        case VI_ATTR_ASRL_AVAIL_NUM: {
            std::lock_guard ioLock(s.wire().io);
            *v = 0;
            s.transport->getAttribute(def.id, v);
            *v += s.wire().pending();
            return true;
        }
        case VI_ATTR_RSRC_NAME:
            *text = s.name.canonical;
            return true;
        case VI_ATTR_RSRC_CLASS:
            *text = s.name.rsrcClass;
            return true;
        case VI_ATTR_INTF_INST_NAME:
            *text = s.transportName;
            return true;
        case VI_ATTR_RSRC_MANF_NAME:
            *text = kManufacturer;
            return true;
        case VI_ATTR_TCPIP_ADDR:
        case VI_ATTR_TCPIP_HOSTNAME:
            *text = s.name.host;
            return true;
        default:
            return false;
    }
}

// Needs no lock, since the values are constants. An unsupported attribute leaves the caller's
// variable untouched.
ViStatus getRmAttribute(ViAttr attr, void *out) {
    switch (attr) {
        case VI_ATTR_RSRC_SPEC_VERSION:
            *static_cast<ViUInt32 *>(out) = VI_SPEC_VERSION;
            return VI_SUCCESS;
        case VI_ATTR_RSRC_IMPL_VERSION:
            *static_cast<ViUInt32 *>(out) = kImplVersion;
            return VI_SUCCESS;
        case VI_ATTR_RSRC_MANF_ID:
            *static_cast<ViUInt16 *>(out) = 0;
            return VI_SUCCESS;
        case VI_ATTR_RSRC_MANF_NAME:
            storeString(out, kManufacturer);
            return VI_SUCCESS;
        default:
            return VI_ERROR_NSUP_ATTR;
    }
}

ViStatus resizeBuffer(std::vector<ViByte> *buf, ViUInt32 size) {
    try {
        // The new vector is built before the swap, so a failed allocation leaves the old buffer
        // intact. The old contents are not carried over; callers must flush or discard them first.
        std::vector<ViByte>(size).swap(*buf);
    } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
    }
    return VI_SUCCESS;
}

// The format is checked before the handle is looked up, so a bad format is reported even for a
// closed session. args is a pointer so that the position reached in the list is visible to the
// caller.
ViStatus vprintfOn(ViSession vi, ViConstString format, va_list *args) {
    if (format == nullptr) return VI_ERROR_USER_BUF;
    if (ViStatus st = checkWriteFormat(format); st < 0) return st;
    return withSession(
        vi, true, [&](Session &s) -> ViStatus { return formattedWrite(s, format, args, false); });
}

ViStatus vscanfOn(ViSession vi, ViConstString format, va_list *args) {
    if (format == nullptr) return VI_ERROR_USER_BUF;
    // Filled by checkReadFormat and handed on to formattedRead, so the check must come first.
    ReadFormatInfo info;
    if (ViStatus st = checkReadFormat(format, &info); st < 0) return st;
    return withSession(
        vi, true, [&](Session &s) -> ViStatus { return formattedRead(s, format, info, args); });
}

ViStatus vqueryfOn(ViSession vi, ViConstString writeFormat, ViConstString readFormat,
                   va_list *args) {
    if (writeFormat == nullptr || readFormat == nullptr) return VI_ERROR_USER_BUF;
    ReadFormatInfo info;
    // Both formats are checked before anything is sent. Otherwise a bad read format would surface
    // only after the command had gone out, leaving its reply unread on the link.
    if (ViStatus st = checkWriteFormat(writeFormat); st < 0) return st;
    if (ViStatus st = checkReadFormat(readFormat, &info); st < 0) return st;
    // The wire stays locked from the command to the end of its reply, so no other thread or
    // session on the same wire can come between them.
    return withSession(vi, true, [&](Session &s) -> ViStatus {
        // Write and read share one argument list through the pointer, and the read goes on where
        // the write stopped. With "MEAS? %d\n", "%le", 3, &x the write takes 3 and the read takes
        // &x.
        ViStatus st = formattedWrite(s, writeFormat, args, true);
        if (st < 0) return st;
        return formattedRead(s, readFormat, info, args);
    });
}

}  // namespace
}  // namespace quven::visa

using namespace quven::visa;

extern "C" {

// Each call creates a separate manager with its own handle and children, so closing one leaves
// sessions opened through another alone.
ViStatus _VI_FUNC viOpenDefaultRM(ViPSession vi) {
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    *vi = VI_NULL;
    try {
        *vi = addObject(std::make_shared<ResourceManager>());
    } catch (const std::bad_alloc &) {
        return VI_ERROR_ALLOC;
    }
    return VI_SUCCESS;
}

ViStatus _VI_FUNC viOpen(ViSession sesn, ViConstRsrc name, ViAccessMode mode, ViUInt32 timeout,
                         ViPSession vi) {
    if (vi == nullptr) return VI_ERROR_USER_BUF;
    *vi = VI_NULL;
    std::shared_ptr<Object> rmObject = findObject(sesn);
    // The kind is tested before the cast, because static_pointer_cast does no check and an
    // instrument handle could be passed here.
    if (!rmObject || rmObject->kind != Object::Kind::ResourceManager) return VI_ERROR_INV_OBJECT;
    auto rm = std::static_pointer_cast<ResourceManager>(rmObject);
    if (name == nullptr) return VI_ERROR_INV_RSRC_NAME;
    // No locking here: a lock request is refused rather than silently not honoured.
    if ((mode & ~static_cast<ViAccessMode>(VI_LOAD_CONFIG)) != 0) return VI_ERROR_INV_ACC_MODE;

    auto s = std::make_shared<Session>();
    if (ViStatus st = parseResourceName(name, isExtensionKeyword, &s->name); st < 0) return st;
    const TransportDescriptor *descriptor = findTransport(s->name);
    if (descriptor == nullptr) return VI_ERROR_RSRC_NFOUND;  // well formed, but nothing serves it
    const ViUInt32 openTimeout = timeout == VI_NULL ? kDefaultOpenTimeoutMs : timeout;
    // Connecting may take the whole timeout, so it runs with no lock held and before the session
    // has a handle.
    if (ViStatus st = descriptor->open(s->name, openTimeout, &s->transport); st < 0) return st;
    s->transportName = descriptor->name;
    s->intfType = s->transport->interfaceType();
    s->rm = sesn;
    s->trace = Trace::fromEnvironment();

    ViSession handle = addObject(s);
    {
        // Pairs with viClose, which sets closed and takes the children under the same mutex.
        // Either the handle is listed in time to be closed with the manager, or closed is seen
        // here and the open is undone.
        std::lock_guard lock(rm->mutex);
        if (!rm->closed) {
            rm->children.push_back(handle);
            *vi = handle;
        }
    }
    if (*vi == VI_NULL) {  // the resource manager closed meanwhile
        // Whoever gets the object from removeObject closes it; a null result means the handle is
        // already gone.
        if (removeObject(handle)) closeInstrument(s);
        return VI_ERROR_INV_OBJECT;
    }
    // No configuration store: VI_LOAD_CONFIG gets the VISA defaults, and says so.
    return (mode & VI_LOAD_CONFIG) ? VI_WARN_CONFIG_NLOADED : VI_SUCCESS;
}

ViStatus _VI_FUNC viClose(ViObject vi) {
    if (vi == VI_NULL) return VI_WARN_NULL_OBJECT;
    // The handle leaves the table first, so later calls no longer find it, and a second viClose on
    // it gives VI_ERROR_INV_OBJECT.
    std::shared_ptr<Object> object = removeObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    if (object->kind == Object::Kind::ResourceManager) {
        auto rm = std::static_pointer_cast<ResourceManager>(object);
        std::vector<ViSession> children;
        {
            std::lock_guard lock(rm->mutex);
            rm->closed = true;
            // The list is moved out so that the sessions are closed without the manager's mutex;
            // closing can wait for a running call.
            children.swap(rm->children);
        }
        for (ViSession child : children) {
            // Null when the child was closed by its own viClose in the meantime; it is then
            // skipped.
            if (std::shared_ptr<Object> c = removeObject(child)) {
                closeInstrument(std::static_pointer_cast<Session>(c));
            }
        }
        return VI_SUCCESS;
    }
    auto s = std::static_pointer_cast<Session>(object);
    // The manager may already be gone, in which case there is no list to leave. Its mutex is
    // released at the end of this block, before closeInstrument can wait.
    if (std::shared_ptr<Object> rmObject = findObject(s->rm)) {
        auto rm = std::static_pointer_cast<ResourceManager>(rmObject);
        std::lock_guard lock(rm->mutex);
        auto &c = rm->children;
        c.erase(std::remove(c.begin(), c.end(), vi), c.end());
    }
    closeInstrument(s);
    return VI_SUCCESS;
}

ViStatus _VI_FUNC viSetAttribute(ViObject vi, ViAttr attrName, ViAttrState attrValue) {
    std::shared_ptr<Object> object = findObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    // Answered here to tell a live manager, which has no settable attributes, from an invalid
    // handle.
    if (object->kind == Object::Kind::ResourceManager) return VI_ERROR_NSUP_ATTR;
    return withSession(vi, false, [&](Session &s) -> ViStatus {
        const AttrDef *def = findAttr(attrName);
        if (def == nullptr || !attrApplies(*def, s.intfType)) return VI_ERROR_NSUP_ATTR;
        if (def->access == AttrAccess::RO) return VI_ERROR_ATTR_READONLY;
        if (!attrValueValid(*def, attrValue)) return VI_ERROR_NSUP_ATTR_STATE;
        // The transport goes first and the value is stored only if it accepts, so a refused
        // setting never shows up in later reads. A warning counts as accepted and is passed to the
        // caller.
        ViStatus st = s.transport->setAttribute(attrName, attrValue);
        if (st < 0) return st;
        s.attr[indexOf(def)] = attrValue;
        return st;
    });
}

ViStatus _VI_FUNC viGetAttribute(ViObject vi, ViAttr attrName, void _VI_PTR attrValue) {
    if (attrValue == nullptr) return VI_ERROR_USER_BUF;
    std::shared_ptr<Object> object = findObject(vi);
    if (!object) return VI_ERROR_INV_OBJECT;
    if (object->kind == Object::Kind::ResourceManager) return getRmAttribute(attrName, attrValue);
    return withSession(vi, false, [&](Session &s) -> ViStatus {
        const AttrDef *def = findAttr(attrName);
        if (def == nullptr || !attrApplies(*def, s.intfType)) return VI_ERROR_NSUP_ATTR;
        ViAttrState v = 0;
        std::string text;
        // Computed values win over stored ones. A string attribute without a case in computedValue
        // reads as an empty string.
        if (!computedValue(s, *def, &v, &text)) v = s.current(indexOf(def));
        if (def->type == AttrType::Str)
            storeString(attrValue, text);
        else
            storeValue(attrValue, def->type, v);
        return VI_SUCCESS;
    });
}

ViStatus _VI_FUNC viRead(ViSession vi, ViPBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
    // Cleared before any check, so the count is defined even when the call fails early.
    if (retCnt != nullptr) *retCnt = 0;
    if (buf == nullptr) return VI_ERROR_USER_BUF;
    return withSession(vi, true, [&](Session &s) -> ViStatus {
        size_t got = 0;
        // The deadline is taken once the locks are held, so waiting for another thread does not
        // use up this call's timeout. The count is copied out whatever the status: a read that
        // times out after 10 bytes can still report 10.
        ViStatus st = readMessage(s, buf, cnt, s.deadline(), &got);
        if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(got);
        return st;
    });
}

ViStatus _VI_FUNC viWrite(ViSession vi, ViConstBuf buf, ViUInt32 cnt, ViPUInt32 retCnt) {
    if (retCnt != nullptr) *retCnt = 0;
    // A null buffer is accepted for a zero-length write, whereas viRead refuses it for any count.
    if (buf == nullptr && cnt > 0) return VI_ERROR_USER_BUF;
    return withSession(vi, true, [&](Session &s) -> ViStatus {
        size_t sent = 0;
        ViStatus st = writeMessage(s, buf, cnt, true, s.deadline(), &sent);
        if (retCnt != nullptr) *retCnt = static_cast<ViUInt32>(sent);
        return st;
    });
}

ViStatus _VI_FUNC viSetBuf(ViSession vi, ViUInt16 mask, ViUInt32 size) {
    constexpr ViUInt16 kFormatted = VI_READ_BUF | VI_WRITE_BUF;
    constexpr ViUInt16 kLowLevel = VI_IO_IN_BUF | VI_IO_OUT_BUF;
    // Only 1, 2, 16 and 32 are allowed here; the discard bits of viFlush are rejected.
    if (mask == 0 || (mask & ~(kFormatted | kLowLevel)) != 0) return VI_ERROR_INV_MASK;
    return withSession(vi, true, [&](Session &s) -> ViStatus {
        // The size matters only for the formatted buffers; with just low-level bits set it is
        // ignored.
        if ((mask & kFormatted) != 0 && size == 0) return VI_ERROR_INV_PARAMETER;
        if ((mask & kFormatted) != 0 && size > kMaxBufferSize) return VI_ERROR_ALLOC;
        if (mask & VI_WRITE_BUF) {
            // Pending output is sent before the buffer is replaced, as resizing would drop it. If
            // sending fails, both buffers stay as they were.
            if (ViStatus st = flushWriteBuffer(s, s.deadline()); st < 0) return st;
            if (ViStatus st = resizeBuffer(&s.wrBuf, size); st < 0) return st;
        }
        if (mask & VI_READ_BUF) {
            discardReadBuffer(s, false, s.deadline());
            if (ViStatus st = resizeBuffer(&s.rdBuf, size); st < 0) return st;
        }
        // The kernel's buffers of a socket or tty cannot be sized from here.
        return (mask & kLowLevel) ? VI_WARN_NSUP_BUF : VI_SUCCESS;
    });
}

ViStatus _VI_FUNC viFlush(ViSession vi, ViUInt16 mask) {
    // Flushing and discarding the same buffer contradict each other, so mask 5 (1 and 4) is
    // refused, while 6 (flush write, discard read) is fine.
    constexpr ViUInt16 kConflicts[] = {
        VI_READ_BUF | VI_READ_BUF_DISCARD, VI_WRITE_BUF | VI_WRITE_BUF_DISCARD,
        VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD, VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD};
    if (mask == 0 || (mask & ~0xFF) != 0) return VI_ERROR_INV_MASK;
    for (ViUInt16 both : kConflicts) {
        if ((mask & both) == both) return VI_ERROR_INV_MASK;
    }
    return withSession(vi, true, [&](Session &s) -> ViStatus {
        // One deadline covers all steps, so combining bits does not multiply the timeout.
        const Deadline deadline = s.deadline();
        ViStatus st = VI_SUCCESS;
        // Output goes first. If it fails, the formatted read buffer and the low-level output are
        // left alone and its error is returned, but the unconditional discards still happen.
        if (mask & VI_WRITE_BUF) st = flushWriteBuffer(s, deadline);
        if (mask & VI_WRITE_BUF_DISCARD) s.wrLen = 0;
        if (st >= 0 && (mask & (VI_READ_BUF | VI_READ_BUF_DISCARD)))
            st = discardReadBuffer(s, (mask & VI_READ_BUF) != 0, deadline);
        // For low-level input both bits mean the same: the data is dropped.
        if (mask & (VI_IO_IN_BUF | VI_IO_IN_BUF_DISCARD)) discardInput(s);
        if (st >= 0 && (mask & (VI_IO_OUT_BUF | VI_IO_OUT_BUF_DISCARD)))
            st = s.transport->flushOutput((mask & VI_IO_OUT_BUF_DISCARD) != 0);
        return st;
    });
}

ViStatus _VI_FUNC viVPrintf(ViSession vi, ViConstString writeFmt, ViVAList params) {
    va_list args;
    // The copy leaves the caller's list where it was. It also gives a true va_list to point at:
    // where va_list is an array type, a parameter of that type is only a pointer and &params would
    // have the wrong type.
    va_copy(args, params);
    ViStatus st = vprintfOn(vi, writeFmt, &args);
    va_end(args);
    return st;
}

ViStatus _VI_FUNCC viPrintf(ViSession vi, ViConstString writeFmt, ...) {
    va_list args;
    va_start(args, writeFmt);
    ViStatus st = vprintfOn(vi, writeFmt, &args);
    va_end(args);
    return st;
}

ViStatus _VI_FUNC viVScanf(ViSession vi, ViConstString readFmt, ViVAList params) {
    va_list args;
    va_copy(args, params);
    ViStatus st = vscanfOn(vi, readFmt, &args);
    va_end(args);
    return st;
}

ViStatus _VI_FUNCC viScanf(ViSession vi, ViConstString readFmt, ...) {
    va_list args;
    va_start(args, readFmt);
    ViStatus st = vscanfOn(vi, readFmt, &args);
    va_end(args);
    return st;
}

ViStatus _VI_FUNC viVQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt,
                            ViVAList params) {
    va_list args;
    va_copy(args, params);
    ViStatus st = vqueryfOn(vi, writeFmt, readFmt, &args);
    va_end(args);
    return st;
}

ViStatus _VI_FUNCC viQueryf(ViSession vi, ViConstString writeFmt, ViConstString readFmt, ...) {
    va_list args;
    // Starts after readFmt, the last named parameter; the arguments of the write format come
    // first, then the destinations of the read.
    va_start(args, readFmt);
    ViStatus st = vqueryfOn(vi, writeFmt, readFmt, &args);
    va_end(args);
    return st;
}

}  // extern "C"
