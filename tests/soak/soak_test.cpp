// A chaos soak with an oracle. Threads drive sessions on two TCP supplies and on three supplies of
// one RS-485 bus, each supply with settings of its own so that every answer tells whose it is,
// while an injector on the simulators' control channels sets faults at random moments and clears
// them again. Every successful answer is checked against the simulator's own state (`state`
// before and after the call): a success with a value the supply did not have fails the run, with
// the seed that drives it.
//
// One limit is the protocol's, not the driver's: an answer that comes after its query timed out
// cannot be told from the answer of a query already on its way. A call that overlaps the time in
// which a late answer may still arrive on its wire is counted but not judged; every call after it
// is. Without the discard before each command, answers stay shifted after such a time and the
// judged calls catch it.
//
//   QUVEN_SOAK_SECONDS  length of each run (default 30)
//   QUVEN_SOAK_SEED     run this seed only (default: a fixed seed, then a random one)
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "QUVEN.h"
#include "sim_process.h"

namespace quven::testing {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kTimeoutMs = 250;  // the sessions' I/O time-out in the soak
constexpr int kDelayMs = 400;    // a delay fault: past the time-out
// After the last late answer can have arrived: time for it to be dropped before judging again.
constexpr milliseconds kSettle{300};
constexpr std::uint64_t kFixedSeed = 20261218;
// The VISA statuses of a link that is gone (the public header does not name them).
constexpr ViStatus kConnectionLost = static_cast<ViStatus>(0xBFFF00A6);
constexpr ViStatus kIoError = static_cast<ViStatus>(0xBFFF003E);

// A wire: the TCP connection to one simulator, or the bus. Keeps the spans in which an answer
// may arrive after its query timed out.
struct Wire {
    std::mutex mutex;
    std::vector<std::pair<Clock::time_point, Clock::time_point>> late;  // guarded by mutex

    // Opens a span now; the returned index closes it.
    size_t open() {
        std::lock_guard lock(mutex);
        late.push_back({Clock::now(), Clock::time_point::max()});
        return late.size() - 1;
    }
    void close(size_t span, Clock::time_point until) {
        std::lock_guard lock(mutex);
        late[span].second = until;
    }
    bool quiet(Clock::time_point from, Clock::time_point to) {
        std::lock_guard lock(mutex);
        return std::none_of(late.begin(), late.end(), [&](const auto &span) {
            return from <= span.second && span.first <= to;
        });
    }
};

// One simulated supply, with settings no other supply of the soak shares.
struct Target {
    std::string name;
    SimProcess *sim;
    std::string controlName;  // "tcp" or the bus address
    std::string resource;
    std::string options;
    Wire *wire;
    double volts[2];  // the setpoints it alternates between
    double ohms;
    bool tcp;
};

struct Reading {
    double vset = 0, vmeas = 0, imeas = 0;
};

Reading readState(Target &t) {
    std::istringstream words(t.sim->control("state " + t.controlName));
    Reading r;
    std::map<std::string, double *> fields = {
        {"vset", &r.vset}, {"vmeas", &r.vmeas}, {"imeas", &r.imeas}};
    for (std::string w; words >> w;) {
        const size_t eq = w.find('=');
        if (eq == std::string::npos) continue;
        if (auto it = fields.find(w.substr(0, eq)); it != fields.end())
            *it->second = std::strtod(w.c_str() + eq + 1, nullptr);
    }
    return r;
}

// Answers are sent with seven significant digits.
bool same(double answer, double truth) {
    return std::fabs(answer - truth) <= 1e-6 * std::max(1.0, std::fabs(truth));
}

// What the run saw, summed over the threads.
struct Tally {
    std::mutex mutex;
    long calls = 0, judged = 0, unjudged = 0;
    std::map<std::string, long> failures;  // by status
    std::map<std::string, long> faults;    // by kind
    std::vector<std::string> wrong;

    void add(const std::function<void(Tally &)> &f) {
        std::lock_guard lock(mutex);
        f(*this);
    }
};

std::string statusName(ViStatus st) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(st));
    return hex;
}

