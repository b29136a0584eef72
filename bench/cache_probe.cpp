// The calls of the scale benchmark, without Google Benchmark, for a run under cachegrind: the
// machine here is a shared virtual one whose wall-clock figures move by tens of per cent, while
// the cache lines a call touches and misses are exact. bench/cache.py runs it twice per case and
// takes the difference, so that opening the sessions falls out.
//
//   quven_cache_probe get|set <sessions> <rounds>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/session.h"

using quven::bench::alternating;
using quven::bench::Session;

int main(int argc, char **argv) {
    const bool set = argc == 4 && std::strcmp(argv[1], "set") == 0;
    if (argc != 4 || (!set && std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: %s get|set <sessions> <rounds>\n", argv[0]);
        return 2;
    }
    const long count = std::strtol(argv[2], nullptr, 10);
    const long rounds = std::strtol(argv[3], nullptr, 10);
    std::vector<Session> sessions;
    sessions.reserve(static_cast<std::size_t>(count));
    for (long i = 0; i < count; ++i) {
        Session s = Session::simulated();
        if (s.ok()) s.check(QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, 22.0));
        if (!s.ok()) {
            std::fprintf(stderr, "%s\n", s.error().c_str());
            return 1;
        }
        sessions.push_back(std::move(s));
    }
    for (long round = 0; round < rounds; ++round) {
        for (const Session &s : sessions) {
            ViReal64 value = 0.0;
            const ViStatus status =
                set ? QUVEN_SetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_VOLTAGE_LEVEL,
                                                 alternating(round, 5.0, 6.0))
                    : QUVEN_GetAttributeViReal64(s.vi(), "1", QUVEN_ATTR_OVP_LIMIT, &value);
            if (status < 0) {
                std::fprintf(stderr, "%s\n", Session::describe(s.vi(), status).c_str());
                return 1;
            }
        }
    }
    return 0;
}
