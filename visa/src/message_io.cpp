#include "message_io.h"

#include <algorithm>
#include <cstring>

namespace quven::visa {
namespace {

// Bound on what one discard drops, so a peer that streams without pause cannot hold it forever.
constexpr size_t kMaxDiscard = 1 << 20;

// What ends a read on this session.
struct EndRule {
    int termchar = -1;       // -1: none
    ViByte lastBitMask = 0;  // serial END_IN = LAST_BIT: the top data bit; 0: none
    ViStatus termcharStatus = VI_SUCCESS_TERM_CHAR;

    EndRule(const Session &s) {
        bool byTermchar = s.get(kAttr_TERMCHAR_EN) != VI_FALSE;
        if (s.isSerial() && s.get(kAttr_SUPPRESS_END_EN) == VI_FALSE) {
            // Serial END_IN: the termination character or the top data bit ends the read whatever
            // TERMCHAR_EN says, unless END is suppressed.
            ViAttrState endIn = s.get(kAttr_ASRL_END_IN);
            byTermchar = byTermchar || endIn == VI_ASRL_END_TERMCHAR;
            if (endIn == VI_ASRL_END_LAST_BIT) {
                lastBitMask = static_cast<ViByte>(1u << (s.current(kAttr_ASRL_DATA_BITS) - 1));
            }
        }
        if (byTermchar) termchar = static_cast<int>(s.get(kAttr_TERMCHAR));
    }

