// Framing: plain lines on TCP, an address prefix before every sub-command on the bus.
#include "rig.h"

#include <gtest/gtest.h>

namespace quven::sim {
namespace {

// A rig with supplies at 5 and 12 on the bus and one on TCP. Three different models make it
// visible in an identification which supply has answered.
class BusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(rig.addBusSupply(5, *findModel("QUV60.000-12.500")));
        ASSERT_TRUE(rig.addBusSupply(12, *findModel("QUV8.000-90.000")));
        rig.addTcpSupply(*findModel("QUV20.000-38.000"));
        // *CLS takes away the power-on bit, so the tests start from empty event registers.
        for (auto &[name, supply] : rig.all())
            supply->handle({"*CLS"});
    }
    // The answers of one bus line as "address:answer" strings.
    std::vector<std::string> bus(const std::string &line) {
        // The address is kept apart from the answer text, and each answer keeps its "\n". notes is
        // overwritten by every call, so a test checks it before it sends the next line.
        Outcome outcome = rig.receiveBus(line);
        std::vector<std::string> out;
        for (const Answer &a : outcome.answers)
            out.push_back(std::to_string(a.address) + ":" + a.line);
        notes = outcome.notes;
        return out;
    }
    using Lines = std::vector<std::string>;
    Rig rig;
    std::vector<std::string> notes;
};

TEST_F(BusTest, EachSupplyAnswersOnlyItsAddress) {
    EXPECT_EQ(bus("A005*IDNX?"), Lines{"5:TALVERNIKA,QUV60.000-12.500H,SIM00005,1.0\n"});
    EXPECT_EQ(bus("A012*IDNX?"), Lines{"12:TALVERNIKA,QUV8.000-90.000H,SIM00012,1.0\n"});
    // One or two digits and a lower-case "a" address the same supply.
    EXPECT_EQ(bus("a5*TST?"), Lines{"5:0\n"});
    EXPECT_EQ(bus("A12*TST?"), Lines{"12:0\n"});
    EXPECT_TRUE(notes.empty());
}

TEST_F(BusTest, UnaddressedAndForeignLinesAreIgnoredAndNoted) {
    // Reasons for refusal in turn: no prefix, no supply at 7, addresses 0 and 256 out of range, a
    // wrong letter, a letter without digits, and control bytes. Each line leaves exactly one note.
    for (const char *line :
         {"*IDN?", "A007*IDN?", "A000*IDN?", "A256*IDN?", "B005*IDN?", "A*IDN?", "\x01\x02"}) {
        SCOPED_TRACE(line);
        EXPECT_TRUE(bus(line).empty());
        EXPECT_EQ(notes.size(), 1u);
    }
    // Nothing reached a supply: no error queued anywhere.
    for (auto &[name, supply] : rig.all())
        EXPECT_EQ(supply->snapshot().errors, 0u) << name;
    // An empty line is passed over silently, without the note a foreign line gets.
    EXPECT_TRUE(bus("").empty());
    EXPECT_TRUE(notes.empty());
}

TEST_F(BusTest, CompoundLinesCarryAPrefixBeforeEachSubCommand) {
    EXPECT_TRUE(bus("A005*CLS;A005*ESE 1;A005*SRE 32").empty());
    // Address 12 is looked at too, to show that the status setup for 5 did not spill over.
    Snapshot five = rig.onBus(5)->snapshot(), twelve = rig.onBus(12)->snapshot();
    EXPECT_EQ(five.ese, 1u);
    EXPECT_EQ(five.sre, 32u);
    EXPECT_EQ(twelve.ese, 0u);

    // Sub-commands for two supplies in one line: each answers once, in order of appearance.
    EXPECT_EQ(bus("A012SOUR:VOLT 2;A005SOUR:VOLT 1;A012SOUR:VOLT?;A005SOUR:VOLT?;A012*TST?"),
              (Lines{"12:2.000000E+00;0\n", "5:1.000000E+00\n"}));

    // A sub-command without its own prefix is not carried out.
    EXPECT_TRUE(bus("A005*ESE 4; *ESE 8").empty());
    // An 8 here would mean that the second sub-command had inherited the address of the first.
    EXPECT_EQ(rig.onBus(5)->snapshot().ese, 4u);
    EXPECT_EQ(notes.size(), 1u);
}

TEST_F(BusTest, OverlongLineQueuesAnErrorAtTheAddressItBegan) {
    // The argument is the start of the overlong line, and its leading "A012" decides who gets the
    // error.
    rig.tooLongBus("A012SOUR:VOLT 1;A012SOUR:");
    EXPECT_EQ(bus("A012SYST:ERR?"), Lines{"12:-223 Too much data\n"});
    EXPECT_EQ(bus("A005SYST:ERR?"), Lines{"5:0 No error\n"});
    // Without a readable address there is no supply to blame, so the line leaves a note and
    // nothing else. The queries above have emptied both queues, which makes the sum below 0.
    Outcome outcome = rig.tooLongBus("XXXX");
    EXPECT_EQ(outcome.notes.size(), 1u);
    EXPECT_EQ(rig.onBus(5)->snapshot().errors + rig.onBus(12)->snapshot().errors, 0u);
}

