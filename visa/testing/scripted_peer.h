// An in-process instrument for tests: a scripted peer behind resource names TEST::<id>::INSTR.
// It records every byte a session writes, answers complete lines from a script, reports any
// interface type (so serial, TCP/IP and GPIB framing can be tested without a port), and fails,
// stalls or drops the link on request. Linked into tests only.
//
// Thread-safe: any method may be called from any thread while sessions do I/O.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "visa.h"

namespace quven::visa::testing {

struct PeerState;

class ScriptedPeer {
  public:
    // Registers the peer under a new resource name; sessions opened on it report intfType as
    // VI_ATTR_INTF_TYPE and take the attributes of that interface.
    explicit ScriptedPeer(ViUInt16 intfType = VI_INTF_TCPIP);
    // Unregisters; sessions still open on the peer then fail with VI_ERROR_CONN_LOST.
    ~ScriptedPeer();
    ScriptedPeer(const ScriptedPeer &) = delete;
    ScriptedPeer &operator=(const ScriptedPeer &) = delete;

    const std::string &resource() const;  // "TEST::<n>::INSTR"

    // Each complete line the client writes (ended by '\n', which is not part of the match) is
    // matched against the rules in the order added; the first match queues its reply bytes.
    // Unmatched lines go to the fallback, if any; otherwise they get no reply.
    ScriptedPeer &on(std::string line, std::string reply);
    ScriptedPeer &onPrefix(std::string prefix, std::string reply);
    // Called without the peer's lock held, so it may call push() and the other methods.
    ScriptedPeer &respond(std::function<std::optional<std::string>(std::string_view line)> f);

    void push(const std::string &bytes);  // queue bytes for the client to read now
    std::string written() const;          // every byte written so far, concatenated
    // Written bytes split at '\n' (each without it); a last line without '\n' is included.
    std::vector<std::string> lines() const;
    void clearWritten();

    // Every write / read fails with s (not recorded, nothing consumed); 0 stops failing.
    void failWrites(ViStatus s);
    void failReads(ViStatus s);
    // While on, reads wait until the session's time-out and give VI_ERROR_TMO, whatever is queued.
    void stall(bool on);
    // The link drops: further I/O gives VI_ERROR_CONN_LOST, and opening the resource fails with
    // VI_ERROR_RSRC_NFOUND.
    void close();
    int sessionsOpen() const;
    // The last value a session set with viSetAttribute (successfully) for the attribute.
    std::optional<ViAttrState> attribute(ViAttr a) const;

    // Not part of the original contract, added for transfer-splitting tests: each read hands the
    // client at most n bytes (0, the default: everything queued).
    void setReadChunk(size_t n);

  private:
    std::shared_ptr<PeerState> state_;
};

}  // namespace quven::visa::testing
