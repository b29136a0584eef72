// The station's configuration: a station file and the command line on top of it.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quven::station {

struct SupplyConfig {
    std::string name;
    std::string resource;  // a resource or a logical name of the configuration store
    std::string options;
    double pollInterval = 1.0;
    std::optional<int> gatewayPort;
};

struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 8080;
};

struct StationConfig {
    ListenAddress listen;
    std::string tokenFile;
    bool createToken = false;
    bool metricsWithoutToken = false;
    double timeout = 10.0;
    std::vector<SupplyConfig> supplies;
};

// A usage or station-file mistake, with a message that names it.
class ConfigError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Parses a station file's text; `origin` names it in messages and anchors relative paths.
void readStationFile(std::string_view text, const std::string &origin, StationConfig &config);

// "[HOST:]PORT", "[::1]:PORT".
ListenAddress parseListenAddress(std::string_view text);
// "NAME=RESOURCE[,OPTIONS]".
SupplyConfig parseSupplyArgument(std::string_view text);
bool isLoopback(const std::string &host);
bool validSupplyName(std::string_view name);

// Checks a finished configuration: names, ports, intervals.
void validate(const StationConfig &config);

inline constexpr double kMinPollInterval = 0.05;
inline constexpr double kMaxPollInterval = 3600.0;

}  // namespace quven::station
