/*
 * Turns text into station settings and checks them: a listen address, a supply given as one
 * argument, or a whole station file of sections and KEY = VALUE lines. The small parsers answer
 * nullopt for bad input and leave the wording of the error to their caller, while the public
 * parsers stop at the first fault by throwing ConfigError. readStationFile adds to the
 * configuration it is handed, so after a throw that may hold part of the file. validate changes
 * nothing and looks across the collected supplies and ports, so it belongs after the last supply
 * is added.
 */
#include "config.h"

#include <arpa/inet.h>

#include <charconv>
#include <cmath>
#include <set>

namespace quven::station {

namespace {

// The result is a view into s and lives no longer than the text behind it. Blank input gives an
// empty view.
std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// from_chars ignores the locale and stops at the first character it can't use, so ptr must reach
// the end: "5s" is refused. It also accepts "inf" and "nan", which isfinite turns away.
std::optional<double> parseNumber(std::string_view text) {
    double value = 0.0;
    const auto *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

// Zero passes here, and validate leaves it out of its search for shared ports. A number too large
// for int comes back as an error in ec.
std::optional<int> parsePort(std::string_view text) {
    int value = 0;
    const auto *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || value < 0 || value > 65535) return std::nullopt;
    return value;
}

// The match is exact and case-sensitive: "True" gives nullopt, which is distinct from false.
std::optional<bool> parseBool(std::string_view text) {
    for (std::string_view yes : {"true", "yes", "on", "1"}) {
        if (text == yes) return true;
    }
    for (std::string_view no : {"false", "no", "off", "0"}) {
        if (text == no) return false;
    }
    return std::nullopt;
}

// Resolves path against the directory of origin: "token" named in "/etc/station.conf" becomes
// "/etc/token". An empty or absolute path is kept, as is any path when origin has no slash.
std::string relativeTo(const std::string &origin, std::string_view path) {
    if (path.empty() || path.front() == '/') return std::string(path);
    const auto slash = origin.rfind('/');
    if (slash == std::string::npos) return std::string(path);
    return origin.substr(0, slash + 1) + std::string(path);
}

}  // namespace

bool validSupplyName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool isLoopback(const std::string &host) {
    if (host == "localhost") return true;
    in_addr v4{};
    if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
    return false;
}

ListenAddress parseListenAddress(std::string_view text) {
    ListenAddress endpoint;
    std::string_view portText = text;
    // Brackets keep the colons of an IPv6 address apart from the one before the port. "[::1]:8080"
    // gives host "::1", without brackets as inet_pton needs it, and port 8080.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
            throw ConfigError("listen address '" + std::string(text) +
                              "': write an IPv6 address as [ADDRESS]:PORT");
        }
        endpoint.host = std::string(text.substr(1, close - 1));
        portText = text.substr(close + 2);
    } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
        endpoint.host = std::string(text.substr(0, colon));
        portText = text.substr(colon + 1);
    }
    // Text without a colon is all port and keeps the host ListenAddress starts with. ":8080" sets
    // an empty host and is refused.
    const auto port = parsePort(portText);
    if (!port || endpoint.host.empty()) {
        throw ConfigError("listen address '" + std::string(text) +
                          "': expected [HOST:]PORT with a port from 0 to 65535");
    }
    endpoint.port = *port;
    return endpoint;
}

SupplyConfig parseSupplyArgument(std::string_view text) {
    const auto equals = text.find('=');
    SupplyConfig supply;
    if (equals == std::string_view::npos) {
        throw ConfigError("--supply '" + std::string(text) + "': expected NAME=RESOURCE[,OPTIONS]");
    }
    supply.name = std::string(trim(text.substr(0, equals)));
    std::string_view rest = text.substr(equals + 1);
    // The first comma ends the resource, so a resource can't contain one, while the options keep
    // their later commas and equals signs. The name is not checked here; validate does that.
    const auto comma = rest.find(',');
    supply.resource = std::string(trim(rest.substr(0, comma)));
    if (comma != std::string_view::npos) supply.options = std::string(trim(rest.substr(comma + 1)));
    if (supply.resource.empty()) {
        throw ConfigError("--supply '" + std::string(text) + "': the resource is missing");
    }
    return supply;
}

