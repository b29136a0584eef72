// A point in time by which an I/O operation must end (VI_ATTR_TMO_VALUE turned absolute).
#pragma once

#include <chrono>
#include <cstdint>

#include "visa.h"

namespace quven::visa {

class Deadline {
  public:
    using Clock = std::chrono::steady_clock;

    static Deadline after(ViUInt32 timeoutMs) {
        Deadline d;
        d.infinite_ = timeoutMs == VI_TMO_INFINITE;
        if (!d.infinite_) d.at_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
        return d;
    }
    static Deadline now() { return after(0); }

    bool infinite() const { return infinite_; }
    bool expired() const { return !infinite_ && Clock::now() >= at_; }
    Clock::time_point at() const { return at_; }

    // Milliseconds left, rounded up, for poll(); -1 when infinite.
    int pollMs() const {
        if (infinite_) return -1;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - Clock::now()).count();
        if (left <= 0) return 0;
        return left > INT32_MAX ? INT32_MAX : static_cast<int>(left);
    }

  private:
    bool infinite_ = false;
    Clock::time_point at_{};
};

}  // namespace quven::visa
