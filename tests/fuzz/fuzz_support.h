// Shared pieces of the fuzz targets: property checks that end the run like a crash (so libFuzzer
// keeps the input as a finding), and a reader that takes fields off the front of an input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quven::fuzz {

// Prints what was violated, with the offending text escaped, and aborts.
[[noreturn]] void fail(const char *what, std::string_view detail = {});

inline void check(bool ok, const char *what, std::string_view detail = {}) {
    if (!ok) fail(what, detail);
}

// Consumes an input from the front. Reads past the end give zeros and empty fields, so a target
// never has to test the length itself.
class Input {
  public:
    Input(const uint8_t *data, size_t size) : rest_(reinterpret_cast<const char *>(data), size) {}

    uint8_t byte();
    // Up to the next separator (which is consumed), or everything left.
    std::string_view field(char separator);
    std::string_view rest() const { return rest_; }
    bool empty() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// Text up to the first NUL: what a C caller can pass.
std::string_view untilNul(std::string_view text);

}  // namespace quven::fuzz
