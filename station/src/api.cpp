#include "api.h"

#include <cstdio>

#include "access.h"
#include "request.h"

namespace quven::station {

namespace {

std::string dump(const Json &value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

HttpResponse json(const Json &value, int status = 200) {
    HttpResponse r;
    r.status = status;
    r.body = dump(value);
    return r;
}

bool isMutating(const std::string &method) {
    return method == "POST" || method == "PATCH" || method == "PUT" || method == "DELETE";
}

bool jsonContent(const std::string &contentType) {
    const auto semicolon = contentType.find(';');
    std::string type = contentType.substr(0, semicolon);
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    return type == "application/json";
}

bool formContent(const std::string &contentType) {
    return contentType.rfind("application/x-www-form-urlencoded", 0) == 0;
}

// The one way a worker's result becomes an HTTP status.
int statusOf(const Worker::Result &result) {
    switch (result.outcome) {
        case Worker::Outcome::done:
            return 200;
        case Worker::Outcome::linkDown:
            return 409;
        case Worker::Outcome::timedOut:
            return 504;
        case Worker::Outcome::stopped:
            return 503;
        case Worker::Outcome::failed:
            break;
    }
    switch (result.error ? result.error->kind : FailureKind::other) {
        case FailureKind::refused:
            return 422;
        case FailureKind::timeout:
            return 504;
        case FailureKind::link:
            return 409;
        case FailureKind::other:
            break;
    }
    return 500;
}

HttpResponse failure(const Worker::Result &result, const std::string &supply) {
    const int status = statusOf(result);
    if (result.outcome == Worker::Outcome::linkDown) {
        return errorResponse(409, "the link to supply '" + supply + "' is down",
                             result.error ? result.error->description : "", result.error);
    }
    if (result.outcome == Worker::Outcome::stopped) {
        return errorResponse(503, "the station is stopping", "");
    }
    if (result.error) {
        return errorResponse(status, result.error->description, result.error->reason, result.error);
    }
    return errorResponse(status, "the request failed", "");
}

constexpr std::string_view kLoginPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
    "<title>quven-station: token required</title></head><body>"
    "<h1>quven-station</h1><p>This station asks for its access token.</p>"
    "<form method=\"post\" action=\"/api/login\"><label>Token "
    "<input type=\"password\" name=\"token\" autocomplete=\"current-password\" required "
    "autofocus></label> <button type=\"submit\">Open</button></form></body></html>\n";

constexpr const char *kContentSecurityPolicy =
    "default-src 'self'; frame-ancestors 'none'; form-action 'self'; base-uri 'none'";

}  // namespace

Json errorJson(const ErrorInfo &error) {
    return {{"status", error.status ? Json(*error.status) : Json(nullptr)},
            {"hex", error.hex.empty() ? Json(nullptr) : Json(error.hex)},
            {"description", error.description},
            {"reason", error.reason.empty() ? Json(nullptr) : Json(error.reason)}};
}

HttpResponse errorResponse(int status, const std::string &description, const std::string &reason,
                           const std::optional<ErrorInfo> &from) {
    ErrorInfo info = from.value_or(ErrorInfo{});
    if (!from) {
        info.status.reset();
        info.hex.clear();
    }
    info.description = description;
    info.reason = reason;
    return json({{"error", errorJson(info)}}, status);
}

Json summaryJson(const SupplyView &view) {
    Json out = {{"name", view.config.name},
                {"resource", view.config.resource},
                {"model", view.identity ? Json(view.identity->model) : Json(nullptr)},
                {"link", linkName(view.link)}};
    // The settings are re-read after every change made here, the samples only at the next
    // poll: the output switch is taken from the fresher of the two.
    if (view.settings) {
        out["output"] = view.settings->get(Field::output) != 0.0;
    } else {
        out["output"] = view.sample ? Json(view.sample->reading.output) : Json(nullptr);
    }
    out["state"] = view.sample ? modeName(view.sample->reading.mode) : "unknown";
    out["sample"] = view.sample ? toJson(*view.sample) : Json(nullptr);
    return out;
}

Json detailJson(const SupplyView &view) {
    Json out = summaryJson(view);
    out.erase("model");
    out["error"] = view.error ? errorJson(*view.error) : Json(nullptr);
    out["identity"] = view.identity ? toJson(*view.identity) : Json(nullptr);
    out["rating"] = view.identity ? ratingJson(*view.identity) : Json(nullptr);
    out["maxima"] = view.identity ? maximaJson(*view.identity) : Json(nullptr);
    out["settings"] = view.settings ? settingsJson(*view.settings) : Json(nullptr);
    out["trips"] = view.sample ? toJson(view.sample->reading.trips) : Json(nullptr);
    out["poll_interval"] = view.config.pollInterval;
    out["gateway_port"] = view.config.gatewayPort ? Json(*view.config.gatewayPort) : Json(nullptr);
    out["events"] = view.events;
    return out;
}

Api::Api(Station &station, AccessPolicy access, PageSource pages, std::string version)
    : station_(station),
      access_(std::move(access)),
      pages_(std::move(pages)),
      version_(std::move(version)) {}

bool Api::authorized(const HttpRequest &request) const {
    if (!access_.token) return true;
    const auto given = presentedToken(request.authorization, request.cookie);
    // Compared even when absent, so a missing token costs the same as a wrong one.
    return sameSecret(given.value_or(""), *access_.token) && given.has_value();
}

HttpResponse Api::handle(const HttpRequest &request) {
    HttpResponse response = dispatch(request);
    station_.metrics().request(request.method, response.status);
    return response;
}

HttpResponse Api::dispatch(const HttpRequest &request) {
    const Route route = parseRoute(request.path);
    const bool open = route.endpoint == Endpoint::login ||
                      (route.endpoint == Endpoint::metrics && access_.metricsWithoutToken);
    if (!open && !authorized(request)) {
        HttpResponse r = errorResponse(401, "a valid token is required",
                                       "send it as 'Authorization: Bearer TOKEN'");
        if (route.endpoint == Endpoint::page && request.method == "GET") {
            r.contentType = "text/html; charset=utf-8";
            r.body = std::string(kLoginPage);
            r.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
        }
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"quven-station\"");
        return r;
    }
    if (route.endpoint == Endpoint::unknown) {
        return errorResponse(404, "no such path",
                             "the API is under /api/supplies, /api/events "
                             "and /api/station");
    }
    if (!allows(route.endpoint, request.method)) {
        HttpResponse r = errorResponse(405, "method not allowed",
                                       request.method + " is not answered here; allowed: " +
                                           std::string(allowedMethods(route.endpoint)));
        r.headers.emplace_back("Allow", std::string(allowedMethods(route.endpoint)));
        return r;
    }
    if (isMutating(request.method)) {
        // A page of another site may make a browser post here; it cannot forge Origin.
        if (!request.origin.empty() && request.origin != "http://" + request.host) {
            return errorResponse(403, "request from another origin refused",
                                 "the Origin header does not name this station");
        }
        if (request.body.size() > kMaxBody) {
            return errorResponse(413, "request body too large", "at most 64 KiB");
        }
        const bool needsJson =
            route.endpoint == Endpoint::supply || route.endpoint == Endpoint::preset ||
            (route.endpoint == Endpoint::login && !formContent(request.contentType));
        if (needsJson && !jsonContent(request.contentType)) {
            return errorResponse(415, "the body must be JSON",
                                 "send it with 'Content-Type: application/json'");
        }
    }

