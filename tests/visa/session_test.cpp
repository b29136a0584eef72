// Sessions over the scripted peer: handles, attributes, statuses, read termination, serial
// framing, time-outs, stale replies, lost links and the trace.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "visa_test_util.h"

namespace quven::visa {
namespace {

using testing::ScriptedPeer;
using Clock = std::chrono::steady_clock;

// Drives the VISA calls against a scripted peer that stands in for the instrument, and compares
// statuses, data and trace lines with what the peer was told to do and what it recorded. A typical
// test opens a link, sets the time-out and termination attributes, scripts replies or faults,
// makes the calls and then looks at the peer's side. The peer has to exist before the session is
// opened, because its resource name is what gets opened. Attributes decide much of the behaviour,
// above all when buffered output leaves and where a read ends, so they are set before the first
// transfer.
struct PeerLink {
    // Members are built in declaration order, so the peer and the resource manager are ready when
    // the body opens the session.
    explicit PeerLink(ViUInt16 intf = VI_INTF_TCPIP) : peer(intf) { io = rm.open(peer.resource()); }
    // The body runs before the members are destroyed, so the session closes while its manager and
    // peer still exist. If a test has already closed it, this call only returns an error status,
    // which is ignored.
    ~PeerLink() { viClose(io); }
    ScriptedPeer peer;
    test::ResourceManager rm;
    ViSession io = VI_NULL;
};

// ---- handles and arguments -----------------------------------------------------------------

TEST(Session, HandlesAndNullPointersGiveStandardStatuses) {
    PeerLink l;
    EXPECT_EQ(viOpenDefaultRM(nullptr), VI_ERROR_USER_BUF);
    ViSession other = VI_NULL;
    EXPECT_EQ(viOpen(l.rm.handle(), l.peer.resource().c_str(), VI_NULL, VI_NULL, nullptr),
              VI_ERROR_USER_BUF);
    EXPECT_EQ(viOpen(l.rm.handle(), nullptr, VI_NULL, VI_NULL, &other), VI_ERROR_INV_RSRC_NAME);
    // An instrument session is a valid handle but cannot open others; only a resource manager can.
    EXPECT_EQ(viOpen(l.io, l.peer.resource().c_str(), VI_NULL, VI_NULL, &other),
              VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpen(l.rm.handle(), l.peer.resource().c_str(), VI_EXCLUSIVE_LOCK, VI_NULL, &other),
              VI_ERROR_INV_ACC_MODE);
    // The status is a warning, not an error: the session is opened all the same and has to be
    // closed, as the next line does.
    EXPECT_EQ(viOpen(l.rm.handle(), l.peer.resource().c_str(), VI_LOAD_CONFIG, VI_NULL, &other),
              VI_WARN_CONFIG_NLOADED);
    EXPECT_EQ(viClose(other), VI_SUCCESS);
    // From here on the variable holds a closed handle, which the loop below uses as one of its bad
    // ones.
    EXPECT_EQ(viClose(other), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(VI_NULL), VI_WARN_NULL_OBJECT);

    ViByte buf[8];
    // A non-zero start value shows that a refused read still writes its count, as zero.
    ViUInt32 n = 99;
    EXPECT_EQ(viRead(l.io, nullptr, 8, &n), VI_ERROR_USER_BUF);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(viWrite(l.io, nullptr, 3, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viGetAttribute(l.io, VI_ATTR_TMO_VALUE, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viStatusDesc(l.io, VI_SUCCESS, nullptr), VI_ERROR_USER_BUF);
    EXPECT_EQ(viQueryf(l.io, nullptr, "%d", &n), VI_ERROR_USER_BUF);

    // A closed or foreign handle is refused by every operation.
    for (ViSession bad : {other, ViSession{0x7FFFFFFF}, l.rm.handle()}) {
        // The resource manager's own handle is among the bad ones: it is open, but it takes no
        // reads or writes.
        EXPECT_EQ(viRead(bad, buf, sizeof buf, &n), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viWrite(bad, buf, 1, &n), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viPrintf(bad, "X\n"), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viSetBuf(bad, VI_READ_BUF, 10), VI_ERROR_INV_OBJECT);
        EXPECT_EQ(viFlush(bad, VI_READ_BUF), VI_ERROR_INV_OBJECT);
    }
    EXPECT_EQ(viSetAttribute(other, VI_ATTR_TMO_VALUE, 5), VI_ERROR_INV_OBJECT);
    // None of the refused calls let a byte through to the peer.
    EXPECT_EQ(l.peer.written(), "");
}

TEST(Session, ClosingTheResourceManagerClosesItsSessions) {
    // The peer is used without the link struct here because the test has to close the resource
    // manager itself.
    ScriptedPeer peer;
    ViSession rm = VI_NULL, a = VI_NULL, b = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, peer.resource().c_str(), VI_NULL, VI_NULL, &a), VI_SUCCESS);
    ASSERT_EQ(viOpen(rm, peer.resource().c_str(), VI_NULL, VI_NULL, &b), VI_SUCCESS);
    EXPECT_NE(a, b);
    EXPECT_EQ(peer.sessionsOpen(), 2);
    EXPECT_EQ(viClose(a), VI_SUCCESS);
    EXPECT_EQ(peer.sessionsOpen(), 1);
    // The second session is still open at this point, so the count falling to zero is the work of
    // this call alone.
    EXPECT_EQ(viClose(rm), VI_SUCCESS);
    EXPECT_EQ(peer.sessionsOpen(), 0);
    EXPECT_EQ(viPrintf(b, "X\n"), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viOpen(rm, peer.resource().c_str(), VI_NULL, VI_NULL, &a), VI_ERROR_INV_OBJECT);
}

TEST(Session, CloseWakesACallBlockedOnTheLink) {
    PeerLink l;
    // With no time-out, only the close can end the read. Under the default of 2000 ms a read that
    // slept through the close would still return, with a time-out status.
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TMO_VALUE, VI_TMO_INFINITE), VI_SUCCESS);
    ViStatus st = VI_SUCCESS;
    std::thread reader([&] {
        ViByte buf[16];
        st = viRead(l.io, buf, sizeof buf, nullptr);
    });
    // Gives the reader time to block inside the read. A read that began after the close would be
    // refused with VI_ERROR_INV_OBJECT instead.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(viClose(l.io), VI_SUCCESS);
    // The join must come before the status is looked at: the variable is not atomic, and the join
    // is what orders the reader's write before the check.
    reader.join();
    EXPECT_EQ(st, VI_ERROR_CONN_LOST);
}

