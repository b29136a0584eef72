// The lock of the VISA layer's sessions, wires and handle slots: every I/O call takes three, so
// taking a free one is one compare-and-swap and releasing it one exchange; a waiter sleeps in the
// standard library's atomic wait.
#pragma once

#include <atomic>
#include <cstdint>

namespace quven::visa {

class Mutex {
  public:
    void lock() {
        std::uint32_t expected = kFree;
        if (!state_.compare_exchange_strong(expected, kTaken, std::memory_order_acquire,
                                            std::memory_order_relaxed)) {
            while (state_.exchange(kContended, std::memory_order_acquire) != kFree)
                state_.wait(kContended, std::memory_order_relaxed);
        }
    }
    void unlock() {
        if (state_.exchange(kFree, std::memory_order_release) == kContended) state_.notify_one();
    }

  private:
    static constexpr std::uint32_t kFree = 0;
    static constexpr std::uint32_t kTaken = 1;
    static constexpr std::uint32_t kContended = 2;  // taken, and someone may be waiting

    std::atomic<std::uint32_t> state_{kFree};
};

}  // namespace quven::visa
