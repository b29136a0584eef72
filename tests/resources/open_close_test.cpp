// Open/close cycles: 10,000 in simulation, 1,000 over TCP and some over the RS-485 pseudo-
// terminal. After a warm-up (first-use allocations of the engine and VISA layers), the heap in use
// must stay flat and no file descriptor may stay open, on this side or on the simulator's.
// LeakSanitizer checks the whole run at exit.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "reliability_support.h"

namespace quven::testing {
namespace {

// Growth of the heap in use allowed over all cycles after the warm-up: a leak of a single small
// block per cycle exceeds it many times over.
constexpr std::size_t kFlatHeapBytes = std::size_t{64} * 1024;

struct Cycles {
    int warmUp;
    int counted;
};

// Opens and closes `cycles` sessions; false at the first failure (reported).
bool cycle(const std::string &resource, const std::string &options, int cycles) {
    for (int i = 0; i < cycles; ++i) {
        ViSession vi = VI_NULL;
        const ViStatus st = QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE,
                                                  VI_FALSE, options.c_str(), &vi);
        if (st != VI_SUCCESS) {
            ADD_FAILURE() << "cycle " << i << ": " << errorText(VI_NULL);
            return false;
        }
        if (QUVEN_close(vi) != VI_SUCCESS) {
            ADD_FAILURE() << "cycle " << i << ": close failed";
            return false;
        }
    }
    return true;
}

void expectFlat(const std::string &resource, const std::string &options, Cycles cycles) {
    ASSERT_TRUE(cycle(resource, options, cycles.warmUp));
    const std::size_t heapBefore = liveHeapBytes();
    const int descriptorsBefore = openFileDescriptors();
    ASSERT_TRUE(cycle(resource, options, cycles.counted));
    const std::size_t heapAfter = liveHeapBytes();
    const long long growth = static_cast<long long>(heapAfter) - static_cast<long long>(heapBefore);
    std::printf("%d cycles: heap in use %+lld bytes, %d descriptors before and %d after\n",
                cycles.counted, growth, descriptorsBefore, openFileDescriptors());
    EXPECT_LE(heapAfter, heapBefore + kFlatHeapBytes)
        << "heap in use grew by " << (heapAfter - heapBefore) << " bytes over " << cycles.counted
        << " cycles";
    EXPECT_EQ(openFileDescriptors(), descriptorsBefore);
}

TEST(OpenCloseTest, TenThousandSimulatedCyclesLeaveNothingBehind) {
    expectFlat("TCPIP::127.0.0.1::1::SOCKET", "Simulate=1", {200, 10000});
}

// The simulator's descriptors, once it has noticed the closes.
int simulatorDescriptors(const SimProcess &sim, int expected) {
    const std::string dir = "/proc/" + std::to_string(sim.pid()) + "/fd";
    int n = openFileDescriptors(dir.c_str());
    for (int i = 0; i < 200 && n != expected; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        n = openFileDescriptors(dir.c_str());
    }
    return n;
}

struct LinkCycles {
    SimLink link;
    Cycles cycles;
};

void PrintTo(const LinkCycles &c, std::ostream *os) {
    *os << c.link.name << " x" << c.cycles.counted;
}

class LinkOpenCloseTest : public ::testing::TestWithParam<LinkCycles> {};

TEST_P(LinkOpenCloseTest, CyclesLeaveNothingOpenOnEitherSide) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    const auto &[link, cycles] = GetParam();
    SimProcess sim(link.args);
    sim.control("list");  // the control connection is part of the baseline
    const int simulatorBefore = simulatorDescriptors(sim, -1);
    expectFlat(link.resource(sim), link.options(), cycles);
    EXPECT_EQ(simulatorDescriptors(sim, simulatorBefore), simulatorBefore);
}

INSTANTIATE_TEST_SUITE_P(Links, LinkOpenCloseTest,
                         ::testing::Values(LinkCycles{kTcpLink, {20, 1000}},
                                           LinkCycles{kBusLink, {5, 200}}),
                         [](const auto &info) { return std::string(info.param.link.name); });

}  // namespace
}  // namespace quven::testing
