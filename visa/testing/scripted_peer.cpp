/*
 * Simulates an instrument in memory, so that sessions can be run against scripted replies. A
 * ScriptedPeer files its state in a registry under a number, and opening a resource such as
 * TEST::1::INSTR looks that state up and attaches a PeerTransport to it. Bytes written by a
 * session are cut into lines, each line is answered by a rule or the fallback, and the replies
 * join one queue from which the peer's sessions read. The peer's mutex guards this traffic, and
 * its condition variable wakes waiting readers.
 */
#include "scripted_peer.h"

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

#include "transport.h"

namespace quven::visa::testing {

// Held by the ScriptedPeer and by each of its sessions, so a session that outlives the
// ScriptedPeer still finds valid state, marked closed.
struct PeerState {
    struct Rule {
        bool prefix;
        std::string text;
        std::string reply;
    };

    mutable std::mutex mutex;
    std::condition_variable readable;  // bytes queued, state changed

    ViUInt16 intfType = VI_INTF_TCPIP;
    std::string id;
    std::string resource;
    Wire wire;  // shared by the sessions on the peer

    // Guarded by mutex.
    std::vector<Rule> rules;
    std::function<std::optional<std::string>(std::string_view)> fallback;
    std::string written;
    // Text since the last newline, kept between writes and common to the peer's sessions.
    std::string partialLine;
    std::string queued;
    ViStatus failWrites = VI_SUCCESS;
    ViStatus failReads = VI_SUCCESS;
    bool stalled = false;
    bool closed = false;
    int sessions = 0;
    size_t chunk = 0;
    std::map<ViAttr, ViAttrState> attributes;
};

namespace {

struct PeerRegistry {
    std::mutex mutex;
    // Weak, so that the registry does not keep a peer alive.
    std::map<std::string, std::weak_ptr<PeerState>> peers;
    unsigned next = 1;
};

PeerRegistry &registry() {
    static PeerRegistry r;
    return r;
}

class PeerTransport final : public Transport {
  public:
    explicit PeerTransport(std::shared_ptr<PeerState> peer) : peer_(std::move(peer)) {
        std::lock_guard lock(peer_->mutex);
        ++peer_->sessions;
    }
    ~PeerTransport() override {
        std::lock_guard lock(peer_->mutex);
        --peer_->sessions;
    }

    // Read without the mutex: the ScriptedPeer constructor sets the type before the peer can be
    // found, and nothing here changes it later.
    ViUInt16 interfaceType() const override { return peer_->intfType; }
    Wire &wire() override { return peer_->wire; }

    ViStatus write(const ViByte *data, size_t n, const Deadline &, size_t *sent) override {
        *sent = 0;
        // Lines are gathered under the lock and answered after it is released, because answer()
        // takes the same non-recursive mutex and would deadlock.
        std::vector<std::string> complete;
        {
            std::lock_guard lock(peer_->mutex);
            if (peer_->closed || interrupted_) return VI_ERROR_CONN_LOST;
            if (peer_->failWrites != VI_SUCCESS) return peer_->failWrites;
            const char *text = reinterpret_cast<const char *>(data);
            peer_->written.append(text, n);
            // Writing "VO" and then "LT?\n" completes one line, "VOLT?". The newline is dropped; a
            // carriage return before it stays in the line.
            for (size_t i = 0; i < n; ++i) {
                if (text[i] == '\n') {
                    complete.push_back(std::move(peer_->partialLine));
                    peer_->partialLine.clear();
                } else {
                    peer_->partialLine.push_back(text[i]);
                }
            }
        }
        *sent = n;
        for (const std::string &line : complete)
            answer(line);
        return VI_SUCCESS;
    }

    ViStatus read(ViByte *buf, size_t cap, const Deadline &deadline, size_t *got) override {
        *got = 0;
        std::unique_lock lock(peer_->mutex);
        for (;;) {
            // Closing and injected failures come before queued bytes, so replies not yet read are
            // withheld once either is set.
            if (peer_->closed || interrupted_) return VI_ERROR_CONN_LOST;
            if (peer_->failReads != VI_SUCCESS) return peer_->failReads;
            if (!peer_->stalled && !peer_->queued.empty()) {
                size_t n = std::min(cap, peer_->queued.size());
                // With 8 bytes queued, cap 10 and chunk 3, this read returns 3 bytes and leaves 5.
                if (peer_->chunk > 0) n = std::min(n, peer_->chunk);
                peer_->queued.copy(reinterpret_cast<char *>(buf), n);
                peer_->queued.erase(0, n);
                *got = n;
                return VI_SUCCESS;
            }
            if (deadline.infinite()) {
                peer_->readable.wait(lock);
            } else if (peer_->readable.wait_until(lock, deadline.at()) == std::cv_status::timeout) {
                // Bytes may be queued just as the wait times out; with the lock held again they
                // are delivered rather than reported as a time-out.
                if (!peer_->stalled && !peer_->queued.empty()) continue;
                return VI_ERROR_TMO;
            }
        }
    }

    ViStatus setAttribute(ViAttr attr, ViAttrState value) override {
        std::lock_guard lock(peer_->mutex);
        peer_->attributes[attr] = value;
        return VI_SUCCESS;
    }

    void interrupt() override {
        // Only this session is interrupted. The others waiting on the peer wake too, check their
        // own state and wait on.
        std::lock_guard lock(peer_->mutex);
        interrupted_ = true;
        peer_->readable.notify_all();
    }

