// The station file and the command-line forms of addresses and supplies.
#include <gtest/gtest.h>

#include "config.h"

namespace quven::station {
namespace {

// Checks how the station's settings are read and judged, from the station file, from single
// command-line strings and as a whole. readStationFile fills a StationConfig owned by the caller,
// while parseListenAddress and parseSupplyArgument each split one string into its parts. validate
// then looks at a complete StationConfig, where clashes between supplies become visible. Bad input
// to the readers and to validate ends in ConfigError.
TEST(StationFile, ReadsEveryKey) {
    StationConfig c;
    readStationFile(R"(# a rack
[station]
listen = 0.0.0.0:9000
token_file = station.token
metrics_without_token = true
timeout = 2.5

[supply bench]
resource = TCPIP::127.0.0.1::5025::SOCKET
options  = QueryInstrStatus=1
poll_interval = 0.5
scpi_port = 5100
; second supply
[supply bus5]
resource = ASRL/dev/ttyUSB0::INSTR
options = DriverSetup=MCADDR:5;Baudrate:9600
)",
                    "conf/rack.ini", c);
    EXPECT_EQ(c.listen.host, "0.0.0.0");
    EXPECT_EQ(c.listen.port, 9000);
    // A relative token path is taken from the directory of the station file: station.token named
    // in conf/rack.ini becomes conf/station.token.
    EXPECT_EQ(c.tokenFile, "conf/station.token");
    EXPECT_TRUE(c.metricsWithoutToken);
    EXPECT_EQ(c.timeout, 2.5);
    ASSERT_EQ(c.supplies.size(), 2u);
    EXPECT_EQ(c.supplies[0].name, "bench");
    // Only the first '=' on a line separates key and value, so options may contain more of them.
    EXPECT_EQ(c.supplies[0].options, "QueryInstrStatus=1");
    EXPECT_EQ(c.supplies[0].pollInterval, 0.5);
    EXPECT_EQ(c.supplies[0].gatewayPort, 5100);
    // A semicolon starts a comment at the beginning of a line, but inside a value it is kept.
    EXPECT_EQ(c.supplies[1].options, "DriverSetup=MCADDR:5;Baudrate:9600");
    EXPECT_EQ(c.supplies[1].pollInterval, 1.0);
    // A port that was not given stays unset, which is distinct from a given port 0.
    EXPECT_FALSE(c.supplies[1].gatewayPort.has_value());
}

TEST(StationFile, MistakesNameFileAndLine) {
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"listen = 1", "rack.ini:1: 'listen' comes before any section"},
        {"[stations]", "rack.ini:1: unknown section [stations]"},
        {"[station]\nport = 1", "rack.ini:2: unknown key 'port' in [station]"},
        {"[station]\nlisten = host:99999", "rack.ini:2: listen address 'host:99999'"},
        {"[station]\nmetrics_without_token = maybe",
         "rack.ini:2: metrics_without_token = maybe: expected true or false"},
        {"[station]\ntimeout = 0", "rack.ini:2: timeout = 0: expected seconds above 0"},
        {"[supply a b]", "rack.ini:1: supply name 'a b'"},
        {"[supply a]\nresource = x\n[supply a]", "rack.ini:3: supply 'a' is named twice"},
        {"[supply a]\nresource = x\npoll_interval = 0.01",
         "rack.ini:3: poll_interval = 0.01: expected seconds from 0.05 to 3600"},
        {"[supply a]\nscpi_port = -1", "rack.ini:2: scpi_port = -1"},
        {"[supply a]\nbaud = 9600", "rack.ini:2: unknown key 'baud' in [supply a]"},
        {"[supply a]\noptions = x", "rack.ini: [supply a] has no resource"},
        {"[supply a]\nresource", "rack.ini:2: expected KEY = VALUE"},
        {"[supply a", "rack.ini:1: a section header ends with ']'"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A fresh config for each row keeps supplies read by an earlier row from counting as
        // duplicates.
        StationConfig config;
        try {
            readStationFile(c.text, "rack.ini", config);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            // rfind with position 0 tests for a prefix, so the message may continue after the
            // listed part.
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
    }
}

TEST(ListenAddress, FormsAndLoopback) {
    struct Case {
        const char *text;
        const char *host;
        int port;
        bool loopback;
    };
    const Case cases[] = {
        {"8080", "127.0.0.1", 8080, true},
        {"0", "127.0.0.1", 0, true},
        {"localhost:1", "localhost", 1, true},
        {"127.1.2.3:80", "127.1.2.3", 80, true},
        {"[::1]:80", "::1", 80, true},
        {"0.0.0.0:80", "0.0.0.0", 80, false},
        {"[::]:80", "::", 80, false},
        {"192.168.1.5:80", "192.168.1.5", 80, false},
        {"example.org:80", "example.org", 80, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const auto a = parseListenAddress(c.text);
        EXPECT_EQ(a.host, c.host);
        EXPECT_EQ(a.port, c.port);
        EXPECT_EQ(isLoopback(a.host), c.loopback);
    }
    // 80000 exceeds the highest port, 65535. The bracketed forms fail for a missing colon after
    // the bracket and for a missing bracket.
    for (const char *bad : {"", "host:", ":80", "80000", "[::1]80", "[::1", "a:b"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(parseListenAddress(bad), ConfigError);
    }
}

TEST(SupplyArgument, NameResourceAndOptions) {
    // The first '=' ends the name and the first ',' ends the resource; everything later belongs to
    // the options, including the second comma and the further equals signs.
    const auto s = parseSupplyArgument("bus5=ASRL/dev/ttyUSB0::INSTR,DriverSetup=MCADDR:5,Cache=0");
    EXPECT_EQ(s.name, "bus5");
    EXPECT_EQ(s.resource, "ASRL/dev/ttyUSB0::INSTR");
    EXPECT_EQ(s.options, "DriverSetup=MCADDR:5,Cache=0");
    EXPECT_THROW(parseSupplyArgument("bus5"), ConfigError);
    EXPECT_THROW(parseSupplyArgument("bus5=,x"), ConfigError);
}

TEST(Validate, NamesPortsAndSupplies) {
    const auto with = [](std::vector<SupplyConfig> supplies) {
        StationConfig c;
        c.supplies = std::move(supplies);
        return c;
    };
    // Two supplies may share a resource string; names and gateway ports are what must differ.
    EXPECT_NO_THROW(validate(with({{"a", "r", "", 1.0, 5100}, {"b", "r", "", 1.0, 0}})));
    EXPECT_THROW(validate(with({})), ConfigError);
    EXPECT_THROW(validate(with({{"a", "r", "", 1.0, {}}, {"a", "r", "", 1.0, {}}})), ConfigError);
    // A name forms one segment of the path /api/supplies/NAME, so a slash would make the supply
    // unreachable.
    EXPECT_THROW(validate(with({{"a/b", "r", "", 1.0, {}}})), ConfigError);
    // with() leaves the listen address at its default, and this gateway port collides with the one
    // used there.
    EXPECT_THROW(validate(with({{"a", "r", "", 1.0, 8080}})), ConfigError);
    EXPECT_THROW(validate(with({{"a", "r", "", 1.0, 5100}, {"b", "r", "", 1.0, 5100}})),
                 ConfigError);
    EXPECT_THROW(validate(with({{"a", "r", "", 0.0, {}}})), ConfigError);
}

}  // namespace
}  // namespace quven::station
