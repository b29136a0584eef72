/*
 * Checks the text commands that steer a set of simulated supplies while they run. Each test hands
 * a line to runControl, compares the reply in full or in part, and in many cases then reads the
 * supply itself to see that the command took effect there. A reply starts with OK, often followed
 * by the supplies it touched, or with ERR and a reason. What a command leaves in the rig carries
 * over to the next line of the same test, so the order of the lines matters.
 */
#include "control.h"

#include <gtest/gtest.h>

namespace quven::sim {
namespace {

// Gives each test a fresh rig with one TCP supply and bus supplies at 5 and 12. The three models
// differ, so a state line that came from the wrong supply shows.
class ControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        rig.addTcpSupply(*findModel("QUV20.000-38.000"));
        rig.addBusSupply(5, *findModel("QUV60.000-12.500"));
        rig.addBusSupply(12, *findModel("QUV8.000-90.000"));
    }
    // Keeps the reply text and drops the quit flag, which QuitAndHelp reads from runControl
    // directly.
    std::string run(const std::string &line) { return runControl(rig, line).line; }
    Supply &tcp() { return *rig.tcp(); }
    Supply &five() { return *rig.onBus(5); }
    Supply &twelve() { return *rig.onBus(12); }
    Rig rig;
};

TEST_F(ControlTest, TargetsNameOneSupplyOrAll) {
    // With two words after the command the first is the target, so 5 keeps its open output, which
    // reads as nullopt.
    EXPECT_EQ(run("load tcp 10"), "OK tcp");
    EXPECT_EQ(tcp().snapshot().loadOhms, 10.0);
    EXPECT_EQ(five().snapshot().loadOhms, std::nullopt);

    EXPECT_EQ(run("load 2.5"), "OK tcp,5,12");  // one word: the value, for every supply
    EXPECT_EQ(twelve().snapshot().loadOhms, 2.5);
    EXPECT_EQ(run("LOAD 5 open"), "OK 5");
    EXPECT_EQ(five().snapshot().loadOhms, std::nullopt);
    // Zero is a real load and must stay apart from nullopt, which stands for open.
    EXPECT_EQ(run("load 12 0"), "OK 12");  // a short circuit
    EXPECT_EQ(twelve().snapshot().loadOhms, 0.0);

    EXPECT_EQ(run("list"), "OK tcp 5 12");
    EXPECT_EQ(run("line"), "OK 115200 8N1");  // as the server last saw the bus's port
    rig.setSerialLine({9600, 8, 'N', 2});
    EXPECT_EQ(run("line"), "OK 9600 8N2");
}

