// Cuts a byte stream into lines at "\n", whatever the chunks it arrives in. A line longer than
// the bound is not kept: its first bytes are reported with the overlong flag once its end
// arrives, so memory stays bounded however long it runs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quven::sim {

inline constexpr std::size_t kMaxLineBytes = 4096;  // without the line feed

struct Line {
    std::string text;  // without "\n" and a "\r" before it; the head of an overlong line
    bool overlong = false;
};

class LineAssembler {
  public:
    explicit LineAssembler(std::size_t maxBytes = kMaxLineBytes) : max_(maxBytes) {}

    void feed(std::string_view bytes, std::vector<Line> &out);

    static constexpr std::size_t kHeadBytes = 64;  // kept of an overlong line

  private:
    std::size_t max_;
    std::string partial_;
    bool overlong_ = false;
};

}  // namespace quven::sim