TEST_F(BusTest, TcpLinesAreUnaddressed) {
    Outcome outcome = rig.receiveTcp("*IDNX?;*TST?");
    ASSERT_EQ(outcome.answers.size(), 1u);
    EXPECT_EQ(outcome.answers[0].line, "TALVERNIKA,QUV20.000-38.000H,SIM00000,1.0;0\n");
    // On TCP an address prefix is simply part of the header, so the command is unknown and queues
    // -113.
    EXPECT_TRUE(rig.receiveTcp("A005*TST?").answers.empty());
    EXPECT_EQ(rig.receiveTcp("SYST:ERR?").answers[0].line, "-113 Undefined header\n");
    rig.tooLongTcp();
    EXPECT_EQ(rig.receiveTcp("SYST:ERR?").answers[0].line, "-223 Too much data\n");
}

TEST_F(BusTest, SupplyOffTheLinkHearsNothingUntilItsOutageEnds) {
    auto now = Supply::Clock::now();
    rig.onBus(5)->takeOffLink(Link::Down, now + std::chrono::seconds(2));
    rig.tcp()->takeOffLink(Link::PoweredOff, now + std::chrono::seconds(1));
    EXPECT_EQ(rig.nextOutageEnd(), now + std::chrono::seconds(1));

    EXPECT_EQ(bus("A005*ESE 4;A005*TST?;A012*TST?"), Lines{"12:0\n"});
    EXPECT_EQ(notes.size(), 2u);
    EXPECT_EQ(rig.onBus(5)->snapshot().ese, 0u);  // not carried out
    rig.tooLongBus("A005SOUR:");
    EXPECT_EQ(rig.onBus(5)->snapshot().errors, 0u);
    EXPECT_TRUE(rig.receiveTcp("*TST?").answers.empty());

    // Each comes back when its own outage ends, and says how it went away.
    EXPECT_TRUE(rig.endOutages(now).empty());
    using Back = std::vector<std::pair<std::string, Link>>;
    EXPECT_EQ(rig.endOutages(now + std::chrono::seconds(1)), (Back{{"tcp", Link::PoweredOff}}));
    EXPECT_EQ(rig.endOutages(now + std::chrono::seconds(3)), (Back{{"5", Link::Down}}));
    EXPECT_EQ(rig.nextOutageEnd(), std::nullopt);
    EXPECT_EQ(bus("A005*TST?"), Lines{"5:0\n"});
}

struct LineCase {
    SerialLine line;
    std::vector<std::string> answers;  // from 5 at 115200 and 12 at 9600
};

TEST(Rig, OnlyASupplyAtTheLinesRateAndFramingHearsIt) {
    Rig rig;
    rig.addBusSupply(5, *findModel("QUV20.000-38.000"));
    rig.addBusSupply(12, *findModel("QUV20.000-38.000"), 9600);
    const std::vector<LineCase> cases = {
        {{115200, 8, 'N', 1}, {"5:0\n"}}, {{9600, 8, 'N', 1}, {"12:0\n"}},
        {{9600, 8, 'N', 2}, {"12:0\n"}},  // a second stop bit is only a pause
        {{9600, 7, 'N', 1}, {}},          {{9600, 8, 'E', 1}, {}},
        {{19200, 8, 'N', 1}, {}},         {{0, 8, 'N', 1}, {}},  // hung up
    };
    for (const LineCase &c : cases) {
        SCOPED_TRACE(c.line.text());
        Outcome outcome = rig.receiveBus("A005*TST?;A012*TST?", c.line);
        std::vector<std::string> answers;
        for (const Answer &a : outcome.answers)
            answers.push_back(std::to_string(a.address) + ":" + a.line);
        EXPECT_EQ(answers, c.answers);
        EXPECT_EQ(outcome.notes.size(), 2 - answers.size());  // each garbled part is noted
    }
    // What it cannot hear leaves no trace, not even an overlong line's error.
    rig.tooLongBus("A012SOUR:", {115200, 8, 'N', 1});
    EXPECT_EQ(rig.onBus(12)->snapshot().errors, 0u);
    EXPECT_NE(rig.onBus(12)->describe().find(" baud=9600 "), std::string::npos);
    EXPECT_EQ(SerialLine{}.byteTime(), std::chrono::nanoseconds(86805));  // 10 bits at 115200
    EXPECT_EQ((SerialLine{9600, 8, 'E', 2}.byteTime()), std::chrono::nanoseconds(1250000));
}

TEST(Rig, AddressesAreOneTo255AndUnique) {
    Rig rig;
    Model m = *findModel("QUV20.000-38.000");
    // Both ends of the range are taken, and the values just outside are refused. Adding address 1
    // again fails too, as one address cannot stand for two supplies.
    EXPECT_TRUE(rig.addBusSupply(1, m));
    EXPECT_TRUE(rig.addBusSupply(255, m));
    EXPECT_FALSE(rig.addBusSupply(0, m));
    EXPECT_FALSE(rig.addBusSupply(256, m));
    EXPECT_FALSE(rig.addBusSupply(1, m));
    // The serial number pads the address to five digits, 255 becoming SIM00255.
    EXPECT_EQ(rig.onBus(255)->handle({"*IDN?"}),
              "TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,SIM00255,1.0\n");
}

}  // namespace
}  // namespace quven::sim