TEST_F(ControlTest, FaultsAreSetAndCleared) {
    EXPECT_EQ(run("delay 5 250"), "OK 5");
    EXPECT_EQ(five().faults().delayMs, 250);
    EXPECT_EQ(tcp().faults().delayMs, 0);

    EXPECT_EQ(run("mute tcp *IDN?"), "OK tcp");
    EXPECT_EQ(run("mute SOUR:VOLT 1"), "OK tcp,5,12");  // several words: one prefix
    // Mutes add up in order of arrival: tcp holds its own prefix and then the shared one. 5 got
    // the shared one alone, and unmuting tcp must leave that entry in place.
    EXPECT_EQ(tcp().faults().mutes, (std::vector<std::string>{"*IDN?", "SOUR:VOLT 1"}));
    EXPECT_EQ(run("unmute tcp"), "OK tcp");
    EXPECT_TRUE(tcp().faults().mutes.empty());
    EXPECT_EQ(five().faults().mutes.size(), 1u);
    EXPECT_EQ(run("unmute"), "OK tcp,5,12");
    EXPECT_TRUE(five().faults().mutes.empty());

    EXPECT_EQ(run("garbage 12 on"), "OK 12");
    EXPECT_TRUE(twelve().faults().garbage);
    EXPECT_EQ(run("garbage off"), "OK tcp,5,12");
    EXPECT_FALSE(twelve().faults().garbage);
    EXPECT_EQ(run("overlong tcp on"), "OK tcp");
    EXPECT_TRUE(tcp().faults().overlong);
    // "once" and "on" are separate flags: "once" sets extraOnce on 5, and the later "on" for all
    // supplies sets extra and takes extraOnce back.
    EXPECT_EQ(run("extra 5 once"), "OK 5");
    EXPECT_TRUE(five().faults().extraOnce);
    EXPECT_NE(run("state 5").find(" extra=once "), std::string::npos);
    EXPECT_EQ(run("extra on"), "OK tcp,5,12");
    EXPECT_TRUE(twelve().faults().extra);
    EXPECT_FALSE(five().faults().extraOnce);  // the last word on a supply holds
    EXPECT_EQ(run("extra off"), "OK tcp,5,12");
    EXPECT_FALSE(twelve().faults().extra);

    EXPECT_EQ(run("drop 3"), "OK tcp");  // only the TCP connection can drop
    EXPECT_EQ(tcp().faults().dropAfter, 3);
    EXPECT_EQ(run("drop tcp off"), "OK tcp");
    EXPECT_EQ(tcp().faults().dropAfter, std::nullopt);

    // Clears the register first, so that the reads below show just the injected bits: 0x14 is 16 +
    // 4 and reads back as 20. A plain value is gone after one *ESR?, a sticky one comes back on
    // the next read too, until "esr 5 0 sticky" ends it.
    five().handle({"*CLS"});
    EXPECT_EQ(run("esr 5 0x14"), "OK 5");
    EXPECT_EQ(five().handle({"*ESR?"}), "20\n");
    EXPECT_EQ(five().handle({"*ESR?"}), "0\n");
    EXPECT_EQ(run("esr 5 32 sticky"), "OK 5");
    EXPECT_EQ(five().handle({"*ESR?"}), "32\n");
    EXPECT_EQ(five().handle({"*ESR?"}), "32\n");
    EXPECT_EQ(run("esr 5 0 sticky"), "OK 5");
    EXPECT_EQ(five().handle({"*ESR?"}), "0\n");
}

TEST_F(ControlTest, OutagesNameTheirTarget) {
    // The command reads the clock somewhere between this moment and the one taken after it, so the
    // end of the outage must lie between the two, each plus 500 ms. Comparing with a single time
    // would make the test depend on its speed.
    auto before = Supply::Clock::now();
    EXPECT_EQ(run("powercycle 5 0.5"), "OK 5");
    EXPECT_EQ(five().link(), Link::PoweredOff);
    EXPECT_GE(five().outageEnds(), before + std::chrono::milliseconds(500));
    EXPECT_LE(five().outageEnds(), Supply::Clock::now() + std::chrono::milliseconds(500));
    // A supply that is off the link refuses a second outage, and its link still reads off rather
    // than down.
    EXPECT_EQ(run("down 5 3"), "ERR 5 is already off the link");
    EXPECT_NE(run("state 5").find(" link=off"), std::string::npos);

    EXPECT_EQ(run("powercycle tcp"), "OK tcp");  // a second by default
    EXPECT_GE(tcp().outageEnds(), before + std::chrono::seconds(1));
    // Even an outage of 0 seconds takes the supply off the link, and the next command still finds
    // it down.
    EXPECT_EQ(run("DOWN 12 0"), "OK 12");
    EXPECT_EQ(twelve().link(), Link::Down);
    EXPECT_NE(run("state 12").find(" link=down"), std::string::npos);
}

TEST_F(ControlTest, StateDescribesOneSupply) {
    // 8 V into 4 ohms would draw 2 A, above the 1 A limit, so the supply regulates current:
    // mode=CC, imeas=1 and vmeas = 1 A * 4 ohms = 4. The ovp and ocp values are 1.1 times the
    // rating, 22 for 20 V and 41.8 for 38 A.
    run("load tcp 4");
    tcp().handle(splitUnits("SOUR:VOLT 8;SOUR:CURR 1;OUTP 1"));
    std::string state = run("state tcp");
    // rfind with position 0 matches only at the start, so fields after presets can change without
    // breaking this.
    EXPECT_EQ(
        state.rfind("OK target=tcp model=QUV20.000-38.000 output=1 vset=8 iset=1 ovp=22 ocp=41.8 "
                    "uvl=0 behavior=regulate mode=CC trips=none vmeas=4 imeas=1 load=4 presets=0 ",
                    0),
        0u)
        << state;
    EXPECT_EQ(run("state"), "ERR several supplies: name one");
    EXPECT_EQ(run("state 12").rfind("OK target=12 model=QUV8.000-90.000 ", 0), 0u);

    // A rig with one supply needs no target, even when its address is not a usual one of the
    // fixture.
    Rig single;
    single.addBusSupply(9, *findModel("QUV6.000-400.000"));
    EXPECT_EQ(runControl(single, "state").line.rfind("OK target=9 ", 0), 0u);
}

