// Raw instrument I/O and the resource manager over the real VISA layer, against a loopback peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "engine_support.h"
#include "visa.h"

using namespace engine_test;

namespace {

// A one-connection TCP peer on 127.0.0.1.
class LoopbackPeer {
  public:
    // The peer leaves the port at zero, so the kernel picks a free one and parallel runs do not
    // collide; getsockname then reads it back for resource(). Listening already starts here, so a
    // client can connect before accept() is called.
    LoopbackPeer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
        EXPECT_EQ(::listen(listener_, 1), 0);
        EXPECT_EQ(::getsockname(listener_, reinterpret_cast<sockaddr *>(&addr), &len), 0);
        port_ = ntohs(addr.sin_port);
    }
    ~LoopbackPeer() {
        // conn_ stays -1 until accept() succeeds, so a test that stops earlier closes only the
        // listener.
        if (conn_ >= 0) ::close(conn_);
        ::close(listener_);
    }
    std::string resource() const {
        return "TCPIP::127.0.0.1::" + std::to_string(port_) + "::SOCKET";
    }
    // Blocks until a client is queued. The test calls it after viOpen, when the connection already
    // waits in the backlog.
    void accept() { conn_ = ::accept(listener_, nullptr, nullptr); }
    // TCP may deliver one write in several pieces, so this loops until count bytes are in. It can
    // return more than count if extra bytes arrived, and fewer if the connection closed or failed.
    std::string receive(std::size_t count) {
        std::string got;
        char buf[256];
        while (got.size() < count) {
            ssize_t n = ::recv(conn_, buf, sizeof buf, 0);
            if (n <= 0) break;
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of a SIGPIPE
    // that would kill the test program.
    void send(const std::string &text) { ::send(conn_, text.data(), text.size(), MSG_NOSIGNAL); }

  private:
    int listener_ = -1;
    int conn_ = -1;
    int port_ = 0;
};

using EngineRawIoTest = EngineTest;

TEST_F(EngineRawIoTest, WriteAndReadGoThroughTheSessionsVisaSession) {
    LoopbackPeer peer;
    ViSession rm = VI_NULL, io = VI_NULL;
    ASSERT_EQ(Ivi_GetAttributeViSession(vi, "", IVI_ATTR_VISA_RM_SESSION, 0, &rm), VI_SUCCESS);
    ASSERT_NE(rm, static_cast<ViSession>(VI_NULL));
    ViSession again = VI_NULL;
    ASSERT_EQ(Ivi_GetAttributeViSession(vi, "", IVI_ATTR_VISA_RM_SESSION, 0, &again), VI_SUCCESS);
    EXPECT_EQ(again, rm);  // opened once per session

    ASSERT_EQ(viOpen(rm, peer.resource().c_str(), VI_NULL, VI_NULL, &io), VI_SUCCESS);
    peer.accept();
    ASSERT_EQ(viSetAttribute(io, VI_ATTR_TERMCHAR_EN, VI_TRUE), VI_SUCCESS);  // reads end at "\n"
    ASSERT_EQ(Ivi_SetAttributeViSession(vi, "", IVI_ATTR_IO_SESSION, 0, io), VI_SUCCESS);

    ViReal64 level = 0;
    // This is the first instrument read of the level; the get after the raw write must add the
    // second.
    ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "1", kLevel, 0, &level), VI_SUCCESS);
    // Clearing the flag first means the VI_TRUE seen below can only come from the write.
    ASSERT_EQ(Ivi_SetNeedToCheckStatus(vi, VI_FALSE), VI_SUCCESS);
    ASSERT_EQ(Ivi_WriteInstrData(vi, "VOLT 5;*OPC?\n"), VI_SUCCESS);
    EXPECT_EQ(peer.receive(13), "VOLT 5;*OPC?\n");  // exactly the caller's bytes
    EXPECT_EQ(Ivi_NeedToCheckStatus(vi), VI_TRUE);
    ASSERT_EQ(Ivi_GetAttributeViReal64(vi, "1", kLevel, 0, &level), VI_SUCCESS);
    EXPECT_EQ(instrument().count("read"), 2);  // the write made the cache stale

    peer.send("1\n");
    // The filler makes any byte written past the received data visible.
    ViChar buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
    ViInt32 got = 0;
    // The termination character ends this read after two of the four bytes allowed. VISA may
    // report that with a positive completion code, so the check accepts any non-negative status.
    const ViStatus st = Ivi_ReadInstrData(vi, 4, buf, &got);
    EXPECT_GE(st, VI_SUCCESS);
    EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), "1\n");
    EXPECT_EQ(buf[got], '#');  // no terminator added

    // Disposing of the session closes the resource manager, and with it the I/O session.
    ASSERT_EQ(Ivi_Dispose(vi), VI_SUCCESS);
    // The fixture's handle is dead after the dispose, so it is cleared here.
    vi = VI_NULL;
    EXPECT_LT(viClose(rm), VI_SUCCESS);
    EXPECT_LT(viClose(io), VI_SUCCESS);
}

}  // namespace
