// quven-sim as a process: ready lines, a raw client over TCP and the pseudo-terminal walking
// through the command set, the bus with two supplies, faults, bad input, transcript.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "sim_process.h"

namespace quven::testing {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A skip raised in SetUp keeps the test body from running, so these tests need no check of their
// own for a missing simulator path.
class SimProcessTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM is not set";
    }
};

using Exchanges = std::vector<std::pair<std::string, std::string>>;

// Every command of the catalogue, as a raw client sends it, with the answer it gets.
void walkThrough(LineClient &client, const std::string &prefix, const std::string &model) {
    // A missing reply turns into a text that no command answers with, so it shows up as an
    // ordinary mismatch.
    auto answer = [&](const std::string &line) {
        return client.query(prefix + line).value_or("<no answer>");
    };
    // ASSERT_TRUE returns from the function around it, which has to return void. Here that is the
    // lambda, so a failed send is reported and the walk goes on.
    auto command = [&](const std::string &line) { ASSERT_TRUE(client.send(prefix + line + "\n")); };
    command("SYST:REM");
    // The serial number is the address padded to five digits: "A005" gives "00" + "005", hence
    // SIM00005, and without a prefix it is SIM00000.
    EXPECT_EQ(answer("*IDN?"), "TALVERNIKA ZIRAVOVOVE CO.," + model + ",SIM" +
                                   (prefix.empty() ? "00000" : "00" + prefix.substr(1)) + ",1.0");
    EXPECT_THAT(answer("*IDNX?"), StartsWith("TALVERNIKA," + model + "H,"));
    command("*RST");
    // The status setup carries the prefix before each sub-command on the bus.
    command(prefix.empty() ? "*CLS;*ESE 1;*SRE 32"
                           : "*CLS;" + prefix + "*ESE 1;" + prefix + "*SRE 32");
    // Zero because *CLS has just cleared the event register, including the bit a supply sets at
    // power-on.
    EXPECT_EQ(answer("*ESR?"), "0");
    EXPECT_EQ(answer("*ESE?"), "1");
    // The steps build on each other, so their order matters. The protection levels of 3 V and 1.1
    // A lie above the setpoints of 2 V and 1 A, which lets the output go on without a trip.
    // Recalling preset 16 leaves 1.5 V set, and clearing the presets does not undo that. The first
    // *ESR? reads 48, which is 16 for the value out of range plus 32 for the undefined header;
    // reading clears it, so the second gives 0.
    const Exchanges steps = {
        {"SOUR:VOLT 2.000000e+00", ""},
        {"SOUR:VOLT?", "2.000000E+00"},
        {"SOUR:CURR 1.000000e+00", ""},
        {"SOUR:CURR?", "1.000000E+00"},
        {"SOUR:VOLT:PROT:LEV 3.000000e+00", ""},
        {"SOUR:VOLT:PROT:LEV?", "3.000000E+00"},
        {"SOUR:CURR:PROT:LEV 1.100000e+00", ""},
        {"SOUR:CURR:PROT:LEV?", "1.100000E+00"},
        {"SOUR:VOLT:LIM:LOW 5.000000e-01", ""},
        {"SOUR:VOLT:LIM:LOW?", "5.000000E-01"},
        {"SOUR:CURR:PROT:STAT 0", ""},
        {"SOUR:CURR:PROT:STAT?", "0"},
        {"OUTPUT 1", ""},
        {"OUTPUT?", "1"},
        {"SOUR:MODE?", "CV"},
        {"MEAS:VOLT?", "2.000000E+00"},
        {"MEAS:CURR?", "0.000000E+00"},
        {"SOUR:VOLT:PROT:TRIP?", "0"},
        {"SOUR:CURR:PROT:TRIP?", "0"},
        {"SOUR:MEM:VOLT:16 1.500000", ""},
        {"SOUR:MEM:CURR:16 0.500000", ""},
        {"SOUR:MEM:LIST:16?", "1.500000E+00,5.000000E-01"},
        {"SOUR:MEM:RECall 16", ""},
        {"SOUR:VOLT?", "1.500000E+00"},
        {"SOUR:MEM:CLS", ""},
        {"SOUR:MEM:LIST:16?", "0.000000E+00,0.000000E+00"},
        {"SOUR:LIST:RTIM 2.000000e+00", ""},
        {"SOUR:LIST:RTIM?", "2.000000E+00"},
        {"SOUR:LIST:DTIM 3.000000e+00", ""},
        {"SOUR:LIST:DTIM?", "3.000000E+00"},
        {"OUTP:PON LAST", ""},
        {"OUTP:PON?", "LAST"},
        {"SOUR:CURR:PROT:LEV MAX", ""},
        {"SOUR:VOLT:PROT:LEV MAX", ""},
        {"SOUR:VOLT:LIM:LOW MIN", ""},
        {"SOUR:VOLT:LIM:LOW?", "0.000000E+00"},
        {"*TST?", "0"},
        {"SYST:ERR?", "0 No error"},
        {"SOUR:VOLT 1.000000e+06", ""},
        {"SYST:ERR?", "-222 Data out of range"},
        {"NO:SUCH:COMMAND", ""},
        {"SYST:ERR?", "-113 Undefined header"},
        {"*ESR?", "48"},
        {"*ESR?", "0"},
    };
    for (const auto &[line, reply] : steps) {
        SCOPED_TRACE(prefix + line);
        // An empty reply marks a setting, for which no answer is awaited.
        if (reply.empty()) {
            command(line);
        } else {
            EXPECT_EQ(answer(line), reply);
        }
    }
    if (!prefix.empty()) {
        EXPECT_EQ(answer("OUTP?"), "1");  // the plain form of the output query works too
    }
}

