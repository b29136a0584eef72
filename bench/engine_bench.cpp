// The engine's side of a call, with no instrument: a cached attribute get, a simulated set that
// runs a check callback, opening and closing a simulated session, and a configure function.
#include <benchmark/benchmark.h>

#include "support/session.h"

namespace {

using quven::bench::alternating;
using quven::bench::Session;

// A simulated session whose over-voltage limit lets the voltage level move between 5 and 6 V.
Session configuredSession(benchmark::State &state) {
    Session s = Session::simulated();
    if (s.ok()) s.check(QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, 22.0));
    if (s.ok()) s.check(QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, 5.0));
    if (!s.ok()) state.SkipWithError(s.error().c_str());
    return s;
}

void BM_CachedGet(benchmark::State &state) {
    Session s = configuredSession(state);
    ViReal64 value = 0.0;
    for (auto _ : state) {
        const ViStatus status =
            QUVEN_GetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL, &value);
        if (status < 0) {
            state.SkipWithError(Session::describe(s.vi(), status).c_str());
            break;
        }
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_CachedGet);

// The voltage level's check reads the over-voltage limit, the under-voltage limit and the model
// rating, and the two values alternate so every set passes the cache.
void BM_SimulatedSetWithCheck(benchmark::State &state) {
    Session s = configuredSession(state);
    std::int64_t i = 0;
    for (auto _ : state) {
        const ViStatus status = QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL,
                                                           alternating(++i, 5.0, 6.0));
        if (status < 0) {
            state.SkipWithError(Session::describe(s.vi(), status).c_str());
            break;
        }
    }
}
BENCHMARK(BM_SimulatedSetWithCheck);

void BM_SimulatedOpenClose(benchmark::State &state) {
    for (auto _ : state) {
        ViSession vi = VI_NULL;
        const ViStatus status =
            QUVEN_InitWithOptions(const_cast<ViRsrc>(quven::bench::kSimulatedResource), VI_FALSE,
                                  VI_FALSE, "Simulate=1", &vi);
        if (status < 0) {
            state.SkipWithError(Session::describe(VI_NULL, status).c_str());
            break;
        }
        QUVEN_close(vi);
    }
}
BENCHMARK(BM_SimulatedOpenClose);

// Three sets under the session lock: behaviour, over-current limit (with its check) and current
// limit (with its check); the limit alternates so the last set always runs.
void BM_SimulatedConfigureCurrentLimit(benchmark::State &state) {
    Session s = configuredSession(state);
    std::int64_t i = 0;
    for (auto _ : state) {
        const ViStatus status = QUVEN_ConfigureCurrentLimit(s.vi(), "1", QUVEN_VAL_CURRENT_REGULATE,
                                                            alternating(++i, 10.0, 11.0));
        if (status < 0) {
            state.SkipWithError(Session::describe(s.vi(), status).c_str());
            break;
        }
    }
}
BENCHMARK(BM_SimulatedConfigureCurrentLimit);

}  // namespace

BENCHMARK_MAIN();
