#include "session.h"

#include <cstdlib>

namespace quven::cli {

std::string effectiveOptions(const std::string &resource, const std::string &options) {
    if (!isResourceName(resource)) return options;
    // Later entries of an option string win, so the caller's own setting still decides.
    return options.empty() ? "QueryInstrStatus=1" : "QueryInstrStatus=1," + options;
}

Supply openSupply(const Connection &connection) {
    // The VISA layer reads the variable when a session opens.
    if (!connection.trace.empty()) setenv("QUVEN_VISA_TRACE", connection.trace.c_str(), 1);
    OpenParameters p;
    p.resource = connection.resource;
    p.options = effectiveOptions(connection.resource, connection.options);
    p.timeout = connection.timeout;
    return Supply(p);
}

std::string failureText(const Error &e) {
    return e.reason().empty() ? e.description() : e.reason() + " [" + e.description() + "]";
}

}  // namespace quven::cli
