// quven-station: one service that owns the links of a test station and serves them.
#include <signal.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <list>
#include <sstream>

#include <CLI/CLI.hpp>

#include "access.h"
#include "api.h"
#include "client_port.h"
#include "config.h"
#include "gateway.h"
#include "http.h"
#include "station.h"

#ifdef QUVEN_STATION_WEB
#include "web_assets.h"
#endif

namespace {

using namespace quven::station;

// Exit statuses: 2 for a mistake in the options or the station file, 1 when a port cannot be
// opened.
constexpr int kUsage = 2;
constexpr int kCannotListen = 1;

int usageError(const std::string &message) {
    std::cerr << "quven-station: " << message << "\n";
    return kUsage;
}

// The options as typed, kept apart from StationConfig so that the station file can be read first
// and they can be laid over it. An empty string or an unset timeout means the option was not
// given.
struct Arguments {
    std::string config;
    std::vector<std::string> supplies;
    std::vector<std::string> gateways;
    std::vector<std::string> polls;
    std::string listen;
    std::string tokenFile;
    bool createToken = false;
    bool metricsWithoutToken = false;
    std::optional<double> timeout;
};

// NAME=VALUE of --gateway and --poll, naming a supply already given.
std::pair<SupplyConfig *, std::string> namedValue(StationConfig &config, const std::string &option,
                                                  const std::string &text) {
    // Splits at the first '=', so "psu=5025" gives "psu" and "5025", and a later '=' stays in the
    // value.
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        throw ConfigError(option + " '" + text + "': expected NAME=VALUE");
    }
    const std::string name = text.substr(0, equals);
    for (auto &s : config.supplies) {
        // The pointer leads into config.supplies and is valid only while that vector does not
        // grow; buildConfig() adds all supplies before it asks for one.
        if (s.name == name) return {&s, text.substr(equals + 1)};
    }
    throw ConfigError(option + " '" + text + "': no supply named '" + name + "'");
}

// Takes the text only if all of it is one finite number: "5025" uses 4 of 4 characters, "5s" only
// 1 of 2 and is refused. Empty or out-of-range text makes stod throw, which ends in the same error
// through used = 0.
double number(const std::string &option, const std::string &text) {
    std::size_t used = 0;
    double value = 0.0;
    try {
        value = std::stod(text, &used);
    } catch (const std::exception &) {
        used = 0;
    }
    if (used == 0 || used != text.size() || !std::isfinite(value)) {
        throw ConfigError(option + " '" + text + "': expected a number");
    }
    return value;
}

// The order matters: the station file first, then the supplies of the command line, then the
// options that look a supply up by name, so --gateway and --poll can name a supply from either
// source. Validation comes last because it must see the combined result.
StationConfig buildConfig(const Arguments &args) {
    StationConfig config;
    if (!args.config.empty()) {
        std::ifstream in(args.config);
        if (!in) throw ConfigError("cannot read the station file " + args.config);
        std::stringstream text;
        text << in.rdbuf();
        readStationFile(text.str(), args.config, config);
    }
    for (const auto &s : args.supplies)
        config.supplies.push_back(parseSupplyArgument(s));
    for (const auto &g : args.gateways) {
        auto [supply, value] = namedValue(config, "--gateway", g);
        const double port = number("--gateway", value);
        // The range is tested before the cast, which keeps the cast defined. The last test refuses
        // fractions: 80.5 becomes 80 and differs.
        if (port < 0 || port > 65535 || port != static_cast<int>(port)) {
            throw ConfigError("--gateway '" + g + "': the port is 0 to 65535");
        }
        supply->gatewayPort = static_cast<int>(port);
    }
    for (const auto &p : args.polls) {
        auto [supply, value] = namedValue(config, "--poll", p);
        supply->pollInterval = number("--poll", value);
    }
    if (!args.listen.empty()) config.listen = parseListenAddress(args.listen);
    if (!args.tokenFile.empty()) config.tokenFile = args.tokenFile;
    config.createToken = args.createToken;
    // The flag can only switch this on; leaving it out keeps what the station file says.
    config.metricsWithoutToken = config.metricsWithoutToken || args.metricsWithoutToken;
    if (args.timeout) {
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // too.
        if (!(*args.timeout > 0.0 && *args.timeout <= 600.0)) {
            throw ConfigError("--timeout: seconds above 0, at most 600");
        }
        config.timeout = *args.timeout;
    }
    validate(config);
    return config;
}

PageSource webPages() {
#ifdef QUVEN_STATION_WEB
    return [](std::string_view path) -> std::optional<WebPage> {
        const auto *asset = findWebAsset(path);
        if (!asset) return std::nullopt;
        return WebPage{asset->contentType, asset->body};
    };
#else
    return {};
#endif
}

std::string showHost(const std::string &host) {
    return host.find(':') != std::string::npos ? "[" + host + "]" : host;
}