// One of the calls a driving thread makes; `judge` reads the truth from the supply's state.
struct Operation {
    const char *name;
    std::function<ViStatus(ViSession, Target &, ViReal64 *)> call;
    double Reading::*truth;  // null: a set, not judged
};

const std::vector<Operation> &operations() {
    static const std::vector<Operation> ops = {
        {"measure voltage",
         [](ViSession vi, Target &, ViReal64 *v) {
             return QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, v);
         },
         &Reading::vmeas},
        {"measure current",
         [](ViSession vi, Target &, ViReal64 *v) {
             return QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_CURRENT, v);
         },
         &Reading::imeas},
        {"voltage level",
         [](ViSession vi, Target &, ViReal64 *v) {
             return QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, v);
         },
         &Reading::vset},
        {"set voltage level",
         [](ViSession vi, Target &t, ViReal64 *v) {
             *v = t.volts[*v > 0.5 ? 1 : 0];
             return QUVEN_ConfigureVoltageLevel(vi, "1", *v);
         },
         nullptr},
    };
    return ops;
}

class Driver {
  public:
    Driver(Target &t, std::uint64_t seed, Clock::time_point end, Tally &tally)
        : t_(t), rng_(seed), end_(end), tally_(tally) {}
    ~Driver() {
        if (vi_ != VI_NULL) QUVEN_close(vi_);
    }

    void run() {
        std::uniform_int_distribution<size_t> pick(0, 9);
        while (Clock::now() < end_) {
            if (vi_ == VI_NULL && !open()) {
                std::this_thread::sleep_for(milliseconds(100));
                continue;
            }
            const size_t p = pick(rng_);  // measures most, now and then the level or a set
            const Operation &op = operations()[p < 4 ? 0 : p < 8 ? 1 : p < 9 ? 2 : 3];
            ViReal64 value = static_cast<ViReal64>(rng_() % 2);
            const Reading before = op.truth ? readState(t_) : Reading{};
            const Clock::time_point from = Clock::now();
            const ViStatus st = op.call(vi_, t_, &value);
            const Clock::time_point to = Clock::now();
            const Reading after = op.truth ? readState(t_) : Reading{};
            tally_.add([&](Tally &y) {
                ++y.calls;
                if (st < 0) ++y.failures[statusName(st)];
            });
            if (st < 0) {
                recover(st);
                // A fault that fails every call at once would otherwise crowd out the rest.
                std::this_thread::sleep_for(milliseconds(20));
                continue;
            }
            if (op.truth == nullptr) continue;
            if (!t_.wire->quiet(from, to)) {
                tally_.add([](Tally &y) { ++y.unjudged; });
                continue;
            }
            const bool right = same(value, before.*op.truth) || same(value, after.*op.truth);
            tally_.add([&](Tally &y) {
                ++y.judged;
                if (!right) {
                    y.wrong.push_back(t_.name + ": " + op.name + " gave " + std::to_string(value) +
                                      ", the supply had " + std::to_string(before.*op.truth) +
                                      " before the call and " + std::to_string(after.*op.truth) +
                                      " after it");
                }
            });
        }
    }

  private:
    bool open() {
        ViSession vi = VI_NULL;
        if (QUVEN_InitWithOptions(const_cast<ViRsrc>(t_.resource.c_str()), VI_TRUE, VI_FALSE,
                                  t_.options.c_str(), &vi) < 0) {
            if (vi != VI_NULL) QUVEN_close(vi);
            return false;
        }
        vi_ = vi;
        setUp();
        return true;
    }

    // Settings that may have been lost to a power cycle, a refused command or a fault.
    void setUp() {
        QUVEN_ConfigureCurrentLimit(vi_, "1", QUVEN_VAL_CURRENT_REGULATE, 2.0);
        QUVEN_ConfigureVoltageLevel(vi_, "1", t_.volts[0]);
        QUVEN_ConfigureOutputEnabled(vi_, "1", VI_TRUE);
    }

