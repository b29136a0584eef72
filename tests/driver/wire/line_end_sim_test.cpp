// The line end on real links: the driver against quven-sim over loopback TCP and the simulator's
// RS-485 pseudo-terminal. The simulator's transcript lists every line it received, an empty one
// included, so a command sent with two line feeds shows as an empty line after it, and one sent
// without any never arrives as a line of its own.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "core/driver.h"
#include "sim_process.h"

namespace quven::testing {
namespace {

struct WireLink {
    const char *name;
    std::vector<std::string> args;
    const char *options;
    const char *who;     // how the transcript names the link
    const char *prefix;  // what each sub-command carries
};

std::ostream &operator<<(std::ostream &os, const WireLink &link) {
    return os << link.name;
}

const WireLink kWireLinks[] = {
    {"Tcp", {"--tcp", "0"}, "", "tcp ", ""},
    {"Serial",
     {"--serial", "--instrument", "5=QUV20.000-38.000"},
     "DriverSetup=MCADDR:5",
     "serial ",
     "A005"},
};

// The lines the transcript says arrived on the link, as the simulator split them.
std::vector<std::string> receivedLines(const std::filesystem::path &transcript, const char *who) {
    std::vector<std::string> lines;
    std::ifstream in(transcript);
    for (std::string line; std::getline(in, line);) {
        // "<time stamp> <who> <- "<bytes>""
        const std::size_t at = line.find(' ');
        if (at == std::string::npos || line.compare(at + 1, std::string(who).size(), who) != 0) {
            continue;
        }
        const std::size_t open = line.find("<- \"", at);
        if (open == std::string::npos || line.back() != '"') continue;
        lines.push_back(line.substr(open + 4, line.size() - open - 5));
    }
    return lines;
}

class LineEndOnTheWire : public ::testing::TestWithParam<WireLink> {
  protected:
    void SetUp() override {
        if (simPath().empty()) GTEST_SKIP() << "QUVEN_SIM not set";
        std::string dir =
            (std::filesystem::temp_directory_path() / "quven-line-end-XXXXXX").string();
        ASSERT_NE(mkdtemp(dir.data()), nullptr);
        dir_ = dir;
        std::vector<std::string> args = GetParam().args;
        args.insert(args.end(), {"--log", (dir_ / "transcript").string()});
        sim_ = std::make_unique<SimProcess>(args);
    }
    void TearDown() override {
        if (vi_ != VI_NULL) QUVEN_close(vi_);
        sim_.reset();
        if (!dir_.empty()) std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
    std::unique_ptr<SimProcess> sim_;
    ViSession vi_ = VI_NULL;
};

TEST_P(LineEndOnTheWire, EachCommandArrivesAsOneLine) {
    const WireLink &link = GetParam();
    const std::string resource =
        sim_->serialPath().empty() ? sim_->tcpResource() : sim_->serialResource();
    ASSERT_EQ(QUVEN_InitWithOptions(const_cast<ViRsrc>(resource.c_str()), VI_FALSE, VI_FALSE,
                                    link.options, &vi_),
              VI_SUCCESS);
    ASSERT_EQ(QUVEN_ConfigureOutputEnabled(vi_, "1", VI_TRUE), VI_SUCCESS);
    ASSERT_EQ(QUVEN_reset(vi_), VI_SUCCESS);
    // A query last: once its answer is back, the simulator has logged every line before it.
    ViReal64 volts = -1.0;
    ASSERT_EQ(QUVEN_Measure(vi_, "1", QUVEN_VAL_MEASURE_VOLTAGE, &volts), VI_SUCCESS);

    const std::vector<std::string> lines = receivedLines(dir_ / "transcript", link.who);
    const std::string p = link.prefix;
    const std::vector<std::string> expected = {
        p + "OUTPUT 1",
        p + "*RST",
        p + "*CLS;" + p + "*ESE 1;" + p + "*SRE 32",
        p + "MEAS:VOLT?",
    };
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
        expected);
    // Opening's commands too: no line is empty, each carries the prefix.
    for (const std::string &line : lines) {
        EXPECT_FALSE(line.empty());
        EXPECT_EQ(line.rfind(p, 0), 0U) << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Links, LineEndOnTheWire, ::testing::ValuesIn(kWireLinks),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quven::testing