// ---- attributes ----------------------------------------------------------------------------

struct Setting {
    ViAttr attr;
    ViAttrState value;
};

TEST(Attributes, TheDriversLinkSettingsAreAcceptedAndHeld) {
    const Setting common[] = {{VI_ATTR_TMO_VALUE, 5000},
                              {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
                              {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS}};
    const Setting tcp[] = {{VI_ATTR_SEND_END_EN, VI_TRUE},   {VI_ATTR_TERMCHAR, 10},
                           {VI_ATTR_TERMCHAR_EN, VI_TRUE},   {VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
                           {VI_ATTR_DMA_ALLOW_EN, VI_FALSE}, {VI_ATTR_FILE_APPEND_EN, VI_FALSE},
                           {VI_ATTR_TCPIP_NODELAY, VI_TRUE}, {VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE}};
    const Setting serial[] = {{VI_ATTR_ASRL_BAUD, 115200},
                              {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
                              {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
                              {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
                              {VI_ATTR_ASRL_DATA_BITS, 8},
                              {VI_ATTR_TERMCHAR, 10},
                              {VI_ATTR_TERMCHAR_EN, VI_TRUE},
                              {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
                              {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR}};
    // The two tables differ in length, so each is passed as a pointer with its count.
    struct Kind {
        ViUInt16 intf;
        const Setting *settings;
        size_t n;
    };
    for (Kind k : {Kind{VI_INTF_TCPIP, tcp, std::size(tcp)},
                   Kind{VI_INTF_ASRL, serial, std::size(serial)}}) {
        SCOPED_TRACE(k.intf);
        PeerLink l(k.intf);
        for (const Setting &s : common)
            EXPECT_EQ(viSetAttribute(l.io, s.attr, s.value), VI_SUCCESS);
        EXPECT_EQ(viSetBuf(l.io, VI_READ_BUF | VI_WRITE_BUF, 4000), VI_SUCCESS);
        ViUInt16 intf = 0;
        EXPECT_EQ(viGetAttribute(l.io, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
        EXPECT_EQ(intf, k.intf);
        for (size_t i = 0; i < k.n; ++i) {
            EXPECT_EQ(viSetAttribute(l.io, k.settings[i].attr, k.settings[i].value), VI_SUCCESS)
                << std::hex << k.settings[i].attr;
            // Asks the peer, not the session: an accepted setting must also have been handed down
            // to the link with the same value.
            EXPECT_EQ(l.peer.attribute(k.settings[i].attr), k.settings[i].value);
        }
        ViUInt32 tmo = 0, size = 0;
        EXPECT_EQ(viGetAttribute(l.io, VI_ATTR_TMO_VALUE, &tmo), VI_SUCCESS);
        EXPECT_EQ(tmo, 5000u);
        // The size given to viSetBuf is read back through an attribute that cannot itself be
        // written.
        EXPECT_EQ(viGetAttribute(l.io, VI_ATTR_RD_BUF_SIZE, &size), VI_SUCCESS);
        EXPECT_EQ(size, 4000u);
    }
}

TEST(Attributes, ReadsWriteExactlyTheAttributesSize) {
    for (ViUInt16 intf :
         {ViUInt16{VI_INTF_GPIB}, ViUInt16{VI_INTF_ASRL}, ViUInt16{VI_INTF_TCPIP}}) {
        PeerLink l(intf);
        // The second element is a guard. The attribute is 16 bits wide, so a write of 32 bits
        // through the pointer would overwrite the 0xAAAA behind it.
        ViUInt16 v[2] = {0xAAAA, 0xAAAA};
        ASSERT_EQ(viGetAttribute(l.io, VI_ATTR_INTF_TYPE, &v[0]), VI_SUCCESS);
        EXPECT_EQ(v[0], intf);
        EXPECT_EQ(v[1], 0xAAAA);
    }
    PeerLink l;
    // The same guard for an 8-bit attribute, and below for a 32-bit one.
    ViUInt8 c[2] = {0, 0x55};
    ASSERT_EQ(viGetAttribute(l.io, VI_ATTR_TERMCHAR, &c[0]), VI_SUCCESS);
    EXPECT_EQ(c[0], '\n');
    EXPECT_EQ(c[1], 0x55);
    ViUInt32 t[2] = {0, 0x55};
    ASSERT_EQ(viGetAttribute(l.io, VI_ATTR_TMO_VALUE, &t[0]), VI_SUCCESS);
    // The default time-out, in milliseconds.
    EXPECT_EQ(t[0], 2000u);
    EXPECT_EQ(t[1], 0x55u);
    char text[256];
    ASSERT_EQ(viGetAttribute(l.io, VI_ATTR_RSRC_CLASS, text), VI_SUCCESS);
    EXPECT_STREQ(text, "INSTR");
}

TEST(Attributes, DefaultsAreVisas) {
    PeerLink l(VI_INTF_ASRL);
    // Each start value differs from the default expected below, so an output that was never
    // written cannot pass. That matters because the statuses of these calls are not checked.
    ViBoolean en = 9;
    ViUInt16 endIn = 0, endOut = 9, mode = 0;
    ViUInt32 baud = 0;
    viGetAttribute(l.io, VI_ATTR_TERMCHAR_EN, &en);
    viGetAttribute(l.io, VI_ATTR_ASRL_END_IN, &endIn);
    viGetAttribute(l.io, VI_ATTR_ASRL_END_OUT, &endOut);
    viGetAttribute(l.io, VI_ATTR_ASRL_BAUD, &baud);
    viGetAttribute(l.io, VI_ATTR_RD_BUF_OPER_MODE, &mode);
    EXPECT_EQ(en, VI_FALSE);
    EXPECT_EQ(endIn, VI_ASRL_END_TERMCHAR);
    EXPECT_EQ(endOut, VI_ASRL_END_NONE);
    EXPECT_EQ(baud, 9600u);
    EXPECT_EQ(mode, VI_FLUSH_DISABLE);
}

// One write that must be refused. The status tells the reasons apart: the interface does not have
// the attribute, the attribute is read-only, or the attribute exists but not with this value.
struct BadSetting {
    ViUInt16 intf;
    ViAttr attr;
    ViAttrState value;
    ViStatus status;
};

TEST(Attributes, BadIdsAndValuesAreRefusedAndChangeNothing) {
    // Many values lie just past a limit: 256 does not fit an 8-bit character, and 0x100000000 does
    // not fit a 32-bit time-out and would become 0 if it were cut down. 9600 is a good baud rate,
    // but a TCP session has no such attribute, hence VI_ERROR_NSUP_ATTR and not the status for a
    // bad value.
    const BadSetting cases[] = {
        {VI_INTF_TCPIP, VI_ATTR_TERMCHAR, 256, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_TCPIP, VI_ATTR_TERMCHAR_EN, 2, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_TCPIP, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_DISABLE, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_TCPIP, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_WHEN_FULL, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_TCPIP, VI_ATTR_TMO_VALUE, 0x100000000ull, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_TCPIP, VI_ATTR_ASRL_BAUD, 9600, VI_ERROR_NSUP_ATTR},
        {VI_INTF_TCPIP, 0x3FFF0FFF, 1, VI_ERROR_NSUP_ATTR},
        {VI_INTF_TCPIP, VI_ATTR_INTF_TYPE, 4, VI_ERROR_ATTR_READONLY},
        {VI_INTF_TCPIP, VI_ATTR_RD_BUF_SIZE, 10, VI_ERROR_ATTR_READONLY},
        {VI_INTF_ASRL, VI_ATTR_ASRL_STOP_BITS, 11, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_ASRL_DATA_BITS, 9, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_ASRL_DATA_BITS, 4, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_ASRL_PARITY, 5, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_ASRL_END_IN, VI_ASRL_END_BREAK, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_ASRL_END_OUT, 4, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_ASRL_BAUD, 0, VI_ERROR_NSUP_ATTR_STATE},
        {VI_INTF_ASRL, VI_ATTR_TCPIP_NODELAY, VI_TRUE, VI_ERROR_NSUP_ATTR},
        {VI_INTF_GPIB, VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE, VI_ERROR_NSUP_ATTR},
        {VI_INTF_GPIB, VI_ATTR_ASRL_END_IN, 0, VI_ERROR_NSUP_ATTR},
    };
    for (const BadSetting &c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.attr << " = " << c.value);
        // A new link for each case, so that nothing set by an earlier one can be found on the
        // peer.
        PeerLink l(c.intf);
        EXPECT_EQ(viSetAttribute(l.io, c.attr, c.value), c.status);
        // The peer has no value at all for the attribute, so the refusal came before anything was
        // handed down.
        EXPECT_FALSE(l.peer.attribute(c.attr).has_value());
    }
    PeerLink l;
    ViUInt32 v = 0;
    EXPECT_EQ(viGetAttribute(l.io, VI_ATTR_ASRL_BAUD, &v), VI_ERROR_NSUP_ATTR);
    // The resource manager's session has attributes of its own, such as the specification version,
    // but no time-out.
    EXPECT_EQ(viSetAttribute(l.rm.handle(), VI_ATTR_TMO_VALUE, 10), VI_ERROR_NSUP_ATTR);
    EXPECT_EQ(viGetAttribute(l.rm.handle(), VI_ATTR_RSRC_SPEC_VERSION, &v), VI_SUCCESS);
    EXPECT_EQ(v, VI_SPEC_VERSION);
}

// ---- status texts --------------------------------------------------------------------------

TEST(StatusDesc, EveryStatusOfTheLayerHasItsText) {
    const ViStatus codes[] = {
        VI_SUCCESS,
        VI_SUCCESS_TERM_CHAR,
        VI_SUCCESS_MAX_CNT,
        VI_WARN_NULL_OBJECT,
        VI_WARN_CONFIG_NLOADED,
        VI_WARN_NSUP_BUF,
        VI_WARN_UNKNOWN_STATUS,
        VI_ERROR_SYSTEM_ERROR,
        VI_ERROR_INV_OBJECT,
        VI_ERROR_RSRC_NFOUND,
        VI_ERROR_INV_RSRC_NAME,
        VI_ERROR_INV_ACC_MODE,
        VI_ERROR_TMO,
        VI_ERROR_NSUP_ATTR,
        VI_ERROR_NSUP_ATTR_STATE,
        VI_ERROR_ATTR_READONLY,
        VI_ERROR_ALLOC,
        VI_ERROR_INV_MASK,
        VI_ERROR_IO,
        VI_ERROR_INV_FMT,
        VI_ERROR_NSUP_FMT,
        VI_ERROR_USER_BUF,
        VI_ERROR_RSRC_BUSY,
        VI_ERROR_INV_PARAMETER,
        VI_ERROR_CONN_LOST,
        VI_ERROR_NPERMISSION,
        VI_ERROR_INV_RESPONSE,
        VI_ERROR_PARAMETER1,
        VI_ERROR_ASRL_PARITY,
        VI_ERROR_FAIL_ID_QUERY,
        VI_WARN_NSUP_ID_QUERY,
        VI_ERROR_NIMPL_OPER,
    };
    char desc[256];
    for (ViStatus code : codes) {
        EXPECT_EQ(viStatusDesc(VI_NULL, code, desc), VI_SUCCESS) << std::hex << code;
        // A code without a text would get the fallback wording checked at the end of this test, so
        // its absence shows that the code has an entry.
        EXPECT_EQ(std::string(desc).find("Unknown status"), std::string::npos);
    }
    ASSERT_EQ(viStatusDesc(VI_NULL, VI_ERROR_INV_RESPONSE, desc), VI_SUCCESS);
    EXPECT_STREQ(desc, "Invalid response from instrument.");
    // The cast is needed because the status type is signed and this value is above its positive
    // range. The fallback still fills the buffer and names the code in hexadecimal.
    EXPECT_EQ(viStatusDesc(VI_NULL, static_cast<ViStatus>(0xBFFF7777), desc),
              VI_WARN_UNKNOWN_STATUS);
    EXPECT_STREQ(desc, "Unknown status code 0xBFFF7777.");
}

// ---- reads ---------------------------------------------------------------------------------

TEST(Read, EndsAtTheTerminationCharacterOrTheCount) {
    for (size_t chunk : {0, 1}) {
        SCOPED_TRACE(chunk);
        PeerLink l;
        // The results must not depend on how the peer's bytes are divided among reads.
        l.peer.setReadChunk(chunk);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
        // The two bytes after the line feed belong to the next read and must survive this one.
        l.peer.push("QUVEN,PSU\nAB");
        ViByte buf[511];
        ViUInt32 n = 0;
        EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "QUVEN,PSU\n");
        l.peer.push("CDEF\n");
        // "ABCDEF\n" is waiting now. Three bytes fill the count before a line feed is met, so the
        // status is VI_SUCCESS_MAX_CNT and "DEF\n" stays behind.
        EXPECT_EQ(viRead(l.io, buf, 3, &n), VI_SUCCESS_MAX_CNT);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "ABC");
        // A read of zero bytes succeeds at once and takes nothing: the next read still gets
        // "DEF\n".
        EXPECT_EQ(viRead(l.io, buf, 0, &n), VI_SUCCESS_MAX_CNT);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(viRead(l.io, buf, sizeof buf, nullptr),
                  VI_SUCCESS_TERM_CHAR);  // the rest: "DEF\n"
        EXPECT_EQ(std::memcmp(buf, "DEF\n", 4), 0);
    }
}

TEST(Read, TimeOutReturnsWhatArrivedAndTheSessionStaysUsable) {
    PeerLink l;
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ViByte buf[64];
    ViUInt32 n = 99;
    auto start = Clock::now();
    EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_ERROR_TMO);  // a silent instrument
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, std::chrono::milliseconds(100));
    // The bound leaves room for a slow machine but stays below the default time-out of 2000 ms, so
    // a session that ignored the 100 ms set above would fail.
    EXPECT_LT(elapsed, std::chrono::seconds(2));
    EXPECT_EQ(n, 0u);
    l.peer.push("12");
    EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_ERROR_TMO);
    // Bytes that came before the time-out are handed over and used up. That is why the last read
    // of this test gives "3\n" and not "123\n".
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "12");
    // While stalled, the peer holds its bytes back, so the complete line pushed next still ends in
    // a time-out.
    l.peer.stall(true);
    l.peer.push("3\n");
    EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_ERROR_TMO);
    l.peer.stall(false);
    EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "3\n");
}