    void recover(ViStatus st) {
        if (st == kConnectionLost || st == kIoError) {
            QUVEN_close(vi_);  // the connection is gone: a new session once the supply is back
            vi_ = VI_NULL;
            return;
        }
        setUp();
    }

    Target &t_;
    std::mt19937_64 rng_;
    Clock::time_point end_;
    Tally &tally_;
    ViSession vi_ = VI_NULL;
};

// Sets faults at random moments and clears each after a while; all are cleared before the end.
class Injector {
  public:
    Injector(std::vector<Target> &targets, std::uint64_t seed, Clock::time_point end, Tally &tally)
        : targets_(targets), rng_(seed), end_(end), tally_(tally) {}

    void run() {
        struct Active {
            Target *target;
            Clock::time_point until;
            std::function<void()> clear;
        };
        std::vector<Active> active;
        const Clock::time_point stopSetting = end_ - milliseconds(2500);
        while (Clock::now() < end_) {
            std::this_thread::sleep_for(milliseconds(between(50, 400)));
            const Clock::time_point now = Clock::now();
            for (auto it = active.begin(); it != active.end();) {
                if (it->until > now) {
                    ++it;
                    continue;
                }
                if (it->clear) it->clear();
                it = active.erase(it);
            }
            if (now >= stopSetting) continue;
            Target &t = targets_[between(0, static_cast<int>(targets_.size()) - 1)];
            if (std::any_of(active.begin(), active.end(),
                            [&](const Active &a) { return a.target == &t; })) {
                continue;
            }
            const int lasting = between(200, 1500);
            Clock::time_point until = now + milliseconds(lasting);
            std::string kind;
            std::function<void()> clear;
            switch (between(0, 7)) {
                case 0: {
                    kind = "delay";
                    const size_t span = t.wire->open();
                    set(t, "delay " + std::to_string(kDelayMs));
                    clear = [this, &t, span] {
                        set(t, "delay 0");
                        t.wire->close(span, Clock::now() + milliseconds(kDelayMs) + kSettle);
                    };
                    break;
                }
                case 1:
                    kind = "mute";
                    set(t, between(0, 1) ? "mute MEAS:VOLT" : "mute MEAS:CURR");
                    clear = [this, &t] { set(t, "unmute"); };
                    break;
                case 2:
                case 3:
                case 4: {
                    static const char *const kSwitched[] = {"garbage", "overlong", "extra"};
                    const std::string name = kSwitched[between(0, 2)];
                    kind = name;
                    set(t, name + " on");
                    clear = [this, &t, name] { set(t, name + " off"); };
                    break;
                }
                case 5:
                    kind = "esr";
                    set(t, "esr " + std::to_string(1 << between(2, 5)));
                    break;
                case 6:
                    if (!t.tcp) continue;
                    kind = "drop";
                    set(t, "drop " + std::to_string(between(1, 3)));
                    break;
                default: {
                    if (!powercycle_) continue;
                    kind = "powercycle";
                    const std::string reply =
                        t.sim->control("powercycle " + t.controlName + " 0.5");
                    if (reply.rfind("ERR unknown command", 0) == 0) {
                        powercycle_ = false;  // a simulator without it
                        continue;
                    }
                    if (reply.rfind("OK", 0) != 0) ADD_FAILURE() << "powercycle: " << reply;
                    until = std::max(until, now + milliseconds(800));  // off the link till then
                    break;
                }
            }
            active.push_back({&t, until, clear});
            tally_.add([&](Tally &y) { ++y.faults[kind]; });
        }
        for (Active &a : active) {
            if (a.clear) a.clear();
        }
    }

