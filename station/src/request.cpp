/*
 * Turns a request's path into a Route and its body into typed values, refusing whatever does not
 * fit exactly. parseRoute() splits the path and matches it part by part, and allows() then tells
 * whether the endpoint answers a method. The JSON decoders start with parseObject(), which checks
 * size and nesting before parsing, and then check names and types themselves. Refusals come back
 * as values, a BodyError or nullopt, rather than as exceptions. The functions share no state, and
 * limits on voltage or current are not checked here.
 */
#include "request.h"

#include <charconv>
#include <cmath>
#include <vector>

#include "config.h"

namespace quven::station {

namespace {

// Splits after the leading slash, which the caller has checked for: "/api/supplies/a" gives "api",
// "supplies" and "a". The parts are views into the path, so they must not outlive it.
std::vector<std::string_view> segments(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t start = 1;
    // The <= lets a trailing slash yield one last empty part, so "/api/station/" has three parts
    // and does not match the two-part station route.
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string_view::npos) end = path.size();
        parts.push_back(path.substr(start, end - start));
        start = end + 1;
        // Stops at nine parts, which bounds the work on a long path; the deepest route has six, so
        // a cut list cannot match one.
        if (parts.size() > 8) break;  // no route is that deep
    }
    return parts;
}

// Gives 1 to 16, or 0 for everything else. At most two characters are taken, so "07" is 7 while
// "007" is refused.
int presetNumber(std::string_view text) {
    if (text.empty() || text.size() > 2) return 0;
    int n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // from_chars() stops at the first character that is no digit, so the end pointer must be
    // compared as well; without that, "3x" would pass as 3.
    if (ec != std::errc() || ptr != text.data() + text.size() || n < 1 || n > kPresetCount) {
        return 0;
    }
    return n;
}

// Nesting deeper than any request needs is refused before the parser sees it.
bool tooDeep(std::string_view body) {
    // Counts open brackets outside strings. Sixteen levels pass and the seventeenth opening
    // bracket is refused, which keeps a short body of nothing but "[" from building a very deep
    // value.
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : body) {
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string and brackets behind it stay uncounted.
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > kMaxJsonDepth) return true;
        } else if (c == '}' || c == ']') {
            // Surplus closing brackets take the count below zero. That opens no way round the
            // limit, because the parser gives up at the first unmatched one.
            --depth;
        }
    }
    return false;
}

std::string typeName(const Json &value) {
    return value.type_name();
}

// Invalid UTF-8 in the key is replaced; with the default error handler dump() would throw on it.
std::string quoted(const std::string &key) {
    // The key came from the client: shown as JSON text, so control bytes cannot reach a log.
    return Json(key).dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Integers are taken as well and become doubles; a number inside a string, such as "12", is no
// number and gives nullopt.
std::optional<double> finiteNumber(const Json &value) {
    if (!value.is_number()) return std::nullopt;
    const double v = value.get<double>();
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Returns the decoded value of the first pair with this key. Keys are compared as sent, without
// decoding. Only the first equals sign splits a pair, so "token=a=b" gives "a=b", and a pair
// without one is passed over.
std::optional<std::string> formValue(std::string_view body, std::string_view key) {
    std::size_t start = 0;
    while (start <= body.size()) {
        auto end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        const std::string_view pair = body.substr(start, end - start);
        start = end + 1;
        const auto equals = pair.find('=');
        if (equals == std::string_view::npos || pair.substr(0, equals) != key) continue;
        std::string out;
        const std::string_view raw = pair.substr(equals + 1);
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '+') {
                // Both digits must exist and be hex before they are used: "%41" becomes 4 * 16 + 1
                // = 65, the letter A, while a cut-off "%4" or a "%zz" is kept as it stands.
                out += ' ';
            } else if (raw[i] == '%' && i + 2 < raw.size() && hexValue(raw[i + 1]) >= 0 &&
                       hexValue(raw[i + 2]) >= 0) {
                out += static_cast<char>(hexValue(raw[i + 1]) * 16 + hexValue(raw[i + 2]));
                // Skips the two digits; the loop's own step passes the percent sign.
                i += 2;
            } else {
                out += raw[i];
            }
        }
        return out;
    }
    return std::nullopt;
}

}  // namespace

