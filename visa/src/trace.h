// Opt-in I/O trace: one line per transfer, switched on by QUVEN_VISA_TRACE when a session opens.
//   QUVEN_VISA_TRACE=1 or =stderr  -> standard error
//   QUVEN_VISA_TRACE=<path>        -> appended to that file
// Line: <UTC time> vi=<session> <resource> <direction> <bytes, escaped> (<count> bytes) <status>
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "visa.h"

namespace quven::visa {

class TraceSink;

class Trace {
  public:
    // Reads the environment now; an empty or unset variable gives a trace that is off.
    static Trace fromEnvironment();

    explicit operator bool() const { return sink_ != nullptr; }

    // direction: '>' written, '<' read. The bytes are a then b (b may be empty). note, when not
    // null, replaces the status name (used for discarded input).
    void transfer(ViSession vi, std::string_view resource, char direction, const ViByte *a,
                  size_t na, const ViByte *b, size_t nb, ViStatus status,
                  const char *note = nullptr) const;

  private:
    std::shared_ptr<TraceSink> sink_;
};

// Escapes bytes for a trace line: \n \r \t \\ \" and \xNN for other non-printing bytes.
void appendEscaped(std::string *out, const ViByte *data, size_t n);

}  // namespace quven::visa