  private:
    int between(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    void set(Target &t, const std::string &command) {
        // The target word goes after the command name.
        const size_t space = std::min(command.find(' '), command.size());
        const std::string line =
            command.substr(0, space) + " " + t.controlName + command.substr(space);
        const std::string reply = t.sim->control(line);
        if (reply.rfind("OK", 0) != 0) ADD_FAILURE() << line << ": " << reply;
    }

    std::vector<Target> &targets_;
    std::mt19937_64 rng_;
    Clock::time_point end_;
    Tally &tally_;
    bool powercycle_ = true;
};

struct RunResult {
    std::string summary;
    std::vector<std::string> wrong;
};

RunResult soak(std::uint64_t seed, int seconds) {
    // One simulator serves a TCP supply and the bus, another a second TCP supply.
    SimProcess simA({"--tcp", "0", "--model", "QUV20.000-38.000", "--serial", "--instrument",
                     "5=QUV20.000-38.000", "--instrument", "12=QUV60.000-12.500", "--instrument",
                     "20=QUV8.000-90.000"});
    SimProcess simB({"--tcp", "0", "--model", "QUV60.000-12.500"});
    Wire tcpA, tcpB, bus;
    // The driver's five seconds would make each fault cost that long; the soak wants many.
    const std::string options = "QueryInstrStatus=1,Cache=0,DriverSetup=Timeout:";
    const std::string tcp = options + std::to_string(kTimeoutMs);
    auto onBus = [&](int address) {
        return options + std::to_string(kTimeoutMs) + ";MCADDR:" + std::to_string(address);
    };
    // Volts 3.1 to 7.7 and amperes 0.11 to 0.69, all different, so no answer fits a wrong query.
    std::vector<Target> targets = {
        {"tcp A", &simA, "tcp", simA.tcpResource(), tcp, &tcpA, {3.1, 3.6}, 29, true},
        {"tcp B", &simB, "tcp", simB.tcpResource(), tcp, &tcpB, {4.3, 4.8}, 13, true},
        {"bus 5", &simA, "5", simA.serialResource(), onBus(5), &bus, {5.2, 5.7}, 47, false},
        {"bus 12", &simA, "12", simA.serialResource(), onBus(12), &bus, {6.4, 6.9}, 11, false},
        {"bus 20", &simA, "20", simA.serialResource(), onBus(20), &bus, {7.2, 7.7}, 17, false},
    };
    for (Target &t : targets) {
        t.sim->control("load " + t.controlName + " " + std::to_string(t.ohms));
    }

    Tally tally;
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < targets.size(); ++i) {
        threads.emplace_back([&, i] { Driver(targets[i], seed * 31 + i, end, tally).run(); });
    }
    threads.emplace_back([&] { Injector(targets, seed * 31 + 99, end, tally).run(); });
    for (std::thread &th : threads)
        th.join();

    std::ostringstream out;
    out << "seed " << seed << ", " << seconds << " s: " << tally.calls << " calls, " << tally.judged
        << " answers judged, " << tally.unjudged << " beside a late answer, " << tally.wrong.size()
        << " wrong; faults:";
    long faults = 0;
    for (const auto &[kind, n] : tally.faults) {
        out << " " << kind << " " << n;
        faults += n;
    }
    out << " (" << faults << "); failed calls:";
    for (const auto &[status, n] : tally.failures)
        out << " " << status << " " << n;
    return {out.str(), tally.wrong};
}

TEST(Soak, EverySuccessfulAnswerIsTheSupplysOwn) {
    if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
    const char *length = std::getenv("QUVEN_SOAK_SECONDS");
    const int seconds = length != nullptr ? std::max(5, std::atoi(length)) : 30;
    std::vector<std::uint64_t> seeds;
    if (const char *given = std::getenv("QUVEN_SOAK_SEED"); given != nullptr) {
        seeds.push_back(std::strtoull(given, nullptr, 10));
    } else {
        seeds = {kFixedSeed, std::random_device()()};
    }
    for (std::uint64_t seed : seeds) {
        const RunResult r = soak(seed, seconds);
        std::printf("%s\n", r.summary.c_str());
        std::fflush(stdout);
        std::string shown;
        for (size_t i = 0; i < std::min<size_t>(r.wrong.size(), 10); ++i)
            shown += "\n  " + r.wrong[i];
        EXPECT_TRUE(r.wrong.empty())
            << r.summary << shown << "\nrun again with QUVEN_SOAK_SEED=" << seed;
    }
}

}  // namespace
}  // namespace quven::testing
