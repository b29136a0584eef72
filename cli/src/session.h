// One driver session for the length of a command, and the two ways a command fails.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "QUVEN.h"

namespace quven::cli {

// A failure the driver reported; the message is the driver's own composition (QUVEN_GetError)
// on one line.
class DriverError : public std::runtime_error {
  public:
    DriverError(ViStatus status, const std::string &message)
        : std::runtime_error(message), status_(status) {}
    ViStatus status() const { return status_; }

  private:
    ViStatus status_;
};

// A command line the tool cannot carry out: exit status 2.
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// One entry of the instrument's error queue.
struct InstrumentError {
    ViInt32 code;
    std::string message;
};

class Session {
  public:
    // trace: empty for no I/O trace, else "stderr" or a file for the VISA layer's trace.
    Session(const std::string &resource, const std::string &options, const std::string &trace);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    ViSession vi() const { return vi_; }

    // Throws DriverError for a failure; a warning goes to stderr and the command goes on.
    void check(ViStatus status) const;

    // Reads the instrument's error queue until it reports no error (at most `limit` entries, so
    // an instrument that never says "no error" cannot keep the tool busy).
    std::vector<InstrumentError> drainErrors(std::size_t limit = 64) const;

    ViInt32 getInt32(ViAttr id) const;
    ViReal64 getReal64(ViAttr id) const;
    ViBoolean getBoolean(ViAttr id) const;
    ViSession getSession(ViAttr id) const;
    std::string getString(ViAttr id) const;

  private:
    ViSession vi_ = VI_NULL;
};

// The description of a failure as QUVEN_GetError composes it, its lines joined into one.
std::string describeError(ViSession vi, ViStatus status);

// The option string the tool opens a session with: status checking on, so an instrument that
// refuses a command is noticed, unless the caller's options decide otherwise. A logical name
// keeps the options of its configuration store entry.
std::string effectiveOptions(const std::string &resource, const std::string &options);

}  // namespace quven::cli
