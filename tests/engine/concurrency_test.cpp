// Threads: lock contention, parallel attribute traffic, per-thread error records and Ivi_Dispose
// racing with calls in progress. Also runs under ThreadSanitizer.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine_support.h"

using namespace engine_test;

namespace {

using EngineConcurrencyTest = EngineTest;

// The waiter's lock call can return only once the main thread has unlocked, so the flag stored
// just before that unlock must already read true on the other side. A lock that let both threads
// in would show up as a false flag or an old attribute value.
TEST_F(EngineConcurrencyTest, SecondThreadWaitsForTheLockHolder) {
    std::atomic<bool> released{false};
    ASSERT_EQ(Ivi_LockSession(vi, VI_NULL), VI_SUCCESS);
    std::thread other([&] {
        ViBoolean has = VI_FALSE;
        EXPECT_EQ(Ivi_LockSession(vi, &has), VI_SUCCESS);
        EXPECT_TRUE(released.load());
        ViInt32 v = 0;
        EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &v), VI_SUCCESS);
        EXPECT_EQ(v, 99);  // what the holder left
        EXPECT_EQ(Ivi_UnlockSession(vi, &has), VI_SUCCESS);
    });
    // The other thread may not release a lock it does not hold.
    std::thread([&] {
        // This thread is joined at once, so its attempt falls while the main thread still holds
        // the lock.
        EXPECT_EQ(Ivi_UnlockSession(vi, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    }).join();
    // Gives the waiter time to block on the lock. The checks hold without the pause too, but the
    // wait itself might then not be exercised.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(Ivi_SetAttributeViInt32(vi, "", kLocal, 0, 99), VI_SUCCESS);
    // Must come before the unlock. Set afterwards, the waiter could get the lock first and read
    // false.
    released = true;
    ASSERT_EQ(Ivi_UnlockSession(vi, VI_NULL), VI_SUCCESS);
    other.join();
}

TEST_F(EngineConcurrencyTest, ParallelCallsOnOneSessionStayConsistent) {
    reopen("", "A,B,C,D");
    constexpr int kRounds = 2000;
    const char *channels[] = {"A", "B", "C", "D"};
    std::vector<std::thread> threads;
    for (const char *channel : channels) {
        // The channel pointer is captured by value because the loop variable changes while earlier
        // threads are still running; the rest is shared by reference.
        threads.emplace_back([&, channel] {
            for (int n = 0; n < kRounds; ++n) {
                // Runs through 0 to 4.5 in steps of 0.5, for example n = 17 gives 3.5. These
                // values are exact in binary, so the read-back can be compared with plain
                // equality.
                const ViReal64 value = (n % 10) * 0.5;
                ASSERT_EQ(Ivi_SetAttributeViReal64(vi, channel, kLevel, 0, value), VI_SUCCESS);
                // Starts outside the written range, so a get that reports success without storing
                // a value is noticed.
                ViReal64 back = -1;
                ASSERT_EQ(Ivi_GetAttributeViReal64(vi, channel, kLevel, 0, &back), VI_SUCCESS);
                ASSERT_EQ(back, value);  // no other thread writes this channel
                ViInt32 local = 0;
                ASSERT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &local), VI_SUCCESS);
                // Each thread's no-session record is its own.
                Ivi_SetErrorInfo(VI_NULL, VI_TRUE, -n - 1, 0, channel);
                // The code goes from -1 in the first round to -2000 in the last. It is never zero
                // and differs each round, so a record left over from the previous round fails the
                // comparison, as does one written by another thread.
                ViStatus primary = 0;
                ViChar text[IVI_MAX_MESSAGE_BUF_SIZE];
                ASSERT_EQ(Ivi_GetErrorInfo(VI_NULL, &primary, nullptr, text), VI_SUCCESS);
                ASSERT_EQ(primary, -n - 1);
                ASSERT_STREQ(text, channel);
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
}

// These two are globals because the write callback is a plain function and cannot capture state.
// The test sets both before it starts the thread that reaches the callback.
std::promise<void> g_entered;
std::shared_future<void> g_release;

// Reports that the call is inside the engine, then holds it there until the test lets go. A
// promise can be fulfilled once, so a second run on the same promise would throw.
ViStatus slowWrite(ViSession, ViSession, ViConstString, ViAttr, ViInt32) {
    g_entered.set_value();
    g_release.wait();
    return VI_SUCCESS;
}

TEST_F(EngineConcurrencyTest, DisposeWaitsForACallInProgressAndLaterCallsFail) {
    constexpr ViAttr kSlow = 1200070;
    ASSERT_EQ(
        Ivi_AddAttributeViInt32(vi, kSlow, "TEST_ATTR_SLOW", 0, 0, VI_NULL, slowWrite, VI_NULL),
        VI_SUCCESS);
    // A fresh promise lets the test be repeated in one process; the old one would already be
    // fulfilled.
    g_entered = std::promise<void>();
    std::promise<void> release;
    g_release = release.get_future().share();

    // The async policy matters: a deferred task would not start before get(), and the wait for the
    // callback below would never end.
    auto inside = std::async(std::launch::async,
                             [&] { return Ivi_SetAttributeViInt32(vi, "", kSlow, 0, 1); });
    // The disposer starts only after the write is known to be in its callback. Otherwise the close
    // could win and the write would rightly report an invalid handle.
    g_entered.get_future().wait();
    auto disposer = std::async(std::launch::async, [&] { return Ivi_Dispose(vi); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the disposer reach the lock
    // Lets the callback return. Both results must then be success: the write finishes on a session
    // that is still open, and the close goes through after it.
    release.set_value();
    EXPECT_EQ(inside.get(), VI_SUCCESS);
    EXPECT_EQ(disposer.get(), VI_SUCCESS);

    ViInt32 v = 0;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &v), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(Ivi_Dispose(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    vi = VI_NULL;  // already gone for the fixture
}

TEST_F(EngineConcurrencyTest, OpeningAndClosingRacesWithCallsOnTheSameHandles) {
    // Until the first session is published the user thread calls with VI_NULL, which must be
    // answered as an invalid handle as well.
    std::atomic<ViSession> current{VI_NULL};
    std::atomic<bool> done{false};
    std::thread user([&] {
        while (!done) {
            const ViSession h = current.load();
            ViInt32 v = 0;
            const ViStatus st = Ivi_GetAttributeViInt32(h, "", kLocal, 0, &v);
            ASSERT_TRUE(st == VI_SUCCESS || st == IVI_ERROR_INVALID_SESSION_HANDLE) << st;
            if (st == VI_SUCCESS) {
                ASSERT_EQ(v, 7);
            }
        }
    });
    for (int n = 0; n < 200; ++n) {
        const ViSession h = openTestSession("Simulate=1");
        current = h;
        std::this_thread::yield();
        ASSERT_EQ(Ivi_Dispose(h), VI_SUCCESS);
    }
    // Ends the user's loop; without it the join would wait forever.
    done = true;
    user.join();
}

// A check callback that enters the engine again for its own session, as a driver's checks do.
constexpr ViAttr kChecked = 1200101;

// Uses the session's own kLocal as the upper limit. With the 7 that a new test session holds, 7 is
// accepted and 9 is refused.
ViStatus checkAgainstLocal(ViSession vi, ViConstString, ViAttr, ViInt32 value) {
    ViInt32 local = 0;
    const ViStatus st = Ivi_GetAttributeViInt32(vi, "", kLocal, 0, &local);
    // Passes a failed read on as the result of the check, so a handle error is not turned into an
    // invalid value.
    if (st < 0) return st;
    return value <= local ? VI_SUCCESS : IVI_ERROR_INVALID_VALUE;
}

// Uses EXPECT rather than ASSERT because the fatal form cannot be used in a function that returns
// a value.
ViSession openCheckedSession() {
    const ViSession h = openTestSession("Simulate=1");
    EXPECT_EQ(
        Ivi_AddAttributeViInt32(h, kChecked, "TEST_ATTR_CHECKED", 0, 0, VI_NULL, VI_NULL, VI_NULL),
        VI_SUCCESS);
    EXPECT_EQ(Ivi_SetAttrCheckCallbackViInt32(h, kChecked, checkAgainstLocal), VI_SUCCESS);
    return h;
}

// Closing sessions while other threads are inside calls on them, with their callbacks entering
// the engine again: every call either works on the open session or is told the handle is
// closed, and a handle whose close has returned never works again, even once its place in the
// handle table has gone to a new session.
TEST_F(EngineConcurrencyTest, ClosingRacesWithCallsOnManySessions) {
    constexpr int kSessions = 16;
    constexpr int kUsers = 4;
    constexpr int kReopenings = 300;
    struct Place {
        std::atomic<ViSession> handle{VI_NULL};
    };
    Place places[kSessions];
    std::atomic<bool> done{false};
    // Handles whose close has returned, as the users may read them.
    std::mutex closedMutex;
    std::vector<ViSession> closed;
    auto isClosed = [&](ViSession h) {
        std::lock_guard lock(closedMutex);
        return std::find(closed.begin(), closed.end(), h) != closed.end();
    };
    // All places are filled before the users start, so no user reads VI_NULL here.
    for (Place &p : places)
        p.handle = openCheckedSession();

    auto user = [&](unsigned seed) {
        // Each user has its own generator, as sharing one between threads would be a data race.
        std::minstd_rand random(seed);
        while (!done) {
            const ViSession h = places[random() % kSessions].handle.load();
            // Asked before the call on purpose. A handle closed while the call runs may give
            // either result; one already listed here must be refused.
            const bool closedBefore = isClosed(h);
            ViStatus st = VI_SUCCESS;
            ViInt32 v = 0;
            switch (random() % 3) {
                case 0:
                    st = Ivi_GetAttributeViInt32(h, "", kLocal, 0, &v);
                    if (st == VI_SUCCESS) {
                        EXPECT_EQ(v, 7);
                    }
                    break;
                case 1:
                    // Values are 0 to 7 and the limit is 7, so on an open session the check
                    // accepts them all.
                    st = Ivi_SetAttributeViInt32(h, "", kChecked, 0,
                                                 static_cast<ViInt32>(random() % 8));
                    break;
                default:
                    st = Ivi_LockSession(h, VI_NULL);
                    if (st == VI_SUCCESS) {
                        // The lock is held, so no close can come between: 9 must be refused by the
                        // check against 7, not by the handle.
                        EXPECT_EQ(Ivi_SetAttributeViInt32(h, "", kChecked, 0, 9),
                                  IVI_ERROR_INVALID_VALUE);
                        EXPECT_EQ(Ivi_UnlockSession(h, VI_NULL), VI_SUCCESS);
                    }
                    break;
            }
            EXPECT_TRUE(st == VI_SUCCESS || st == IVI_ERROR_INVALID_SESSION_HANDLE) << st;
            if (closedBefore) {
                EXPECT_EQ(st, IVI_ERROR_INVALID_SESSION_HANDLE) << "handle " << h;
            }
        }
    };
    std::vector<std::thread> users;
    for (int i = 0; i < kUsers; ++i)
        users.emplace_back(user, 1234u + static_cast<unsigned>(i));

    std::minstd_rand random(99);
    for (int n = 0; n < kReopenings; ++n) {
        Place &p = places[random() % kSessions];
        const ViSession old = p.handle.load();
        // The new handle is published before the old one is closed. Users that loaded the old one
        // just before are the ones that race with the close.
        p.handle = openCheckedSession();
        ASSERT_EQ(Ivi_Dispose(old), VI_SUCCESS);
        std::lock_guard lock(closedMutex);
        // Listed only after the close has returned. Listed earlier, a user could demand a refusal
        // from a session that is still open.
        closed.push_back(old);
    }
    done = true;
    for (std::thread &t : users)
        t.join();
    // The users have ended and the places hold the handles never closed above, so each close must
    // succeed.
    for (Place &p : places)
        EXPECT_EQ(Ivi_Dispose(p.handle.load()), VI_SUCCESS);
}

}  // namespace
