#include "session.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace quven::cli {

namespace {

constexpr ViStatus kInstrumentStatusError = static_cast<ViStatus>(0xBFFA0001);

// QUVEN_GetError ends each line of its text with "\n"; one line reads better on a terminal and
// in a log.
std::string oneLine(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            out += "; ";
        } else if (c != '\r') {
            out += c;
        }
    }
    return out;
}

std::string withoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

}  // namespace

std::string describeError(ViSession vi, ViStatus status) {
    ViStatus code = 0;
    ViStatus size = QUVEN_GetError(vi, &code, 0, nullptr);
    std::string text;
    if (size > 1) {
        std::vector<ViChar> buffer(static_cast<std::size_t>(size));
        if (QUVEN_GetError(vi, &code, size, buffer.data()) >= 0) text = buffer.data();
    }
    if (text.empty()) {
        // Nothing recorded (an engine failure is returned without a record): describe the code.
        ViChar description[256] = {};
        QUVEN_error_message(vi, status, description);
        char head[64];
        std::snprintf(head, sizeof head, "Primary Error: (Hex 0x%08X) ",
                      static_cast<unsigned>(status));
        text = head + std::string(description);
    }
    return oneLine(text);
}

std::string effectiveOptions(const std::string &resource, const std::string &options) {
    // Every VISA resource name has "::", except the short serial form "ASRL2".
    bool shortSerial =
        resource.size() > 4 && strncasecmp(resource.c_str(), "ASRL", 4) == 0 &&
        (std::isdigit(static_cast<unsigned char>(resource[4])) || resource[4] == '/');
    bool resourceName = resource.find("::") != std::string::npos || shortSerial;
    if (!resourceName) return options;
    // Later entries of an option string win, so the caller's own setting still decides.
    return options.empty() ? "QueryInstrStatus=1" : "QueryInstrStatus=1," + options;
}

Session::Session(const std::string &resource, const std::string &options,
                 const std::string &trace) {
    // The VISA layer reads the variable when a session opens.
    if (!trace.empty()) setenv("QUVEN_VISA_TRACE", trace.c_str(), 1);
    std::vector<ViChar> name(resource.begin(), resource.end());
    name.push_back('\0');
    std::string opts = effectiveOptions(resource, options);
    ViSession vi = VI_NULL;
    ViStatus status = QUVEN_InitWithOptions(name.data(), VI_FALSE, VI_FALSE, opts.c_str(), &vi);
    if (status < 0) {
        throw DriverError(status,
                          "cannot open " + resource + ": " + describeError(VI_NULL, status));
    }
    vi_ = vi;
}

Session::~Session() {
    if (vi_ != VI_NULL) QUVEN_close(vi_);
}

void Session::check(ViStatus status) const {
    if (status > 0) {
        ViChar description[256] = {};
        QUVEN_error_message(vi_, status, description);
        std::fprintf(stderr, "quven: warning: %s\n", description);
        return;
    }
    if (status == 0) return;
    std::string message = describeError(vi_, status);
    if (status == kInstrumentStatusError) {
        // The instrument refused something; its error queue says what.
        std::string queue;
        try {
            for (const InstrumentError &e : drainErrors()) {
                queue += (queue.empty() ? "" : "; ") + std::to_string(e.code) + " " + e.message;
            }
        } catch (const DriverError &) {
            // The queue could not be read; the status error itself is what counts.
        }
        if (!queue.empty()) message += "; instrument error queue: " + queue;
    }
    throw DriverError(status, message);
}

std::vector<InstrumentError> Session::drainErrors(std::size_t limit) const {
    std::vector<InstrumentError> errors;
    while (errors.size() < limit) {
        ViInt32 code = 0;
        ViChar message[257] = {};
        ViStatus status = QUVEN_error_query(vi_, &code, message);
        if (status < 0) {
            // Reading the queue failed; what was read so far is still worth showing.
            if (!errors.empty()) break;
            check(status);
        }
        if (code == 0) break;
        errors.push_back({code, withoutLineEnd(message)});
    }
    return errors;
}

ViInt32 Session::getInt32(ViAttr id) const {
    ViInt32 value = 0;
    check(QUVEN_GetAttributeViInt32(vi_, "", id, &value));
    return value;
}

ViReal64 Session::getReal64(ViAttr id) const {
    ViReal64 value = 0;
    check(QUVEN_GetAttributeViReal64(vi_, "", id, &value));
    return value;
}

ViBoolean Session::getBoolean(ViAttr id) const {
    ViBoolean value = VI_FALSE;
    check(QUVEN_GetAttributeViBoolean(vi_, "", id, &value));
    return value;
}

ViSession Session::getSession(ViAttr id) const {
    ViSession value = VI_NULL;
    check(QUVEN_GetAttributeViSession(vi_, "", id, &value));
    return value;
}

std::string Session::getString(ViAttr id) const {
    // One read in the common case; a longer value comes back as its required size. (A size that
    // large is no warning code: those lie far above it.)
    constexpr ViStatus kMaxSize = 1 << 20;
    std::vector<ViChar> buffer(1024, '\0');
    ViStatus status =
        QUVEN_GetAttributeViString(vi_, "", id, static_cast<ViInt32>(buffer.size()), buffer.data());
    if (status > static_cast<ViStatus>(buffer.size()) && status < kMaxSize) {
        buffer.assign(static_cast<std::size_t>(status), '\0');
        status = QUVEN_GetAttributeViString(vi_, "", id, static_cast<ViInt32>(buffer.size()),
                                            buffer.data());
    }
    if (status < 0) check(status);
    return withoutLineEnd(buffer.data());
}

}  // namespace quven::cli