TEST_F(SimProcessTest, TcpWalkThroughAndReconnect) {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide. The
    // number in use is then asked from the SimProcess.
    SimProcess sim({"--tcp", "0"});
    ASSERT_GT(sim.tcpPort(), 0);
    EXPECT_EQ(sim.tcpResource(), "TCPIP::127.0.0.1::" + std::to_string(sim.tcpPort()) + "::SOCKET");
    EXPECT_EQ(sim.serialPath(), "");
    EXPECT_EQ(sim.serialResource(), "");
    {
        LineClient client = LineClient::tcp(sim.tcpPort());
        walkThrough(client, "", "QUV20.000-38.000");
        // Several lines in one write, and a line split over writes.
        ASSERT_TRUE(client.send("*TST?\n*OPC?\nSOUR:VO"));
        // Gives the simulator time to read the first write by itself. Without the pause both
        // writes could arrive as one and the split line would go untested.
        std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(client.send("LT?\n"));
        EXPECT_EQ(client.readLine(), "0");
        EXPECT_EQ(client.readLine(), "1");
        // The 1.5 V come from preset 16, recalled during the walk through.
        EXPECT_EQ(client.readLine(), "1.500000E+00");
    }
    // A new connection after the client closed, to the same supply; two at a time work too.
    LineClient again = LineClient::tcp(sim.tcpPort());
    LineClient other = LineClient::tcp(sim.tcpPort());
    // Setpoints and the power-on mode belong to the supply and not to the connection, so both
    // clients see what the closed one left behind.
    EXPECT_EQ(again.query("SOUR:VOLT?"), "1.500000E+00");
    EXPECT_EQ(other.query("OUTP:PON?"), "LAST");
    EXPECT_THAT(sim.control("state tcp"), HasSubstr(" vset=1.5 "));
}

