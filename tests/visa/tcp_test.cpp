// Raw TCP sockets against a small server on 127.0.0.1.
#include <cstring>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "visa_test_util.h"

namespace quven::visa {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::readLine;
using test::TcpServer;
using test::writeAll;

// Answers each line from a table; "SLOW?" after 300 ms, "SPLIT?" one byte at a time,
// "BYE?" half a reply and then the connection closes.
void instrument(int fd) {
    // Built once and then only read, so connection threads share it without a lock. The GARBAGE?
    // reply is far longer than the 4000-byte buffers the fixture sets.
    static const std::map<std::string, std::string> replies = {
        {"*IDN?", "QUVEN,PSU-60H-12,SN1,1.0\n"},
        {"MEAS:VOLT?", "1.250000E+01\n"},
        {"GARBAGE?", std::string(100000, 'x') + "\n"},
        {"SLOW?", "1\n"},
        {"FAST?", "2\n"},
        {"SPLIT?", "-4.5E-01,3\n"},
    };
    std::string line;
    // readLine strips the line feed, so the keys above carry none. It returns false when the
    // client closes or stays silent for 10 s, which ends the connection's thread.
    while (readLine(fd, &line, 10000)) {
        // Returning is what closes the connection: TcpServer closes fd once this function ends.
        // "12" goes out without a line feed, so the client has a plausible number but no complete
        // line.
        if (line == "BYE?") {
            writeAll(fd, "12");
            return;
        }
        // The sleep holds up this connection's whole loop, so a query sent meanwhile is answered
        // only after "1\n" has gone out.
        if (line == "SLOW?") std::this_thread::sleep_for(300ms);
        auto it = replies.find(line);
        // An unknown line gets no answer, so a query for one would end in the client's time-out.
        if (it == replies.end()) continue;
        if (line == "SPLIT?") {
            for (char c : it->second) {
                writeAll(fd, std::string(1, c));
                std::this_thread::sleep_for(1ms);
            }
            continue;
        }
        writeAll(fd, it->second);
    }
}

class TcpFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        io_ = rm_.open(server_.resource());
        ASSERT_NE(io_, VI_NULL);
        // The driver's settings for a TCP/IP link.
        const std::pair<ViAttr, ViAttrState> settings[] = {
            {VI_ATTR_TMO_VALUE, 5000},
            {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
            {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
            {VI_ATTR_SEND_END_EN, VI_TRUE},
            {VI_ATTR_TERMCHAR, 10},
            {VI_ATTR_TERMCHAR_EN, VI_TRUE},
            {VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
            {VI_ATTR_DMA_ALLOW_EN, VI_FALSE},
            {VI_ATTR_FILE_APPEND_EN, VI_FALSE},
            {VI_ATTR_TCPIP_NODELAY, VI_TRUE},
            {VI_ATTR_TCPIP_KEEPALIVE, VI_TRUE},
            {VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE},
        };
        // Stops at the first attribute the layer rejects and prints its number in hex. Keep-alive
        // is set both ways, so both values must be accepted and it ends up off.
        for (auto [attr, value] : settings)
            ASSERT_EQ(viSetAttribute(io_, attr, value), VI_SUCCESS) << std::hex << attr;
        ASSERT_EQ(viSetBuf(io_, VI_READ_BUF | VI_WRITE_BUF, 4000), VI_SUCCESS);
    }
    void TearDown() override { viClose(io_); }

    // Declared before rm_ and so destroyed after it: the resource manager closes first, then the
    // server shuts down its connections and joins their threads.
    TcpServer server_{instrument};
    test::ResourceManager rm_;
    ViSession io_ = VI_NULL;
};

TEST_F(TcpFixture, QueriesReadOneLineEach) {
    ViUInt16 intf = 0;
    ASSERT_EQ(viGetAttribute(io_, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
    EXPECT_EQ(intf, VI_INTF_TCPIP);
    ViUInt16 port = 0;
    ASSERT_EQ(viGetAttribute(io_, VI_ATTR_TCPIP_PORT, &port), VI_SUCCESS);
    EXPECT_EQ(port, server_.port());

    char model[257];
    // On "QUVEN,PSU-60H-12,SN1,1.0" the format skips "QUVEN", matches the comma, stores "PSU-60"
    // up to the H and swallows the rest of the line. 256 characters plus the terminating null fill
    // model exactly.
    EXPECT_EQ(viQueryf(io_, "%s\n", "%*[^,],%256[^H]%*[^\n]", "*IDN?", model), VI_SUCCESS);
    EXPECT_STREQ(model, "PSU-60");
    ViReal64 v = 0;
    EXPECT_EQ(viQueryf(io_, "MEAS:VOLT?\n", "%le", &v), VI_SUCCESS);
    EXPECT_EQ(v, 12.5);
    ViInt32 n = 0;
    EXPECT_EQ(viQueryf(io_, "SPLIT?\n", "%le,%d", &v, &n), VI_SUCCESS);  // arrives byte by byte
    EXPECT_EQ(v, -0.45);
    EXPECT_EQ(n, 3);

    // A raw read ends after the line feed.
    EXPECT_EQ(viPrintf(io_, "*IDN?\n"), VI_SUCCESS);
    ViByte buf[511];
    ViUInt32 count = 0;
    // The buffer has room to spare for the 25-byte reply, so it is the termination character set
    // in SetUp that ends the read. The line feed is counted and stored.
    EXPECT_EQ(viRead(io_, buf, sizeof buf, &count), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), count), "QUVEN,PSU-60H-12,SN1,1.0\n");
}

TEST_F(TcpFixture, GarbageAndOverlongRepliesFailCleanly) {
    ViInt32 n = -1;
    EXPECT_EQ(viQueryf(io_, "GARBAGE?\n", "%d", &n), VI_ERROR_INV_RESPONSE);
    // The starting value of -1 shows that a failed conversion leaves the argument untouched.
    EXPECT_EQ(n, -1);
    char word[32];
    // 31 characters and the null fill word. The other 99,969 and the line feed must be gone before
    // the next query, or its %le would meet an x.
    EXPECT_EQ(viQueryf(io_, "GARBAGE?\n", "%31s", word), VI_SUCCESS);
    EXPECT_EQ(std::string(word), std::string(31, 'x'));
    ViReal64 v = 0;
    EXPECT_EQ(viQueryf(io_, "MEAS:VOLT?\n", "%le", &v), VI_SUCCESS);  // back in step
    EXPECT_EQ(v, 12.5);
}

TEST_F(TcpFixture, TimeOutLeavesTheSessionUsableAndDropsTheLateReply) {
    // Shorter than the server's 300 ms delay, so the query has to time out first.
    ASSERT_EQ(viSetAttribute(io_, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    ViInt32 n = 0;
    auto start = Clock::now();
    EXPECT_EQ(viQueryf(io_, "SLOW?\n", "%d", &n), VI_ERROR_TMO);
    auto elapsed = Clock::now() - start;
    EXPECT_GE(elapsed, 100ms);
    EXPECT_LT(elapsed, 1s);
    // About 500 ms have then passed since the query, so the stale "1\n" is waiting ahead of the
    // next reply. Reading 1 instead of 2 below would mean it was not dropped.
    std::this_thread::sleep_for(400ms);  // "1\n" arrives meanwhile
    EXPECT_EQ(viQueryf(io_, "FAST?\n", "%d", &n), VI_SUCCESS);
    EXPECT_EQ(n, 2);
}

TEST_F(TcpFixture, APeerThatClosesGivesConnectionLost) {
    ViReal64 v = 0;
    // "12" alone would satisfy %le, so the status must come from the lost connection and not from
    // the conversion.
    EXPECT_EQ(viQueryf(io_, "BYE?\n", "%le", &v), VI_ERROR_CONN_LOST);  // half a reply, then gone
    EXPECT_EQ(viPrintf(io_, "*IDN?\n"), VI_ERROR_CONN_LOST);
    ViByte buf[8];
    EXPECT_EQ(viRead(io_, buf, sizeof buf, nullptr), VI_ERROR_CONN_LOST);
}

TEST(Tcp, ARefusedConnectionIsResourceNotFound) {
    int port = 0;
    {
        // The inner scope destroys the server, which closes its listener and leaves a port number
        // that nobody listens on.
        TcpServer closed([](int) {});
        port = closed.port();
    }
    test::ResourceManager rm;
    ViSession io = VI_NULL;
    std::string name = "TCPIP::127.0.0.1::" + std::to_string(port) + "::SOCKET";
    EXPECT_EQ(viOpen(rm.handle(), name.c_str(), VI_NULL, VI_NULL, &io), VI_ERROR_RSRC_NFOUND);
    // The .invalid domain is reserved and does not resolve, so this fails at name lookup, before
    // any connect.
    EXPECT_EQ(viOpen(rm.handle(), "TCPIP::no-such-host.invalid::5025::SOCKET", VI_NULL, 500, &io),
              VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(io, VI_NULL);
}

// A listener with a full accept queue leaves further connects hanging: the open time-out (and,
// for VI_NULL, the 2000 ms default) bounds them.
TEST(Tcp, ConnectIsBoundedByTheOpenTimeOut) {
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 0), 0);
    socklen_t len = sizeof a;
    // Binding to port 0 let the kernel choose; this writes the chosen port back into a for the
    // filler and the resource name.
    getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
    // Takes up the accept queue of the zero-backlog listener. Nothing here calls accept, so the
    // place stays occupied until the end.
    int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);

    test::ResourceManager rm;
    std::string name = "TCPIP::127.0.0.1::" + std::to_string(ntohs(a.sin_port)) + "::SOCKET";
    struct Case {
        ViUInt32 timeout;
        std::chrono::milliseconds expected;
    };
    for (Case c : {Case{200, 200ms}, Case{VI_NULL, 2000ms}}) {
        ViSession io = VI_NULL;
        auto start = Clock::now();
        EXPECT_EQ(viOpen(rm.handle(), name.c_str(), VI_NULL, c.timeout, &io), VI_ERROR_TMO);
        auto elapsed = Clock::now() - start;
        // 10 ms of slack for timer rounding: the first case must take from 190 ms to under 1700
        // ms, the second from 1990 ms to under 3500 ms.
        EXPECT_GE(elapsed, c.expected - 10ms);
        EXPECT_LT(elapsed, c.expected + 1500ms);
        EXPECT_EQ(io, VI_NULL);
    }
    ::close(filler);
    ::close(listener);
}

TEST(Tcp, AWriteToAPeerThatDoesNotReadTimesOut) {
    // Declared before the server because its thread reads the flag by reference until the server's
    // destructor joins it.
    std::atomic<bool> done{false};
    TcpServer server([&](int) {
        while (!done)
            std::this_thread::sleep_for(10ms);
    });
    test::ResourceManager rm;
    ViSession io = rm.open(server.resource());
    ASSERT_EQ(viSetAttribute(io, VI_ATTR_TMO_VALUE, 200), VI_SUCCESS);
    // 64 MiB, meant to exceed what the socket buffers on both ends take, so the write stalls part
    // way and sent lies strictly between 0 and the full size.
    std::vector<ViByte> data(64 << 20, 'x');
    ViUInt32 sent = 0;
    auto start = Clock::now();
    EXPECT_EQ(viWrite(io, data.data(), static_cast<ViUInt32>(data.size()), &sent), VI_ERROR_TMO);
    EXPECT_LT(Clock::now() - start, 2s);
    EXPECT_GT(sent, 0u);
    EXPECT_LT(sent, data.size());
    // Must be set before the server goes out of scope: its destructor joins the thread that loops
    // until then.
    done = true;
    viClose(io);
}

TEST(Tcp, ViCloseReleasesTheConnection) {
    std::atomic<int> ended{0};
    TcpServer server([&](int fd) {
        std::string line;
        while (readLine(fd, &line, 10000)) {
        }
        ++ended;
    });
    test::ResourceManager rm;
    ViSession io = rm.open(server.resource());
    EXPECT_EQ(viClose(io), VI_SUCCESS);
    // Waits about 1 s at most, well under readLine's 10 s of silence, so the count can only rise
    // in time because the connection ended.
    for (int i = 0; i < 100 && ended == 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(ended, 1);
}

}  // namespace
}  // namespace quven::visa
