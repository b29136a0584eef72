// Exchanges on loopback against quven-sim, over TCP and over a pseudo-terminal. The floors are a
// bare client's: the round trip of a short command and reply, the same right after a 35 ms pause
// (the floor of a paused query, when the simulator has gone idle), and the write of a setting.
// Through the driver: the same bytes by QUVEN_WriteInstrData and QUVEN_ReadInstrData, an
// attribute set (write only) and an attribute get through its read callback, which includes the
// instrument's 35 ms settling pause; its counter above_pause_us is the time beyond that pause,
// and the same get once more with the pause taken out (the query's own cost, back to back).
// A minimal in-process echo peer gives the round trip of the loopback alone.
#include <benchmark/benchmark.h>

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>
#include <utility>

#include "support/raw_link.h"
#include "support/session.h"
#include "support/sim_launcher.h"

namespace {

// Set while a benchmark takes the settling pause out of the driver's query (see nanosleep).
std::atomic<bool> skipQueryPause{false};

}  // namespace

// The driver's pause is a std::this_thread::sleep_for(35 ms), which ends in nanosleep(). This
// program's own nanosleep() takes the place of the C library's, and returns at once for exactly
// that request while skipQueryPause is set: what is left of the query is what it costs beyond
// the pause. Every other call sleeps as asked.
extern "C" int nanosleep(const struct timespec *request, struct timespec *remaining) {
    if (skipQueryPause.load(std::memory_order_relaxed) && request != nullptr &&
        request->tv_sec == 0 && request->tv_nsec == 35'000'000) {
        return 0;
    }
    return static_cast<int>(::syscall(SYS_nanosleep, request, remaining));
}