void readStationFile(std::string_view text, const std::string &origin, StationConfig &config) {
    enum class Section { none, station, supply } section = Section::none;
    // Points at the latest element of config.supplies. A push_back may move the elements, so the
    // pointer is set again right after each one.
    SupplyConfig *supply = nullptr;
    int lineNumber = 0;
    std::size_t start = 0;
    // A last line without a newline ends at text.size(), which puts start one past it and ends the
    // loop: for "a\nb" start goes 0, 2, 4.
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = trim(text.substr(start, end - start));
        start = end + 1;
        ++lineNumber;
        // Always throws, so code after a failed check may rely on that check, such as
        // dereferencing an optional. badValue ends here too.
        const auto fail = [&](const std::string &what) {
            std::string message = origin;
            message += ':';
            message += std::to_string(lineNumber);
            message += ": ";
            message += what;
            throw ConfigError(message);
        };
        // Comments take whole lines; a '#' or ';' further along stays part of the value.
        if (line.empty() || line.front() == '#' || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') fail("a section header ends with ']'");
            const std::string_view header = trim(line.substr(1, line.size() - 2));
            if (header == "station") {
                section = Section::station;
                continue;
            }
            if (header.substr(0, 7) != "supply " && header.substr(0, 7) != "supply\t") {
                fail("unknown section [" + std::string(header) +
                     "]: expected [station] or [supply NAME]");
            }
            const std::string name(trim(header.substr(7)));
            if (!validSupplyName(name)) {
                fail("supply name '" + name + "': use 1 to 32 letters, digits, '-' or '_'");
            }
            // Supplies already in config before this file count as well.
            for (const auto &s : config.supplies) {
                if (s.name == name) fail("supply '" + name + "' is named twice");
            }
            // The values are positional and must follow the member order of SupplyConfig. The
            // empty resource is caught after the loop if no key fills it.
            config.supplies.push_back(SupplyConfig{name, "", "", 1.0, std::nullopt});
            supply = &config.supplies.back();
            section = Section::supply;
            continue;
        }
        // Splitting at the first '=' lets a value, such as options, contain more of them.
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) fail("expected KEY = VALUE");
        const std::string key(trim(line.substr(0, equals)));
        const std::string_view value = trim(line.substr(equals + 1));
        const auto badValue = [&](const std::string &expected) {
            std::string message = key;
            message += " = ";
            message += value;
            message += ": expected ";
            message += expected;
            fail(message);
        };
        if (section == Section::none) fail("'" + key + "' comes before any section");
        if (section == Section::station) {
            if (key == "listen") {
                // Caught and thrown again so that the message gains the file and line number.
                try {
                    config.listen = parseListenAddress(value);
                } catch (const ConfigError &e) {
                    fail(e.what());
                }
            } else if (key == "token_file") {
                config.tokenFile = relativeTo(origin, value);
            } else if (key == "metrics_without_token") {
                const auto flag = parseBool(value);
                if (!flag) badValue("true or false");
                config.metricsWithoutToken = *flag;
            } else if (key == "timeout") {
                const auto seconds = parseNumber(value);
                if (!seconds || *seconds <= 0.0 || *seconds > 600.0) {
                    badValue("seconds above 0, at most 600");
                }
                config.timeout = *seconds;
            } else {
                fail("unknown key '" + key +
                     "' in [station] (listen, token_file, metrics_without_token, "
                     "timeout)");
            }
            continue;
        }
        if (key == "resource") {
            supply->resource = std::string(value);
        } else if (key == "options") {
            supply->options = std::string(value);
        } else if (key == "poll_interval") {
            const auto seconds = parseNumber(value);
            if (!seconds || *seconds < kMinPollInterval || *seconds > kMaxPollInterval) {
                badValue("seconds from 0.05 to 3600");
            }
            supply->pollInterval = *seconds;
        } else if (key == "scpi_port") {
            const auto port = parsePort(value);
            if (!port) badValue("a port from 0 to 65535");
            supply->gatewayPort = *port;
        } else {
            fail("unknown key '" + key + "' in [supply " + supply->name +
                 "] (resource, options, poll_interval, scpi_port)");
        }
    }
    // Waits for the end of the file because a section may give its keys in any order.
    for (const auto &s : config.supplies) {
        if (s.resource.empty()) {
            throw ConfigError(origin + ": [supply " + s.name + "] has no resource");
        }
    }
}

void validate(const StationConfig &config) {
    std::set<std::string> names;
    std::set<int> ports;
    if (config.listen.port != 0) ports.insert(config.listen.port);
    for (const auto &s : config.supplies) {
        if (!validSupplyName(s.name)) {
            throw ConfigError("supply name '" + s.name +
                              "': use 1 to 32 letters, digits, '-' or '_'");
        }
        if (!names.insert(s.name).second) {
            throw ConfigError("supply '" + s.name + "' is named twice");
        }
        if (s.resource.empty()) throw ConfigError("supply '" + s.name + "' has no resource");
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(s.pollInterval >= kMinPollInterval && s.pollInterval <= kMaxPollInterval)) {
            throw ConfigError("supply '" + s.name +
                              "': the polling interval must be from 0.05 to 3600 s");
        }
        // Port 0 asks the system for a free port, so several supplies may use it. Other ports must
        // differ from the listen port and from each other, whatever the host: listen on 8080 and a
        // gateway on 8080 is refused.
        if (s.gatewayPort && *s.gatewayPort != 0 && !ports.insert(*s.gatewayPort).second) {
            throw ConfigError("port " + std::to_string(*s.gatewayPort) + " of supply '" + s.name +
                              "' is already used by the station");
        }
    }
    if (config.supplies.empty()) {
        throw ConfigError("no supply given: use --supply NAME=RESOURCE or a station file");
    }
}

}  // namespace quven::station