TEST_F(SimProcessTest, SerialBusWithTwoSupplies) {
    SimProcess sim(
        {"--serial", "--instrument", "5=QUV60.000-12.500", "--instrument", "12=QUV8.000-90.000"});
    // rfind with start position 0 can match only at the very beginning, so this tests for a
    // prefix.
    ASSERT_EQ(sim.serialPath().rfind("/dev/", 0), 0u);
    EXPECT_EQ(sim.serialResource(), "ASRL" + sim.serialPath() + "::INSTR");
    EXPECT_EQ(sim.tcpResource(), "");
    {
        LineClient bus = LineClient::serial(sim.serialPath());
        // The walk must leave ramp-down time 3 and power-on mode LAST at address 5, because the
        // end of this test reads them back.
        walkThrough(bus, "A005", "QUV60.000-12.500");
        // The address ends up in the serial number, 12 as SIM00012, and the model name gets an "H"
        // in the *IDNX? form.
        EXPECT_EQ(bus.query("A012*IDNX?"), "TALVERNIKA,QUV8.000-90.000H,SIM00012,1.0");
        // The walk through at 5 left 12 alone.
        EXPECT_EQ(bus.query("A012SOUR:LIST:RTIM?"), "1.000000E-01");
        // Unaddressed and foreign lines get silence; the bus goes on.
        ASSERT_TRUE(bus.send("*IDN?\nA007*IDN?\n"));
        EXPECT_EQ(bus.query("A012*TST?"), "0");
        // Answers carry no address prefix; one line with sub-commands for both.
        ASSERT_TRUE(bus.send("A005*TST?;A012*OPC?\n"));
        // The replies come in the order in which the two supplies appear in the line: *TST? at 5
        // gives 0, then *OPC? at 12 gives 1.
        EXPECT_EQ(bus.readLine(), "0");
        EXPECT_EQ(bus.readLine(), "1");
    }
    // The bus keeps working after the client closed the pseudo-terminal.
    LineClient again = LineClient::serial(sim.serialPath());
    // Closing the client did not reset the supply, so the time set by the walk through is still
    // there.
    EXPECT_EQ(again.query("A005SOUR:LIST:DTIM?"), "3.000000E+00");
    EXPECT_THAT(sim.control("state 5"), HasSubstr(" pon=LAST "));
}

// Runs the simulator with `arguments` and standard input at its end; its standard output.
std::string runToTheEnd(const std::string &arguments) {
    std::string command = simPath();
    command.insert(0, 1, '\'').append("' " + arguments + " </dev/null");
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return "<popen failed>";
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr)
        out += buffer;
    int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << arguments;
    return out;
}

TEST_F(SimProcessTest, VersionIsTheProjectVersion) {
    EXPECT_EQ(runToTheEnd("--version"), "quven-sim " QUVEN_PROJECT_VERSION "\n");
}

TEST_F(SimProcessTest, ReadyLinesComeOnePerLinkControlLast) {
    // With its standard input at an end, the simulator prints the ready lines and stops.
    std::string out = runToTheEnd("--tcp 0 --serial --control 0 --exit-with-stdin");
    std::istringstream lines(out);
    std::string tcp, serial, control, extra;
    std::getline(lines, tcp);
    std::getline(lines, serial);
    std::getline(lines, control);
    EXPECT_THAT(tcp, StartsWith("QUVEN-SIM READY TCP 127.0.0.1 "));
    EXPECT_THAT(serial, StartsWith("QUVEN-SIM READY SERIAL /dev/"));
    EXPECT_THAT(control, StartsWith("QUVEN-SIM READY CONTROL 127.0.0.1 "));
    EXPECT_FALSE(std::getline(lines, extra)) << extra;
}