  private:
    // Queues the reply to one line: first matching rule, else the fallback (called unlocked).
    void answer(const std::string &line) {
        std::function<std::optional<std::string>(std::string_view)> fallback;
        {
            std::lock_guard lock(peer_->mutex);
            for (const PeerState::Rule &rule : peer_->rules) {
                // A line shorter than the prefix does not match; an empty prefix matches every
                // line.
                bool match = rule.prefix ? line.compare(0, rule.text.size(), rule.text) == 0
                                         : line == rule.text;
                if (match) {
                    peer_->queued += rule.reply;
                    peer_->readable.notify_all();
                    return;
                }
            }
            // The copy lets respond() replace the fallback meanwhile, and calling it unlocked lets
            // it use the peer's own methods, such as push().
            fallback = peer_->fallback;
        }
        if (!fallback) return;
        std::optional<std::string> reply = fallback(line);
        if (!reply) return;
        std::lock_guard lock(peer_->mutex);
        peer_->queued += *reply;
        peer_->readable.notify_all();
    }

    std::shared_ptr<PeerState> peer_;
    bool interrupted_ = false;  // guarded by peer_->mutex
};

ViStatus openPeer(const ResourceName &name, ViUInt32, std::unique_ptr<Transport> *out) {
    std::shared_ptr<PeerState> peer;
    {
        PeerRegistry &r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.peers.find(name.id);
        if (it != r.peers.end()) peer = it->second.lock();
    }
    if (!peer) return VI_ERROR_RSRC_NFOUND;
    {
        std::lock_guard lock(peer->mutex);
        if (peer->closed) return VI_ERROR_RSRC_NFOUND;
    }
    *out = std::make_unique<PeerTransport>(std::move(peer));
    return VI_SUCCESS;
}

// Static storage keeps the registered address valid, and since the peers share this one
// descriptor, repeated registration adds no rows.
const TransportDescriptor kPeerTransport = {"test", ResourceKind::Extension, "TEST", openPeer};

}  // namespace

ScriptedPeer::ScriptedPeer(ViUInt16 intfType) : state_(std::make_shared<PeerState>()) {
    registerTransport(&kPeerTransport);
    state_->intfType = intfType;
    PeerRegistry &r = registry();
    std::lock_guard lock(r.mutex);
    // The counter only goes up, so the resource name of a destroyed peer does not lead to a later
    // one.
    state_->id = std::to_string(r.next++);
    state_->resource = "TEST::" + state_->id + "::INSTR";
    r.peers[state_->id] = state_;
}

// The name goes first, so no new lookup finds the peer; an open that already has the state is
// stopped by closed, or gets a session that reports a lost connection.
ScriptedPeer::~ScriptedPeer() {
    {
        PeerRegistry &r = registry();
        std::lock_guard lock(r.mutex);
        r.peers.erase(state_->id);
    }
    close();
}

const std::string &ScriptedPeer::resource() const {
    return state_->resource;
}

// Rules are tried in the order they were added, so an exact line must come before a prefix that
// covers it. The line is given without its newline; the reply is queued as it stands, with no
// terminator added.
ScriptedPeer &ScriptedPeer::on(std::string line, std::string reply) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({false, std::move(line), std::move(reply)});
    return *this;
}

ScriptedPeer &ScriptedPeer::onPrefix(std::string prefix, std::string reply) {
    std::lock_guard lock(state_->mutex);
    state_->rules.push_back({true, std::move(prefix), std::move(reply)});
    return *this;
}

ScriptedPeer &ScriptedPeer::respond(std::function<std::optional<std::string>(std::string_view)> f) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(f);
    return *this;
}

void ScriptedPeer::push(const std::string &bytes) {
    std::lock_guard lock(state_->mutex);
    state_->queued += bytes;
    state_->readable.notify_all();
}

std::string ScriptedPeer::written() const {
    std::lock_guard lock(state_->mutex);
    return state_->written;
}

std::vector<std::string> ScriptedPeer::lines() const {
    std::lock_guard lock(state_->mutex);
    std::vector<std::string> out;
    size_t start = 0;
    const std::string &w = state_->written;
    // "A\nB" gives "A" and "B", the unfinished tail included, though only "A" has been answered;
    // "A\n" gives just "A".
    for (size_t nl; (nl = w.find('\n', start)) != std::string::npos; start = nl + 1) {
        out.push_back(w.substr(start, nl - start));
    }
    if (start < w.size()) out.push_back(w.substr(start));
    return out;
}

void ScriptedPeer::clearWritten() {
    std::lock_guard lock(state_->mutex);
    // Only the record is emptied: a line begun before this call is still completed and answered in
    // full.
    state_->written.clear();
}

void ScriptedPeer::failWrites(ViStatus s) {
    std::lock_guard lock(state_->mutex);
    state_->failWrites = s;
}

void ScriptedPeer::failReads(ViStatus s) {
    std::lock_guard lock(state_->mutex);
    state_->failReads = s;
    state_->readable.notify_all();
}

void ScriptedPeer::stall(bool on) {
    std::lock_guard lock(state_->mutex);
    state_->stalled = on;
    // Wakes the readers so that lifting the stall delivers what was queued meanwhile.
    state_->readable.notify_all();
}

void ScriptedPeer::close() {
    std::lock_guard lock(state_->mutex);
    state_->closed = true;
    state_->readable.notify_all();
}

int ScriptedPeer::sessionsOpen() const {
    std::lock_guard lock(state_->mutex);
    return state_->sessions;
}

std::optional<ViAttrState> ScriptedPeer::attribute(ViAttr a) const {
    std::lock_guard lock(state_->mutex);
    auto it = state_->attributes.find(a);
    // Tells an attribute that was not set from one set to 0.
    if (it == state_->attributes.end()) return std::nullopt;
    return it->second;
}

void ScriptedPeer::setReadChunk(size_t n) {
    std::lock_guard lock(state_->mutex);
    state_->chunk = n;
}

}  // namespace quven::visa::testing