TEST(Read, ALateReplyNeverAnswersTheNextQuery) {
    PeerLink l;
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    l.peer.on("MEAS:VOLT?", "11.5\n").on("MEAS:CURR?", "0.25\n");
    l.peer.stall(true);
    ViReal64 v = -1;
    // The command goes out and only its reply is held back, which is why the peer lists both
    // queries at the end.
    EXPECT_EQ(viQueryf(l.io, "MEAS:VOLT?\n", "%le", &v), VI_ERROR_TMO);
    l.peer.stall(false);  // the voltage reply arrives late
    // "11.5\n" can arrive before this query is sent. If it were not dropped, the current would be
    // read as 11.5.
    EXPECT_EQ(viQueryf(l.io, "MEAS:CURR?\n", "%le", &v), VI_SUCCESS);
    EXPECT_EQ(v, 0.25);
    EXPECT_EQ(l.peer.lines(), (std::vector<std::string>{"MEAS:VOLT?", "MEAS:CURR?"}));
}

// Whatever has arrived before a command was not asked for by it, however it came, and is
// dropped (and traced as dropped) before the command goes out, so it never answers it.
TEST(Read, InputThatArrivedBeforeACommandNeverAnswersIt) {
    const struct {
        const char *name;
        // Leaves unread input behind on a link that is already set up and has its replies
        // scripted.
        std::function<void(PeerLink &)> leave;
        std::string dropped;  // as the trace shows it
    } cases[] = {
        {"the late end of a timed-out reply",
         [](PeerLink &l) {
             l.peer.stall(true);
             ViReal64 v = -1;
             EXPECT_EQ(viQueryf(l.io, "MEAS:VOLT?\n", "%le", &v), VI_ERROR_TMO);
             // The first command after the time-out went out before the reply came.
             EXPECT_EQ(viPrintf(l.io, "*CLS\n"), VI_SUCCESS);
             l.peer.stall(false);
         },
         "11.5\\n"},
        {"a reply nobody read",
         [](PeerLink &l) {
             EXPECT_EQ(viWrite(l.io, reinterpret_cast<ViConstBuf>("MEAS:VOLT?\n"), 11, nullptr),
                       VI_SUCCESS);
         },
         "11.5\\n"},
        {"the rest of a reply read in part",
         [](PeerLink &l) {
             // The reply is "11.5\n"; the two-byte read below takes "11" and leaves ".5\n".
             EXPECT_EQ(viWrite(l.io, reinterpret_cast<ViConstBuf>("MEAS:VOLT?\n"), 11, nullptr),
                       VI_SUCCESS);
             ViByte two[2];
             EXPECT_EQ(viRead(l.io, two, sizeof two, nullptr), VI_SUCCESS_MAX_CNT);
         },
         ".5\\n"},
        {"a line too many",
         [](PeerLink &l) {
             ViReal64 v = -1;
             // Scripts two lines for one query. The query takes the "0" and the line with the 7 is
             // left over.
             l.peer.on("*ESR?", "0\n7\n");
             EXPECT_EQ(viQueryf(l.io, "*ESR?\n", "%le", &v), VI_SUCCESS);
             EXPECT_EQ(v, 0);
         },
         "7\\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = ::testing::TempDir() + "quven-visa-trace-XXXXXX";
        // Creates the file and writes its final name over the X characters in place, so the string
        // holds the real path afterwards.
        int fd = mkstemp(name.data());
        ASSERT_GE(fd, 0);
        ::close(fd);
        // The variable matters when a session is opened, so it is set just around the open. This
        // session goes on tracing after it is removed.
        setenv("QUVEN_VISA_TRACE", name.c_str(), 1);
        PeerLink l;
        unsetenv("QUVEN_VISA_TRACE");
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        l.peer.on("MEAS:VOLT?", "11.5\n").on("MEAS:CURR?", "0.25\n");
        c.leave(l);
        // The second round shows that dropping old input took no more than that, and that the
        // first query left nothing behind.
        for (int i = 0; i < 2; ++i) {
            ViReal64 v = -1;
            EXPECT_EQ(viQueryf(l.io, "MEAS:CURR?\n", "%le", &v), VI_SUCCESS);
            EXPECT_EQ(v, 0.25);
        }
        // The session is still open here, so a trace line has to be in the file without waiting
        // for the close.
        std::ifstream in(name);
        std::stringstream trace;
        trace << in.rdbuf();
        std::remove(name.c_str());
        // The expected text spells the line feed as two characters, a backslash and an n, but the
        // trace counts it as one byte: "11.5\\n" has 6 characters for 5 bytes. Subtracting one
        // holds only while each case has exactly one such escape.
        EXPECT_NE(trace.str().find(" < \"" + c.dropped + "\" (" +
                                   std::to_string(c.dropped.size() - 1) + " bytes) discarded"),
                  std::string::npos)
            << trace.str();
    }
}

TEST(Read, FlushOfTheReceiveBufferDropsWhatIsWaiting) {
    PeerLink l;
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    l.peer.push("unsolicited\n");
    l.peer.on("*OPC?", "1\n");
    // Discards input that has been received but that no read has asked for.
    EXPECT_EQ(viFlush(l.io, VI_IO_IN_BUF), VI_SUCCESS);
    ViInt32 v = 0;
    EXPECT_EQ(viQueryf(l.io, "*OPC?\n", "%d", &v), VI_SUCCESS);
    EXPECT_EQ(v, 1);
    // Keeping and discarding the read buffer cannot be asked for together, and an empty mask names
    // no buffer at all.
    EXPECT_EQ(viFlush(l.io, VI_READ_BUF | VI_READ_BUF_DISCARD), VI_ERROR_INV_MASK);
    EXPECT_EQ(viFlush(l.io, 0), VI_ERROR_INV_MASK);
    EXPECT_EQ(viSetBuf(l.io, 0x40, 100), VI_ERROR_INV_MASK);
    EXPECT_EQ(viSetBuf(l.io, VI_READ_BUF, 0), VI_ERROR_INV_PARAMETER);
    // A known buffer whose size cannot be changed gives a warning, while the unknown mask and the
    // zero size above are errors.
    EXPECT_EQ(viSetBuf(l.io, VI_IO_IN_BUF, 100), VI_WARN_NSUP_BUF);
}

// ---- serial framing ------------------------------------------------------------------------

struct FramingCase {
    const char *name;
    ViUInt16 endOut;
    ViBoolean sendEnd;
    // Makes the one write under test and returns its status; the loop sets the three attributes
    // first.
    std::function<ViStatus(ViSession)> write;
    // The exact bytes the peer must have received, with any terminator that was added.
    std::string wire;
};

TEST(SerialFraming, EndOutAddsOneTerminationCharacterAtMost) {
    // A terminator is added only when the data does not already end in one: "OUTP 1" and "OUTP
    // 1\n" both arrive as "OUTP 1\n". With sending of END switched off, or END_OUT set to none,
    // the data goes out as given.
    const FramingCase cases[] = {
        {"formatted with LF", VI_ASRL_END_TERMCHAR, VI_TRUE,
         [](ViSession io) { return viPrintf(io, "A%03d%s\n", 7, "SYST:REM"); }, "A007SYST:REM\n"},
        {"compound with LF", VI_ASRL_END_TERMCHAR, VI_TRUE,
         [](ViSession io) { return viPrintf(io, "A%03d*CLS;A%03d*ESE 1;A%03d*SRE 32\n", 5, 5, 5); },
         "A005*CLS;A005*ESE 1;A005*SRE 32\n"},
        {"formatted without LF", VI_ASRL_END_TERMCHAR, VI_TRUE,
         [](ViSession io) { return viPrintf(io, "A%03d*RST", 5); }, "A005*RST\n"},
        {"raw without LF", VI_ASRL_END_TERMCHAR, VI_TRUE,
         [](ViSession io) {
             return viWrite(io, reinterpret_cast<ViConstBuf>("OUTP 1"), 6, nullptr);
         },
         "OUTP 1\n"},
        {"raw with LF", VI_ASRL_END_TERMCHAR, VI_TRUE,
         [](ViSession io) {
             return viWrite(io, reinterpret_cast<ViConstBuf>("OUTP 1\n"), 7, nullptr);
         },
         "OUTP 1\n"},
        {"END not sent", VI_ASRL_END_TERMCHAR, VI_FALSE,
         [](ViSession io) { return viWrite(io, reinterpret_cast<ViConstBuf>("X"), 1, nullptr); },
         "X"},
        {"END_OUT none", VI_ASRL_END_NONE, VI_TRUE, [](ViSession io) { return viPrintf(io, "X"); },
         "X"},
        {"END_OUT last bit", VI_ASRL_END_LAST_BIT, VI_TRUE,
         [](ViSession io) {
             // In this mode the top bit marks the last byte: it is cleared on the others and set
             // on the last, so 0xC1 0x42 goes out as 0x41 0xC2. The literal is in two pieces
             // because B is a hex digit and would otherwise be taken into the escape.
             return viWrite(io,
                            reinterpret_cast<ViConstBuf>("\xC1"
                                                         "B"),
                            2, nullptr);
         },
         "A\xC2"},
    };
    for (const FramingCase &c : cases) {
        SCOPED_TRACE(c.name);
        PeerLink l(VI_INTF_ASRL);
        // Without this, formatted output that has no line feed would stay in the write buffer and
        // the peer would see nothing.
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_ASRL_END_OUT, c.endOut), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_SEND_END_EN, c.sendEnd), VI_SUCCESS);
        EXPECT_EQ(c.write(l.io), VI_SUCCESS);
        EXPECT_EQ(l.peer.written(), c.wire);
    }
}

