// Scale: the per-call cost of a cached get and of a simulated set with 1, 16 and 256 sessions
// open, throughput with 1 to 8 threads each on its own session, and the memory a session holds.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <vector>

#include "support/session.h"

namespace {

using quven::bench::alternating;
using quven::bench::Session;

// Simulated sessions set up for the voltage level to move between 5 and 6 V; empty (and the
// benchmark skipped) when one fails to open.
std::vector<Session> openSessions(benchmark::State &state, std::size_t count) {
    std::vector<Session> sessions;
    sessions.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Session s = Session::simulated();
        if (s.ok()) s.check(QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, 22.0));
        if (!s.ok()) {
            state.SkipWithError(s.error().c_str());
            return {};
        }
        sessions.push_back(std::move(s));
    }
    return sessions;
}

// One call on each session in turn.
template <typename Call>
void roundRobin(benchmark::State &state, std::size_t count, Call call) {
    std::vector<Session> sessions = openSessions(state, count);
    if (sessions.empty()) return;
    std::size_t next = 0;
    std::int64_t visit = 0;
    for (auto _ : state) {
        const ViStatus status = call(sessions[next].vi(), visit);
        if (status < 0) {
            state.SkipWithError(Session::describe(sessions[next].vi(), status).c_str());
            break;
        }
        if (++next == sessions.size()) {
            next = 0;
            ++visit;
        }
    }
    state.counters["sessions"] = static_cast<double>(count);
}

ViStatus cachedGet(ViSession vi, std::int64_t) {
    ViReal64 value = 0.0;
    const ViStatus status = QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, &value);
    benchmark::DoNotOptimize(value);
    return status;
}

// Each session sees its value change on every visit, so no set is skipped by the cache.
ViStatus checkedSet(ViSession vi, std::int64_t visit) {
    return QUVEN_SetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL,
                                      alternating(visit, 5.0, 6.0));
}

void BM_CachedGetSessions(benchmark::State &state) {
    roundRobin(state, static_cast<std::size_t>(state.range(0)), cachedGet);
}
BENCHMARK(BM_CachedGetSessions)->Arg(1)->Arg(16)->Arg(256);

void BM_SimulatedSetSessions(benchmark::State &state) {
    roundRobin(state, static_cast<std::size_t>(state.range(0)), checkedSet);
}
BENCHMARK(BM_SimulatedSetSessions)->Arg(1)->Arg(16)->Arg(256);

// Every thread opens its own session; items_per_second is the throughput of all threads.
template <ViStatus (*Call)(ViSession, std::int64_t)>
void BM_Threads(benchmark::State &state) {
    roundRobin(state, 1, Call);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK_TEMPLATE(BM_Threads, cachedGet)->DenseThreadRange(1, 8)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Threads, checkedSet)->DenseThreadRange(1, 8)->UseRealTime();

// Heap bytes in use, as the allocator counts them.
double heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void BM_MemoryPerSession(benchmark::State &state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    double perSession = 0.0;
    for (auto _ : state) {
        const double before = heapInUse();
        std::vector<Session> sessions = openSessions(state, count);
        if (sessions.empty()) return;
        perSession = (heapInUse() - before) / static_cast<double>(count);
    }
    state.counters["bytes_per_session"] = perSession;
}
BENCHMARK(BM_MemoryPerSession)->Arg(256)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