    // Offset of the byte that ends the message within [p, p+n), or n.
    size_t find(const ViByte *p, size_t n, ViStatus *status) const {
        size_t at = n;
        if (termchar >= 0) {
            if (const void *hit = std::memchr(p, termchar, n)) {
                at = static_cast<size_t>(static_cast<const ViByte *>(hit) - p);
                *status = termcharStatus;
            }
        }
        if (lastBitMask != 0) {
            for (size_t i = 0; i < at; ++i) {
                if (p[i] & lastBitMask) {
                    *status = VI_SUCCESS;
                    return i;
                }
            }
        }
        return at;
    }
};

void traceWrite(Session &s, const ViByte *a, size_t na, const ViByte *b, size_t nb, ViStatus st) {
    if (s.trace) s.trace.transfer(s.handle, s.name.canonical, '>', a, na, b, nb, st);
}

void traceRead(Session &s, const ViByte *a, size_t na, ViStatus st, const char *note = nullptr) {
    if (s.trace) s.trace.transfer(s.handle, s.name.canonical, '<', a, na, nullptr, 0, st, note);
}

// Serial END_OUT = LAST_BIT: every byte goes out with the top data bit clear, the last with it set.
ViStatus writeLastBit(Session &s, const ViByte *data, size_t n, const Deadline &deadline,
                      size_t *sent) {
    const auto mask = static_cast<ViByte>(1u << (s.current(kAttr_ASRL_DATA_BITS) - 1));
    ViByte chunk[256];
    size_t done = 0;
    ViStatus st = VI_SUCCESS;
    while (done < n && st >= 0) {
        size_t k = std::min(n - done, sizeof chunk);
        for (size_t i = 0; i < k; ++i)
            chunk[i] = static_cast<ViByte>(data[done + i] & ~mask);
        if (done + k == n) chunk[k - 1] |= mask;
        size_t w = 0;
        st = s.transport->write(chunk, k, deadline, &w);
        traceWrite(s, chunk, w, nullptr, 0, st);
        done += w;
    }
    *sent = done;
    return st;
}

}  // namespace

ViStatus readMessage(Session &s, ViByte *out, size_t cnt, const Deadline &deadline, size_t *got) {
    Wire &wire = s.wire();
    const EndRule rule(s);
    size_t n = 0;
    ViStatus st = VI_SUCCESS_MAX_CNT;
    while (n < cnt) {
        if (wire.pending() == 0) {
            wire.rxHead = wire.rxTail = 0;
            size_t r = 0;
            ViStatus rs = s.transport->read(wire.rx.data(), wire.rx.size(), deadline, &r);
            if (rs < 0) {
                st = rs;
                break;
            }
            wire.rxTail = r;
        }
        const ViByte *src = wire.rx.data() + wire.rxHead;
        size_t avail = std::min(wire.pending(), cnt - n);
        ViStatus endStatus = VI_SUCCESS_MAX_CNT;
        size_t endAt = rule.find(src, avail, &endStatus);
        size_t take = endAt < avail ? endAt + 1 : avail;
        std::memcpy(out + n, src, take);
        n += take;
        wire.rxHead += take;
        if (endAt < avail) {
            st = endStatus;
            break;
        }
    }
    *got = n;
    traceRead(s, out, n, st);
    return st;
}

void discardInput(Session &s) {
    Wire &wire = s.wire();
    if (wire.pending() > 0)
        traceRead(s, wire.rx.data() + wire.rxHead, wire.pending(), 0, "discarded");
    wire.rxHead = wire.rxTail = 0;
    for (size_t total = 0; total < kMaxDiscard;) {
        size_t n = 0;
        if (s.transport->readArrived(wire.rx.data(), wire.rx.size(), &n) < 0 || n == 0) break;
        traceRead(s, wire.rx.data(), n, 0, "discarded");
        total += n;
    }
    wire.rxHead = wire.rxTail = 0;
}

ViStatus writeMessage(Session &s, const ViByte *data, size_t n, bool end, const Deadline &deadline,
                      size_t *sent) {
    *sent = 0;
    // Whatever has arrived before a new command was not asked for by it: the rest of a reply read
    // in part, the reply to a query nobody read, a reply that came after its query timed out, a
    // line too many. Left there, it would be read as this command's answer, and every answer
    // after it would be one behind. On a shared bus this drops it for every session.
    if (!s.midMessage) discardInput(s);
    s.midMessage = !end;

    ViByte termchar = 0;
    size_t extra = 0;
    bool sendBreak = false;
    if (end && s.isSerial() && s.get(kAttr_SEND_END_EN) != VI_FALSE) {
        switch (s.get(kAttr_ASRL_END_OUT)) {
            case VI_ASRL_END_TERMCHAR:
                // One termination character ends the message: a command that already ends in it
                // goes out unchanged, never with a second one.
                termchar = static_cast<ViByte>(s.get(kAttr_TERMCHAR));
                extra = (n == 0 || data[n - 1] != termchar) ? 1 : 0;
                break;
            case VI_ASRL_END_LAST_BIT:
                return writeLastBit(s, data, n, deadline, sent);
            case VI_ASRL_END_BREAK:
                sendBreak = true;
                break;
            default:
                break;
        }
    }
    size_t done = 0;
    ViStatus st = n > 0 ? s.transport->write(data, n, deadline, &done) : VI_SUCCESS;
    size_t extraSent = 0;
    if (st >= 0 && extra > 0) st = s.transport->write(&termchar, 1, deadline, &extraSent);
    traceWrite(s, data, done, &termchar, extraSent, st);
    if (st >= 0 && sendBreak) st = s.transport->sendBreak();
    *sent = done;
    return st;
}

namespace {

// The formatted write buffer as the destination of the write engine.
class BufferWriter final : public FormatOutput {
  public:
    BufferWriter(Session &s, const Deadline &deadline)
        : s_(s), deadline_(deadline), startLen_(s.wrLen) {}

    ViStatus put(const char *data, size_t n) override {
        while (n > 0) {
            // A full buffer goes out only when more is to come, so the last transfer of a message
            // is never empty.
            if (s_.wrLen == s_.wrBuf.size()) {
                if (ViStatus st = send(false); st < 0) return st;
            }
            size_t k = std::min(n, s_.wrBuf.size() - s_.wrLen);
            std::memcpy(s_.wrBuf.data() + s_.wrLen, data, k);
            s_.wrLen += k;
            data += k;
            n -= k;
        }
        return VI_SUCCESS;
    }