TEST(SerialFraming, EndInDecidesWhereAReadEnds) {
    ViByte buf[16];
    ViUInt32 n = 0;
    {
        PeerLink l(VI_INTF_ASRL);  // END_IN = TERMCHAR by default, TERMCHAR_EN off
        l.peer.push("7\n8\n");
        EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
        EXPECT_EQ(n, 2u);
        // With END suppressed, the line feed no longer ends a read, and the termination character
        // is off as well. "8\n" is therefore delivered with a time-out, both bytes counted.
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_SUPPRESS_END_EN, VI_TRUE), VI_SUCCESS);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TMO_VALUE, 50), VI_SUCCESS);
        EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_ERROR_TMO);
        EXPECT_EQ(n, 2u);
    }
    {
        PeerLink l(VI_INTF_ASRL);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_ASRL_END_IN, VI_ASRL_END_NONE), VI_SUCCESS);
        l.peer.push("7\n8\n");
        // The line feeds are plain data here. The read asks for exactly the four bytes waiting, so
        // it ends by count and not by time-out.
        EXPECT_EQ(viRead(l.io, buf, 4, &n), VI_SUCCESS_MAX_CNT);
        EXPECT_EQ(n, 4u);
    }
    {
        PeerLink l(VI_INTF_ASRL);
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_ASRL_END_IN, VI_ASRL_END_LAST_BIT), VI_SUCCESS);
        // The mark is the top data bit, so the width decides which bit is tested. With 8 bits it
        // would be bit 7, which none of these characters has set.
        ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_ASRL_DATA_BITS, 7), VI_SUCCESS);
        l.peer.push("12A3");  // 'A' (0x41) has bit 6, the top of 7 data bits, set
        // '1' and '2' (0x31, 0x32) have bit 6 clear, so the read goes on to the 'A' and keeps it.
        // The status is plain VI_SUCCESS, because the end came from the mark and not from a
        // termination character.
        EXPECT_EQ(viRead(l.io, buf, sizeof buf, &n), VI_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "12A");
    }
}