// A returned route that was never given an endpoint is Endpoint::unknown, the default of Route.
Route parseRoute(std::string_view path) {
    Route route;
    if (path.empty() || path.front() != '/') return route;
    if (path == "/metrics") return {Endpoint::metrics, "", 0};
    // Only "/api" itself and paths below "/api/" go on to the API routes; "/apix" counts as a
    // page.
    if (path != "/api" && path.substr(0, 5) != "/api/") return {Endpoint::page, "", 0};
    const auto parts = segments(path);
    const auto n = parts.size();
    if (n == 2 && parts[1] == "station") return {Endpoint::station, "", 0};
    if (n == 2 && parts[1] == "events") return {Endpoint::events, "", 0};
    if (n == 2 && parts[1] == "login") return {Endpoint::login, "", 0};
    // The count is tested first because a bare "/api" has one part, and parts[1] would then be out
    // of range.
    if (n < 2 || parts[1] != "supplies") return route;
    if (n == 2) return {Endpoint::supplies, "", 0};
    // "/api/supplies/" ends in an empty part, which must not pass as a supply's name.
    if (parts[2].empty()) return route;
    route.supply = std::string(parts[2]);
    if (n == 3) {
        route.endpoint = Endpoint::supply;
    } else if (n == 4 && parts[3] == "protection-reset") {
        route.endpoint = Endpoint::protectionReset;
    } else if (n == 4 && parts[3] == "errors") {
        route.endpoint = Endpoint::errors;
    } else if (n == 4 && parts[3] == "reset") {
        route.endpoint = Endpoint::reset;
    } else if (n == 5 && parts[3] == "presets") {
        route.endpoint = Endpoint::preset;
        // A bad number still matches the endpoint and leaves preset at 0, so the caller can tell a
        // wrong preset from a wrong path.
        route.preset = presetNumber(parts[4]);
    } else if (n == 6 && parts[3] == "presets" && parts[5] == "recall") {
        route.endpoint = Endpoint::presetRecall;
        route.preset = presetNumber(parts[4]);
    } else {
        // The name was filled in before the rest of the path was matched; an unknown route must
        // not carry it.
        route.supply.clear();
    }
    return route;
}

// The separator must stay a comma and one space, because allows() splits the same text on it.
std::string_view allowedMethods(Endpoint endpoint) {
    switch (endpoint) {
        case Endpoint::supply:
            return "GET, PATCH";
        case Endpoint::preset:
            return "GET, POST";
        case Endpoint::protectionReset:
        case Endpoint::presetRecall:
        case Endpoint::errors:
        case Endpoint::reset:
        case Endpoint::login:
            return "POST";
        case Endpoint::station:
        case Endpoint::supplies:
        case Endpoint::events:
        case Endpoint::metrics:
        case Endpoint::page:
            return "GET";
        case Endpoint::unknown:
            break;
    }
    return "";
}

// Compares whole entries: "GET, PATCH" is cut into "GET" and, from position 5, "PATCH", so a
// fragment such as "PAT" is not allowed. Case counts, and an unknown endpoint has an empty list
// that allows nothing.
bool allows(Endpoint endpoint, std::string_view method) {
    const std::string_view list = allowedMethods(endpoint);
    std::size_t start = 0;
    while (start < list.size()) {
        auto end = list.find(", ", start);
        if (end == std::string_view::npos) end = list.size();
        if (list.substr(start, end - start) == method) return true;
        start = end + 2;
    }
    return false;
}

std::variant<Json, BodyError> parseObject(std::string_view body) {
    // Checked before the body is scanned or parsed, so an oversized one costs no further work
    // here. Exactly 65536 bytes still pass.
    if (body.size() > kMaxBody) {
        return BodyError{"request body too large", "at most 64 KiB"};
    }
    if (tooDeep(body)) {
        return BodyError{"malformed JSON", "nested deeper than " + std::to_string(kMaxJsonDepth)};
    }
    // The last argument turns parse exceptions off; a syntax error comes back as a discarded
    // value, tested next.
    Json value = Json::parse(body.begin(), body.end(), nullptr, false);
    if (value.is_discarded()) {
        return BodyError{"malformed JSON", "the body is not valid JSON"};
    }
    // A list or a bare number is valid JSON too, but the decoders look members up by key.
    if (!value.is_object()) {
        return BodyError{"malformed request",
                         "the body must be a JSON object, not " + typeName(value)};
    }
    return value;
}

