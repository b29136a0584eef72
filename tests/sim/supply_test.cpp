// The command parser and the supply model as tables of command, answer and state.
#include "supply.h"

#include <gtest/gtest.h>

#include "rig.h"

namespace quven::sim {
namespace {

// Each TEST_F starts with a newly built supply. Tests talk to it in command text through run() and
// look at its state through snapshot(). error() is run() with the queue query, so each call takes
// one entry off the queue and two calls in a row give two different entries. Table tests replace
// the supply at the start of each row, so a row cannot depend on the one before it.
class SupplyTest : public ::testing::Test {
  protected:
    // QUV20.000-38.000: bounds 21 V, 39.9 A, OVP 22 V, OCP 41.8 A, UVL 19 V.
    Supply supply{*findModel("QUV20.000-38.000"), "SIM00000"};

    // The answer to a line without its "\n" ("" for none).
    std::string run(const std::string &line) {
        // handle() takes the line already cut into its units, so going through splitUnits() tests
        // the cutting at ";" as well. The answers to several queries come back as one line, for
        // example "0;1" for "*TST?;*OPC?".
        std::string answer = supply.handle(splitUnits(line));
        // A line that asks nothing gives an empty string, on which back() and pop_back() would be
        // undefined.
        if (!answer.empty()) {
            // This has to be EXPECT: gtest's ASSERT macros return without a value and do not
            // compile in a function that returns a string.
            EXPECT_EQ(answer.back(), '\n') << line;
            answer.pop_back();
        }
        return answer;
    }
    // The next error queue entry.
    std::string error() { return run("SYST:ERR?"); }
};

// An empty answer means the line must stay unanswered; it does not mean "do not check".
struct Exchange {
    std::string line;
    std::string answer;
};
// The steps run in order on one supply, so an answer may depend on the steps before it: a second
// "*ESR?" gives 0 because the first one cleared the register.
struct Dialogue {
    const char *name;
    std::vector<Exchange> steps;
};

// The status byte row adds up bit by bit. "FOO" queues an error (4) and sets event bit 32; "*ESE
// 32" passes that on as the event summary (32), and "*SRE 32" turns the summary into a service
// request (64), which makes 100. Reading "*ESR?" clears the event and with it 32 and 64. The 4
// stays because the queue entry has not been read.
TEST_F(SupplyTest, Dialogues) {
    const std::vector<Dialogue> dialogues = {
        {"identification",
         {{"*IDN?", "TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,SIM00000,1.0"},
          {"*IDNX?", "TALVERNIKA,QUV20.000-38.000H,SIM00000,1.0"},
          {"*idn?", "TALVERNIKA ZIRAVOVOVE CO.,QUV20.000-38.000,SIM00000,1.0"},
          {"*TST?", "0"},
          {"*OPC?", "1"}}},
        {"power-on bit, read and cleared",
         {{"*ESR?", "128"}, {"*ESR?", "0"}, {"*OPC", ""}, {"*ESR?", "1"}}},
        {"status register setup as the driver sends it",
         {{"*CLS;*ESE 1;*SRE 32", ""}, {"*ESE?", "1"}, {"*SRE?", "32"}, {"*ESR?", "0"}}},
        {"setpoints in short, long and SOURce-less forms",
         {{"SOUR:VOLT 1.250000e+01", ""},
          {"SOUR:VOLT?", "1.250000E+01"},
          {"SOURCE:VOLTAGE:LEVEL?", "1.250000E+01"},
          {":volt?", "1.250000E+01"},
          {"SOUR:CURR 2.5", ""},
          {"SOUR:CURR?", "2.500000E+00"},
          {"SOUR:CURR:PROT:STAT 1", ""},
          {"SOUR:CURR:PROT:STAT?", "1"},
          {"SOUR:CURR:PROT:STAT 0", ""},
          {"SOUR:CURR:PROT:STAT?", "0"}}},
        {"protection limits at MAX and MIN",
         {{"SOUR:VOLT:PROT:LEV 5", ""},
          {"SOUR:VOLT:PROT:LEV MAX", ""},
          {"SOUR:VOLT:PROT:LEV?", "2.200000E+01"},
          {"SOUR:CURR:PROT:LEV 5", ""},
          {"SOUR:CURR:PROT:LEV MAX", ""},
          {"SOUR:CURR:PROT:LEV?", "4.180000E+01"},
          {"SOUR:VOLT:LIM:LOW 3", ""},
          {"SOUR:VOLT:LIM:LOW?", "3.000000E+00"},
          {"SOUR:VOLT:LIM:LOW MIN", ""},
          {"SOUR:VOLT:LIM:LOW?", "0.000000E+00"},
          {"SOUR:VOLT:LIM:LOW maximum", ""},
          {"SOUR:VOLT:LIM:LOW?", "1.900000E+01"}}},
        {"output switch forms; mode OFF and no readings while off",
         {{"OUTP?", "0"},
          {"SOUR:MODE?", "OFF"},
          {"OUTPUT 1", ""},
          {"OUTPUT?", "1"},
          {"OUTP:STAT OFF", ""},
          {"OUTP?", "0"},
          {"OUTP ON", ""},
          {"OUTP?", "1"},
          {"SOUR:VOLT 5;OUTP 0", ""},
          {"MEAS:VOLT?", "0.000000E+00"},
          {"MEAS:CURR?", "0.000000E+00"}}},
        {"ramp times and power-on mode",
         {{"SOUR:LIST:RTIM?", "1.000000E-01"},
          {"SOUR:LIST:DTIM?", "0.000000E+00"},
          {"SOUR:LIST:RTIM 9.990000e+01", ""},
          {"SOUR:LIST:RTIM?", "9.990000E+01"},
          {"SOUR:LIST:DTIM 2.5", ""},
          {"SOUR:LIST:DTIM?", "2.500000E+00"},
          {"OUTP:PON?", "OFF"},
          {"OUTP:PON LAST", ""},
          {"OUTP:PON?", "LAST"},
          {"OUTP:PON off", ""},
          {"OUTP:PON?", "OFF"}}},
        {"presets 1 and 16, recall into the setpoints, clear",
         {{"SOUR:MEM:VOLT:1 12.000000", ""},
          {"SOUR:MEM:CURR:1 1.500000", ""},
          {"SOUR:MEM:VOLT:16 21.000000", ""},
          {"SOUR:MEM:LIST:1?", "1.200000E+01,1.500000E+00"},
          {"SOUR:MEM:LIST:16?", "2.100000E+01,0.000000E+00"},
          {"SOUR:MEM:LIST:2?", "0.000000E+00,0.000000E+00"},
          {"SOUR:MEM:RECall 1", ""},
          {"SOUR:VOLT?;SOUR:CURR?", "1.200000E+01;1.500000E+00"},
          {"SOUR:MEM:CLS", ""},
          {"SOUR:MEM:LIST:1?", "0.000000E+00,0.000000E+00"},
          {"SOUR:VOLT?", "1.200000E+01"}}},
        {"*RST: output off, setpoints 0, limits at MAX; ESE, presets and queue kept",
         {{"*ESE 4;SOUR:MEM:VOLT:2 3;OUTP 1;SOUR:VOLT 9;SOUR:CURR 3;SOUR:CURR:PROT:STAT 1", ""},
          {"SOUR:VOLT:PROT:LEV 10;SOUR:CURR:PROT:LEV 30;SOUR:VOLT:LIM:LOW 2;SOUR:LIST:RTIM 5", ""},
          {"BOGUS", ""},
          {"*RST", ""},
          {"OUTP?;SOUR:VOLT?;SOUR:CURR?", "0;0.000000E+00;0.000000E+00"},
          {"SOUR:VOLT:PROT:LEV?;SOUR:CURR:PROT:LEV?", "2.200000E+01;4.180000E+01"},
          {"SOUR:VOLT:LIM:LOW?;SOUR:CURR:PROT:STAT?", "0.000000E+00;0"},
          {"SOUR:LIST:RTIM?;*ESE?", "1.000000E-01;4"},
          {"SOUR:MEM:LIST:2?", "3.000000E+00,0.000000E+00"},
          {"SYST:ERR?", "-113 Undefined header"}}},
        {"error queue order, empty queue, *CLS",
         {{"SYST:ERR?", "0 No error"},
          {"FOO;SOUR:VOLT 99", ""},
          {"SYST:ERR:NEXT?", "-113 Undefined header"},
          {"SYST:ERR?", "-222 Data out of range"},
          {"SYST:ERR?", "0 No error"},
          {"FOO", ""},
          {"*CLS", ""},
          {"SYST:ERR?", "0 No error"},
          {"*ESR?", "0"}}},
        {"compound line: empty units skipped, an erroneous query gives no reply",
         {{"*TST?;;SOUR:MEM:LIST:17?;*OPC?;", "0;1"},
          {"SYST:ERR?", "-114 Header suffix out of range"}}},
        {"status byte: error available, event summary, service request",
         {{"*CLS;*ESE 32;*SRE 32", ""},
          {"*STB?", "0"},
          {"FOO", ""},
          {"*STB?", "100"},
          {"*ESR?", "32"},
          {"*STB?", "4"}}},
        {"remote and local accepted",
         {{"SYST:REM", ""}, {"SYST:LOC", ""}, {"SYST:ERR?", "0 No error"}}},
    };
    for (const Dialogue &d : dialogues) {
        SCOPED_TRACE(d.name);
        // A new supply has its power-on bit set, which the row expecting 128 from "*ESR?" needs; a
        // supply used by an earlier dialogue would have lost it.
        supply = Supply(*findModel("QUV20.000-38.000"), "SIM00000");
        for (const Exchange &e : d.steps)
            EXPECT_EQ(run(e.line), e.answer) << e.line;
    }
    // The last dialogue ends with "SYST:LOC" and checks only that both commands are accepted.
    // Sending "SYST:REM" once more shows that it also changes the state.
    supply.handle({"SYST:REM"});
    EXPECT_TRUE(supply.snapshot().remote);
}

// One setting and whether the model takes it. The value is kept as text because its spelling
// matters too: "2.100000e+01" has to be read as 21, and "1e999" does not fit in a double.
struct LimitCase {
    const char *command;  // setting command without its value
    const char *value;
    bool accepted;
};

// Rows come in pairs at and just above a limit, so a limit itself must be accepted. For 20 V and
// 38 A the bounds work out as 105 % for the setpoints (21 and 39.9), 110 % for OVP and OCP (22 and
// 41.8) and 95 % for the low voltage limit (19). "1e999" is a well-formed number, so it counts as
// out of range and not as a data type error.
TEST_F(SupplyTest, ModelLimitsRefuseWithExecutionError) {
    const std::vector<LimitCase> cases = {
        {"SOUR:VOLT", "21", true},
        {"SOUR:VOLT", "2.100000e+01", true},
        {"SOUR:VOLT", "21.001", false},
        {"SOUR:VOLT", "0", true},
        {"SOUR:VOLT", "-0.1", false},
        {"SOUR:CURR", "39.9", true},
        {"SOUR:CURR", "39.91", false},
        {"SOUR:VOLT:PROT:LEV", "22", true},
        {"SOUR:VOLT:PROT:LEV", "22.01", false},
        {"SOUR:CURR:PROT:LEV", "41.8", true},
        {"SOUR:CURR:PROT:LEV", "41.81", false},
        {"SOUR:VOLT:LIM:LOW", "19", true},
        {"SOUR:VOLT:LIM:LOW", "19.01", false},
        {"SOUR:LIST:RTIM", "99.9", true},
        {"SOUR:LIST:RTIM", "100", false},
        {"SOUR:LIST:DTIM", "-1", false},
        {"SOUR:VOLT", "1e999", false},
        {"SOUR:MEM:VOLT:3", "21", true},
        {"SOUR:MEM:VOLT:3", "21.5", false},
        {"SOUR:MEM:CURR:3", "39.9", true},
        {"SOUR:MEM:CURR:3", "40", false},
        {"SOUR:MEM:RECall", "17", false},
        {"SOUR:MEM:RECall", "0", false},
        {"*ESE", "256", false},
    };
    for (const LimitCase &c : cases) {
        std::string command = std::string(c.command) + " " + c.value;
        SCOPED_TRACE(command);
        supply = Supply(*findModel("QUV20.000-38.000"), "SIM00000");
        // Clears the power-on bit of the new supply; otherwise the "*ESR?" checks below would read
        // 128 or 144 instead of 0 or 16.
        run("*CLS");
        // Taken after "*CLS" and before the command, so that a difference later on can come only
        // from the command under test.
        Snapshot before = supply.snapshot();
        run(command);
        if (c.accepted) {
            EXPECT_EQ(error(), "0 No error");
            EXPECT_EQ(run("*ESR?"), "0");
        } else {
            EXPECT_EQ(error(), "-222 Data out of range");
            // 16 is the execution error bit (0x10). Comparing the whole register also shows that
            // the refusal set no other bit, such as the command error bit 32.
            EXPECT_EQ(run("*ESR?"), "16");
            Snapshot after = supply.snapshot();
            // A refused value must leave the old one in place and not be clamped to the limit:
            // after "SOUR:VOLT 21.001" the setpoint is what it was, not 21.
            EXPECT_EQ(after.vset, before.vset);
            EXPECT_EQ(after.ovp, before.ovp);
            EXPECT_EQ(after.rampUp, before.rampUp);
        }
    }
}

// A malformed line, the error it queues and the event bit it sets. The line is a std::string
// because two rows contain a zero byte; their length is passed explicitly, as a plain literal
// would end at that byte.
struct BadLine {
    std::string line;
    const char *error;
    // In this table the codes in the -100s go with the command error bit 0x20 and those in the
    // -200s with the execution error bit 0x10.
    unsigned esrBit;
};

// Similar mistakes get different codes depending on where they sit. A preset number in the header
// gives -114 when it is 17 and -113 when it is left out, while "RECall 17" carries the number as a
// parameter and gives -222. "nan", "inf" and "0x10" are refused as data type errors although
// strtod would read them, so a bare library conversion is not enough in the parser.
TEST_F(SupplyTest, MalformedCommandsQueueAnErrorAndAnswerNothing) {
    const std::vector<BadLine> cases = {
        {"FOO", "-113 Undefined header", 0x20},
        {"SOUR:VOLTX 1", "-113 Undefined header", 0x20},
        {"SOUR::VOLT 1", "-113 Undefined header", 0x20},
        {"OUTPU 1", "-113 Undefined header", 0x20},  // neither short nor long form
        {"*RST?", "-113 Undefined header", 0x20},    // no query form
        {"*IDN", "-113 Undefined header", 0x20},     // no command form
        {"?", "-113 Undefined header", 0x20},
        {":", "-113 Undefined header", 0x20},
        {"SOUR:MEM:VOLT 5", "-113 Undefined header", 0x20},
        {"A005*IDN?", "-113 Undefined header", 0x20},  // an address prefix off the bus
        {std::string("\x01\xff\x00?", 4), "-113 Undefined header", 0x20},
        {"SOUR:VOLT", "-109 Missing parameter", 0x20},
        {"SOUR:VOLT ,", "-108 Parameter not allowed", 0x20},
        {"SOUR:VOLT 1,2", "-108 Parameter not allowed", 0x20},
        {"*IDN? 5", "-108 Parameter not allowed", 0x20},
        {"*RST 1", "-108 Parameter not allowed", 0x20},
        {"SOUR:VOLT abc", "-104 Data type error", 0x20},
        {"SOUR:VOLT nan", "-104 Data type error", 0x20},
        {"SOUR:VOLT inf", "-104 Data type error", 0x20},
        {"SOUR:VOLT 0x10", "-104 Data type error", 0x20},
        {"SOUR:VOLT 1e", "-104 Data type error", 0x20},
        {"SOUR:VOLT 1.2.3", "-104 Data type error", 0x20},
        {"SOUR:VOLT 5V", "-104 Data type error", 0x20},
        {std::string("SOUR:VOLT 1\x00", 12), "-104 Data type error", 0x20},
        {"OUTP MAYBE", "-104 Data type error", 0x20},
        {"OUTP:PON ON", "-224 Illegal parameter value", 0x10},
        {"SOUR:MEM:VOLT:17 1", "-114 Header suffix out of range", 0x20},
        {"SOUR:MEM:LIST:0?", "-114 Header suffix out of range", 0x20},
        {"SOUR:MEM:RECall 17", "-222 Data out of range", 0x10},
    };
    for (const BadLine &c : cases) {
        // PrintToString escapes control and zero bytes, which keeps the trace readable for the
        // binary rows.
        SCOPED_TRACE(testing::PrintToString(c.line));
        supply = Supply(*findModel("QUV20.000-38.000"), "SIM00000");
        run("*CLS");
        EXPECT_EQ(run(c.line), "");
        EXPECT_EQ(error(), c.error);
        // The register answers in decimal, so 0x20 is compared as "32". Equality means that
        // exactly this one bit is set.
        EXPECT_EQ(run("*ESR?"), std::to_string(c.esrBit));
    }
}

// Five errors more than the queue holds are raised. The count stops at the capacity, the oldest
// entries stay readable in order, and the last slot holds the overflow mark in place of the error
// that was there.
TEST_F(SupplyTest, ErrorQueueOverflowKeepsTheOldestAndMarksTheLast) {
    run("*CLS");
    for (std::size_t i = 0; i < Supply::kErrorQueueSize + 5; ++i)
        run("FOO");
    EXPECT_EQ(supply.snapshot().errors, Supply::kErrorQueueSize);
    // Reads all entries but the last, which is checked separately below. The ASSERT ends the test
    // at the first wrong entry, as the later reads would then be out of step as well.
    for (std::size_t i = 0; i + 1 < Supply::kErrorQueueSize; ++i) {
        ASSERT_EQ(error(), "-113 Undefined header");
    }
    EXPECT_EQ(error(), "-350 Queue overflow");
    EXPECT_EQ(error(), "0 No error");
    // 0x20 comes from the "FOO" lines and 0x08, the device error bit, from the overflow: together
    // 40.
    EXPECT_EQ(run("*ESR?"), std::to_string(0x20 | 0x08));
}

// A load and a setup with the output state they must lead to. The trip columns are strings because
// they are compared directly with the query answers "0" and "1".
struct PhysicsCase {
    const char *name;
    // Resistance in ohms; nullopt is an open output and 0.0 a short circuit.
    std::optional<double> load;
    std::string setup;  // sent before the output goes on
    const char *mode;
    double vmeas, imeas;
    const char *ovTrip, *ocTrip;
};

// The load asks for V/R. At 5 V and 10 ohms that is 0.5 A, below the 1 A limit, so CV. At 2 ohms
// it is 2.5 A, so the current is held at 1 A and the voltage falls to 1 A * 2 ohms = 2 V, CC.
// Exactly 1 A is still CV. No clock is set here, so the final values can be read right after the
// switch-on, although the default ramp up time is 0.1 s.
TEST_F(SupplyTest, OutputFollowsTheLoad) {
    const std::vector<PhysicsCase> cases = {
        {"open load: CV, no current", std::nullopt, "SOUR:VOLT 5;SOUR:CURR 1", "CV", 5, 0, "0",
         "0"},
        {"light load: CV", 10.0, "SOUR:VOLT 5;SOUR:CURR 1", "CV", 5, 0.5, "0", "0"},
        {"load at the limit: still CV", 5.0, "SOUR:VOLT 5;SOUR:CURR 1", "CV", 5, 1, "0", "0"},
        {"heavy load: CC", 2.0, "SOUR:VOLT 5;SOUR:CURR 1", "CC", 2, 1, "0", "0"},
        {"short circuit: CC at 0 V", 0.0, "SOUR:VOLT 5;SOUR:CURR 1", "CC", 0, 1, "0", "0"},
        {"short circuit at 0 V: CV", 0.0, "SOUR:VOLT 0;SOUR:CURR 1", "CV", 0, 0, "0", "0"},
        {"behaviour trip and CC: over-current trip", 2.0,
         "SOUR:VOLT 5;SOUR:CURR 1;SOUR:CURR:PROT:STAT 1", "OFF", 0, 0, "0", "1"},
        {"behaviour trip in CV: no trip", 10.0, "SOUR:VOLT 5;SOUR:CURR 1;SOUR:CURR:PROT:STAT 1",
         "CV", 5, 0.5, "0", "0"},
        {"OCP level below the drawn current", 10.0,
         "SOUR:VOLT 5;SOUR:CURR 1;SOUR:CURR:PROT:LEV 0.4", "OFF", 0, 0, "0", "1"},
        {"setpoint above the OVP level", 10.0, "SOUR:VOLT:PROT:LEV 4;SOUR:VOLT 5;SOUR:CURR 1",
         "OFF", 0, 0, "1", "0"},
        {"setpoint at the OVP level", 10.0, "SOUR:VOLT:PROT:LEV 5;SOUR:VOLT 5;SOUR:CURR 1", "CV", 5,
         0.5, "0", "0"},
    };
    for (const PhysicsCase &c : cases) {
        SCOPED_TRACE(c.name);
        supply = Supply(*findModel("QUV20.000-38.000"), "SIM00000");
        // Has to follow the replacement above, which discards the previous row's load.
        supply.setLoad(c.load);
        run(c.setup);
        run("OUTP 1");
        EXPECT_EQ(run("SOUR:MODE?"), c.mode);
        EXPECT_DOUBLE_EQ(std::stod(run("MEAS:VOLT?")), c.vmeas);
        EXPECT_DOUBLE_EQ(std::stod(run("MEAS:CURR?")), c.imeas);
        EXPECT_EQ(run("SOUR:VOLT:PROT:TRIP?"), c.ovTrip);
        EXPECT_EQ(run("SOUR:CURR:PROT:TRIP?"), c.ocTrip);
        // Either trip switches the output off, so the expected "OUTP?" answer follows from the two
        // trip columns.
        bool tripped = std::string(c.ovTrip) == "1" || std::string(c.ocTrip) == "1";
        EXPECT_EQ(run("OUTP?"), tripped ? "0" : "1");
        // A trip is reported by its own query and not through the error queue. This also shows
        // that the setup commands were all accepted.
        EXPECT_EQ(error(), "0 No error");
    }
}

TEST_F(SupplyTest, TripsLatchUntilTheOutputGoesOnAgain) {
    supply.setLoad(10.0);
    // 5 V into 10 ohms draws 0.5 A, half the limit, so the test starts from plain CV with no cause
    // for a trip.
    run("SOUR:VOLT 5;SOUR:CURR 1;OUTP 1");
    EXPECT_EQ(run("SOUR:MODE?"), "CV");

    // A heavier load at run time with trip behaviour trips at once.
    run("SOUR:CURR:PROT:STAT 1");
    // 1 ohm asks for 5 A against the 1 A limit. That would be CC, and with the trip behaviour
    // switched on CC becomes a trip, without a further command.
    supply.setLoad(1.0);
    EXPECT_EQ(run("SOUR:CURR:PROT:TRIP?;OUTP?;SOUR:MODE?"), "1;0;OFF");
    EXPECT_EQ(supply.snapshot().ocTrip, true);

    // Switching off keeps the trip; on again with the cause still there trips again.
    run("OUTP 0");
    EXPECT_EQ(run("SOUR:CURR:PROT:TRIP?"), "1");
    run("OUTP 1");
    EXPECT_EQ(run("SOUR:CURR:PROT:TRIP?;OUTP?"), "1;0");

    // Cause gone: on again clears the trip.
    supply.setLoad(10.0);
    // At 10 ohms the current is back at 0.5 A. The new load alone does not clear the latch;
    // switching on does.
    run("OUTP 1");
    EXPECT_EQ(run("SOUR:CURR:PROT:TRIP?;OUTP?;SOUR:MODE?"), "0;1;CV");

    // Lowering the OVP level below the setpoint trips; *RST clears.
    run("SOUR:VOLT:PROT:LEV 4");
    EXPECT_EQ(run("SOUR:VOLT:PROT:TRIP?;OUTP?"), "1;0");
    run("*RST");
    EXPECT_EQ(run("SOUR:VOLT:PROT:TRIP?;SOUR:CURR:PROT:TRIP?"), "0;0");
}

// The numbers show that a recall takes over both preset values. 4 V into 2 ohms needs 2 A: within
// the preset's 3 A, but above the 1 A set before. Had the old current limit stayed, the supply
// would be in CC at 1 A.
TEST_F(SupplyTest, RecalledPresetDrivesTheOutput) {
    supply.setLoad(2.0);
    run("SOUR:MEM:VOLT:4 4;SOUR:MEM:CURR:4 3;SOUR:CURR 1;SOUR:VOLT 1;OUTP 1");
    EXPECT_EQ(run("SOUR:MODE?"), "CV");
    run("SOUR:MEM:REC 4");
    EXPECT_EQ(run("SOUR:MODE?;MEAS:CURR?"), "CV;2.000000E+00");
    // Voltage and current were stored under the same number and count as one preset.
    EXPECT_EQ(supply.snapshot().presets, 1u);
}

// Each fault is switched off again before the next one is tried, since they all act on the same
// supply and would otherwise mix in the answers.
TEST_F(SupplyTest, FaultsShapeTheAnswers) {
    // A muted command is carried out, only its answer is dropped.
    supply.faults().mutes = {"syst:err"};
    run("FOO");
    EXPECT_EQ(run("SYST:ERR?"), "");
    // The muted answer takes its ";" with it, so the line is "0" and not "0;".
    EXPECT_EQ(run(" *TST?;SYST:ERR?"), "0");
    supply.faults().mutes.clear();
    // The queue is empty because the muted query above did take the "FOO" entry; only the answer
    // was lost.
    EXPECT_EQ(run("SYST:ERR?"), "0 No error");

    supply.faults().garbage = true;
    std::string garbage = supply.handle({"*IDNX?"});
    // The first character found from this set is the closing newline, so the garbage has no digit,
    // comma or "H" that could pass for part of an identification.
    EXPECT_EQ(garbage.find_first_of("0123456789,H\n"), garbage.size() - 1);
    EXPECT_EQ(garbage.back(), '\n');
    supply.faults().garbage = false;

    supply.faults().overlong = true;
    std::string overlong = supply.handle({"*IDNX?"});
    // The extra byte is the newline, which is not counted in kOverlongReplyBytes.
    EXPECT_EQ(overlong.size(), Supply::kOverlongReplyBytes + 1);
    // rfind from position 0 is a "starts with" test: the reply begins like the real identification
    // and goes on past its third field.
    EXPECT_EQ(overlong.rfind("TALVERNIKA,QUV20.000-38.000H,", 0), 0u);
    EXPECT_EQ(overlong.find('\n'), overlong.size() - 1);
    supply.faults().overlong = false;

    // One line too many: every answer, or the next one alone, comes twice.
    supply.faults().extra = true;
    // The finished answer line is repeated as a whole, not each unit's answer.
    EXPECT_EQ(supply.handle({"*TST?", "*OPC?"}), "0;1\n0;1\n");
    EXPECT_EQ(supply.handle({"*TST?"}), "0\n0\n");
    EXPECT_EQ(supply.handle({"*CLS"}), "");  // nothing asked, nothing extra
    supply.faults().extra = false;
    supply.faults().extraOnce = true;
    // A line without an answer does not use up extraOnce; it waits for the next line that has one.
    EXPECT_EQ(supply.handle({"*CLS"}), "");
    EXPECT_EQ(supply.handle({"*TST?"}), "0\n0\n");
    EXPECT_EQ(supply.handle({"*TST?"}), "0\n");

    // Sticky bits survive *CLS and the read; one-shot bits are read once.
    supply.faults().stickyEsr = 0x10;
    supply.orEsr(0x04);
    // Clears the 0x04 set just above, together with the bits left over from earlier in this test,
    // so that the next read shows the sticky bit alone.
    run("*ESR?");
    EXPECT_EQ(run("*CLS;*ESR?"), "16");
    supply.orEsr(0x04);
    // 0x10 sticky plus 0x04 one-shot is 20. The read removes the 4, which leaves 16 for the next
    // one.
    EXPECT_EQ(run("*ESR?"), "20");
    EXPECT_EQ(run("*ESR?"), "16");
}

struct PowerCycleCase {
    const char *powerOn;  // OUTP:PON
    bool onBefore;
    const char *outputAfter;
};

// The output comes back on only with "LAST" and if it was on before the power went; the other
// three combinations end with it off. Settings and presets are kept, while the status system and
// the remote state start afresh.
TEST_F(SupplyTest, PowerCycleKeepsSettingsAndClearsStatus) {
    const std::vector<PowerCycleCase> cases = {
        {"LAST", true, "1"},
        {"LAST", false, "0"},
        {"OFF", true, "0"},
        {"OFF", false, "0"},
    };
    for (const PowerCycleCase &c : cases) {
        SCOPED_TRACE(std::string(c.powerOn) + (c.onBefore ? " on" : " off"));
        supply = Supply(*findModel("QUV20.000-38.000"), "SIM00000");
        supply.setLoad(10.0);
        // "*CLS" removes the first power-on bit, so the 128 read at the end must come from the
        // power cycle. The enables and the remote state are set here to make their clearing
        // visible.
        run("*CLS;*ESE 33;*SRE 32;SYST:REM;SOUR:VOLT 5;SOUR:CURR 1;SOUR:VOLT:PROT:LEV 9");
        // The closing "BOGUS" leaves an error and event bit 32 behind, both of which must be gone
        // after the power cycle.
        run(std::string("SOUR:CURR:PROT:LEV 2;SOUR:VOLT:LIM:LOW 1;SOUR:LIST:RTIM 3;OUTP:PON ") +
            c.powerOn + (c.onBefore ? ";OUTP 1" : "") + ";SOUR:MEM:VOLT:2 4;BOGUS");

        // The end time does not matter here, as the test ends the outage itself with backOnLink().
        supply.takeOffLink(Link::PoweredOff, Supply::Clock::now());
        Snapshot off = supply.snapshot();
        EXPECT_EQ(off.link, Link::PoweredOff);
        EXPECT_FALSE(off.output);  // no power, no output, while it lasts
        supply.backOnLink();

        EXPECT_EQ(supply.snapshot().link, Link::Up);
        EXPECT_EQ(run("OUTP?"), c.outputAfter);
        EXPECT_EQ(run("SOUR:MODE?"), std::string(c.outputAfter) == "1" ? "CV" : "OFF");
        EXPECT_EQ(run("SOUR:VOLT?;SOUR:CURR?"), "5.000000E+00;1.000000E+00");
        EXPECT_EQ(run("SOUR:VOLT:PROT:LEV?;SOUR:CURR:PROT:LEV?;SOUR:VOLT:LIM:LOW?"),
                  "9.000000E+00;2.000000E+00;1.000000E+00");
        EXPECT_EQ(run("SOUR:LIST:RTIM?;OUTP:PON?;SOUR:MEM:LIST:2?"),
                  std::string("3.000000E+00;") + c.powerOn + ";4.000000E+00,0.000000E+00");
        // The status system starts anew: only the power-on bit, no errors, enables cleared.
        Snapshot after = supply.snapshot();
        EXPECT_EQ(after.errors, 0u);
        EXPECT_EQ(after.ese, 0u);
        EXPECT_EQ(after.sre, 0u);
        EXPECT_FALSE(after.remote);
        EXPECT_EQ(run("*ESR?"), "128");
    }
}

// The counterpart of the power cycle: with Link::Down the output, the enables, the error queue and
// the event register all carry on. Reading 32 at the end, without 128, shows that no power-on took
// place.
TEST_F(SupplyTest, LinkOutageKeepsEverything) {
    supply.setLoad(10.0);
    run("*CLS;*ESE 1;SOUR:VOLT 5;SOUR:CURR 1;OUTP 1;BOGUS");
    supply.takeOffLink(Link::Down, Supply::Clock::now());
    EXPECT_TRUE(supply.snapshot().output);  // the output does not notice the link
    supply.backOnLink();
    EXPECT_EQ(run("OUTP?;SOUR:MODE?;*ESE?"), "1;CV;1");
    EXPECT_EQ(error(), "-113 Undefined header");
    EXPECT_EQ(run("*ESR?"), "32");
}

// One moment of a timed supply: at `ms` after the start, send `line` (may be empty), then read.
struct Moment {
    int ms;
    std::string line;
    const char *mode;
    double vmeas, imeas;
};
// The moments share one supply and one running clock, so they must be listed in order of time. Two
// may have the same time, to look before and after a command.
struct TimedCase {
    const char *name;
    std::optional<double> load;
    std::string setup;  // at the start, with the output switched on after it
    std::vector<Moment> moments;
};

// In the CC row 10 ohms at 0.5 A allow 5 V, which the 20 V/s ramp reaches after 250 ms; at 200 ms
// the reading is still 4 V in CV, at 400 ms it is held at 5 V. In the over-voltage row the ramp
// crosses 6 V at 300 ms, so 250 ms reads 5 V and 350 ms is off.
TEST_F(SupplyTest, TimedOutputSlewsAtTheRampRates) {
    // QUV20.000-38.000: a ramp time of 1 s is 20 V/s, of 2 s 10 V/s.
    const std::vector<TimedCase> cases = {
        {"ramp up from the switch-on, then hold",
         std::nullopt,
         "SOUR:LIST:RTIM 1;SOUR:VOLT 10;SOUR:CURR 1",
         {{0, "", "CV", 0, 0},
          {250, "", "CV", 5, 0},
          {500, "", "CV", 10, 0},
          {900, "", "CV", 10, 0}}},
        {"ramp down at its own rate; ramp time 0 steps at once",
         std::nullopt,
         "SOUR:LIST:RTIM 0;SOUR:LIST:DTIM 2;SOUR:VOLT 10",
         {{0, "", "CV", 10, 0},
          {0, "SOUR:VOLT 4", "CV", 10, 0},
          {300, "", "CV", 7, 0},
          {1000, "", "CV", 4, 0},
          {1000, "SOUR:VOLT 8", "CV", 8, 0}}},
        {"a new setpoint mid-ramp turns the ramp from where it is",
         std::nullopt,
         "SOUR:LIST:RTIM 1;SOUR:LIST:DTIM 1;SOUR:VOLT 20",
         {{250, "SOUR:VOLT 2", "CV", 5, 0}, {300, "", "CV", 4, 0}, {500, "", "CV", 2, 0}}},
        {"the load asks for more than the limit on the way: CV, then CC",
         10.0,
         "SOUR:LIST:RTIM 1;SOUR:VOLT 10;SOUR:CURR 0.5",
         {{100, "", "CV", 2, 0.2},
          {200, "", "CV", 4, 0.4},
          {400, "", "CC", 5, 0.5},
          {600, "", "CC", 5, 0.5}}},
        {"over-voltage trips where the ramp crosses the level",
         std::nullopt,
         "SOUR:LIST:RTIM 1;SOUR:VOLT 10;SOUR:VOLT:PROT:LEV 6",
         {{250, "", "CV", 5, 0}, {350, "", "OFF", 0, 0}}},
        {"off at once, and on again ramps from zero",
         std::nullopt,
         "SOUR:LIST:RTIM 1;SOUR:LIST:DTIM 5;SOUR:VOLT 10",
         {{600, "OUTP 0", "OFF", 0, 0}, {600, "OUTP 1", "CV", 0, 0}, {700, "", "CV", 2, 0}}},
    };
    for (const TimedCase &c : cases) {
        SCOPED_TRACE(c.name);
        Supply::Clock::time_point start{}, now = start;
        supply = Supply(*findModel("QUV20.000-38.000"), "SIM00000");
        // The lambda refers to the local variable, so moving `now` moves the supply's time without
        // real waiting. It has to be set before "OUTP 1", so that the ramp begins at 0 ms.
        supply.setClock([&now] { return now; });
        supply.setLoad(c.load);
        run(c.setup + ";OUTP 1");
        for (const Moment &m : c.moments) {
            SCOPED_TRACE(std::to_string(m.ms) + " ms " + m.line);
            // Counted from the start and not from the previous moment, so the time does not add up
            // over the rows.
            now = start + std::chrono::milliseconds(m.ms);
            // The time already passed is ramped under the old setpoint before the new one applies:
            // "SOUR:VOLT 2" at 250 ms still reads 5 V, and 50 ms later 4 V.
            if (!m.line.empty()) run(m.line);
            EXPECT_EQ(run("SOUR:MODE?"), m.mode);
            EXPECT_NEAR(std::stod(run("MEAS:VOLT?")), m.vmeas, 1e-9);
            EXPECT_NEAR(std::stod(run("MEAS:CURR?")), m.imeas, 1e-9);
        }
        EXPECT_EQ(error(), "0 No error");
    }
}

// The ramping reference and the voltage at the terminals are two different things: a current limit
// holds down the second while the first runs on.
TEST_F(SupplyTest, TimedOutputFollowsALoadChangeWhenLookedAt) {
    Supply::Clock::time_point now{};
    supply.setClock([&now] { return now; });
    run("SOUR:LIST:RTIM 1;SOUR:VOLT 10;SOUR:CURR 1;OUTP 1");
    now += std::chrono::milliseconds(200);
    supply.setLoad(2.0);  // 4 V reached: 2 A asked, 1 A allowed
    Snapshot s = supply.snapshot();
    // 1 A through 2 ohms leaves 2 V at the output, although the ramp has reached 4 V.
    EXPECT_EQ(s.mode, Mode::CC);
    EXPECT_DOUBLE_EQ(s.vmeas, 2.0);
    now += std::chrono::milliseconds(300);
    // 500 ms at 20 V/s bring the reference to its 10 V setpoint, which shows only once the load is
    // taken away.
    supply.advance();
    EXPECT_DOUBLE_EQ(supply.snapshot().vmeas, 2.0);  // held by the current limit
    supply.setLoad(std::nullopt);
    EXPECT_DOUBLE_EQ(supply.snapshot().vmeas, 10.0);  // the reference kept ramping meanwhile
}

// lineTooLong() stands in for a line that is not passed to the parser. It queues a single error
// and sets the execution error bit, 16, like a value out of range.
TEST_F(SupplyTest, LineTooLongQueuesTooMuchData) {
    run("*CLS");
    supply.lineTooLong();
    EXPECT_EQ(error(), "-223 Too much data");
    EXPECT_EQ(run("*ESR?"), "16");
}

}  // namespace
}  // namespace quven::sim
