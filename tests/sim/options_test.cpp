/*
 * Checks how command line arguments become an Options value or an error text. Each test feeds a
 * list of arguments to parseOptions and looks at both halves of the result: an empty error means
 * the options can be used, anything else is the exact message for the user. Good lines are checked
 * field by field, defaults included, and bad ones by their message alone. No link is opened here.
 */
#include "options.h"

#include <gtest/gtest.h>

namespace quven::sim {
namespace {

// Takes the vector by value, so a test can write the arguments as a braced list.
ParsedOptions parse(std::vector<std::string> args) {
    return parseOptions(args);
}

TEST(Options, Links) {
    // Port 0 is accepted as a value, and a port without a host gets the loopback address. The
    // error is asserted first, since the fields mean little after a failed parse.
    ParsedOptions p = parse({"--tcp", "0"});
    ASSERT_EQ(p.error, "");
    EXPECT_TRUE(p.options.tcp);
    EXPECT_EQ(p.options.tcpHost, "127.0.0.1");
    EXPECT_EQ(p.options.tcpPort, 0);
    EXPECT_EQ(p.options.tcpModel.name, "QUV20.000-38.000");
    EXPECT_FALSE(p.options.serial);

    // A value may follow its option as the next argument or after "=", and both forms can be mixed
    // on one line.
    p = parse({"--tcp=127.0.0.1:5025", "--model", "QUV6.000-400.000", "--control=7000"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.tcpPort, 5025);
    EXPECT_EQ(p.options.tcpModel.ratedCurrent, 400.0);
    EXPECT_EQ(p.options.controlPort, 7000);

    // The brackets keep the colons of an IPv6 address apart from the one before the port, and they
    // are not part of the stored host.
    p = parse({"--tcp", "[::1]:5025"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.tcpHost, "::1");

    // A bus without --instrument: one default supply at the driver's default address.
    p = parse({"--serial"});
    ASSERT_EQ(p.error, "");
    // Stops the test when the list has another size, since the lines below index into it.
    ASSERT_EQ(p.options.instruments.size(), 1u);
    EXPECT_EQ(p.options.instruments[0].address, 7);
    EXPECT_EQ(p.options.instruments[0].model.name, "QUV20.000-38.000");
    EXPECT_EQ(p.options.instruments[0].baud, 115200);
    EXPECT_FALSE(p.options.lineTime);

    // The value has the form ADDRESS=MODEL, with an optional @RATE. In the joined form only the
    // first "=" ends the option name, so "255=QUV8.000-90.000@4800" reaches the value whole and
    // gives address 255, that model and 4800 baud. The first supply names no rate and keeps
    // 115200.
    p = parse({"--serial", "--instrument", "5=QUV60.000-12.500",
               "--instrument=255=QUV8.000-90.000@4800", "--tcp", "0", "--line-time", "--turnaround",
               "0.25"});
    ASSERT_EQ(p.error, "");
    ASSERT_EQ(p.options.instruments.size(), 2u);
    EXPECT_EQ(p.options.instruments[0].baud, 115200);
    EXPECT_EQ(p.options.instruments[1].address, 255);
    EXPECT_EQ(p.options.instruments[1].model.ratedVoltage, 8.0);
    EXPECT_EQ(p.options.instruments[1].baud, 4800);
    EXPECT_TRUE(p.options.lineTime);
    EXPECT_EQ(p.options.turnaroundMs, 0.25);
}

TEST(Options, Faults) {
    ParsedOptions p = parse({"--tcp",        "0",         "--delay",
                             "100",          "--mute",    "*IDN?",
                             "--mute",       "SYST:ERR?", "--garbage",
                             "--overlong",   "--extra",   "--timed",
                             "--drop-after", "3",         "--esr",
                             "16",           "--load",    "10",
                             "--log",        "-",         "--exit-with-stdin"});
    ASSERT_EQ(p.error, "");
    const Options &o = p.options;
    EXPECT_EQ(o.faults.delayMs, 100);
    // A repeated --mute adds a prefix and does not replace the one before, and the order is kept.
    EXPECT_EQ(o.faults.mutes, (std::vector<std::string>{"*IDN?", "SYST:ERR?"}));
    EXPECT_TRUE(o.faults.garbage);
    EXPECT_TRUE(o.faults.overlong);
    EXPECT_TRUE(o.faults.extra);
    EXPECT_TRUE(o.timed);
    EXPECT_EQ(o.faults.dropAfter, 3);
    // The bits given at start go into the sticky setting, so reading the register does not use
    // them up.
    EXPECT_EQ(o.faults.stickyEsr, 16u);
    EXPECT_EQ(o.load, 10.0);
    EXPECT_EQ(o.logPath, "-");
    EXPECT_TRUE(o.exitWithStdin);
    EXPECT_EQ(parse({"--tcp", "0", "--load", "open"}).options.load, std::nullopt);
}

TEST(Options, BadCommandLines) {
    // Pairs of arguments and the exact message. Some rows break a single value, such as address 0
    // or 256 just outside the range 1 to 255, or a second supply at address 5, where the message
    // names the later one. Others hold good values that do not fit together, such as --drop-after
    // without --tcp, or --turnaround without --line-time.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no link: give --tcp and/or --serial"},
        {{"--tcp"}, "--tcp needs a value"},
        {{"--tcp", "70000"}, "bad value for --tcp: 70000"},
        {{"--tcp", "x"}, "bad value for --tcp: x"},
        {{"--tcp", ":5025"}, "bad value for --tcp: :5025"},
        {{"--tcp", "0", "--model", "QUV"}, "bad value for --model: QUV"},
        {{"--model", "QUV20.000-38.000", "--serial"},
         "--model is for the TCP supply; bus supplies take --instrument ADDRESS=MODEL"},
        {{"--serial", "--instrument", "0=QUV20.000-38.000"},
         "bad value for --instrument: 0=QUV20.000-38.000"},
        {{"--serial", "--instrument", "256=QUV20.000-38.000"},
         "bad value for --instrument: 256=QUV20.000-38.000"},
        {{"--serial", "--instrument", "5"}, "bad value for --instrument: 5"},
        {{"--serial", "--instrument", "5=QUV20.000-38.000", "--instrument", "5=QUV6.000-400.000"},
         "bad value for --instrument: 5=QUV6.000-400.000"},
        {{"--instrument", "5=QUV20.000-38.000", "--tcp", "0"}, "--instrument needs --serial"},
        {{"--serial", "--drop-after", "2"}, "--drop-after needs --tcp"},
        {{"--serial", "--instrument", "5=QUV20.000-38.000@300"},
         "bad value for --instrument: 5=QUV20.000-38.000@300"},
        {{"--serial", "--instrument", "5=QUV20.000-38.000@"},
         "bad value for --instrument: 5=QUV20.000-38.000@"},
        {{"--serial", "--instrument", "5=@9600"}, "bad value for --instrument: 5=@9600"},
        {{"--tcp", "0", "--line-time"}, "--line-time needs --serial"},
        {{"--serial", "--turnaround", "2"}, "--turnaround needs --line-time"},
        {{"--serial", "--line-time", "--turnaround", "-1"}, "bad value for --turnaround: -1"},
        {{"--tcp", "0", "--drop-after", "0"}, "bad value for --drop-after: 0"},
        {{"--tcp", "0", "--esr", "256"}, "bad value for --esr: 256"},
        {{"--tcp", "0", "--load", "-3"}, "bad value for --load: -3"},
        {{"--tcp", "0", "--delay", "soon"}, "bad value for --delay: soon"},
        {{"--serial=1"}, "--serial takes no value"},
        {{"--tcp", "0", "--frobnicate"}, "unknown option: --frobnicate"},
    };
    for (const auto &[args, error] : cases) {
        // Joins the arguments into one string, so a failure shows which row it came from.
        std::string joined;
        for (const std::string &a : args)
            joined += a + " ";
        EXPECT_EQ(parse(args).error, error) << joined;
    }
    // Asking for help is no error although no link is given, while an empty command line is
    // refused for that reason in the first row above.
    EXPECT_EQ(parse({"--help"}).error, "");
    EXPECT_TRUE(parse({"--list-models"}).options.listModels);
}

}  // namespace
}  // namespace quven::sim
