/*
 * Reports a broken property on stderr and aborts, and cuts an input into bytes and fields by
 * shrinking one view from the front, without copying.
 */
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>

namespace quven::fuzz {

void fail(const char *what, std::string_view detail) {
    std::fprintf(stderr, "fuzz property violated: %s", what);
    if (!detail.empty()) {
        std::fputs(": \"", stderr);
        for (unsigned char c : detail.substr(0, 512)) {
            // Quotes and backslashes are escaped too, so the quoted text stays unambiguous.
            if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
                std::fputc(c, stderr);
            } else {
                std::fprintf(stderr, "\\x%02X", c);
            }
        }
        std::fputc('"', stderr);
    }
    std::fputc('\n', stderr);
    std::abort();
}

uint8_t Input::byte() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
}

std::string_view Input::field(char separator) {
    const size_t at = rest_.find(separator);
    const std::string_view f = rest_.substr(0, at);
    // Without a separator, at + 1 would wrap to 0 and consume nothing, so everything left is
    // removed instead.
    rest_.remove_prefix(at == std::string_view::npos ? rest_.size() : at + 1);
    return f;
}

std::string_view untilNul(std::string_view text) {
    return text.substr(0, text.find('\0'));
}

}  // namespace quven::fuzz
