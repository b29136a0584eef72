// Threads against the driver. Consistency is judged as serial order would allow it: a value read
// back under the caller's lock is the one just written; a value read without it is one some
// thread wrote; the final value is some thread's last write, and over TCP the instrument holds
// the value the session has cached. ThreadSanitizer runs the same cases for races.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "QUVEN.h"
#include "reliability_support.h"

namespace quven::testing {
namespace {

constexpr int kThreads = 8;

// The engine's status for a handle that is not (or no longer) a session, and VISA's for a VISA
// session that is gone; the public header carries neither.
constexpr ViStatus kInvalidSession = static_cast<ViStatus>(0xBFFA1190);
constexpr ViStatus kVisaSessionGone = static_cast<ViStatus>(0xBFFF000E);
constexpr int kCallsPerThread = 1000;

// A voltage unique to one write of one thread, exact in the seven digits the driver sends.
ViReal64 voltageFor(int thread, int i) {
    return (thread + 1) + i / 1000.0;
}

// Failures that threads report, for the test's message.
class FailureLog {
  public:
    void add(std::string what) {
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(what));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

std::string hex(ViStatus st) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(st));
    return text;
}

// What one thread saw.
struct Observed {
    std::vector<ViReal64> reads;  // voltage levels read without the lock
    ViReal64 lastWrite = -1;
    std::vector<std::string> failures;
};

// The mixed calls of a thread's round, in turn. `link` says whether the session talks to an
// instrument, which bounds how often a thread queries it.
void runRound(ViSession vi, int thread, int i, ViReal64 maxVoltage, bool link, Observed &seen) {
    const auto expect = [&](ViStatus st, const char *what) {
        if (st < 0) seen.failures.push_back(std::string(what) + ": " + errorText(vi));
    };
    switch (i % 6) {
        case 0: {  // write and read back under the caller's lock
            ViBoolean has = VI_FALSE;
            expect(QUVEN_LockSession(vi, &has), "lock");
            const ViReal64 v = voltageFor(thread, i);
            expect(QUVEN_ConfigureVoltageLevel(vi, "1", v), "configure under lock");
            ViReal64 back = -1;
            expect(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, &back), "get");
            if (back != v) seen.failures.push_back("read back under the lock another value");
            seen.lastWrite = v;
            expect(QUVEN_UnlockSession(vi, &has), "unlock");
            break;
        }
        case 1:
            seen.lastWrite = voltageFor(thread, i);
            expect(QUVEN_ConfigureVoltageLevel(vi, "1", seen.lastWrite), "configure");
            break;
        case 2: {
            ViReal64 v = -1;
            expect(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, &v), "get");
            seen.reads.push_back(v);
            break;
        }
        case 3: {
            ViReal64 max = 0;
            expect(QUVEN_QueryMaxVoltageLevel(vi, "1", 1.0, &max), "max voltage");
            if (max != maxVoltage) seen.failures.push_back("max voltage " + std::to_string(max));
            break;
        }
        case 4: {
            ViStatus code = 0;
            ViChar text[256];
            QUVEN_GetError(vi, &code, sizeof text, text);
            expect(QUVEN_ClearError(vi), "clear error");
            break;
        }
        default:
            // Instrument queries cost the 35 ms pause; over a link one round in a hundred.
            if (!link || i % 100 == 5) {
                ViInt16 result = -1;
                ViChar message[256] = "";
                expect(QUVEN_self_test(vi, &result, message), "self-test");
                if (result != 0) seen.failures.push_back("self-test result");
            }
            break;
    }
}

// kThreads threads, kCallsPerThread rounds each, on one session; returns the final value.
ViReal64 hammer(ViSession vi, bool link) {
    ViReal64 maxVoltage = 0;
    EXPECT_EQ(QUVEN_QueryMaxVoltageLevel(vi, "1", 1.0, &maxVoltage), VI_SUCCESS);
    std::vector<Observed> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kCallsPerThread; ++i)
                runRound(vi, t, i, maxVoltage, link, seen[t]);
        });
    }
    for (std::thread &th : threads)
        th.join();

    std::set<ViReal64> written;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kCallsPerThread; ++i)
            written.insert(voltageFor(t, i));
    }
    std::set<ViReal64> lastWrites;
    for (const Observed &s : seen) {
        EXPECT_EQ(s.failures, std::vector<std::string>());
        for (ViReal64 v : s.reads)
            EXPECT_TRUE(written.count(v) == 1 || v == 0.0) << v;
        lastWrites.insert(s.lastWrite);
    }
    ViReal64 final = -1;
    EXPECT_EQ(QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, &final), VI_SUCCESS);
    EXPECT_EQ(lastWrites.count(final), 1u) << "final value " << final << " is no thread's last";
    return final;
}

// A simulated session starts with an over-voltage limit of 0, under which no level passes; this
// one has room for the levels of voltageFor().
ViSession openSimulatedSession() {
    ViSession vi = VI_NULL;
    EXPECT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>("TCPIP::127.0.0.1::1::SOCKET"), VI_FALSE,
                                    VI_FALSE, "Simulate=1", &vi),
              VI_SUCCESS);
    EXPECT_EQ(QUVEN_ConfigureOVP(vi, "1", VI_TRUE, 20.0), VI_SUCCESS) << errorText(vi);
    return vi;
}

