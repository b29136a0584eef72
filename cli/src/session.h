// Opening the tool's one session, and the ways a command fails.
#pragma once

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

#include "quven/supply.h"

namespace quven::cli {

// A command line the tool cannot carry out: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The option string the tool opens a session with: status checking on, so an instrument that
// refuses a command is noticed, unless the caller's options decide otherwise. A logical name
// keeps the options of its configuration store entry.
std::string effectiveOptions(const std::string &resource, const std::string &options);

struct Connection {
    std::string resource;
    std::string options;
    std::string trace;  // empty for no I/O trace, else "stderr" or a file
    std::optional<std::chrono::milliseconds> timeout;
};

// Opens the session (the I/O trace goes to the VISA layer, which reads it at opening).
Supply openSupply(const Connection &connection);

// A failure as the tool prints it after "quven: COMMAND: ": the reason, when the client has one,
// then the driver's description.
std::string failureText(const Error &e);

}  // namespace quven::cli
