// Safety by construction: text from a caller or an instrument is never used as a format; every
// read into a fixed buffer stops at the buffer; the simulator listens on loopback only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/driver_fixture.h"
#include "reliability_support.h"

namespace quven::testing {
namespace {

constexpr const char *kFormatText = "%s%n%x";

// A caller's buffer of exactly n characters on the heap, so a write past it is caught.
struct HeapBuffer {
    explicit HeapBuffer(std::size_t n) : text(new ViChar[n]) { std::memset(text.get(), 'Q', n); }
    std::string str() const { return text.get(); }
    std::unique_ptr<ViChar[]> text;
};

OpenOptions onLink(ViUInt16 interfaceType) {
    OpenOptions o;
    o.interfaceType = interfaceType;
    return o;
}

OpenOptions withOptions(std::string options) {
    OpenOptions o;
    o.options = std::move(options);
    return o;
}

class SafetyTest : public DriverTest {};

// On a serial link VISA ends the message with the termination character (END_OUT), and adds
// nothing else.
TEST_F(SafetyTest, WriteInstrDataSendsFormatCharactersAsTheyAre) {
    for (ViUInt16 link : {VI_INTF_TCPIP, VI_INTF_ASRL}) {
        SCOPED_TRACE(link == VI_INTF_ASRL ? "serial" : "tcp");
        open(onLink(link));
        ASSERT_EQ(QUVEN_WriteInstrData(vi, kFormatText), VI_SUCCESS);
        EXPECT_EQ(peer->written(), std::string(kFormatText) + (link == VI_INTF_ASRL ? "\n" : ""));
        QUVEN_close(vi);
        vi = VI_NULL;
    }
}

TEST_F(SafetyTest, CallerTextReachesElaborationsVerbatim) {
    makePeer(VI_INTF_ASRL);
    EXPECT_EQ(openOnPeer(withOptions(std::string("DriverSetup=MCADDR:") + kFormatText)),
              IVI_ERROR_BAD_OPTION_VALUE);
    EXPECT_EQ(takeError(VI_NULL).elaboration,
              std::string("Bad value for rs485 address option in DriverSetup: ") + kFormatText);

    EXPECT_EQ(openOnPeer(withOptions(std::string(kFormatText) + "=1")), IVI_ERROR_BAD_OPTION_NAME);
    EXPECT_NE(takeError(VI_NULL).elaboration.find(kFormatText), std::string::npos);
}

TEST_F(SafetyTest, InstrumentTextIsNeverUsedAsAFormat) {
    open();
    peer->on("SYST:ERR?", std::string("-100 ") + kFormatText + "%n\n");
    ViInt32 code = 0;
    HeapBuffer message(257);
    ASSERT_EQ(QUVEN_error_query(vi, &code, message.text.get()), VI_SUCCESS);
    EXPECT_EQ(code, -100);
    EXPECT_EQ(message.str(), std::string(kFormatText) + "%n");

    peer->on("*IDN?", std::string("A%n,B%s,C%x,") + kFormatText + "\n");
    HeapBuffer driverRev(256), firmware(256);
    ASSERT_EQ(QUVEN_revision_query(vi, driverRev.text.get(), firmware.text.get()), VI_SUCCESS);
    EXPECT_EQ(firmware.str(), kFormatText);
}

// Each reply is longer than the buffer it is read into; the caller's buffer is exactly its
// documented size, and the next query still gets its own reply.
struct LongReply {
    const char *name;
    const char *query;
    std::string reply;
    std::function<std::string(ViSession)> call;  // what the caller sees
    std::string expected;
};

void PrintTo(const LongReply &c, std::ostream *os) {
    *os << c.name;
}

std::string errorMessage(ViSession vi) {
    ViInt32 code = 0;
    HeapBuffer message(257);
    EXPECT_EQ(QUVEN_error_query(vi, &code, message.text.get()), VI_SUCCESS);
    return message.str();
}

std::string identity(ViSession vi) {
    HeapBuffer response(512);
    EXPECT_EQ(
        QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 512, response.text.get()),
        VI_SUCCESS);
    return response.str();
}

std::string firmware(ViSession vi) {
    HeapBuffer driverRev(256), instrRev(256);
    EXPECT_GE(QUVEN_revision_query(vi, driverRev.text.get(), instrRev.text.get()), VI_SUCCESS);
    return instrRev.str();
}

std::string powerOnMode(ViSession vi) {
    ViBoolean last = VI_TRUE;
    EXPECT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_POWER_ON_MODE, &last), VI_SUCCESS);
    return last ? "LAST" : "OFF";
}