namespace {

using namespace quven::bench;
using Clock = std::chrono::steady_clock;

constexpr auto kQueryPause = std::chrono::milliseconds(35);

enum class Wire { Tcp, Pty };

struct WireSetup {
    std::string resource;
    std::string options;
    std::string prefix;  // what the driver puts before each command on this link
    std::string error;   // the wire is not available
};

WireSetup wireSetup(Wire wire) {
    const SimLinks &links = simLinks();
    WireSetup setup;
    if (wire == Wire::Tcp) {
        if (links.tcpPort == 0) setup.error = "no TCP simulator: " + links.error;
        setup.resource = tcpResource(links.tcpPort);
    } else {
        if (links.serialPath.empty()) setup.error = "no serial simulator: " + links.error;
        setup.resource = serialResource(links.serialPath);
        setup.options = "DriverSetup=MCADDR:" + std::to_string(kBusAddress);
        char prefix[8];
        std::snprintf(prefix, sizeof prefix, "A%03d", kBusAddress);
        setup.prefix = prefix;
    }
    return setup;
}

// Driver sessions live across the runs of a benchmark (opening costs three paused queries);
// one per benchmark, as the pass-through one invalidates the cache that the set relies on.
std::map<std::string, std::unique_ptr<Session>> &sessions() {
    static std::map<std::string, std::unique_ptr<Session>> open;
    return open;
}

// The session of `name` on the wire, set up once so that the voltage level may move between 5
// and 6 V with every partner of its check cached; null (benchmark skipped) on failure.
Session *driverSession(benchmark::State &state, const std::string &use, Wire wire) {
    const std::string name = use + (wire == Wire::Tcp ? "/tcp" : "/pty");
    auto &slot = sessions()[name];
    if (!slot) {
        const WireSetup setup = wireSetup(wire);
        if (!setup.error.empty()) {
            state.SkipWithError(setup.error.c_str());
            sessions().erase(name);
            return nullptr;
        }
        slot = std::make_unique<Session>(setup.resource, setup.options);
        if (slot->ok()) slot->check(QUVEN_ConfigureOVP(slot->vi(), "1", VI_TRUE, 22.0));
        if (slot->ok()) {
            slot->check(QUVEN_SetAttributeViReal64(slot->vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, 5.0));
        }
    }
    if (!slot->ok()) {
        state.SkipWithError(slot->error().c_str());
        return nullptr;
    }
    return slot.get();
}

bool failed(benchmark::State &state, ViSession vi, ViStatus status) {
    if (status >= 0) return false;
    state.SkipWithError(Session::describe(vi, status).c_str());
    return true;
}

// ---- the floor -----------------------------------------------------------------------------

void floorOn(benchmark::State &state, RawLink link, const std::string &command) {
    std::string answer;
    for (auto _ : state) {
        if (!link.query(command, answer)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void BM_FloorEcho_Tcp(benchmark::State &state) {
    EchoPeer peer("5.000000E+00\n");
    floorOn(state, RawLink::tcp(peer.port()), "SOUR:VOLT?\n");
}
BENCHMARK(BM_FloorEcho_Tcp)->UseRealTime();

// Runs body(link, prefix) on a bare link to the shared simulator over `wire`; a link that cannot
// be set up or opened skips the benchmark.
template <typename Body>
void onBareLink(benchmark::State &state, Wire wire, Body body) {
    const WireSetup setup = wireSetup(wire);
    if (!setup.error.empty()) {
        state.SkipWithError(setup.error.c_str());
        return;
    }
    const SimLinks &links = simLinks();
    try {
        body(wire == Wire::Tcp ? RawLink::tcp(links.tcpPort) : RawLink::serial(links.serialPath),
             setup.prefix);
    } catch (const std::exception &e) {
        state.SkipWithError(e.what());
    }
}

void BM_Floor(benchmark::State &state, Wire wire) {
    onBareLink(state, wire, [&](RawLink link, const std::string &prefix) {
        floorOn(state, std::move(link), prefix + "SOUR:VOLT?\n");
    });
}

// The floor of a paused query: a bare round trip right after 35 ms without traffic, by when the
// simulator, and on a virtual machine its CPU, has gone idle. Only the round trip is timed.
void BM_FloorAfterPause(benchmark::State &state, Wire wire) {
    onBareLink(state, wire, [&](RawLink link, const std::string &prefix) {
        const std::string command = prefix + "SOUR:VOLT?\n";
        std::string answer;
        for (auto _ : state) {
            std::this_thread::sleep_for(kQueryPause);
            const auto start = Clock::now();
            if (!link.query(command, answer)) {
                state.SkipWithError("no answer");
                break;
            }
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        }
    });
}

// The write floor: the bytes of one voltage-level set, sent with nothing of ours in between.
void BM_FloorWrite(benchmark::State &state, Wire wire) {
    onBareLink(state, wire, [&](RawLink link, const std::string &prefix) {
        const std::string lines[] = {prefix + "SOUR:VOLT 5.000000e+00\n",
                                     prefix + "SOUR:VOLT 6.000000e+00\n"};
        std::int64_t i = 0;
        for (auto _ : state) {
            if (!link.send(lines[++i & 1])) {
                state.SkipWithError("send failed");
                break;
            }
        }
        // The answer comes once the simulator has worked through every line sent, so the next
        // benchmark does not wait behind them.
        std::string answer;
        link.query(prefix + "*ESR?\n", answer);
    });
}

// What the driver's discarding of unasked input costs before each command: one non-blocking recv
// on an idle TCP connection, on its own.
void BM_DiscardCheck_Tcp(benchmark::State &state) {
    onBareLink(state, Wire::Tcp, [&](RawLink link, const std::string &) {
        for (auto _ : state) {
            if (!link.nothingWaiting()) {
                state.SkipWithError("input was waiting");
                break;
            }
        }
    });
}

// ---- through the driver ----------------------------------------------------------------------

void BM_PassThrough(benchmark::State &state, Wire wire) {
    Session *s = driverSession(state, "pass-through", wire);
    if (s == nullptr) return;
    const std::string command = wireSetup(wire).prefix + "SOUR:VOLT?\n";
    ViChar answer[512];
    for (auto _ : state) {
        ViInt32 count = 0;
        if (failed(state, s->vi(), QUVEN_WriteInstrData(s->vi(), command.c_str())) ||
            failed(state, s->vi(), QUVEN_ReadInstrData(s->vi(), sizeof answer, answer, &count))) {
            break;
        }
        benchmark::DoNotOptimize(count);
    }
}

void BM_AttrSet(benchmark::State &state, Wire wire) {
    Session *s = driverSession(state, "set", wire);
    if (s == nullptr) return;
    // Reads the partners of the level's check again if the last run's sync made them stale.
    if (failed(state, s->vi(),
               QUVEN_SetAttributeViReal64(s->vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, 5.0))) {
        return;
    }
    std::int64_t i = 0;
    for (auto _ : state) {
        const ViReal64 level = alternating(++i, 5.0, 6.0);
        if (failed(state, s->vi(),
                   QUVEN_SetAttributeViReal64(s->vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, level))) {
            break;
        }
    }
    // As for the write floor: wait until the simulator has taken every line.
    const std::string sync = wireSetup(wire).prefix + "*ESR?\n";
    ViChar answer[64];
    ViInt32 count = 0;
    if (QUVEN_WriteInstrData(s->vi(), sync.c_str()) >= 0) {
        QUVEN_ReadInstrData(s->vi(), sizeof answer, answer, &count);
    }
}

// The cache is made stale outside the timed part, so that every get runs the read callback.
void BM_AttrGet(benchmark::State &state, Wire wire) {
    Session *s = driverSession(state, "get", wire);
    if (s == nullptr) return;
    Clock::duration spent{};
    for (auto _ : state) {
        state.PauseTiming();
        const ViStatus stale = QUVEN_InvalidateAllAttributes(s->vi());
        state.ResumeTiming();
        const auto start = Clock::now();
        ViReal64 level = 0.0;
        const ViStatus status =
            QUVEN_GetAttributeViReal64(s->vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, &level);
        spent += Clock::now() - start;
        if (failed(state, s->vi(), stale) || failed(state, s->vi(), status)) break;
        benchmark::DoNotOptimize(level);
    }
    if (state.iterations() > 0) {
        const auto perGet = spent / state.iterations();
        state.counters["above_pause_us"] =
            std::chrono::duration<double, std::micro>(perGet - kQueryPause).count();
    }
}

// The same get with the pause taken out: the query's own cost beyond the mandated pause, back to
// back like the floor and the peer's query.
void BM_AttrGetWithoutPause(benchmark::State &state, Wire wire) {
    Session *s = driverSession(state, "get", wire);
    if (s == nullptr) return;
    skipQueryPause = true;
    for (auto _ : state) {
        // Timed by hand: pausing the benchmark's clocks would cost more than a get here.
        const ViStatus stale = QUVEN_InvalidateAllAttributes(s->vi());
        const auto start = Clock::now();
        ViReal64 level = 0.0;
        const ViStatus status =
            QUVEN_GetAttributeViReal64(s->vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, &level);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        if (failed(state, s->vi(), stale) || failed(state, s->vi(), status)) break;
        benchmark::DoNotOptimize(level);
    }
    skipQueryPause = false;
}

// What the pause itself costs on this machine: the sleep's own overshoot is part of every
// paused query.
void BM_Sleep35ms(benchmark::State &state) {
    for (auto _ : state)
        std::this_thread::sleep_for(kQueryPause);
}

constexpr double kPausedMinTime = 1.0;  // seconds; about 28 paused gets
constexpr int kPausedIterations = 30;   // where the timed part leaves the pause out

// Iterations are sized on the wall clock: most of a round trip is spent waiting, not computing.
BENCHMARK_CAPTURE(BM_Floor, Tcp, Wire::Tcp)->UseRealTime();
BENCHMARK(BM_DiscardCheck_Tcp)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloorWrite, Tcp, Wire::Tcp)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloorAfterPause, Tcp, Wire::Tcp)
    ->UseManualTime()
    ->Iterations(kPausedIterations);
BENCHMARK_CAPTURE(BM_PassThrough, Tcp, Wire::Tcp)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttrSet, Tcp, Wire::Tcp)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttrGet, Tcp, Wire::Tcp)
    ->MinTime(kPausedMinTime)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttrGetWithoutPause, Tcp, Wire::Tcp)->UseManualTime();
BENCHMARK_CAPTURE(BM_Floor, Pty, Wire::Pty)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloorWrite, Pty, Wire::Pty)->UseRealTime();
BENCHMARK_CAPTURE(BM_FloorAfterPause, Pty, Wire::Pty)
    ->UseManualTime()
    ->Iterations(kPausedIterations);
BENCHMARK_CAPTURE(BM_PassThrough, Pty, Wire::Pty)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttrSet, Pty, Wire::Pty)->UseRealTime();
BENCHMARK_CAPTURE(BM_AttrGet, Pty, Wire::Pty)
    ->MinTime(kPausedMinTime)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AttrGetWithoutPause, Pty, Wire::Pty)->UseManualTime();
BENCHMARK(BM_Sleep35ms)->MinTime(kPausedMinTime)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    // Sessions close before the simulator (a static of simLinks) goes.
    sessions().clear();
    benchmark::Shutdown();
    return 0;
}