// Takes the whole body or nothing: the first unknown name or wrong type refuses it, even if other
// fields were fine. A number only has to be finite, so -5 passes as a voltage here; the limit
// checks come when the port applies it.
std::variant<Patch, BodyError> decodePatch(std::string_view body) {
    auto parsed = parseObject(body);
    if (auto *error = std::get_if<BodyError>(&parsed)) return *error;
    const Json &object = std::get<Json>(parsed);
    Patch patch;
    for (const auto &[key, value] : object.items()) {
        const auto field = fieldNamed(key);
        if (!field) {
            // The names are spelled out in this text, so a row added to the field table has to be
            // added here as well.
            return BodyError{"unknown field", "unknown field " + quoted(key) +
                                                  ": the settings are voltage, current_limit, "
                                                  "current_limit_behavior, ovp_enabled, "
                                                  "ovp_limit, ocp_limit, uvl, ramp_up_time, "
                                                  "ramp_down_time, power_on_last, output"};
        }
        switch (info(*field).kind) {
            case FieldKind::number: {
                const auto number = finiteNumber(value);
                if (!number) {
                    return BodyError{"wrong type",
                                     quoted(key) + " must be a number, not " + typeName(value)};
                }
                patch.set(*field, *number);
                break;
            }
            case FieldKind::boolean:
                if (!value.is_boolean()) {
                    return BodyError{"wrong type", quoted(key) + " must be true or false, not " +
                                                       typeName(value)};
                }
                patch.set(*field, value.get<bool>() ? 1.0 : 0.0);
                break;
            case FieldKind::behavior: {
                // The type is tested first because get<std::string>() throws on anything but a
                // string; such a value ends in the same refusal as a wrong word.
                const std::string word = value.is_string() ? value.get<std::string>() : "";
                if (word != "regulate" && word != "trip") {
                    return BodyError{"wrong value",
                                     quoted(key) + " must be \"regulate\" or \"trip\""};
                }
                patch.set(*field, word == "trip" ? 1.0 : 0.0);
                break;
            }
        }
    }
    // Reached by the valid but empty object "{}".
    if (patch.empty()) {
        return BodyError{"nothing to change", "the object names no setting"};
    }
    return patch;
}

std::variant<Preset, BodyError> decodePreset(std::string_view body) {
    auto parsed = parseObject(body);
    if (auto *error = std::get_if<BodyError>(&parsed)) return *error;
    const Json &object = std::get<Json>(parsed);
    // Extra names are refused before missing ones are looked for, so a misspelt "curent" is
    // reported under that name and not as a missing "current".
    for (const auto &[key, value] : object.items()) {
        if (key != "voltage" && key != "current") {
            return BodyError{"unknown field",
                             "unknown field " + quoted(key) + ": a preset has voltage and current"};
        }
    }
    Preset preset;
    // Pairs each required name with the member it fills. Voltage comes first, so when both are
    // missing the error names voltage.
    for (const auto &[key, target] :
         {std::pair{"voltage", &preset.voltage}, std::pair{"current", &preset.current}}) {
        const auto it = object.find(key);
        if (it == object.end()) {
            return BodyError{"missing field", std::string("\"") + key + "\" is required"};
        }
        const auto number = finiteNumber(*it);
        if (!number) {
            return BodyError{"wrong type",
                             std::string("\"") + key + "\" must be a number, not " + typeName(*it)};
        }
        *target = *number;
    }
    return preset;
}

// Malformed JSON, a missing token and a token that is no string all give nullopt, so the caller
// learns no reason. The form flag alone picks the format; the body is not sniffed.
std::optional<std::string> decodeLogin(std::string_view body, bool form) {
    if (form) return formValue(body, "token");
    auto parsed = parseObject(body);
    if (std::holds_alternative<BodyError>(parsed)) return std::nullopt;
    const Json &object = std::get<Json>(parsed);
    const auto it = object.find("token");
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace quven::station