TEST_F(ControlTest, BadCommandsAreRefused) {
    // Each row runs on the same rig. "load 9 10" has a target and a value, so 9 is looked up as an
    // address, while the one word after powercycle is taken as the target and not as seconds:
    // "powercycle 9" finds no supply and "powercycle 2.5" gets the usage line.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "ERR empty command"},
        {"bogus", "ERR unknown command: bogus"},
        {"load", "ERR usage: load [TARGET] OHMS|open"},
        {"load -1", "ERR bad load: -1"},
        {"load tcp nan", "ERR bad load: nan"},
        {"load 9 10", "ERR no supply at address 9"},
        {"load 5 10 20", "ERR usage: load [TARGET] OHMS|open"},
        {"delay 5 -1", "ERR bad delay: -1"},
        {"delay 99999999", "ERR bad delay: 99999999"},
        {"garbage maybe", "ERR expected on or off"},
        {"extra twice", "ERR expected on, off or once"},
        {"drop 5 3", "ERR drop works on the tcp supply only"},
        {"drop 0", "ERR bad count: 0"},
        {"esr 256", "ERR bad bits: 256"},
        {"state tcp extra", "ERR usage: state [TARGET]"},
        {"mute", "ERR usage: mute [TARGET] COMMAND-PREFIX"},
        {"powercycle", "ERR usage: powercycle TARGET [SECONDS]"},
        {"powercycle 2.5", "ERR usage: powercycle TARGET [SECONDS]"},
        {"powercycle 9", "ERR no supply at address 9"},
        {"powercycle tcp -1", "ERR bad seconds: -1"},
        {"powercycle tcp 3601", "ERR bad seconds: 3601"},
        {"powercycle tcp 1 2", "ERR usage: powercycle TARGET [SECONDS]"},
        {"down 5", "ERR usage: down TARGET SECONDS"},
        {"down 5 soon", "ERR bad seconds: soon"},
    };
    for (const auto &[line, reply] : cases)
        EXPECT_EQ(run(line), reply) << line;
    // A refused command must change nothing, so after all rows the tcp load is still open and no
    // supply has left the link.
    EXPECT_EQ(tcp().snapshot().loadOhms, std::nullopt);
    for (auto &[name, supply] : rig.all())
        EXPECT_EQ(supply->link(), Link::Up) << name;

    // With no TCP supply a bare drop gets the same refusal as one aimed at a bus address, and line
    // needs a bus in the rig.
    Rig busOnly;
    busOnly.addBusSupply(5, *findModel("QUV20.000-38.000"));
    EXPECT_EQ(runControl(busOnly, "drop 3").line, "ERR drop works on the tcp supply only");
    EXPECT_EQ(runControl(busOnly, "load tcp 3").line, "ERR no tcp supply");
    Rig tcpOnly;
    tcpOnly.addTcpSupply(*findModel("QUV20.000-38.000"));
    EXPECT_EQ(runControl(tcpOnly, "line").line, "ERR no bus");
    EXPECT_EQ(run("line 5"), "ERR usage: line");
}

TEST_F(ControlTest, QuitAndHelp) {
    ControlReply quit = runControl(rig, "quit");
    EXPECT_TRUE(quit.quit);
    EXPECT_EQ(quit.line, "OK bye");
    EXPECT_FALSE(runControl(rig, "help").quit);
    EXPECT_NE(run("help").find("esr [TARGET] BITS [sticky]"), std::string::npos);
}

}  // namespace
}  // namespace quven::sim
