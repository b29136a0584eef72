/*
 * Turns a failed driver call into one line of text that a person can act on. An Error keeps the
 * status beside its function, description and reason, and joins the three texts once, at
 * construction. The description comes from the driver's own record of the failure, or from the
 * bare status code when there is no record. For a failed open, the likely cause is worked out from
 * the resource string and the status, with a look at name resolution, device files or the
 * environment. An empty explanation means there is nothing to add.
 */
#include "quven/error.h"

#include <netdb.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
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
            // Dropping '\r' below makes "\r\n" give one separator, not two.
            out += "; ";
        } else if (c != '\r') {
            out += c;
        }
    }
    // "A\nB\n" has become "A; B; " here and is cut to "A; B"; the loop also removes the separators
    // that blank last lines leave.
    while (out.size() >= 2 && out.compare(out.size() - 2, 2, "; ") == 0)
        out.resize(out.size() - 2);
    return out;
}

// With a reason the description moves into brackets, "f: reason [description]"; without one the
// text is "f: description".
std::string whatText(const std::string &function, const std::string &description,
                     const std::string &reason) {
    return function + ": " + (reason.empty() ? description : reason + " [" + description + "]");
}

}  // namespace

// The base class is initialized first, so whatText reads the strings before the members move them
// away.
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

// Asks twice: a call with no buffer returns the size needed, the second fills a buffer of that
// size. A failure of either call leaves the text empty and leads to the fallback.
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
        // Describes the caller's status, since `code` holds nothing useful without a record.
        QUVEN_error_message(vi, status, description);
        text = "Primary Error: (Hex " + hexStatus(status) + ") " + description;
    }
    return oneLine(text);
}

namespace {

constexpr const char *kSupportedForms =
    "TCPIP::host::port::SOCKET, ASRL<n>::INSTR or ASRL<device path>::INSTR";

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first: the subtraction would wrap for a text shorter than the
    // suffix.
    return text.size() >= suffix.size() && strncasecmp(text.data() + text.size() - suffix.size(),
                                                       suffix.data(), suffix.size()) == 0;
}

// The device of a serial resource: "ASRL/dev/ttyUSB0::INSTR" and "ASRL1::INSTR" (/dev/ttyS0).
std::string serialDevice(std::string_view resource) {
    // Skips "ASRL"; callers have checked that prefix, and substr would throw on a shorter text.
    std::string_view rest = resource.substr(4);
    if (auto end = rest.find("::"); end != std::string_view::npos) rest = rest.substr(0, end);
    if (!rest.empty() && rest[0] == '/') return std::string(rest);
    // VISA numbers from 1, Linux from 0: "ASRL3" gives /dev/ttyS2. Text that is not a number
    // parses as 0 and gives /dev/ttyS0.
    const long n = std::strtol(std::string(rest).c_str(), nullptr, 10);
    return "/dev/ttyS" + std::to_string(n > 0 ? n - 1 : 0);
}

// "TCPIP[n]::host::port::SOCKET": the host and the port, or false for another form.
bool socketParts(std::string_view resource, std::string &host, std::string &port) {
    auto first = resource.find("::");
    if (first == std::string_view::npos || !endsWith(resource, "::SOCKET")) return false;
    // The 8 is the length of "::SOCKET": "TCPIP::psu::5025::SOCKET" leaves "psu::5025".
    std::string_view middle = resource.substr(first + 2, resource.size() - first - 2 - 8);
    // Searched from the right, so an IPv6 host keeps its own "::": "[a::b]::5025" splits before
    // 5025.
    auto last = middle.rfind("::");
    if (last == std::string_view::npos) return false;
    host = std::string(middle.substr(0, last));
    port = std::string(middle.substr(last + 2));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return true;
}

std::string explainNotFound(const std::string &resource) {
    std::string host, port;
    if (startsWith(resource, "TCPIP") && socketParts(resource, host, port)) {
        // A name that does not resolve is not the same as a host where nothing listens.
        addrinfo hints{};
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_flags = AI_NUMERICSERV;
        addrinfo *list = nullptr;
        // Only resolves the name, without connecting: the open has already failed, so a host that
        // resolves leaves the port to report.
        const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &list);
        if (list != nullptr) freeaddrinfo(list);
        if (rc != 0) return "host '" + host + "' does not resolve: " + gai_strerror(rc);
        return "nothing accepts connections at " + host + " port " + port;
    }
    if (startsWith(resource, "ASRL")) {
        const std::string device = serialDevice(resource);
        struct stat st {};
        if (stat(device.c_str(), &st) != 0) return "there is no serial device " + device;
        // The device exists, so the cause is something else and no reason is given.
        return {};
    }
    return resource + " is a form not supported here; use " + kSupportedForms;
}

}  // namespace

// The first usable variable wins, and one set to an empty string counts as unset. A relative
// XDG_CONFIG_HOME is passed over. The file itself is not checked for.
std::string configStorePath() {
    if (const char *env = std::getenv("QUVEN_IVI_CONFIG"); env && *env) return env;
    if (const char *xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        return std::string(xdg) + "/quven/ivi.conf";
    }
    if (const char *home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.config/quven/ivi.conf";
    }
    return {};
}

std::string explainOpenFailure(const std::string &resource, ViStatus status) {
    if (status == kResourceBusy && startsWith(resource, "ASRL")) {
        return serialDevice(resource) +
               " is in use by another program; one program per port (share a bus through one "
               "program, such as the station)";
    }
    if (status == kResourceNotFound) return explainNotFound(resource);
    // Without "::" the text can only have been meant as a logical name, so the message names the
    // store where it would be defined.
    if (status == kInvalidResourceName && resource.find("::") == std::string::npos) {
        const std::string store = configStorePath();
        return "'" + resource + "' is neither a resource name nor a logical name in " +
               (store.empty() ? std::string("a configuration store (none is set)") : store);
    }
    return {};
}

}  // namespace quven