// ---- failures of the link ------------------------------------------------------------------

TEST(LinkFailure, PeerFailuresSurfaceAsTheirStatus) {
    PeerLink l;
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(l.io, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS), VI_SUCCESS);
    l.peer.on("*IDN?", "QUVEN\n");
    char id[32];
    // The fault stays in force for each write until it is reset with VI_SUCCESS, so both calls
    // below fail.
    l.peer.failWrites(VI_ERROR_IO);
    EXPECT_EQ(viPrintf(l.io, "*RST\n"), VI_ERROR_IO);
    EXPECT_EQ(viQueryf(l.io, "*IDN?\n", "%31s", id), VI_ERROR_IO);
    l.peer.failWrites(VI_SUCCESS);
    // Only reads fail now: the query itself reaches the peer, which answers it, and that reply is
    // left waiting.
    l.peer.failReads(VI_ERROR_ASRL_PARITY);
    EXPECT_EQ(viQueryf(l.io, "*IDN?\n", "%31s", id), VI_ERROR_ASRL_PARITY);
    l.peer.failReads(
        VI_SUCCESS);  // the reply to the failed read is dropped before the next command
    EXPECT_EQ(viQueryf(l.io, "*IDN?\n", "%31s", id), VI_SUCCESS);
    EXPECT_STREQ(id, "QUVEN");
    // Failed writes leave no line with the peer, so *RST and the first *IDN? are missing. The two
    // entries are the query whose read failed and the one that succeeded.
    EXPECT_EQ(l.peer.lines(), (std::vector<std::string>{"*IDN?", "*IDN?"}));
}

