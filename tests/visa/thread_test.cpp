// Many threads at once: each with its own session, several sharing one, and sessions opening and
// closing while others work. Also built under ThreadSanitizer.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_peer.h"
#include "visa_test_util.h"

namespace quven::visa {
namespace {

using test::readLine;
using test::writeAll;
using testing::ScriptedPeer;

constexpr int kThreads = 12;
constexpr int kQueries = 100;

// Replies "<n>\n" to "Q<n>" lines.
std::optional<std::string> echo(std::string_view line) {
    if (line.empty() || line[0] != 'Q') return std::nullopt;
    return std::string(line.substr(1)) + "\n";
}

void configure(ViSession io) {
    viSetAttribute(io, VI_ATTR_TMO_VALUE, 5000);
    viSetAttribute(io, VI_ATTR_TERMCHAR_EN, VI_TRUE);
    viSetAttribute(io, VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
    viSetAttribute(io, VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS);
}

// Each thread queries n distinct values and counts the answers that are not its own.
int runQueries(ViSession io, int base) {
    int wrong = 0;
    for (int i = 0; i < kQueries; ++i) {
        ViInt32 v = -1;
        if (viQueryf(io, "Q%d\n", "%d", base + i, &v) != VI_SUCCESS || v != base + i) ++wrong;
    }
    return wrong;
}

// Opens a session of its own on `resource` and runs the queries there; a failed open counts as
// one wrong answer.
int runOnOwnSession(ViSession rm, const std::string &resource, int base) {
    ViSession io = VI_NULL;
    if (viOpen(rm, resource.c_str(), VI_NULL, VI_NULL, &io) != VI_SUCCESS) return 1;
    configure(io);
    const int wrong = runQueries(io, base);
    viClose(io);
    return wrong;
}

TEST(Threads, EachWithItsOwnTestSession) {
    test::ResourceManager rm;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            ScriptedPeer peer(t % 2 ? VI_INTF_ASRL : VI_INTF_TCPIP);
            peer.respond(echo);
            wrong += runOnOwnSession(rm.handle(), peer.resource(), t * 100000);
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(Threads, EachWithItsOwnSocket) {
    test::TcpServer server([](int fd) {
        std::string line;
        while (readLine(fd, &line, 10000)) {
            if (!line.empty() && line[0] == 'Q') writeAll(fd, line.substr(1) + "\n");
        }
    });
    test::ResourceManager rm;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back(
            [&, t] { wrong += runOnOwnSession(rm.handle(), server.resource(), t * 100000); });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

// The I/O lock spans write and read of a query: threads sharing a session never get each
// other's replies, even when the peer hands them out one byte at a time.
TEST(Threads, SharingOneSessionNeverCrossesReplies) {
    ScriptedPeer peer;
    peer.respond(echo);
    peer.setReadChunk(1);
    test::ResourceManager rm;
    ViSession io = rm.open(peer.resource());
    configure(io);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] { wrong += runQueries(io, t * 100000); });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(peer.lines().size(), static_cast<size_t>(kThreads * kQueries));
    viClose(io);
}

TEST(Threads, OpenAndCloseWhileOthersWork) {
    ScriptedPeer peer;
    peer.respond(echo);
    ViSession rm = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    std::atomic<bool> stop{false};
    std::atomic<int> opened{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!stop) {
                ViSession io = VI_NULL;
                if (viOpen(rm, peer.resource().c_str(), VI_NULL, VI_NULL, &io) != VI_SUCCESS)
                    return;
                ++opened;
                configure(io);
                ViInt32 v = 0;
                viQueryf(io, "Q5\n", "%d", &v);
                viClose(io);  // may already be closed with the resource manager
            }
        });
    }
    while (opened < 200)
        std::this_thread::yield();
    EXPECT_EQ(viClose(rm), VI_SUCCESS);  // closes whatever is open, under the others' feet
    stop = true;
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(peer.sessionsOpen(), 0);
}

}  // namespace
}  // namespace quven::visa