// Runs the service until SIGTERM or SIGINT and returns the exit status. The Api, the HTTP server
// and the gateways refer to the station, so they are declared after it and destroyed before it, on
// the early returns as well.
int run(int argc, char **argv) {
    CLI::App app{
        "quven-station: one service owns the links of a test station and serves them "
        "over HTTP (JSON API, event stream, metrics) and SCPI gateways."};
    Arguments args;
    app.add_option("--config", args.config, "station file (INI)");
    app.add_option("--supply", args.supplies, "NAME=RESOURCE[,OPTIONS], repeatable");
    app.add_option("--gateway", args.gateways, "NAME=PORT: the SCPI gateway of a supply");
    app.add_option("--poll", args.polls, "NAME=SECONDS: polling interval of a supply");
    app.add_option("--listen", args.listen, "[HOST:]PORT (default 127.0.0.1:8080; 0: any port)");
    app.add_option("--token-file", args.tokenFile, "file holding the access token");
    app.add_flag("--create-token", args.createToken,
                 "create the token file (mode 0600) when it does not exist");
    app.add_flag("--metrics-without-token", args.metricsWithoutToken,
                 "GET /metrics needs no token");
    app.add_option("--timeout", args.timeout, "seconds a request waits for a supply (default 10)");
    app.set_version_flag("--version", std::string("quven-station ") + QUVEN_VERSION);
    // Help and version requests are also ParseErrors, so they must be caught first to keep their
    // own output and status.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp &e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion &e) {
        return app.exit(e);
    } catch (const CLI::ParseError &e) {
        return usageError(e.what());
    }

    StationConfig config;
    AccessPolicy access;
    try {
        config = buildConfig(args);
        if (config.createToken && config.tokenFile.empty()) {
            throw ConfigError("--create-token needs --token-file FILE");
        }
        // Without a token the service starts only if it listens on a loopback host.
        if (const auto token = loadToken(config.tokenFile, config.createToken)) {
            access.token = token->token;
            std::cerr << "quven-station: "
                      << (token->created ? "created a new token in " : "token from ")
                      << token->where << "\n";
        } else if (!isLoopback(config.listen.host)) {
            throw ConfigError("listening on " + config.listen.host +
                              " needs a token: give --token-file FILE (with --create-token to "
                              "make one) or set " +
                              kTokenEnvironment);
        }
        access.metricsWithoutToken = config.metricsWithoutToken;
    } catch (const ConfigError &e) {
        return usageError(e.what());
    }

    // Signals are taken by the main thread alone; every other thread starts with them blocked.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the other side has closed then returns an error instead of ending
    // the process.
    signal(SIGPIPE, SIG_IGN);

    Station station(config, makeClientPort);
    station.start(std::chrono::seconds(30));
    // A supply whose link is not up is only reported; the service starts without it.
    for (const auto &view : station.views()) {
        if (view.link != Link::up && view.error) {
            std::cerr << "quven-station: supply " << view.config.name << " ("
                      << view.config.resource << "): " << view.error->description
                      << "; trying again in the background\n";
        }
    }

    Api api(station, access, webPages(), QUVEN_VERSION);
    HttpServer http(api, station.hub());
    // A Gateway can be neither copied nor moved and its threads keep its address, so it needs a
    // container that leaves its elements in place.
    std::list<Gateway> gateways;
    std::string error;
    // All ports are bound before anything is served, so a port that is taken ends the program
    // before it has answered a request.
    if (!http.listen(config.listen, error)) {
        std::cerr << "quven-station: " << error << "\n";
        return kCannotListen;
    }
    for (const auto &supply : config.supplies) {
        if (!supply.gatewayPort) continue;
        auto &gateway = gateways.emplace_back(*station.find(supply.name), station.metrics(),
                                              station.requestTimeout());
        if (!gateway.listen(*supply.gatewayPort, error)) {
            std::cerr << "quven-station: gateway of " << supply.name << " on port "
                      << *supply.gatewayPort << ": " << error << "\n";
            return kCannotListen;
        }
    }
    http.start();
    for (auto &g : gateways)
        g.start();
    {
        // Gateways were created in the order of the supplies that have a port, so one iterator
        // keeps both in step. With a (no gateway), b (port 0) and c (port 5025), b gets the first
        // gateway's real port and c the second's.
        auto it = gateways.begin();
        for (const auto &supply : config.supplies) {
            if (supply.gatewayPort) station.find(supply.name)->setGatewayPort((it++)->port());
        }
    }
    // The READY lines come after the servers have started and carry the real ports, so a program
    // that started the service can wait for them. The flush below is needed because stdout is
    // fully buffered when it is a pipe.
    std::printf("QUVEN-STATION READY HTTP %s %d\n", showHost(config.listen.host).c_str(),
                http.port());
    auto g = gateways.begin();
    for (const auto &supply : config.supplies) {
        if (!supply.gatewayPort) continue;
        std::printf("QUVEN-STATION READY GATEWAY %s 127.0.0.1 %d\n", supply.name.c_str(),
                    g->port());
        ++g;
    }
    std::fflush(stdout);

    int received = 0;
    sigwait(&signals, &received);
    std::cerr << "quven-station: stopping; every session is closed, outputs stay as they are\n";
    // Closing the hub first wakes the streams waiting in next(), which could otherwise hold HTTP
    // threads for up to 15 s. The station stops last, since gateway lines run on its workers until
    // the gateways have stopped.
    station.hub().close();
    http.stop();
    for (auto &gateway : gateways)
        gateway.stop();
    station.stop();
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        // Nothing expected ends here; a message beats an abort without one.
        std::cerr << "quven-station: " << e.what() << "\n";
        return 1;
    }
}