TEST(LinkFailure, ADroppedLinkGivesConnectionLost) {
    ViByte buf[8];
    {
        PeerLink l;
        l.peer.close();
        // The line feed makes the formatted write send at once, so the loss shows in this call;
        // without one it shows only at the flush below.
        EXPECT_EQ(viPrintf(l.io, "X\n"), VI_ERROR_CONN_LOST);
        EXPECT_EQ(viPrintf(l.io, "X"), VI_SUCCESS);  // WHEN_FULL: held in the buffer
        EXPECT_EQ(viFlush(l.io, VI_WRITE_BUF), VI_ERROR_CONN_LOST);
        EXPECT_EQ(viRead(l.io, buf, sizeof buf, nullptr), VI_ERROR_CONN_LOST);
        ViSession again = VI_NULL;
        // The name cannot be opened any more, and that is reported as a resource not found, not as
        // a lost connection.
        EXPECT_EQ(viOpen(l.rm.handle(), l.peer.resource().c_str(), VI_NULL, VI_NULL, &again),
                  VI_ERROR_RSRC_NFOUND);
    }
    test::ResourceManager rm;
    ViSession io = VI_NULL;
    {
        // Here the peer is destroyed, not just closed, while the session stays open.
        ScriptedPeer peer;
        io = rm.open(peer.resource());
    }
    EXPECT_EQ(viWrite(io, buf, 1, nullptr), VI_ERROR_CONN_LOST);
    // Losing the link does not end the session: its handle remains valid until it is closed.
    EXPECT_EQ(viClose(io), VI_SUCCESS);
}