TEST_F(SimProcessTest, FaultsAtRunTime) {
    SimProcess sim({"--tcp", "0"});
    LineClient client = LineClient::tcp(sim.tcpPort());

    EXPECT_EQ(sim.control("delay tcp 400"), "OK tcp");
    ASSERT_TRUE(client.send("*TST?\n"));
    EXPECT_EQ(client.readLine(100ms), std::nullopt);  // not yet
    EXPECT_EQ(client.readLine(5s), "0");
    EXPECT_EQ(sim.control("delay 0"), "OK tcp");

    EXPECT_EQ(sim.control("mute *IDN"), "OK tcp");
    ASSERT_TRUE(client.send("*IDN?\n*IDNX?\n"));
    EXPECT_EQ(client.query("*OPC?"), "1");  // the muted answers never come
    EXPECT_EQ(sim.control("unmute"), "OK tcp");
    EXPECT_THAT(client.query("*IDNX?").value_or(""), StartsWith("TALVERNIKA,"));

    EXPECT_EQ(sim.control("garbage on"), "OK tcp");
    std::string garbage = client.query("*ESR?").value_or("");
    EXPECT_FALSE(garbage.empty());
    EXPECT_EQ(garbage.find_first_of("0123456789"), std::string::npos) << garbage;
    EXPECT_EQ(sim.control("garbage off"), "OK tcp");

    EXPECT_EQ(sim.control("overlong on"), "OK tcp");
    std::string overlong = client.query("*TST?").value_or("");
    EXPECT_GT(overlong.size(), 511u);
    EXPECT_EQ(overlong[0], '0');
    EXPECT_EQ(sim.control("overlong off"), "OK tcp");

    // One line too many after the next answer; it waits for whoever reads next.
    EXPECT_EQ(sim.control("extra once"), "OK tcp");
    EXPECT_EQ(client.query("SOUR:VOLT?"), "0.000000E+00");
    EXPECT_EQ(client.query("*TST?"), "0.000000E+00");
    EXPECT_EQ(client.readLine(), "0");
    EXPECT_EQ(client.query("*OPC?"), "1");

    EXPECT_EQ(sim.control("esr 16"), "OK tcp");
    EXPECT_EQ(client.query("*ESR?"), "16");
    EXPECT_EQ(client.query("*ESR?"), "0");

    // The connection drops after two more command lines; the second is still answered.
    EXPECT_EQ(sim.control("drop 2"), "OK tcp");
    ASSERT_TRUE(client.send("SOUR:VOLT 1\n"));
    EXPECT_EQ(client.query("SOUR:VOLT?"), "1.000000E+00");
    EXPECT_TRUE(client.closedByPeer());
    LineClient next = LineClient::tcp(sim.tcpPort());
    EXPECT_EQ(next.query("SOUR:VOLT?"), "1.000000E+00");

    EXPECT_EQ(sim.control("load 4"), "OK tcp");
    ASSERT_TRUE(next.send("SOUR:CURR 1;SOUR:VOLT 8;OUTP 1\n"));
    EXPECT_EQ(next.query("SOUR:MODE?;MEAS:VOLT?"), "CC;4.000000E+00");

    EXPECT_EQ(sim.control("quit"), "OK bye");
    int status = sim.stop();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Polls until a TCP connection is taken again; refused ones throw meanwhile.
std::optional<LineClient> connectWhenBack(int port, std::chrono::milliseconds within) {
    auto deadline = std::chrono::steady_clock::now() + within;
    while (std::chrono::steady_clock::now() < deadline) {
        try {
            return LineClient::tcp(port);
        } catch (const std::runtime_error &) {
            std::this_thread::sleep_for(20ms);
        }
    }
    return std::nullopt;
}

struct TcpOutageCase {
    const char *name;
    const char *setup;    // sent before the outage
    const char *control;  // starts it
    const char *after;    // "OUTP?;*ESR?;SOUR:VOLT?" once back
};

TEST_F(SimProcessTest, TcpOutagesCloseAndRefuseConnections) {
    const std::vector<TcpOutageCase> cases = {
        {"power cycle, power-on mode OFF: output comes back off", "OUTP 1", "powercycle tcp 0.3",
         "0;128;2.000000E+00"},
        {"power cycle, power-on mode LAST: output comes back on", "OUTP:PON LAST;OUTP 1",
         "powercycle tcp 0.3", "1;128;2.000000E+00"},
        {"link outage: state kept", "OUTP 1", "down tcp 0.3", "1;0;2.000000E+00"},
    };
    for (const TcpOutageCase &c : cases) {
        SCOPED_TRACE(c.name);
        SimProcess sim({"--tcp", "0"});
        LineClient client = LineClient::tcp(sim.tcpPort());
        ASSERT_TRUE(client.send(std::string("*CLS;SOUR:VOLT 2;") + c.setup + "\n"));
        EXPECT_EQ(client.query("*ESR?"), "0");
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(sim.control(c.control), "OK tcp");
        EXPECT_TRUE(client.closedByPeer());
        EXPECT_THROW(LineClient::tcp(sim.tcpPort()), std::runtime_error);
        std::optional<LineClient> back = connectWhenBack(sim.tcpPort(), 5s);
        ASSERT_TRUE(back.has_value());
        EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
        EXPECT_EQ(back->query("OUTP?;*ESR?;SOUR:VOLT?"), c.after);
        EXPECT_THAT(sim.control("state tcp"), HasSubstr(" link=up"));
    }
    // A power cycle of no time is a reboot: the connection still goes.
    SimProcess sim({"--tcp", "0"});
    LineClient client = LineClient::tcp(sim.tcpPort());
    EXPECT_EQ(client.query("*ESR?"), "128");
    EXPECT_EQ(sim.control("powercycle tcp 0"), "OK tcp");
    EXPECT_TRUE(client.closedByPeer());
    std::optional<LineClient> back = connectWhenBack(sim.tcpPort(), 5s);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->query("*ESR?"), "128");
}

