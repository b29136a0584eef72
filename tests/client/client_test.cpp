// quven::Supply against quven-sim: opening and its failures, typed settings as the supply sees
// them, state, presets, the error queue, raw access framed for each link, and the one door all
// calls pass through.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "client_support.h"
#include "quven/supply.h"

namespace quven::testing {
namespace {

using std::chrono::milliseconds;

// A loopback port where nothing listens.
int closedPort() {
    // sin_port stays 0 from the empty braces, so bind takes any free port and getsockname reads
    // back which one it was.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    // The socket never called listen, so a later connect to this number is refused. Nothing
    // reserves the number after the close; the caller should use it at once.
    close(fd);
    return ntohs(a.sin_port);
}

// openingOptions only builds text, so this test needs no simulator and is not tied to the fixture.
TEST(OpeningOptions, TheTimeOutLeadsTheDriverSetup) {
    struct Case {
        const char *options;
        const char *inherited;
        std::optional<milliseconds> timeout;
        const char *expected;
    };
    // Without a time-out the options come back unchanged. With one, Timeout goes directly behind
    // the equals sign of DriverSetup, ahead of what is there: 1500 ms and MCADDR:5;Baudrate:9600
    // give Timeout:1500;MCADDR:5;Baudrate:9600. The key is found in any case and with blanks
    // around it. The inherited setup is used only when the caller's text has no DriverSetup of its
    // own, as the last two rows show.
    const Case cases[] = {
        {"", "", std::nullopt, ""},
        {"Simulate=1", "", std::nullopt, "Simulate=1"},
        {"", "", milliseconds(300), "DriverSetup=Timeout:300"},
        {"Simulate=1", "", milliseconds(300), "Simulate=1,DriverSetup=Timeout:300"},
        {"RangeCheck=0,DriverSetup=MCADDR:5;Baudrate:9600", "", milliseconds(1500),
         "RangeCheck=0,DriverSetup=Timeout:1500;MCADDR:5;Baudrate:9600"},
        {" driversetup = MCADDR:5", "", milliseconds(20), " driversetup =Timeout:20;MCADDR:5"},
        // A later Timeout in the caller's text is shadowed: the first occurrence counts.
        {"DriverSetup=Timeout:9000", "", milliseconds(50), "DriverSetup=Timeout:50;Timeout:9000"},
        {"DriverSetup=", "", milliseconds(50), "DriverSetup=Timeout:50"},
        {"Cache=0", "MCADDR:6", milliseconds(50), "Cache=0,DriverSetup=Timeout:50;MCADDR:6"},
        {"DriverSetup=MCADDR:5", "MCADDR:6", milliseconds(50), "DriverSetup=Timeout:50;MCADDR:5"},
    };
    for (const Case &c : cases) {
        OpenParameters p;
        p.options = c.options;
        p.timeout = c.timeout;
        EXPECT_EQ(openingOptions(p, c.inherited), c.expected) << "options: " << c.options;
    }
}

TEST(ResourceNames, AreToldFromLogicalNames) {
    // An ASRL name counts only with a number or a device path behind it, and lower case is
    // accepted; the bare ASRL and ASRLx below are taken as logical names.
    for (const char *name : {"TCPIP::127.0.0.1::5025::SOCKET", "ASRL/dev/ttyUSB0::INSTR", "ASRL2",
                             "asrl3::INSTR", "GPIB0::5::INSTR"})
        EXPECT_TRUE(isResourceName(name)) << name;
    for (const char *name : {"bench_psu", "ASRL", "ASRLx", ""})
        EXPECT_FALSE(isResourceName(name)) << name;
}

// All tests of this fixture share the one simulator process, so what a test leaves in a supply is
// still there for the next one. SetUp restores the load and the muting of the TCP supply; its
// settings go back only through an opening with reset.
class SupplyOnSim : public ::testing::Test {
  protected:
    void SetUp() override {
        // The check has to come before the first clientSim() call, which starts the process. A
        // skip here also keeps the test body from running.
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
        clientSim().control("load tcp open");
        clientSim().control("unmute tcp");
    }
    Supply tcp(bool reset = true) {
        OpenParameters p;
        p.resource = clientSim().tcpResource();
        p.reset = reset;
        return Supply(p);
    }
};

TEST_F(SupplyOnSim, SettingsReachTheSupplyAndReadBack) {
    Supply s = tcp();
    // The voltage goes in between its two limits: 12.5 V lies under the 30 V set first and above
    // the 2 V set after it.
    s.configureOvp(true, 30);
    s.setVoltage(12.5);
    s.setUvl(2);
    s.setCurrentLimit(1.25);
    s.setOcpLimit(2);
    s.setRampUpTime(1.5);
    s.setRampDownTime(2.5);
    s.setPowerOnLast(true);
    // simState asks the simulator on its control channel, not on the supply's link, so without
    // this the last writes might not be carried out yet.
    settle(s);
    auto state = simState("tcp");
    EXPECT_EQ(state["vset"], "12.5");
    EXPECT_EQ(state["ovp"], "30");
    EXPECT_EQ(state["uvl"], "2");
    EXPECT_EQ(state["iset"], "1.25");
    EXPECT_EQ(state["ocp"], "2");
    EXPECT_EQ(state["rtim"], "1.5");
    EXPECT_EQ(state["dtim"], "2.5");
    EXPECT_EQ(state["pon"], "LAST");

    // Without this the getters could answer from values the setters left in the cache, and the
    // comparison would say nothing about the supply.
    s.invalidateCache();
    Settings got = s.settings();
    EXPECT_DOUBLE_EQ(got.voltage, 12.5);
    EXPECT_DOUBLE_EQ(got.ovpLimit, 30);
    EXPECT_DOUBLE_EQ(got.uvl, 2);
    EXPECT_DOUBLE_EQ(got.currentLimit, 1.25);
    EXPECT_DOUBLE_EQ(got.ocpLimit, 2);
    EXPECT_DOUBLE_EQ(got.rampUpTime, 1.5);
    EXPECT_DOUBLE_EQ(got.rampDownTime, 2.5);
    EXPECT_TRUE(got.powerOnLast);
    EXPECT_FALSE(got.output);
    EXPECT_EQ(got.currentLimitBehavior, CurrentLimitBehavior::Regulate);

    s.configureCurrentLimit(CurrentLimitBehavior::Trip, 1);
    settle(s);
    EXPECT_EQ(simState("tcp")["behavior"], "trip");
    EXPECT_EQ(s.currentLimitBehavior(), CurrentLimitBehavior::Trip);
    // Both maxima are 105 % of the rating, 63 V for 60 V and 13.125 A for 12.5 A. The OVP limit of
    // 30 V still in force does not lower them.
    EXPECT_DOUBLE_EQ(s.maxVoltage(), 63);
    EXPECT_DOUBLE_EQ(s.maxCurrentLimit(), 1.05 * 12.5);
}

TEST_F(SupplyOnSim, StateFollowsTheLoadAndTrips) {
    Supply s = tcp();
    s.setCurrentLimit(1);
    s.setVoltage(5);
    clientSim().control("load tcp 2");  // 5 V into 2 ohms wants 2.5 A; the limit is 1 A
    s.setOutput(true);
    Reading r = s.read();
    // The limit holds the current at 1 A, and 1 A through 2 ohms leaves 2 V, hence 2 W.
    EXPECT_DOUBLE_EQ(r.voltage, 2);
    EXPECT_DOUBLE_EQ(r.current, 1);
    EXPECT_DOUBLE_EQ(r.power(), 2);
    EXPECT_EQ(r.mode, Mode::ConstantCurrent);
    EXPECT_STREQ(modeName(r.mode), "CC");

    // With no load there is no current to limit, so the same setpoints now give constant voltage.
    // The limiting before it must leave no trip behind, since the behaviour is regulate.
    clientSim().control("load tcp open");
    State before = s.state();
    EXPECT_TRUE(before.output);
    EXPECT_EQ(before.mode, Mode::ConstantVoltage);
    EXPECT_FALSE(before.overVoltageTrip);
    EXPECT_FALSE(before.overCurrentTrip);

    s.setOutput(false);
    EXPECT_EQ(s.state().mode, Mode::Off);
}

TEST_F(SupplyOnSim, PresetsAndProtectionReset) {
    Supply s = tcp();
    // Saving fills the memory only; the setpoints do not move until the recall.
    s.savePreset(3, 7.5, 1.5);
    Preset p = s.preset(3);
    EXPECT_DOUBLE_EQ(p.voltage, 7.5);
    EXPECT_DOUBLE_EQ(p.current, 1.5);
    s.recallPreset(3);
    EXPECT_DOUBLE_EQ(s.voltage(), 7.5);  // read afresh, not the cached 0
    EXPECT_DOUBLE_EQ(s.currentLimit(), 1.5);
    s.clearPresets();
    settle(s);
    EXPECT_EQ(simState("tcp")["presets"], "0");

    // The voltage is still the recalled 7.5 V, which fits between these two limits.
    s.configureOvp(true, 20);
    s.setUvl(3);
    s.resetProtection();
    settle(s);
    auto state = simState("tcp");
    // 66 V is 110 % of the 60 V rating. The getter below must give it without invalidateCache, so
    // the 20 V set earlier may not survive in the cache.
    EXPECT_EQ(state["ovp"], "66");
    EXPECT_EQ(state["uvl"], "0");
    EXPECT_DOUBLE_EQ(s.ovpLimit(), 66);

    try {
        s.savePreset(17, 1, 1);
        FAIL() << "preset 17 was accepted";
    } catch (const Error &e) {
        EXPECT_EQ(e.function(), "QUVEN_ConfigureMemory");
        EXPECT_NE(e.description().find("Out of range for memory"), std::string::npos)
            << e.description();
        // An empty reason tells this refusal from one by the supply, whose reason quotes the
        // instrument's error queue as in the next test.
        EXPECT_EQ(e.reason(), "");
    }
}

TEST_F(SupplyOnSim, AnInstrumentRefusalCarriesItsErrorQueue) {
    OpenParameters p;
    p.resource = clientSim().tcpResource();
    // RangeCheck=0 lets the 100 V pass the driver's own check and reach the supply;
    // QueryInstrStatus=1 makes the driver ask the supply for errors after the call.
    p.options = "RangeCheck=0,QueryInstrStatus=1";
    Supply s(p);
    try {
        s.setVoltage(100);
        FAIL() << "the supply took 100 V";
    } catch (const Error &e) {
        EXPECT_EQ(e.status(), kInstrumentStatus);
        EXPECT_EQ(e.reason().rfind("instrument error queue: ", 0), 0u) << e.reason();
    }
    // The queue was read for the reason; it is empty now.
    EXPECT_TRUE(s.errors().empty());
    // Code 0 is the SCPI answer for an empty queue.
    EXPECT_EQ(s.nextError().code, 0);
}

TEST_F(SupplyOnSim, OpeningFailuresNameTheFunction) {
    const std::string resource = "TCPIP::127.0.0.1::" + std::to_string(closedPort()) + "::SOCKET";
    try {
        // The constructor throws, so no Supply exists afterwards and the error is all the caller
        // gets.
        Supply s(resource);
        FAIL() << "opened a port where nothing listens";
    } catch (const Error &e) {
        EXPECT_LT(e.status(), 0);
        EXPECT_EQ(e.function(), "QUVEN_InitWithOptions");
        EXPECT_NE(e.description().find("Primary Error: (Hex 0x"), std::string::npos);
    }
}

TEST_F(SupplyOnSim, RawAccessIsFramedForEachLink) {
    struct Link {
        std::string resource, options, prefix;
    };
    // The prefix is the bus address padded to three digits, so MCADDR:6 becomes A006; a TCP link
    // has none.
    const Link links[] = {{clientSim().tcpResource(), "", ""},
                          {busResource(), kBusOptions, "A006"}};
    for (const Link &link : links) {
        Supply s(link.resource, link.options);
        EXPECT_EQ(s.framePrefix(), link.prefix);
        EXPECT_NE(s.query("*IDN?").find(link.prefix.empty() ? "QUV60" : "QUV20"),
                  std::string::npos);
        s.command("SOUR:VOLT 3");
        // command and query add the prefix and line end themselves, and query strips the line end
        // from the answer. readRaw below leaves it on.
        EXPECT_EQ(s.query("SOUR:VOLT?"), "3.000000E+00");
        // Raw: the caller frames it.
        s.write(link.prefix + "SOUR:VOLT?\n");
        EXPECT_EQ(s.readRaw(), "3.000000E+00\n");
        // The explicit length of 6 keeps the NUL and the newline in the string; built from the
        // literal alone it would end after *CLS. The refusal is std::invalid_argument, not the
        // driver's Error.
        EXPECT_THROW(s.write(std::string("*CLS\0\n", 6)), std::invalid_argument);
    }
}

TEST_F(SupplyOnSim, EveryCallPassesTheHookAndTheParametersStay) {
    OpenParameters p;
    p.resource = clientSim().tcpResource();
    // With the cache off, the voltage read after the reopening further down has to come from the
    // supply.
    p.options = "Cache=0";
    p.timeout = milliseconds(2000);
    Supply s(p);
    std::vector<std::string> seen;
    // The hook stands between Supply and the driver: nothing is sent unless it runs the call, and
    // its result is what the method works with.
    s.setCallHook([&seen](Supply &supply, std::string_view function, DriverCall call) {
        seen.emplace_back(function);
        return call(supply.handle());
    });
    s.setVoltage(1);
    s.measureVoltage();
    EXPECT_THROW(s.setVoltage(-1), Error);
    // The refused -1 V is listed too, because the hook sees a call before its outcome is known.
    EXPECT_EQ(seen, (std::vector<std::string>{"QUVEN_ConfigureVoltageLevel", "QUVEN_Measure",
                                              "QUVEN_ConfigureVoltageLevel"}));

    // A hook may open the session again and retry with the new handle.
    ViSession first = s.handle();
    // The handle is fetched after reopen, since the old one is closed by then. reopen cannot pass
    // through the hook itself, or this would recurse without end.
    s.setCallHook([](Supply &supply, std::string_view, DriverCall call) {
        supply.reopen();
        return call(supply.handle());
    });
    EXPECT_DOUBLE_EQ(s.voltage(), 1);
    EXPECT_NE(s.handle(), first);
    EXPECT_EQ(s.parameters().options, "Cache=0");
    EXPECT_EQ(s.parameters().timeout, milliseconds(2000));
}

// The time-out reaches the session also through a logical name, whose store entry keeps its own
// DriverSetup (here the bus address) beside it.
TEST_F(SupplyOnSim, TheTimeOutAppliesThroughResourceAndLogicalNames) {
    // mkstemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/quven-client-store-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const std::string store =
        "[bus psu]\nresource = " + busResource() + "\noptions = DriverSetup=MCADDR:6\n";
    ASSERT_EQ(::write(fd, store.data(), store.size()), static_cast<ssize_t>(store.size()));
    ::close(fd);
    setenv("QUVEN_IVI_CONFIG", path, 1);

    struct Case {
        std::string resource, options, target, prefix;
    };
    // The third row passes no options: its address comes from the store entry alone, so the prefix
    // A006 shows that adding the time-out did not push that entry aside.
    const Case cases[] = {{clientSim().tcpResource(), "", "tcp", ""},
                          {busResource(), kBusOptions, "6", "A006"},
                          {"bus psu", "", "6", "A006"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.resource);
        Supply s(c.resource, c.options, milliseconds(300));
        EXPECT_EQ(s.framePrefix(), c.prefix);
        // Muted only after the opening, whose own queries still need answers.
        clientSim().control("mute " + c.target + " MEAS");
        const auto start = std::chrono::steady_clock::now();
        try {
            s.measureVoltage();
            // ADD_FAILURE goes on where FAIL would return, so the unmute and the unlink below
            // still run.
            ADD_FAILURE() << "a muted measurement answered";
        } catch (const Error &e) {
            EXPECT_EQ(e.status(), kTimeout);
        }
        const auto waited = std::chrono::duration<double>(std::chrono::steady_clock::now() - start);
        EXPECT_LT(waited.count(), 2.5);  // the default would be five seconds
        // The last two rows use the same supply, and SetUp unmutes only the TCP one, so the bus
        // supply has to be released here.
        clientSim().control("unmute " + c.target);
    }
    unlink(path);
}

TEST_F(SupplyOnSim, MovingHandsTheSessionOver) {
    Supply a = tcp(false);
    ViSession vi = a.handle();
    Supply b(std::move(a));
    EXPECT_FALSE(a.isOpen());  // NOLINT(bugprone-use-after-move): moved-from is closed
    EXPECT_EQ(b.handle(), vi);
    EXPECT_THROW(a.voltage(), Error);
    // c holds a session of its own before the assignment, so this covers moving onto a supply that
    // is already open.
    Supply c = tcp(false);
    c = std::move(b);
    EXPECT_EQ(c.handle(), vi);
    c.close();
    EXPECT_FALSE(c.isOpen());
    EXPECT_NO_THROW(c.close());
}

}  // namespace
}  // namespace quven::testing