// ---- trace ---------------------------------------------------------------------------------

TEST(Trace, TheEnvironmentVariableTurnsOnALinePerTransfer) {
    std::string name = ::testing::TempDir() + "quven-visa-trace-XXXXXX";
    int fd = mkstemp(name.data());
    // Points into the string, which must not be changed while this is in use; mkstemp has already
    // filled in the name.
    const char *path = name.c_str();
    ASSERT_GE(fd, 0);
    ::close(fd);
    ScriptedPeer peer;
    peer.on("*IDN?", "QUVEN,\x01PSU\n");
    test::ResourceManager rm;
    ViSession quiet = rm.open(peer.resource());  // opened before: not traced
    setenv("QUVEN_VISA_TRACE", path, 1);
    ViSession io = rm.open(peer.resource());
    unsetenv("QUVEN_VISA_TRACE");
    viSetAttribute(io, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    char id[32];
    // The scan set takes everything up to the line feed, including the control character, which %s
    // is not meant to show here.
    EXPECT_EQ(viQueryf(io, "*IDN?\n", "%31[^\n]", id), VI_SUCCESS);
    EXPECT_EQ(viPrintf(quiet, "*RST\n"), VI_SUCCESS);
    viClose(io);
    viClose(quiet);

    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    std::remove(path);
    // One line for the query's write and one for its read. The *RST on the untraced session adds
    // none.
    ASSERT_EQ(lines.size(), 2u);
    // The line feed is shown as an escape but counted as one byte: five characters and the line
    // feed make 6.
    EXPECT_NE(lines[0].find(peer.resource() + " > \"*IDN?\\n\" (6 bytes) VI_SUCCESS"),
              std::string::npos)
        << lines[0];
    // The control character is shown in hexadecimal and also counts as one byte: 6 for "QUVEN,", 1
    // for it, 3 for "PSU" and 1 for the line feed make 11.
    EXPECT_NE(lines[1].find(" < \"QUVEN,\\x01PSU\\n\" (11 bytes) VI_SUCCESS_TERM_CHAR 0x3FFF0005"),
              std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[0].find("*RST"), std::string::npos);
    // The fifth character is the dash after a four-digit year.
    EXPECT_EQ(lines[0][4], '-');  // ISO date first
    EXPECT_NE(lines[0].find("Z vi=0x"), std::string::npos);
}

}  // namespace
}  // namespace quven::visa