const std::string kLetters(700, 'L');

class LongReplyTest : public DriverTest, public ::testing::WithParamInterface<LongReply> {};

TEST_P(LongReplyTest, ReadStopsAtItsBufferAndTheRestAnswersNothing) {
    open();
    peer->on(GetParam().query, GetParam().reply);
    EXPECT_EQ(GetParam().call(vi), GetParam().expected);
    peer->on("*TST?", "0\n");
    ViInt16 result = -1;
    ViChar message[256] = "";
    ASSERT_EQ(QUVEN_self_test(vi, &result, message), VI_SUCCESS) << takeError(vi).elaboration;
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "No error.");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, LongReplyTest,
    ::testing::Values(
        LongReply{"ErrorMessage", "SYST:ERR?", "-1 " + kLetters + "\n", errorMessage,
                  kLetters.substr(0, 256)},
        LongReply{"IdentityResponse", "*IDN?", kLetters + "\n", identity, kLetters.substr(0, 511)},
        LongReply{"FirmwareRevision", "*IDN?", "A,B,C," + kLetters + "\n", firmware,
                  kLetters.substr(0, 255)},
        LongReply{"PowerOnWord", "OUTP:PON?", "LAST" + kLetters + "\n", powerOnMode, "OFF"}),
    [](const auto &info) { return std::string(info.param.name); });

// A raw read takes at most its count into the caller's buffer; the rest of the reply waits for
// the caller's next raw read.
TEST_F(SafetyTest, RawReadStopsAtItsCount) {
    open();
    peer->on("*IDN?", kLetters + "\n");
    ASSERT_EQ(QUVEN_WriteInstrData(vi, "*IDN?\n"), VI_SUCCESS);
    for (int i = 0; i < 2; ++i) {
        HeapBuffer data(10);
        ViInt32 got = 0;
        EXPECT_GE(QUVEN_ReadInstrData(vi, 10, data.text.get(), &got), VI_SUCCESS);
        EXPECT_EQ(std::string(data.text.get(), static_cast<std::size_t>(got)),
                  kLetters.substr(0, 10));
    }
}

// A model text that overflows the identification buffer fails the opening, and nothing more.
TEST_F(SafetyTest, OverlongModelTextFailsIdentification) {
    makePeer();
    peer->on("*IDNX?", "TALVERNIKA," + kLetters + "H,SN1,1.0\n");
    EXPECT_LT(openOnPeer(), 0);
    EXPECT_EQ(peer->sessionsOpen(), 0);
}

// The inodes of the sockets a process holds.
std::set<std::string> socketInodes(pid_t pid) {
    std::set<std::string> inodes;
    const std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    for (int fd = 0; fd < 256; ++fd) {
        char target[PATH_MAX];
        const std::string link = dir + "/" + std::to_string(fd);
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        const std::string t(target, static_cast<std::size_t>(n));
        if (t.rfind("socket:[", 0) == 0) inodes.insert(t.substr(8, t.size() - 9));
    }
    return inodes;
}

// Local addresses ("0100007F:9C41") of the listening sockets among the inodes.
std::vector<std::string> listeningAddresses(const std::set<std::string> &inodes) {
    std::vector<std::string> addresses;
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
                timeout >> inode;
            if (state == "0A" && inodes.count(inode) != 0) addresses.push_back(local);
        }
    }
    return addresses;
}

TEST(SimulatorSafetyTest, ListensOnLoopbackOnly) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    SimProcess sim({"--tcp", "0", "--serial"});
    const std::vector<std::string> listening = listeningAddresses(socketInodes(sim.pid()));
    ASSERT_EQ(listening.size(), 2u);  // the instrument port and the control channel
    for (const std::string &address : listening) {
        EXPECT_EQ(address.substr(0, 9), "0100007F:") << address;
    }
}

}  // namespace
}  // namespace quven::testing
