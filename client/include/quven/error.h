// The one exception of the client library, and the texts it is made of.
#pragma once

#include <stdexcept>
#include <string>

#include "QUVEN.h"

namespace quven {

// A driver call failed (a negative ViStatus). Carries what a person needs to act on it: the
// status and its hex form, the driver function, the driver's own description (QUVEN_GetError,
// on one line) and, when the client could tell, the reason in plain words ("30 V is above the
// OVP limit 15 V: raise the OVP limit first"; the instrument's error queue after a status
// error). what() is "function: description", or "function: reason [description]".
class Error : public std::runtime_error {
  public:
    Error(ViStatus status, std::string function, std::string description, std::string reason = {});

    ViStatus status() const noexcept { return status_; }
    // "0xBFFA0010"
    std::string hex() const;
    const std::string &function() const noexcept { return function_; }
    const std::string &description() const noexcept { return description_; }
    // Empty when the client has nothing to add to the description.
    const std::string &reason() const noexcept { return reason_; }

  private:
    ViStatus status_;
    std::string function_;
    std::string description_;
    std::string reason_;
};

// A status in the form the driver prints it: "0xBFFA0010".
std::string hexStatus(ViStatus status);

// Takes (and clears) the error recorded for vi (VI_NULL: the failed opening) as QUVEN_GetError
// composes it, on one line; the status' own description when nothing was recorded.
std::string takeErrorDescription(ViSession vi, ViStatus status);

// Why an opening of `resource` failed with `status`, in words that name what was wrong (a busy
// port, a resource form not served here, a host that does not resolve, a name that is neither a
// resource nor a logical name of the store); empty when the status says it all.
std::string explainOpenFailure(const std::string &resource, ViStatus status);

// The configuration store file the driver looks logical names up in: $QUVEN_IVI_CONFIG, else
// $XDG_CONFIG_HOME/quven/ivi.conf, else $HOME/.config/quven/ivi.conf; empty when none applies.
std::string configStorePath();

// Status codes the client treats specially.
inline constexpr ViStatus kInvalidValue = static_cast<ViStatus>(0xBFFA0010);
inline constexpr ViStatus kInstrumentStatus = static_cast<ViStatus>(0xBFFA0001);
inline constexpr ViStatus kTimeout = static_cast<ViStatus>(0xBFFF0015);
inline constexpr ViStatus kResourceBusy = static_cast<ViStatus>(0xBFFF0072);
inline constexpr ViStatus kResourceNotFound = static_cast<ViStatus>(0xBFFF0011);
inline constexpr ViStatus kInvalidResourceName = static_cast<ViStatus>(0xBFFF0012);

}  // namespace quven