TEST_F(SimProcessTest, BusSupplyOffTheLinkStaysSilent) {
    SimProcess sim({"--serial", "--instrument", "5=QUV20.000-38.000", "--instrument",
                    "12=QUV20.000-38.000", "--delay", "150"});
    LineClient bus = LineClient::serial(sim.serialPath());
    ASSERT_TRUE(bus.send("A005*CLS;A005SOUR:VOLT 3;A005OUTP 1;A012*CLS\n"));
    // An answer on its way when the supply loses power never arrives.
    ASSERT_TRUE(bus.send("A005*TST?\n"));
    EXPECT_EQ(sim.control("powercycle 5 0.6"), "OK 5");
    EXPECT_EQ(bus.query("A012*TST?"), "0");
    EXPECT_EQ(bus.query("A005*TST?", 200ms), std::nullopt);
    EXPECT_THAT(sim.control("state 5"), HasSubstr(" output=0 "));
    std::optional<std::string> back;
    for (int i = 0; i < 50 && !back; ++i)
        back = bus.query("A005OUTP?;A005*ESR?;A005SOUR:VOLT?", 400ms);
    EXPECT_EQ(back, "0;128;3.000000E+00");

    EXPECT_EQ(sim.control("down 12 0.3"), "OK 12");
    EXPECT_EQ(bus.query("A012*TST?", 200ms), std::nullopt);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bus.query("A012*ESR?"), "0");
}

// Sets the rate of a pseudo-terminal, as a driver opening the port would. (Linux holds a
// pseudo-terminal's framing at 8N1, so only the rate can differ here.)
void setLine(const std::string &path, speed_t speed) {
    int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << path;
    termios t{};
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    cfsetispeed(&t, speed);
    cfsetospeed(&t, speed);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &t), 0);
    close(fd);
}

TEST_F(SimProcessTest, BusSupplyAnswersOnlyAtItsRate) {
    std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("quven-sim-rate-" + std::to_string(getpid()));
    std::filesystem::remove(log);
    SimProcess sim({"--serial", "--instrument", "5=QUV20.000-38.000", "--instrument",
                    "12=QUV20.000-38.000@9600", "--log", log.string()});
    LineClient bus = LineClient::serial(sim.serialPath());
    // The simulator sets the line to the default rate, so a client that sets none is heard.
    EXPECT_EQ(bus.query("A005*TST?"), "0");
    EXPECT_EQ(bus.query("A012*TST?", 200ms), std::nullopt);
    setLine(sim.serialPath(), B9600);
    EXPECT_EQ(bus.query("A012*TST?"), "0");
    EXPECT_EQ(bus.query("A005*TST?", 200ms), std::nullopt);
    EXPECT_THAT(sim.control("state 12"), HasSubstr(" baud=9600 "));
    EXPECT_EQ(sim.control("line"), "OK 9600 8N1");
    EXPECT_EQ(sim.stop() & 0xFFFF, 0);

    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    std::filesystem::remove(log);
    EXPECT_THAT(text.str(), HasSubstr("serial -- line now at 9600 8N1"));
    EXPECT_THAT(text.str(), HasSubstr("garbage to address 5: the line runs at 9600 8N1, the "
                                      "supply at 115200 8N1"));
}

TEST_F(SimProcessTest, PacedLineTakesTheTimeOfItsBytes) {
    SimProcess sim({"--serial", "--instrument", "5=QUV20.000-38.000@4800", "--line-time",
                    "--turnaround", "5"});
    setLine(sim.serialPath(), B4800);
    LineClient bus = LineClient::serial(sim.serialPath());
    // Ten bits a character at 4800 baud: the request and the answer, and the turnaround.
    const std::string request = "A005*IDNX?;A005*TST?",
                      answer = "TALVERNIKA,QUV20.000-38.000H,SIM00005,1.0;0";
    auto least =
        std::chrono::microseconds((request.size() + 1 + answer.size() + 1) * 10'000'000 / 4800) +
        5ms;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(bus.query(request), answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, least);

    // Two requests in one go: the second answer waits for the first on the one pair of wires.
    start = std::chrono::steady_clock::now();
    ASSERT_TRUE(bus.send(request + "\n" + request + "\n"));
    EXPECT_EQ(bus.readLine(), answer);
    EXPECT_EQ(bus.readLine(), answer);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 2 * least);
}

