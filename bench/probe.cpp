// The operations of the benchmarks, without Google Benchmark, for runs under cachegrind: the
// machine here is a shared virtual one whose wall-clock figures move by tens of per cent, while
// the instructions a call executes and the cache lines it misses are exact. bench/cache.py and
// bench/instructions.py run each case twice, with no rounds and with many, and take the
// difference, so that the set-up falls out.
//
//   quven_probe get|set <sessions> <rounds>   cached get / simulated set with its check
//   quven_probe open <rounds>                 open + close of a simulated session
//   quven_probe threads <n> <rounds>          cached gets, n threads each on its own session
//   quven_probe query|floor <tcp|pty> <rounds> pass-through query / the bare client's, on quven-sim
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include "support/raw_link.h"
#include "support/session.h"
#include "support/sim_launcher.h"

using namespace quven::bench;

namespace {

int fail(const std::string &why) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
}

int onSessions(bool set, long count, long rounds) {
    std::vector<Session> sessions;
    sessions.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        Session s = Session::simulated();
        if (s.ok()) s.check(QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, 22.0));
        if (!s.ok()) return fail(s.error());
        sessions.push_back(std::move(s));
    }
    for (long round = 0; round < rounds; ++round) {
        for (const Session &s : sessions) {
            ViReal64 value = 0.0;
            const ViStatus status =
                set ? QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL,
                                                 alternating(round, 5.0, 6.0))
                    : QUVEN_GetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, &value);
            if (status < 0) return fail(Session::describe(s.vi(), status));
        }
    }
    return 0;
}

// Each thread reads its own session's cached attribute; under valgrind the threads run one at a
// time, so the count is the work per call, contention aside.
int onThreads(long count, long rounds) {
    std::vector<Session> sessions;
    for (long i = 0; i < count; ++i) {
        Session s = Session::simulated();
        if (s.ok()) s.check(QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, 22.0));
        if (!s.ok()) return fail(s.error());
        sessions.push_back(std::move(s));
    }
    std::vector<std::thread> threads;
    std::vector<int> failed(static_cast<std::size_t>(count), 0);
    for (long i = 0; i < count; ++i) {
        threads.emplace_back([&, i] {
            const ViSession vi = sessions[static_cast<std::size_t>(i)].vi();
            for (long round = 0; round < rounds; ++round) {
                ViReal64 value = 0.0;
                if (QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_OVP_LIMIT, &value) < 0)
                    failed[static_cast<std::size_t>(i)] = 1;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int f : failed) {
        if (f) return fail("a cached get failed");
    }
    return 0;
}

int openClose(long rounds) {
    for (long round = 0; round < rounds; ++round) {
        ViSession vi = VI_NULL;
        const ViStatus status = QUVEN_InitWithOptions(const_cast<ViRsrc>(kSimulatedResource),
                                                      VI_FALSE, VI_FALSE, "Simulate=1", &vi);
        if (status < 0) return fail(Session::describe(VI_NULL, status));
        QUVEN_close(vi);
    }
    return 0;
}

// The same bytes as the link benchmarks: the voltage query, with the bus address on the pty.
int exchange(bool bare, bool tcp, long rounds) {
    const SimLinks &links = simLinks();
    if (tcp ? links.tcpPort == 0 : links.serialPath.empty()) return fail(links.error);
    char prefix[8] = "";
    if (!tcp) std::snprintf(prefix, sizeof prefix, "A%03d", kBusAddress);
    const std::string command = std::string(prefix) + "SOUR:VOLT?\n";
    if (bare) {
        RawLink link = tcp ? RawLink::tcp(links.tcpPort) : RawLink::serial(links.serialPath);
        std::string answer;
        for (long round = 0; round < rounds; ++round) {
            if (!link.query(command, answer)) return fail("no answer");
        }
        return 0;
    }
    Session s(tcp ? tcpResource(links.tcpPort) : serialResource(links.serialPath),
              tcp ? "" : "DriverSetup=MCADDR:" + std::to_string(kBusAddress));
    if (!s.ok()) return fail(s.error());
    ViChar answer[512];
    for (long round = 0; round < rounds; ++round) {
        ViInt32 count = 0;
        ViStatus status = QUVEN_WriteInstrData(s.vi(), command.c_str());
        if (status >= 0) status = QUVEN_ReadInstrData(s.vi(), sizeof answer, answer, &count);
        if (status < 0) return fail(Session::describe(s.vi(), status));
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string op = argc > 1 ? argv[1] : "";
    try {
        if ((op == "get" || op == "set") && argc == 4) {
            return onSessions(op == "set", std::strtol(argv[2], nullptr, 10),
                              std::strtol(argv[3], nullptr, 10));
        }
        if (op == "open" && argc == 3) return openClose(std::strtol(argv[2], nullptr, 10));
        if (op == "threads" && argc == 4) {
            return onThreads(std::strtol(argv[2], nullptr, 10), std::strtol(argv[3], nullptr, 10));
        }
        if ((op == "query" || op == "floor") && argc == 4) {
            return exchange(op == "floor", std::strcmp(argv[2], "tcp") == 0,
                            std::strtol(argv[3], nullptr, 10));
        }
    } catch (const std::exception &e) {
        return fail(e.what());
    }
    std::fprintf(stderr,
                 "usage: %s get|set <sessions> <rounds> | open <rounds> | "
                 "threads <n> <rounds> | query|floor tcp|pty <rounds>\n",
                 argv[0]);
    return 2;
}