    ViStatus formatLineFeed() override {
        return s_.get(kAttr_SEND_END_EN) != VI_FALSE ? send(true) : VI_SUCCESS;
    }

    ViStatus send(bool end) {
        size_t sent = 0;
        ViStatus st = writeMessage(s_, s_.wrBuf.data(), s_.wrLen, end, deadline_, &sent);
        s_.wrLen = 0;
        sentSome_ = true;
        return st;
    }

    // After a failed format: what this call added is dropped, what earlier calls buffered stays.
    void undo() { s_.wrLen = sentSome_ ? 0 : startLen_; }

  private:
    Session &s_;
    const Deadline &deadline_;
    size_t startLen_;
    bool sentSome_ = false;
};

// The formatted read buffer as the input of the read engine.
class BufferReader final : public ScanInput {
  public:
    BufferReader(Session &s, const Deadline &deadline) : s_(s), deadline_(deadline) {
        if (s.rdPos == s.rdLen) {
            s.rdPos = s.rdLen = 0;
            s.rdEnd = false;
        }
        data_ = s.rdBuf.data();
        pos_ = s.rdPos;
        len_ = s.rdLen;
    }

    void finish() {
        s_.rdPos = pos_;
        s_.rdLen = len_;
    }

  protected:
    int underflow() override {
        if (s_.rdEnd || error_ < 0) return -1;
        size_t n = 0;
        ViStatus st = readMessage(s_, s_.rdBuf.data(), s_.rdBuf.size(), deadline_, &n);
        pos_ = 0;
        len_ = st < 0 ? 0 : n;
        if (st < 0) {
            error_ = st;
            return -1;
        }
        s_.rdEnd = st != VI_SUCCESS_MAX_CNT;
        return len_ > 0 ? data_[0] : -1;
    }

  private:
    Session &s_;
    const Deadline &deadline_;
};

}  // namespace

ViStatus flushWriteBuffer(Session &s, const Deadline &deadline) {
    if (s.wrLen == 0) return VI_SUCCESS;
    BufferWriter w(s, deadline);
    return w.send(true);
}

ViStatus discardReadBuffer(Session &s, bool toEnd, const Deadline &deadline) {
    const bool inMessage = s.rdLen > 0 && !s.rdEnd;
    s.rdPos = s.rdLen = 0;
    s.rdEnd = false;
    if (!toEnd || !inMessage) return VI_SUCCESS;
    for (;;) {
        size_t n = 0;
        ViStatus st = readMessage(s, s.rdBuf.data(), s.rdBuf.size(), deadline, &n);
        if (st < 0) return st;
        if (st != VI_SUCCESS_MAX_CNT) return VI_SUCCESS;
    }
}

ViStatus formattedWrite(Session &s, const char *format, va_list *args, bool query) {
    const Deadline deadline = s.deadline();
    BufferWriter w(s, deadline);
    ViStatus st = formatWrite(format, args, w);
    if (st < 0) {
        w.undo();
        return st;
    }
    if ((query || s.get(kAttr_WR_BUF_OPER_MODE) == VI_FLUSH_ON_ACCESS) && s.wrLen > 0)
        return w.send(true);
    return VI_SUCCESS;
}

ViStatus formattedRead(Session &s, const char *format, const ReadFormatInfo &info, va_list *args) {
    const Deadline deadline = s.deadline();
    BufferReader r(s, deadline);
    ViStatus st = formatRead(format, info, args, r);
    r.finish();
    if (r.error() < 0) {
        // The transfer broke off: what was buffered is part of a message that cannot be trusted.
        s.rdPos = s.rdLen = 0;
        s.rdEnd = false;
        return st;
    }
    if (s.get(kAttr_RD_BUF_OPER_MODE) == VI_FLUSH_ON_ACCESS) {
        // One call consumes one whole response; what the format did not use is dropped.
        ViStatus drop = discardReadBuffer(s, true, deadline);
        if (drop < 0 && st >= 0) st = drop;
    }
    return st;
}

}  // namespace quven::visa
