// The line end has one owner: the driver frames every command with its one line feed, and the
// serial link's END_OUT adds none after it. Checked as the exact bytes on the wire of each way
// the driver builds a command (write, query, query without pause, compound line, text and number
// arguments), on both link framings.
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "support/link_test.h"

namespace quven::testing {
namespace {

struct FrameCase {
    const char *name;
    std::function<ViStatus(ViSession)> call;
    // The plain lines sent, without their line feed; `serial` where the serial form differs in
    // more than the prefix.
    std::vector<std::pair<std::string, const char *>> lines;
};

const FrameCase kFrameCases[] = {
    {"Write",
     [](ViSession vi) { return QUVEN_ConfigureOutputEnabled(vi, "1", VI_TRUE); },
     {{"OUTPUT 1", nullptr}}},
    {"QueryWithSerialForm",
     [](ViSession vi) {
         ViBoolean enabled = VI_FALSE;
         return QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_OUTPUT_ENABLED, &enabled);
     },
     {{"OUTP?", "OUTPUT?"}}},
    {"QueryWithoutPause",
     [](ViSession vi) {
         ViChar response[512];
         return QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, sizeof response,
                                           response);
     },
     {{"*IDN?", nullptr}}},
    {"CompoundLine",
     [](ViSession vi) { return QUVEN_reset(vi); },
     {{"*RST", nullptr}, {"*CLS;*ESE 1;*SRE 32", nullptr}}},
    {"TextArgument",
     [](ViSession vi) {
         ViReal64 volts = 0.0;
         return QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &volts);
     },
     {{"MEAS:VOLT?", nullptr}}},
    {"NumberArguments",
     [](ViSession vi) { return QUVEN_ConfigureMemory(vi, "1", 3, 1.5, 2.5); },
     {{"SOUR:MEM:VOLT:3 1.500000", nullptr}, {"SOUR:MEM:CURR:3 2.500000", nullptr}}},
};

std::ostream &operator<<(std::ostream &os, const FrameCase &c) {
    return os << c.name;
}

// Every sub-command of a serial line carries the address prefix.
std::string onTheWire(const LinkCase &link, const std::string &plain, const char *serial) {
    if (link.interfaceType != VI_INTF_ASRL) return plain + "\n";
    std::string line;
    std::string_view rest = serial != nullptr ? std::string_view(serial) : std::string_view(plain);
    for (;;) {
        const std::size_t end = rest.find(';');
        line += framed(link, rest.substr(0, end));
        if (end == std::string_view::npos) break;
        line += ';';
        rest.remove_prefix(end + 1);
    }
    return line + "\n";
}

class LineEndTest : public LinkTest,
                    public ::testing::WithParamInterface<std::tuple<LinkCase, FrameCase>> {};

TEST_P(LineEndTest, EachCommandEndsInExactlyOneLineFeed) {
    const auto &[link, frame] = GetParam();
    openOn(link);
    ASSERT_FALSE(HasFatalFailure());
    answer("OUTP?", "1");
    answer("OUTPUT?", "1");
    answer("MEAS:VOLT?", "1.5");
    std::string expected;
    for (const auto &[plain, serial] : frame.lines)
        expected += onTheWire(link, plain, serial);

    EXPECT_EQ(frame.call(vi), VI_SUCCESS) << takeError(vi).elaboration;
    EXPECT_EQ(peer->written(), expected);
}

INSTANTIATE_TEST_SUITE_P(Framing, LineEndTest,
                         ::testing::Combine(::testing::Values(kTcpLink, kSerialLink),
                                            ::testing::ValuesIn(kFrameCases)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    std::get<1>(info.param).name;
                         });

}  // namespace
}  // namespace quven::testing