TEST(ConcurrencyTest, EightThreadsShareOneSimulatedSession) {
    const ViSession vi = openSimulatedSession();
    hammer(vi, false);
    QUVEN_close(vi);
}

// The value a supply holds, from the simulator's state line ("... vset=5.5 ...").
double instrumentVoltage(SimProcess &sim, const std::string &target) {
    const std::string state = sim.control("state " + target);
    const std::size_t at = state.find(" vset=");
    return at == std::string::npos ? -1 : std::stod(state.substr(at + 6));
}

ViSession openOnSim(const SimProcess &sim, const SimLink &link) {
    ViSession vi = VI_NULL;
    const std::string resource = link.resource(sim);
    EXPECT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_TRUE,
                                    link.options().c_str(), &vi),
              VI_SUCCESS)
        << errorText(VI_NULL);
    return vi;
}

TEST(SimConcurrencyTest, EightThreadsShareOneTcpSession) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    SimProcess sim(kTcpLink.args);
    const ViSession vi = openOnSim(sim, kTcpLink);
    ASSERT_NE(vi, VI_NULL);
    const ViReal64 final = hammer(vi, true);
    // The write that set the cache last was also the last on the wire.
    ViReal64 measured = -1;
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measured), VI_SUCCESS);
    EXPECT_DOUBLE_EQ(measured, final);
    EXPECT_DOUBLE_EQ(instrumentVoltage(sim, "tcp"), final);
    QUVEN_close(vi);
}

// Each thread with its own session: every read gives exactly that thread's own last write.
TEST(SessionPerThreadTest, SimulatedSessionsDoNotMix) {
    FailureLog failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ViSession vi = openSimulatedSession();
            for (int i = 0; i < kCallsPerThread; ++i) {
                const ViReal64 v = voltageFor(t, i);
                ViReal64 back = -1;
                const ViStatus set = QUVEN_ConfigureVoltageLevel(vi, "1", v);
                const ViStatus get =
                    QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, &back);
                if (set != VI_SUCCESS || get != VI_SUCCESS || back != v) {
                    failures.add("thread " + std::to_string(t) + " wrote " + std::to_string(v) +
                                 ", read " + std::to_string(back) + " (" + hex(set) + ", " +
                                 hex(get) + ")");
                }
            }
            QUVEN_close(vi);
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.entries(), std::vector<std::string>());
}

TEST(SessionPerThreadTest, TcpSessionsOnTheirOwnSuppliesDoNotMix) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    constexpr int kSessions = 4;
    std::vector<std::unique_ptr<SimProcess>> sims;
    for (int t = 0; t < kSessions; ++t)
        sims.push_back(std::make_unique<SimProcess>(kTcpLink.args));
    FailureLog failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kSessions; ++t) {
        threads.emplace_back([&, t] {
            const ViSession vi = openOnSim(*sims[t], kTcpLink);
            if (vi == VI_NULL || QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE) != VI_SUCCESS) {
                failures.add("session " + std::to_string(t) + " did not open");
                return;
            }
            for (int i = 0; i < 20; ++i) {
                const ViReal64 v = voltageFor(t, i);
                ViReal64 measured = -1;
                const ViStatus set = QUVEN_ConfigureVoltageLevel(vi, "1", v);
                const ViStatus get = QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measured);
                if (set != VI_SUCCESS || get != VI_SUCCESS || measured != v) {
                    failures.add("session " + std::to_string(t) + " set " + std::to_string(v) +
                                 ", measured " + std::to_string(measured) + " (" + hex(set) + ", " +
                                 hex(get) + ")");
                }
            }
            QUVEN_close(vi);
        });
    }
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(failures.entries(), std::vector<std::string>());
}

// Two instruments on one RS-485 bus (different models, different setpoints), one session each,
// driven from two threads at once.
struct Station {
    SimLink link;
    const char *model;
    ViReal64 volts;
};

const Station kStations[] = {
    {{"A5", {}, "5", "DriverSetup=MCADDR:5", true}, "QUV20.000-38.000", 4.0},
    {{"A12", {}, "12", "DriverSetup=MCADDR:12", true}, "QUV60.000-12.500", 33.0},
};

// Runs `check` rounds times on each station's session, both at once; returns what went wrong.
std::vector<std::string> onBothStations(
    int rounds, const std::function<void(ViSession, const Station &, FailureLog &)> &check) {
    SimProcess sim(
        {"--serial", "--instrument", "5=QUV20.000-38.000", "--instrument", "12=QUV60.000-12.500"});
    FailureLog failures;
    std::vector<std::thread> threads;
    for (const Station &s : kStations) {
        threads.emplace_back([&, s] {
            const ViSession vi = openOnSim(sim, s.link);
            if (vi == VI_NULL) {
                failures.add(std::string(s.link.name) + " did not open");
                return;
            }
            if (QUVEN_ConfigureVoltageLevel(vi, "1", s.volts) != VI_SUCCESS ||
                QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE) != VI_SUCCESS) {
                failures.add(std::string(s.link.name) + " setup: " + errorText(vi));
            }
            for (int i = 0; i < rounds; ++i)
                check(vi, s, failures);
            QUVEN_close(vi);
        });
    }
    for (std::thread &th : threads)
        th.join();
    return failures.entries();
}

