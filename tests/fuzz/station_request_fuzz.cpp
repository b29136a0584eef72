// What a client of the station sends: the path of a request (first line of the input), its
// headers' token forms and its JSON body (the rest), through the same decoding the HTTP handlers
// use; and the station file parser on the whole input.
#include <cmath>
#include <string>

#include "access.h"
#include "config.h"
#include "fuzz_support.h"
#include "request.h"

using namespace quven::station;
using quven::fuzz::check;

namespace {

// checkRoute applies this split in both directions, so an endpoint that carries a supply name must
// be listed here or its first check aborts on a valid path.
bool perSupply(Endpoint e) {
    return e == Endpoint::supply || e == Endpoint::protectionReset || e == Endpoint::preset ||
           e == Endpoint::presetRecall || e == Endpoint::errors || e == Endpoint::reset;
}

void checkRoute(std::string_view path) {
    const Route route = parseRoute(path);
    check(perSupply(route.endpoint) || route.supply.empty(), "a supply only on its paths", path);
    check(!perSupply(route.endpoint) || !route.supply.empty(), "a per-supply path names its supply",
          path);
    // Both ends are inclusive: 0 passes as well as kPresetCount itself.
    check(route.preset >= 0 && route.preset <= kPresetCount, "preset number in range", path);
    check(route.endpoint == Endpoint::unknown || !allowedMethods(route.endpoint).empty(),
          "every endpoint allows a method", path);
    check(route.supply.find('/') == std::string::npos, "a name holds no slash", path);
}

// The decoder returns either a BodyError or a Patch, and each is held to its own rules; the early
// return after a refusal keeps std::get from throwing on the wrong alternative.
void checkPatch(std::string_view body) {
    const auto decoded = decodePatch(body);
    if (const auto *error = std::get_if<BodyError>(&decoded)) {
        check(!error->description.empty() && !error->reason.empty(), "a refusal says why", body);
        // The reason goes into the JSON answer: it must serialise.
        const Json answer = {{"description", error->description}, {"reason", error->reason}};
        // The reason may carry bytes that are not valid UTF-8. With the replace handler dump
        // substitutes them, where the default strict handler would throw and end the run.
        check(!answer.dump(-1, ' ', false, Json::error_handler_t::replace).empty(),
              "the refusal serialises", body);
        return;
    }
    const Patch &patch = std::get<Patch>(decoded);
    // A body that sets no field has to come back as a BodyError, since an empty patch aborts here.
    check(!patch.empty(), "a patch changes something", body);
    for (const auto &f : fields()) {
        if (const auto v = patch.get(f.field)) {
            check(std::isfinite(*v), "values are finite", body);
            if (f.kind != FieldKind::number) check(*v == 0.0 || *v == 1.0, "flags are 0/1", body);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quven::fuzz::Input input(data, size);
    // The input "a\nb\nc" gives path "a" and body "b\nc"; without a newline everything is path and
    // the body is empty.
    const std::string_view path = input.field('\n');
    const std::string_view body = input.rest();

    checkRoute(path);
    checkPatch(body);

    const auto preset = decodePreset(body);
    if (const auto *p = std::get_if<Preset>(&preset)) {
        check(std::isfinite(p->voltage) && std::isfinite(p->current), "preset values finite", body);
    }
    (void)decodeLogin(body, true);
    (void)decodeLogin(body, false);

    // Path and body stand in for the two header values, so one input exercises both token forms.
    const auto token = presentedToken(path, body);
    if (token) check(token->size() <= path.size() + body.size(), "token from the input", path);
    check(sameSecret(path, path), "a text equals itself", path);

    // ConfigError is the only accepted refusal; another exception type escapes and ends the run as
    // a finding.
    try {
        const auto address = parseListenAddress(path);
        check(address.port >= 0 && address.port <= 65535, "port in range", path);
        check(!address.host.empty(), "a host", path);
    } catch (const ConfigError &e) {
        check(*e.what() != '\0', "a refused address says why", path);
    }
    StationConfig config;
    try {
        // The parser gets the raw input again, first line included. If it throws, the loop over
        // the supplies is skipped, so a partly filled config is not judged.
        readStationFile(std::string_view(reinterpret_cast<const char *>(data), size), "fuzz.ini",
                        config);
        for (const auto &s : config.supplies) {
            check(validSupplyName(s.name) && !s.resource.empty(), "supplies are complete", s.name);
        }
    } catch (const ConfigError &e) {
        // rfind with position 0 matches only at the start, making this a prefix test.
        check(std::string(e.what()).rfind("fuzz.ini", 0) == 0, "a refusal names the file",
              e.what());
    }
    return 0;
}
