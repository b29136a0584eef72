// A driver session for a benchmark, opened through the public API and closed when it goes.
#pragma once

#include <QUVEN.h>

#include <cstdint>
#include <string>
#include <utility>

namespace quven::bench {

// Any resource does while simulating: nothing is opened.
inline constexpr const char *kSimulatedResource = "TCPIP::127.0.0.1::1::SOCKET";

class Session {
  public:
    Session(const std::string &resource, const std::string &options) {
        std::string name = resource;
        status_ = QUVEN_InitWithOptions(name.data(), VI_FALSE, VI_FALSE, options.c_str(), &vi_);
        if (status_ < 0) error_ = describe(VI_NULL, status_);
    }
    static Session simulated() { return Session(kSimulatedResource, "Simulate=1"); }

    Session(Session &&other) noexcept
        : vi_(std::exchange(other.vi_, VI_NULL)),
          status_(other.status_),
          error_(std::move(other.error_)) {}
    Session &operator=(Session &&) = delete;
    ~Session() {
        if (vi_ != VI_NULL) QUVEN_close(vi_);
    }

    ViSession vi() const { return vi_; }
    bool ok() const { return status_ >= 0; }
    // Why opening, or the last call given to check(), failed.
    const std::string &error() const { return error_; }

    // Keeps a failure of a set-up call for error(); true when the call succeeded.
    bool check(ViStatus status) {
        if (status < 0) {
            status_ = status;
            error_ = describe(vi_, status);
        }
        return status >= 0;
    }

    static std::string describe(ViSession vi, ViStatus status) {
        ViChar text[512] = "";
        ViStatus code = status;
        QUVEN_GetError(vi, &code, sizeof text, text);
        return "status " + std::to_string(status) + ": " + text;
    }

  private:
    ViSession vi_ = VI_NULL;
    ViStatus status_ = VI_SUCCESS;
    std::string error_;
};

// Two settings taken in turn, so that state caching never skips a write.
inline ViReal64 alternating(std::int64_t i, ViReal64 a, ViReal64 b) {
    return (i & 1) != 0 ? b : a;
}

}  // namespace quven::bench