// Every formatted query holds the bus from its command to the end of its reply.
TEST(BusConcurrencyTest, TwoSessionsOnOneBusEachGetOnlyTheirOwnReplies) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    const auto measure = [](ViSession vi, const Station &s, FailureLog &failures) {
        for (ViInt32 what : {QUVEN_VAL_MEASURE_VOLTAGE, QUVEN_VAL_MEASURE_CURRENT}) {
            ViReal64 measured = -1;
            const ViStatus st = QUVEN_Measure(vi, "1", what, &measured);
            const ViReal64 expected = what == QUVEN_VAL_MEASURE_VOLTAGE ? s.volts : 0.0;
            if (st != VI_SUCCESS || measured != expected) {
                failures.add(std::string(s.link.name) + " measured " + std::to_string(measured) +
                             " (" + hex(st) + ")");
            }
        }
    };
    EXPECT_EQ(onBothStations(40, measure), std::vector<std::string>());
}

// The identification read is a write of *IDN? and a separate raw read. The bus is held for each
// of the two calls but not across them, so the other session's query can take this session's
// answer in between (seen: A5 read A12's voltage reading as its identity, and A12's measurement
// got A5's identity). Disabled until the pair holds the bus; see docs/reliability.md.
TEST(BusConcurrencyTest, IdentityReadsOnOneBusEachGetTheirOwn) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    const auto identify = [](ViSession vi, const Station &s, FailureLog &failures) {
        ViReal64 measured = -1;
        const ViStatus st = QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measured);
        if (st != VI_SUCCESS || measured != s.volts) {
            failures.add(std::string(s.link.name) + " measured " + std::to_string(measured) + " (" +
                         hex(st) + ")");
        }
        QUVEN_InvalidateAllAttributes(vi);  // the model read asks the instrument again
        ViChar model[256] = "";
        const ViStatus got =
            QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_INSTRUMENT_MODEL, sizeof model, model);
        if (got != VI_SUCCESS || std::string(model) != s.model) {
            failures.add(std::string(s.link.name) + " read model \"" + model + "\" (" + hex(got) +
                         ")");
        }
    };
    EXPECT_EQ(onBothStations(40, identify), std::vector<std::string>());
}

// Closing while other threads are inside calls on the same handle: each call either works or
// finds the session gone, and every call that starts after the close finds it gone; nothing
// crashes and nothing is used after it is freed (ASan, TSan).
std::vector<std::string> closeRacingCalls(ViSession vi) {
    std::atomic<bool> closed{false};
    FailureLog failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads - 1; ++t) {
        threads.emplace_back([&, t] {
            int goneSeen = 0;
            for (int i = 0; goneSeen < 20; ++i) {
                const bool afterClose = closed.load();
                ViStatus st = VI_SUCCESS;
                ViReal64 v = 0;
                const int call = (t + i) % 4;
                switch (call) {
                    case 0:
                        st = QUVEN_ConfigureVoltageLevel(vi, "1", voltageFor(t, i % 1000));
                        break;
                    case 1:
                        st = QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, &v);
                        break;
                    case 2:
                        st = QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &v);
                        break;
                    default: {
                        ViBoolean has = VI_FALSE;
                        st = QUVEN_LockSession(vi, &has);
                        if (st >= 0) st = QUVEN_UnlockSession(vi, &has);
                        break;
                    }
                }
                if (st == kInvalidSession) {
                    ++goneSeen;
                } else if (afterClose || (st < 0 && st != kVisaSessionGone)) {
                    // Only in the moment between closing the link and disposing of the session
                    // may a call find the VISA session gone.
                    failures.add("call " + std::to_string(call) + " gave " + hex(st) +
                                 (afterClose ? " after the close" : ""));
                }
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(QUVEN_close(vi), VI_SUCCESS);
    closed = true;
    for (std::thread &th : threads)
        th.join();
    EXPECT_EQ(QUVEN_close(vi), kInvalidSession);
    return failures.entries();
}

TEST(CloseRaceTest, CloseRacingCallsOnASimulatedSession) {
    EXPECT_EQ(closeRacingCalls(openSimulatedSession()), std::vector<std::string>());
}

TEST(CloseRaceTest, CloseRacingCallsOnATcpSession) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    SimProcess sim(kTcpLink.args);
    const ViSession vi = openOnSim(sim, kTcpLink);
    ASSERT_NE(vi, VI_NULL);
    EXPECT_EQ(closeRacingCalls(vi), std::vector<std::string>());
}

}  // namespace
}  // namespace quven::testing