    switch (route.endpoint) {
        case Endpoint::login:
            return login(request);
        case Endpoint::page:
            return page(request);
        case Endpoint::metrics: {
            HttpResponse r;
            r.contentType = "text/plain; version=0.0.4; charset=utf-8";
            r.body = station_.metrics().render(station_.views());
            return r;
        }
        case Endpoint::station:
            return json({{"version", version_},
                         {"token_required", access_.token.has_value()},
                         {"supplies", station_.views().size()}});
        case Endpoint::supplies: {
            Json list = Json::array();
            for (const auto &view : station_.views())
                list.push_back(summaryJson(view));
            return json({{"supplies", std::move(list)}});
        }
        case Endpoint::events: {
            HttpResponse r;
            for (const auto &[key, value] : request.query) {
                if (key != "supply") {
                    return errorResponse(
                        400, "bad query",
                        "unknown parameter " + dump(Json(key)) + ": the stream takes supply=NAME");
                }
                if (!station_.find(value)) {
                    return errorResponse(404, "unknown supply",
                                         "no supply named " + dump(Json(value)));
                }
                r.streamSupplies.insert(value);
            }
            r.stream = true;
            r.contentType = "text/event-stream";
            return r;
        }
        default:
            break;
    }

    Worker *worker = station_.find(route.supply);
    if (!worker) {
        return errorResponse(404, "unknown supply", "no supply named " + dump(Json(route.supply)));
    }
    if ((route.endpoint == Endpoint::preset || route.endpoint == Endpoint::presetRecall) &&
        route.preset == 0) {
        return errorResponse(404, "no such preset", "presets are numbered 1 to 16");
    }
    return supplyAction(request, *worker, route.endpoint, route.preset);
}

HttpResponse Api::supplyAction(const HttpRequest &request, Worker &worker, Endpoint endpoint,
                               int preset) {
    const auto wait = station_.requestTimeout();
    const auto done = [&](const Worker::Result &result) {
        return result.outcome == Worker::Outcome::done ? json(detailJson(worker.view()))
                                                       : failure(result, worker.name());
    };
    const auto action = [](const char *name, std::optional<int> number = std::nullopt) {
        return Worker::Effect{true, name, number, false};
    };
    switch (endpoint) {
        case Endpoint::supply: {
            if (request.method == "GET") return json(detailJson(worker.view()));
            auto decoded = decodePatch(request.body);
            if (auto *error = std::get_if<BodyError>(&decoded)) {
                return errorResponse(400, error->description, error->reason);
            }
            return done(worker.applyPatch(std::get<Patch>(decoded), wait));
        }
        case Endpoint::protectionReset:
            return done(worker.run([](SupplyPort &port) { port.protectionReset(); }, wait,
                                   action("protection-reset")));
        case Endpoint::reset:
            return done(worker.run([](SupplyPort &port) { port.reset(); }, wait, action("reset")));
        case Endpoint::presetRecall:
            return done(worker.run([preset](SupplyPort &port) { port.recallPreset(preset); }, wait,
                                   action("preset-recall", preset)));
        case Endpoint::preset: {
            auto stored = std::make_shared<Preset>();
            Worker::Result result;
            if (request.method == "GET") {
                result = worker.run(
                    [preset, stored](SupplyPort &port) { *stored = port.preset(preset); }, wait,
                    Worker::Effect{});
            } else {
                auto decoded = decodePreset(request.body);
                if (auto *error = std::get_if<BodyError>(&decoded)) {
                    return errorResponse(400, error->description, error->reason);
                }
                *stored = std::get<Preset>(decoded);
                const Preset wanted = *stored;
                result = worker.run(
                    [preset, wanted](SupplyPort &port) { port.savePreset(preset, wanted); }, wait,
                    Worker::Effect{false, "preset-save", preset, false});
            }
            if (result.outcome != Worker::Outcome::done) return failure(result, worker.name());
            return json(
                {{"preset", preset}, {"voltage", stored->voltage}, {"current", stored->current}});
        }
        case Endpoint::errors: {
            auto drained = std::make_shared<std::vector<InstrumentError>>();
            const auto result =
                worker.run([drained](SupplyPort &port) { *drained = port.drainErrors(); }, wait,
                           Worker::Effect{false, "errors", std::nullopt, false});
            if (result.outcome != Worker::Outcome::done) return failure(result, worker.name());
            Json list = Json::array();
            for (const auto &e : *drained) {
                list.push_back({{"code", e.code}, {"message", e.message}});
            }
            return json({{"errors", std::move(list)}});
        }
        default:
            break;
    }
    return errorResponse(404, "no such path", "");
}

HttpResponse Api::page(const HttpRequest &request) const {
    HttpResponse r;
    if (!pages_) {
        if (request.path != "/" && request.path != "/index.html") {
            return errorResponse(404, "no such page", "the panel is not built into this station");
        }
        r.contentType = "text/plain; charset=utf-8";
        r.body =
            "quven-station is running; its browser panel is not built into this program.\n"
            "The API is at /api/supplies, the event stream at /api/events, metrics at /metrics.\n";
        return r;
    }
    const auto found = pages_(request.path == "/" ? std::string_view("/index.html")
                                                  : std::string_view(request.path));
    if (!found) return errorResponse(404, "no such page", "");
    r.contentType = std::string(found->contentType);
    r.body = std::string(found->body);
    r.headers.emplace_back("Content-Security-Policy", kContentSecurityPolicy);
    r.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return r;
}

HttpResponse Api::login(const HttpRequest &request) const {
    const bool form = formContent(request.contentType);
    const auto given = decodeLogin(request.body, form);
    if (access_.token && !(given && sameSecret(*given, *access_.token))) {
        HttpResponse r = errorResponse(401, "wrong token", "");
        r.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"quven-station\"");
        return r;
    }
    HttpResponse r = json({{"ok", true}});
    if (access_.token) {
        r.headers.emplace_back("Set-Cookie", std::string(kTokenCookie) + "=" + *access_.token +
                                                 "; HttpOnly; SameSite=Strict; Path=/");
    }
    if (form) {
        r.status = 303;
        r.headers.emplace_back("Location", "/");
        r.body.clear();
    }
    return r;
}

}  // namespace quven::station
