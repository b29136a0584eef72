// Serial sessions on a real pseudo-terminal: line settings, termination, a shared bus.
#include <sys/stat.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "visa_test_util.h"

namespace quven::visa {
namespace {

using namespace std::chrono_literals;
using test::drain;
using test::Pty;
using test::readLine;
using test::writeAll;

// The driver's serial settings.
void configure(ViSession io, ViUInt32 baud = 115200) {
    const std::pair<ViAttr, ViAttrState> settings[] = {
        {VI_ATTR_TMO_VALUE, 5000},
        {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
        {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
        {VI_ATTR_ASRL_BAUD, baud},
        {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
        {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
        {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
        {VI_ATTR_ASRL_DATA_BITS, 8},
        {VI_ATTR_TERMCHAR, 10},
        {VI_ATTR_TERMCHAR_EN, VI_TRUE},
        {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
        {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR},
    };
    for (auto [attr, value] : settings)
        ASSERT_EQ(viSetAttribute(io, attr, value), VI_SUCCESS) << std::hex << attr;
    ASSERT_EQ(viSetBuf(io, VI_READ_BUF | VI_WRITE_BUF, 4000), VI_SUCCESS);
}

termios lineOf(const Pty &pty) {
    int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios t{};
    EXPECT_EQ(tcgetattr(fd, &t), 0);
    ::close(fd);
    return t;
}

TEST(Serial, LineSettingsReachTheTty) {
    Pty pty;
    test::ResourceManager rm;
    ViSession io = rm.open(pty.resource());
    ViUInt16 intf = 0;
    ASSERT_EQ(viGetAttribute(io, VI_ATTR_INTF_TYPE, &intf), VI_SUCCESS);
    EXPECT_EQ(intf, VI_INTF_ASRL);

    termios t = lineOf(pty);  // VISA defaults on open: 9600 8N1, raw
    EXPECT_EQ(cfgetospeed(&t), B9600);
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO), 0u);

    ASSERT_EQ(viSetAttribute(io, VI_ATTR_ASRL_BAUD, 19200), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(io, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_TWO), VI_SUCCESS);
    ASSERT_EQ(viSetAttribute(io, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_XON_XOFF), VI_SUCCESS);
    t = lineOf(pty);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_EQ(t.c_cflag & CSTOPB, static_cast<tcflag_t>(CSTOPB));
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), static_cast<tcflag_t>(IXON | IXOFF));

    // A pseudo-terminal keeps 8 data bits and no parity: such a setting is either held by the
    // line or refused, never reported as set while the line ignores it.
    ViStatus bits = viSetAttribute(io, VI_ATTR_ASRL_DATA_BITS, 7);
    ViStatus parity = viSetAttribute(io, VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_ODD);
    t = lineOf(pty);
    EXPECT_EQ(bits == VI_SUCCESS, (t.c_cflag & CSIZE) == CS7) << std::hex << bits;
    EXPECT_EQ(parity == VI_SUCCESS, (t.c_cflag & PARENB) != 0) << std::hex << parity;
    ViUInt16 dataBits = 0;
    ASSERT_EQ(viGetAttribute(io, VI_ATTR_ASRL_DATA_BITS, &dataBits), VI_SUCCESS);
    EXPECT_EQ(dataBits, bits == VI_SUCCESS ? 7 : 8);

    // Refused settings leave the line as it was.
    EXPECT_EQ(viSetAttribute(io, VI_ATTR_ASRL_BAUD, 12345), VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(io, VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_DTR_DSR),
              VI_ERROR_NSUP_ATTR_STATE);
    EXPECT_EQ(viSetAttribute(io, VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE5),
              VI_ERROR_NSUP_ATTR_STATE);
    t = lineOf(pty);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    ViUInt32 baud = 0;
    ASSERT_EQ(viGetAttribute(io, VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
    EXPECT_EQ(baud, 19200u);

    for (ViUInt32 rate : {4800u, 9600u, 19200u, 38400u, 57600u, 115200u, 230400u, 1200u}) {
        EXPECT_EQ(viSetAttribute(io, VI_ATTR_ASRL_BAUD, rate), VI_SUCCESS) << rate;
    }
    viClose(io);
}

TEST(Serial, TerminationOnThePseudoTerminal) {
    Pty pty;
    test::ResourceManager rm;
    ViSession io = rm.open(pty.resource());
    configure(io);

    // END_OUT = TERMCHAR: one line feed, never two.
    EXPECT_EQ(viPrintf(io, "A%03d%s\n", 7, "SYST:REM"), VI_SUCCESS);
    EXPECT_EQ(viPrintf(io, "A%03d*RST", 7), VI_SUCCESS);
    EXPECT_EQ(drain(pty.master()), "A007SYST:REM\nA007*RST\n");

    // END_IN = TERMCHAR: a reply ends at its line feed, however it is split.
    std::thread instrument([&] {
        std::string line;
        if (readLine(pty.master(), &line) && line == "A007MEAS:VOLT?") {
            writeAll(pty.master(), "1.2");
            std::this_thread::sleep_for(20ms);
            writeAll(pty.master(), "5E+01\nA007");
        }
    });
    ViReal64 v = 0;
    EXPECT_EQ(viQueryf(io, "A%03dMEAS:VOLT?\n", "%le", 7, &v), VI_SUCCESS);
    EXPECT_EQ(v, 12.5);
    instrument.join();
    ViByte buf[16];
    ViUInt32 n = 0;
    writeAll(pty.master(), "\r\n");  // carriage return and line feed arrive untouched
    EXPECT_EQ(viRead(io, buf, sizeof buf, &n), VI_SUCCESS_TERM_CHAR);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), n), "A007\r\n");

    ASSERT_EQ(viSetAttribute(io, VI_ATTR_TMO_VALUE, 100), VI_SUCCESS);
    EXPECT_EQ(viRead(io, buf, sizeof buf, &n), VI_ERROR_TMO);
    viClose(io);
}

TEST(Serial, ClosedMasterGivesConnectionLost) {
    Pty pty;
    test::ResourceManager rm;
    ViSession io = rm.open(pty.resource());
    configure(io);
    pty.closeMaster();
    ViByte buf[8];
    EXPECT_EQ(viRead(io, buf, sizeof buf, nullptr), VI_ERROR_CONN_LOST);
    viClose(io);
}

// Several instruments on one RS-485 bus: one session per address, one port underneath.
TEST(Serial, SessionsOnOneBusShareThePortAndNeverCross) {
    Pty pty;
    std::string dir = ::testing::TempDir() + "quven-visa-bus-XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    const char *link = dir.c_str();
    std::string alias = std::string(link) + "/tty";
    ASSERT_EQ(symlink(pty.slavePath().c_str(), alias.c_str()), 0);

    test::ResourceManager rm;
    constexpr int kInstruments = 4;
    ViSession io[kInstruments];
    for (int i = 0; i < kInstruments; ++i) {
        // The same device by its own path and by a link to it.
        io[i] = rm.open(i % 2 == 0 ? pty.resource() : "ASRL" + alias + "::INSTR");
    }
    configure(io[0], 57600);
    for (int i = 1; i < kInstruments; ++i) {
        ViUInt32 baud = 0;
        ASSERT_EQ(viGetAttribute(io[i], VI_ATTR_ASRL_BAUD, &baud), VI_SUCCESS);
        EXPECT_EQ(baud, 57600u);  // one port: the setting of one session holds for all
        configure(io[i], 57600);
    }

    // The bus: each command names its address; only that instrument answers, a little later.
    std::atomic<bool> crossed{false};
    std::thread bus([&] {
        std::string line;
        while (readLine(pty.master(), &line, 1000)) {
            int addr = 0, seq = 0;
            if (std::sscanf(line.c_str(), "A%03dMEAS?%d", &addr, &seq) != 2) {
                crossed = true;  // interleaved bytes of two commands
                continue;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            writeAll(pty.master(), std::to_string(addr * 1000 + seq) + "\n");
        }
    });
    std::vector<std::thread> users;
    std::atomic<int> wrong{0};
    for (int i = 0; i < kInstruments; ++i) {
        users.emplace_back([&, i] {
            for (int seq = 0; seq < 50; ++seq) {
                ViInt32 v = -1;
                if (viQueryf(io[i], "A%03dMEAS?%d\n", "%d", i + 1, seq, &v) != VI_SUCCESS ||
                    v != (i + 1) * 1000 + seq)
                    ++wrong;
            }
        });
    }
    for (std::thread &t : users)
        t.join();
    for (ViSession s : io)
        viClose(s);
    bus.join();
    EXPECT_FALSE(crossed);
    EXPECT_EQ(wrong, 0);
    unlink(alias.c_str());
    rmdir(link);
}

}  // namespace
}  // namespace quven::visa