TEST_F(SimProcessTest, TimedOutputRampsInRealTime) {
    SimProcess sim({"--tcp", "0", "--timed"});
    LineClient client = LineClient::tcp(sim.tcpPort());
    // 20 V in 5 s: a reading right after the switch-on is on the way up, a later one higher.
    ASSERT_TRUE(client.send("SOUR:LIST:RTIM 5;SOUR:VOLT 20;OUTP 1\n"));
    double first = std::stod(client.query("MEAS:VOLT?").value_or("-1"));
    std::this_thread::sleep_for(50ms);
    double second = std::stod(client.query("MEAS:VOLT?").value_or("-1"));
    EXPECT_GE(first, 0.0);
    EXPECT_GT(second, first);
    EXPECT_LT(second, 20.0);
    std::string state = sim.control("state tcp");
    double shown = std::stod(state.substr(state.find(" vmeas=") + 7));
    EXPECT_GT(shown, second);  // the control channel sees the output where it is by now
    // A ramp time of 0 finishes the step at once.
    ASSERT_TRUE(client.send("SOUR:LIST:RTIM 0\n"));
    EXPECT_EQ(client.query("MEAS:VOLT?;SOUR:MODE?"), "2.000000E+01;CV");
}

TEST_F(SimProcessTest, FaultsOnTheCommandLine) {
    SimProcess sim({"--tcp", "0", "--esr", "16", "--load", "10", "--mute", "*IDN?", "--model",
                    "QUV6.000-400.000"});
    LineClient client = LineClient::tcp(sim.tcpPort());
    // Sticky: the driver's own *CLS at start-up does not clear it.
    ASSERT_TRUE(client.send("*CLS\n*IDN?\n"));
    EXPECT_EQ(client.query("*ESR?"), "16");
    // Muting "*IDN?" with the question mark leaves *IDNX? alone, because that command does not
    // begin with the muted text.
    EXPECT_EQ(client.query("*IDNX?"), "TALVERNIKA,QUV6.000-400.000H,SIM00000,1.0");
    EXPECT_THAT(sim.control("state"), HasSubstr(" load=10 "));

    // A second simulator with its own port, since --drop-after counts from the start of the
    // process.
    SimProcess dropping({"--tcp", "0", "--drop-after", "1"});
    LineClient first = LineClient::tcp(dropping.tcpPort());
    EXPECT_EQ(first.query("*TST?"), "0");
    EXPECT_TRUE(first.closedByPeer());
    LineClient second = LineClient::tcp(dropping.tcpPort());
    EXPECT_EQ(second.query("*TST?"), "0");  // the fault fired once
    EXPECT_EQ(second.query("*OPC?"), "1");
}

TEST_F(SimProcessTest, BadInputNeverStopsTheSimulator) {
    SimProcess sim({"--tcp", "0", "--serial", "--instrument", "3=QUV20.000-38.000"});
    LineClient client = LineClient::tcp(sim.tcpPort());
    std::string binary;
    // Puts each byte value into one line. The line feed is replaced by 0, as it would otherwise
    // cut the line in two.
    for (int i = 0; i < 256; ++i)
        binary += char(i == '\n' ? 0 : i);
    ASSERT_TRUE(client.send("*CLS\n" + binary + "\n"));
    // These lines are sent without reading in between. Of all this input just the *TST? yields an
    // answer, so that answer must be the first to arrive.
    ASSERT_TRUE(client.send(std::string(200000, 'x') + "\n"));  // far past the bound
    ASSERT_TRUE(client.send(std::string(4000, ';') + "*TST?\n"));
    ASSERT_TRUE(client.send("\r\n\n   \n"));
    EXPECT_EQ(client.readLine(), "0");  // the *TST? after the run of ";"
    EXPECT_EQ(client.query("*OPC?"), "1");
    // The binary line (its ";" bytes cut it into several units) and the overlong one.
    std::set<std::string> errors;
    for (int i = 0; i < 10; ++i) {
        std::string e = client.query("SYST:ERR?").value_or("<no answer>");
        if (e == "0 No error") break;
        errors.insert(e);
    }
    EXPECT_EQ(errors, (std::set<std::string>{"-113 Undefined header", "-223 Too much data"}));

    // A client that sends and never reads, and one that vanishes mid-line.
    {
        LineClient rude = LineClient::tcp(sim.tcpPort());
        // That makes 8000 unread answers. The results of send are ignored on purpose, as writes
        // may fail once the peer stops taking data.
        for (int i = 0; i < 2000; ++i)
            rude.send("*IDN?;*IDN?;*IDN?;*IDN?\n");
        // Leaves an unfinished line behind when the client is destroyed at the end of the block.
        rude.send("SOUR:VO");
    }
    LineClient bus = LineClient::serial(sim.serialPath());
    // Neither line has a usable address, so neither may leave an error at supply 3.
    ASSERT_TRUE(bus.send(binary + "\n" + std::string(10000, 'A') + "\n"));
    ASSERT_TRUE(bus.send("A003" + std::string(5000, 'x') + "\n"));
    // Errors are read oldest first. Getting -223 at once shows that the lines before the overlong
    // one queued nothing here.
    EXPECT_EQ(bus.query("A003SYST:ERR?"), "-223 Too much data");
    EXPECT_EQ(client.query("*TST?"), "0");
}

