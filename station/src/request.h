// Reading what a client sent: the path of a request and its JSON body. Both come straight from
// the network, so neither may assume anything about its input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model.h"
#include "port.h"

namespace quven::station {

enum class Endpoint {
    station,          // /api/station
    supplies,         // /api/supplies
    supply,           // /api/supplies/{name}
    protectionReset,  // /api/supplies/{name}/protection-reset
    preset,           // /api/supplies/{name}/presets/{n}
    presetRecall,     // /api/supplies/{name}/presets/{n}/recall
    errors,           // /api/supplies/{name}/errors
    reset,            // /api/supplies/{name}/reset
    events,           // /api/events
    login,            // /api/login
    metrics,          // /metrics
    page,             // anything outside /api and /metrics: the panel
    unknown,          // under /api, matching nothing
};

struct Route {
    Endpoint endpoint = Endpoint::unknown;
    std::string supply;  // for the per-supply endpoints; checked against the names later
    int preset = 0;      // 1 to 16; 0 when the path held something else
};

inline constexpr int kPresetCount = 16;

Route parseRoute(std::string_view path);
// The methods an endpoint answers, for 405 and its Allow header ("GET, PATCH").
std::string_view allowedMethods(Endpoint endpoint);
bool allows(Endpoint endpoint, std::string_view method);

// Why a body was refused: 400 with these texts.
struct BodyError {
    std::string description;
    std::string reason;
};

inline constexpr std::size_t kMaxBody = std::size_t{64} * 1024;
inline constexpr int kMaxJsonDepth = 16;

// A JSON object, or why not (malformed, too deep, not an object).
std::variant<Json, BodyError> parseObject(std::string_view body);
// The settings of a PATCH: known names only, each with a value of its kind.
std::variant<Patch, BodyError> decodePatch(std::string_view body);
// {"voltage": V, "current": I}, both required.
std::variant<Preset, BodyError> decodePreset(std::string_view body);
// {"token": "..."} as JSON, or token=... as a form.
std::optional<std::string> decodeLogin(std::string_view body, bool form);

}  // namespace quven::station
