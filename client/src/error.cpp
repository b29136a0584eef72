#include "quven/error.h"

#include <cstdio>
#include <vector>

namespace quven {

namespace {

// QUVEN_GetError ends each line of its text with "\n"; one line reads better on a terminal and
// in a log.
std::string oneLine(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "; ";
        } else if (c != '\r') {
            out += c;
        }
    }
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0)
        out.resize(out.size() - 2);
    return out;
}

std::string whatText(const std::string &function, const std::string &description,
                     const std::string &reason) {
    return function + ": " + (reason.empty() ? description : reason + " [" + description + "]");
}

}  // namespace

Error::Error(ViStatus status, std::string function, std::string description, std::string reason)
    : std::runtime_error(whatText(function, description, reason)),
      status_(status),
      function_(std::move(function)),
      description_(std::move(description)),
      reason_(std::move(reason)) {}

std::string Error::hex() const {
    return hexStatus(status_);
}

std::string hexStatus(ViStatus status) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(status));
    return text;
}

std::string takeErrorDescription(ViSession vi, ViStatus status) {
    ViStatus code = 0;
    ViStatus size = QUVEN_GetError(vi, &code, 0, nullptr);
    std::string text;
    // A required size that large would be a warning code, not a size.
    if (size > 1 && size < (1 << 20)) {
        std::vector<ViChar> buffer(static_cast<std::size_t>(size), '\0');
        if (QUVEN_GetError(vi, &code, size, buffer.data()) >= 0) text = buffer.data();
    }
    if (text.empty()) {
        // Nothing recorded (an engine failure is returned without a record): describe the code.
        ViChar description[256] = {};
        QUVEN_error_message(vi, status, description);
        text = "Primary Error: (Hex " + hexStatus(status) + ") " + description;
    }
    return oneLine(text);
}

}  // namespace quven