TEST_F(SimProcessTest, TranscriptNamesLinksAndAddresses) {
    // The process id in the name keeps test processes that run at the same time from sharing a
    // file. The remove below clears a leftover from an earlier process with the same id.
    std::filesystem::path log =
        std::filesystem::temp_directory_path() / ("quven-sim-log-" + std::to_string(getpid()));
    std::filesystem::remove(log);
    {
        SimProcess sim({"--tcp", "0", "--serial", "--instrument", "5=QUV20.000-38.000", "--log",
                        log.string()});
        LineClient tcp = LineClient::tcp(sim.tcpPort());
        EXPECT_EQ(tcp.query("*TST?"), "0");
        LineClient bus = LineClient::serial(sim.serialPath());
        EXPECT_EQ(bus.query("A005*OPC?"), "1");
        ASSERT_TRUE(bus.send("*IDN?\n"));
        EXPECT_EQ(sim.control("esr 5 1"), "OK 5");
        // The low 16 bits of a wait status hold the exit code and the signal, so 0 means a normal
        // exit with code 0. Stopping before the file is read also makes sure the transcript is
        // complete.
        EXPECT_EQ(sim.stop() & 0xFFFF, 0);  // SIGTERM is a clean exit
    }
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    // The text is already in memory, so the file can go before the checks and does not stay behind
    // when one fails.
    std::filesystem::remove(log);
    std::string t = text.str();
    // The quoted text is written with escapes: a line feed appears as a backslash and an "n",
    // hence the doubled backslashes in the checks below.
    EXPECT_THAT(t, HasSubstr(" <- \"*TST?\""));
    EXPECT_THAT(t, HasSubstr(" -> \"0\\n\""));
    EXPECT_THAT(t, HasSubstr("serial <- \"A005*OPC?\""));
    EXPECT_THAT(t, HasSubstr("serial A005 -> \"1\\n\""));
    EXPECT_THAT(t, HasSubstr("ignored, no address prefix"));
    EXPECT_THAT(t, HasSubstr("control 127.0.0.1:"));
    // Every line starts with a UTC time stamp.
    std::istringstream lines(t);
    for (std::string line; std::getline(lines, line);) {
        // The positions fit YYYY-MM-DDThh:mm:ss.mmmZ, 24 characters from index 0 to 23. The size
        // check comes first so that the indexing stays inside the line, and it asks for text after
        // the stamp.
        EXPECT_EQ(line.size() > 24 && line[4] == '-' && line[10] == 'T' && line[23] == 'Z', true)
            << line;
    }
}

TEST_F(SimProcessTest, BadCommandLineFailsTheStart) {
    try {
        // The constructor throws when the process ends before it is ready. Reaching the FAIL below
        // would mean that the malformed model name was accepted.
        SimProcess sim({"--tcp", "0", "--model", "QUV1-"});
        FAIL() << "started";
    } catch (const std::runtime_error &e) {
        EXPECT_THAT(e.what(), HasSubstr("exited with status 2"));
    }
}

}  // namespace
}  // namespace quven::testing
