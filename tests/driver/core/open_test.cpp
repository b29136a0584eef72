// Opening and closing sessions over the scripted instrument: the bytes and link settings of each
// link type, the DriverSetup options of a serial link, and what a failed opening leaves behind.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <unistd.h>

#include "core_support.h"

namespace quven::testing {
namespace {

using ::quven::testing::PrintTo;  // found by name lookup for the cases below

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Lines = std::vector<std::string>;
using visa::testing::ScriptedPeer;

// What was still open when the driver disposed of an engine session. Every Ivi_Dispose of this
// program passes through the wrapper below (linked with --wrap=Ivi_Dispose).
struct DisposeProbe {
    // Borrowed from the fixture, not owned. While it is null, disposals are counted but no session
    // count is taken.
    const ScriptedPeer *peer = nullptr;
    int calls = 0;
    // -1 means that no disposal has been seen with a peer set, which keeps it apart from 0, the
    // wanted result of "all closed".
    int peerSessionsAtDispose = -1;
};
// Global because the wrapper is a plain C function with no access to the fixture. Its contents
// belong to one test at a time.
DisposeProbe probe;

}  // namespace
}  // namespace quven::testing

// The linker's wrap option binds this name to the engine's own function and sends calls of
// Ivi_Dispose to the wrapper below. Both need C linkage, or the names would not match.
extern "C" ViStatus __real_Ivi_Dispose(ViSession vi);
// Runs for the disposals of other suites in the program too, so it has to work with no peer set
// and must pass the call and its status through unchanged.
extern "C" ViStatus __wrap_Ivi_Dispose(ViSession vi) {
    quven::testing::DisposeProbe &probe = quven::testing::probe;
    ++probe.calls;
    // Sampled before the real call: taken afterwards, the count could not show that the VISA
    // session was closed first.
    if (probe.peer != nullptr) probe.peerSessionsAtDispose = probe.peer->sessionsOpen();
    return __real_Ivi_Dispose(vi);
}

namespace quven::testing {
namespace {

// Fixture for tests that check the order of closing. Those tests call makeProbedPeer in place of
// makePeer; the others leave the probe without a peer and do not look at it.
class OpenTest : public DriverTest {
  protected:
    void makeProbedPeer(ViUInt16 interfaceType = VI_INTF_TCPIP) {
        makePeer(interfaceType);
        // Set after makePeer, when the peer exists, and with the count back at 0 so that only
        // disposals from here on are counted.
        probe = {peer.get(), 0, -1};
    }
    // The base class goes first, so the probe is still valid for a disposal during its clean-up.
    // Resetting it afterwards keeps the raw pointer from reaching the next test, when this peer is
    // gone.
    void TearDown() override {
        DriverTest::TearDown();
        probe = {};
    }
};

// ---- what opening sends --------------------------------------------------------------------

struct OpeningCase {
    const char *name;
    ViUInt16 interfaceType;
    std::string options;
    // Reset stands before idQuery in this table, whereas linkOptions takes idQuery first; the test
    // passes them by name in the right order. A row with true, false therefore means a reset and
    // no ID query.
    bool reset;
    bool idQuery;
    // Complete lines in sending order, without their line ends. One missing, extra or swapped line
    // fails the case.
    Lines expected;
};

class OpeningSequence : public OpenTest, public ::testing::WithParamInterface<OpeningCase> {};

// Each case opens a fresh peer of its own link type, so the list holds the entire traffic of one
// opening.
TEST_P(OpeningSequence, SendsTheLinesOfItsLinkAndIdentifiesTheModel) {
    const OpeningCase &c = GetParam();
    makePeer(c.interfaceType);
    ASSERT_EQ(openOnPeer(linkOptions(c.interfaceType, c.options, c.idQuery, c.reset)), VI_SUCCESS)
        << takeError(VI_NULL).elaboration;
    EXPECT_THAT(sent(), ElementsAreArray(c.expected));
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_INTERFACE_TYPE), c.interfaceType);
    // Index 9 is QUV20.000-38.000. It must be selected in all of these cases, with or without the
    // ID query, since the model comes from `*IDNX?`.
    EXPECT_EQ(internalAddr(vi, QUVEN_ATTR_MODEL_RANGE_TYPE), &modelRatingTable[9]);
}

// Sent as one line on TCP/IP and GPIB. On a serial link each of the three commands carries the
// address prefix, so this constant does not fit there.
const std::string kSetup = "*CLS;*ESE 1;*SRE 32";

// The order is remote command, model query, optional `*RST`, then the status setup, which thus
// follows the reset. QueryInstrStatus=1 adds one `*ESR?` at the end, and the ID query adds `*IDN?`
// there. Serial lines start with A and the three-digit address: A007 by default, A012 for
// MCADDR:12.
INSTANTIATE_TEST_SUITE_P(
    Links, OpeningSequence,
    ::testing::Values(
        OpeningCase{"Tcp", VI_INTF_TCPIP, "", false, false, {"SYST:REM", "*IDNX?", kSetup}},
        OpeningCase{"TcpResetWithStatusCheck",
                    VI_INTF_TCPIP,
                    "QueryInstrStatus=1",
                    true,
                    false,
                    {"SYST:REM", "*IDNX?", "*RST", kSetup, "*ESR?"}},
        OpeningCase{"TcpStatusCheckWithoutReset",
                    VI_INTF_TCPIP,
                    "QueryInstrStatus=1",
                    false,
                    false,
                    {"SYST:REM", "*IDNX?", kSetup, "*ESR?"}},
        OpeningCase{
            "TcpIdQuery", VI_INTF_TCPIP, "", false, true, {"SYST:REM", "*IDNX?", kSetup, "*IDN?"}},
        // On TCP/IP the DriverSetup keys are not looked at, whatever they hold.
        OpeningCase{"TcpIgnoresDriverSetup",
                    VI_INTF_TCPIP,
                    "DriverSetup=MCADDR:0;Baudrate:1",
                    false,
                    false,
                    {"SYST:REM", "*IDNX?", kSetup}},
        OpeningCase{"SerialDefaults",
                    VI_INTF_ASRL,
                    "",
                    false,
                    false,
                    {"A007SYST:REM", "A007*IDNX?", "A007*CLS;A007*ESE 1;A007*SRE 32"}},
        OpeningCase{"SerialResetWithStatusCheck",
                    VI_INTF_ASRL,
                    "QueryInstrStatus=1,DriverSetup=MCADDR:5",
                    true,
                    false,
                    {"A005SYST:REM", "A005*IDNX?", "A005*RST", "A005*CLS;A005*ESE 1;A005*SRE 32",
                     "A005*ESR?"}},
        OpeningCase{
            "SerialIdQuery",
            VI_INTF_ASRL,
            "DriverSetup=MCADDR:12",
            false,
            true,
            {"A012SYST:REM", "A012*IDNX?", "A012*CLS;A012*ESE 1;A012*SRE 32", "A012*IDN?"}}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- link settings -------------------------------------------------------------------------

struct LinkSettingsCase {
    const char *name;
    ViUInt16 interfaceType;
    // Settings the driver has to make itself, including those whose value is VI_FALSE.
    std::vector<std::pair<ViAttr, ViAttrState>> set;
    // Attributes that belong to another link type and must not be set at all.
    std::vector<ViAttr> untouched;
};

class LinkSettings : public OpenTest, public ::testing::WithParamInterface<LinkSettingsCase> {};

// The options carry only the interface type, so the values checked are the defaults of the link.
TEST_P(LinkSettings, AreMadeForTheInterfaceTypeOnly) {
    const LinkSettingsCase &c = GetParam();
    open(linkOptions(c.interfaceType));
    for (const auto &[attribute, value] : c.set) {
        // The peer gives an empty optional for an attribute that was not set. Comparing with a
        // filled one tells "set to 0" from "left alone", which matters for rows such as
        // VI_ATTR_SUPPRESS_END_EN with VI_FALSE.
        EXPECT_EQ(peer->attribute(attribute), std::optional<ViAttrState>(value))
            << std::hex << "attribute 0x" << attribute;
    }
    for (ViAttr attribute : c.untouched) {
        EXPECT_EQ(peer->attribute(attribute), std::nullopt)
            << std::hex << "attribute 0x" << attribute;
    }
}

using Settings = std::vector<std::pair<ViAttr, ViAttrState>>;

// Puts the three settings shared by all link types in front of the specific ones. The time-out is
// in milliseconds, so 5000 is the 5 s that a silent instrument holds up an opening. The order of
// the pairs is of no account, as each is checked alone.
Settings withCommon(Settings specific) {
    Settings all = {{VI_ATTR_TMO_VALUE, 5000},
                    {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
                    {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS}};
    all.insert(all.end(), specific.begin(), specific.end());
    return all;
}

INSTANTIATE_TEST_SUITE_P(
    Links, LinkSettings,
    ::testing::Values(LinkSettingsCase{"Tcp",
                                       VI_INTF_TCPIP,
                                       withCommon({{VI_ATTR_SEND_END_EN, VI_TRUE},
                                                   {VI_ATTR_TERMCHAR, '\n'},
                                                   {VI_ATTR_TERMCHAR_EN, VI_TRUE},
                                                   {VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
                                                   {VI_ATTR_DMA_ALLOW_EN, VI_FALSE},
                                                   {VI_ATTR_FILE_APPEND_EN, VI_FALSE},
                                                   {VI_ATTR_TCPIP_NODELAY, VI_TRUE},
                                                   {VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE}}),
                                       {VI_ATTR_ASRL_BAUD}},
                      LinkSettingsCase{"Serial",
                                       VI_INTF_ASRL,
                                       withCommon({{VI_ATTR_ASRL_BAUD, 115200},
                                                   {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
                                                   {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
                                                   {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
                                                   {VI_ATTR_ASRL_DATA_BITS, 8},
                                                   {VI_ATTR_TERMCHAR, '\n'},
                                                   {VI_ATTR_TERMCHAR_EN, VI_TRUE},
                                                   {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
                                                   {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR}}),
                                       {VI_ATTR_SEND_END_EN, VI_ATTR_TCPIP_NODELAY}}),
    [](const auto &info) { return std::string(info.param.name); });

// GPIB, and every interface type but serial and TCP/IP: the common link settings only, and no
// remote command.
TEST_F(OpenTest, GpibGetsTheCommonSettingsAndNoRemoteCommand) {
    makePeer(VI_INTF_GPIB);
    // The status is kept and judged later, because this opening may end in a time-out and the
    // settings are to be checked in either case.
    const ViStatus status = openOnPeer(linkOptions(VI_INTF_GPIB, "QueryInstrStatus=1"));
    // front() on an empty list is undefined, so the test stops here if nothing was sent.
    ASSERT_FALSE(sent().empty());
    EXPECT_EQ(sent().front(), "*IDNX?");
    for (const auto &[attribute, value] : withCommon({})) {
        EXPECT_EQ(peer->attribute(attribute), std::optional<ViAttrState>(value));
    }
    // None of the serial or TCP/IP settings may appear, the termination character included.
    for (ViAttr attribute :
         {VI_ATTR_TERMCHAR, VI_ATTR_TERMCHAR_EN, VI_ATTR_SEND_END_EN, VI_ATTR_ASRL_BAUD}) {
        EXPECT_EQ(peer->attribute(attribute), std::nullopt);
    }
    // Only a time-out skips the rest. Any other failure reaches the assertion below and fails the
    // test.
    if (status == VI_ERROR_TMO) {
        GTEST_SKIP() << "the scripted peer marks no END on a GPIB link, so without a "
                        "termination character no answer is ever complete";
    }
    ASSERT_EQ(status, VI_SUCCESS);
    EXPECT_THAT(sent(), ElementsAreArray(Lines{"*IDNX?", kSetup, "*ESR?"}));
    // Drops the lines of the opening, so the last comparison sees only those of the two calls that
    // follow.
    clearSent();
    EXPECT_EQ(QUVEN_reset(vi), VI_SUCCESS);
    EXPECT_EQ(QUVEN_Disable(vi), VI_SUCCESS);
    // Covers both calls together: the reset repeats the status setup after `*RST`, as the opening
    // does, and the two calls leave one `*ESR?` in all.
    EXPECT_THAT(sent(), ElementsAreArray(Lines{"*RST", kSetup, "*ESR?"}));
}

// ---- DriverSetup on a serial link ------------------------------------------------------------

struct SerialSetupCase {
    const char *name;
    // The text behind "DriverSetup=", passed on unchanged with its blanks and tabs.
    std::string setup;
    ViStatus status;
    ViInt32 address;  // when the opening succeeds
    ViInt32 baud;
    std::string elaboration;  // when it fails
};

class SerialDriverSetup : public OpenTest, public ::testing::WithParamInterface<SerialSetupCase> {};

// A good option must show in three places: the prefix of the first line sent, the driver's
// attributes and the baud rate set on the link. A bad one must end the opening before a single
// byte is written.
TEST_P(SerialDriverSetup, SetsAddressAndBaudRateOrRefusesTheOption) {
    const SerialSetupCase &c = GetParam();
    makeProbedPeer(VI_INTF_ASRL);
    const ViStatus status = openOnPeer(linkOptions(VI_INTF_ASRL, "DriverSetup=" + c.setup));
    ASSERT_EQ(status, c.status) << takeError(VI_NULL).elaboration;
    if (status == VI_SUCCESS) {
        char remote[32];
        // Pads the address to three digits: 5 gives A005SYST:REM and 255 gives A255SYST:REM.
        std::snprintf(remote, sizeof remote, "A%03dSYST:REM", static_cast<int>(c.address));
        ASSERT_FALSE(sent().empty());
        EXPECT_EQ(sent().front(), remote);
        EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_CHANNEL_ADDRESS), c.address);
        EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_BAUDRATE), c.baud);
        // The attribute alone would not prove that the rate reached the VISA session, so the peer
        // is asked as well.
        EXPECT_EQ(peer->attribute(VI_ATTR_ASRL_BAUD), std::optional<ViAttrState>(c.baud));
        return;
    }
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    // The elaboration quotes the refused text, not a converted number, so 4294967301 must come
    // back digit for digit.
    EXPECT_EQ(takeError(VI_NULL), (RecordedError{c.status, 0, c.elaboration}));
    EXPECT_EQ(peer->written(), "");
    // The VISA session was opened and is closed again before the engine session goes.
    EXPECT_EQ(peer->sessionsOpen(), 0);
    // Exactly one disposal: the engine session was created before the option was refused and must
    // not be released twice.
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.peerSessionsAtDispose, 0);
}

constexpr ViStatus kOk = VI_SUCCESS;
constexpr ViStatus kBad = IVI_ERROR_BAD_OPTION_VALUE;
// The refused value follows directly. For a key without a value the message ends with this text
// and its blank.
const std::string kBadAddress = "Bad value for rs485 address option in DriverSetup: ";
const std::string kBadBaud = "Bad value for Baudrate option in DriverSetup: ";

// The two values are read by different rules. An address is a leading number from 1 to 255, so
// "5x" is taken as 5; a baud rate must equal a listed text, so "9600x" and "09600" are refused. A
// key is found inside a longer name too, and an entry without a usable value is passed over when a
// later one has it: "MCADDR:;MCADDR:6" gives 6. If the key is absent the defaults 7 and 115200
// hold, but a bare key is an error.
INSTANTIATE_TEST_SUITE_P(
    Options, SerialDriverSetup,
    ::testing::Values(
        SerialSetupCase{"Empty", "", kOk, 7, 115200, ""},
        SerialSetupCase{"BlanksAroundValues", "MCADDR: 12 ;Baudrate: 9600 ", kOk, 12, 9600, ""},
        SerialSetupCase{"TabsAroundColon", "MCADDR\t:\t3", kOk, 3, 115200, ""},
        SerialSetupCase{"HighestAddress", "MCADDR:255", kOk, 255, 115200, ""},
        SerialSetupCase{"AddressWithTrailingText", "MCADDR:5x", kOk, 5, 115200, ""},
        SerialSetupCase{"KeyInsideLongerName", "XMCADDR:9", kOk, 9, 115200, ""},
        SerialSetupCase{"FirstOccurrenceWithoutColon", "MCADDR MCADDR:4", kOk, 4, 115200, ""},
        SerialSetupCase{"EmptyValueSkipped", "MCADDR:;MCADDR:6", kOk, 6, 115200, ""},
        SerialSetupCase{"LowerCaseKeyNotFound", "baudrate:9600", kOk, 7, 115200, ""},
        SerialSetupCase{"LowestRate", "Baudrate:4800", kOk, 7, 4800, ""},
        SerialSetupCase{"Rate57600", "Baudrate:57600", kOk, 7, 57600, ""},
        SerialSetupCase{"AddressZero", "MCADDR:0", kBad, 0, 0, kBadAddress + "0"},
        SerialSetupCase{"Address256", "MCADDR:256", kBad, 0, 0, kBadAddress + "256"},
        SerialSetupCase{"NegativeAddress", "MCADDR:-1", kBad, 0, 0, kBadAddress + "-1"},
        SerialSetupCase{"AddressNotANumber", "MCADDR:x", kBad, 0, 0, kBadAddress + "x"},
        SerialSetupCase{"BareAddressKey", "MCADDR", kBad, 0, 0, kBadAddress},
        // Too large for a 32-bit integer: out of range, not wrapped round to 5.
        SerialSetupCase{"AddressBeyond32Bits", "MCADDR:4294967301", kBad, 0, 0,
                        kBadAddress + "4294967301"},
        SerialSetupCase{"HugeAddress", "MCADDR:99999999999999999999999", kBad, 0, 0,
                        kBadAddress + "99999999999999999999999"},
        SerialSetupCase{"RateWithTrailingText", "Baudrate:9600x", kBad, 0, 0, kBadBaud + "9600x"},
        SerialSetupCase{"RateWithLeadingZero", "Baudrate:09600", kBad, 0, 0, kBadBaud + "09600"},
        SerialSetupCase{"RateNotInTable", "MCADDR:5;Baudrate:300", kBad, 0, 0, kBadBaud + "300"},
        SerialSetupCase{"BareRateKey", "Baudrate", kBad, 0, 0, kBadBaud}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- QUVEN_GetDriverSetupOption --------------------------------------------------------------

struct SetupOptionCase {
    const char *name;
    std::string setup;
    const char *option;
    // The size told to the function, which may be smaller than the 64 characters really there; the
    // small sizes test the cutting.
    ViInt32 bufferSize;
    std::string value;
};

class DriverSetupOption : public OpenTest, public ::testing::WithParamInterface<SetupOptionCase> {};

// Success is expected in all cases, also for an absent key, an empty name or a null name. A caller
// cannot tell from the status whether the option was given.
TEST_P(DriverSetupOption, CopiesTheValueOfTheFirstUsableEntry) {
    const SetupOptionCase &c = GetParam();
    // A simulated session is enough, as the option text is read back without an instrument.
    openSimulated("DriverSetup=" + c.setup);
    // The old text shows whether the buffer was written: a missing option must replace it with an
    // empty string, and only size 0 leaves it.
    ViChar value[64] = "stale";
    EXPECT_EQ(QUVEN_GetDriverSetupOption(vi, c.option, c.bufferSize, value), VI_SUCCESS);
    EXPECT_EQ(std::string(value), c.value);
}

// The size includes the terminating zero: with 3, "12345" is cut to "12", and with 1 only the
// terminator fits. Blanks, tabs and line ends around key and value are dropped, those inside a
// value are kept. Unlike the address option at opening, an empty value is a plain empty result
// here.
INSTANTIATE_TEST_SUITE_P(
    Texts, DriverSetupOption,
    ::testing::Values(
        SetupOptionCase{"SecondEntry", "MCADDR:5;Baudrate:9600", "Baudrate", 64, "9600"},
        SetupOptionCase{"BlanksEverywhere", " MCADDR \t:  5 \r\n; X:1", "MCADDR", 64, "5"},
        SetupOptionCase{"InnerBlanksKept", "Name: a b ;", "Name", 64, "a b"},
        SetupOptionCase{"ValueAtTextEnd", "A:1;MCADDR:17", "MCADDR", 64, "17"},
        SetupOptionCase{"ColonAtTextEnd", "MCADDR:", "MCADDR", 64, ""},
        SetupOptionCase{"Absent", "Baudrate:9600", "MCADDR", 64, ""},
        SetupOptionCase{"CaseSensitive", "mcaddr:5", "MCADDR", 64, ""},
        SetupOptionCase{"EmptyName", "MCADDR:5", "", 64, ""},
        SetupOptionCase{"CutToBuffer", "MCADDR:12345", "MCADDR", 3, "12"},
        SetupOptionCase{"BufferOfOne", "MCADDR:12345", "MCADDR", 1, ""},
        // Size 0: the buffer is not touched at all.
        SetupOptionCase{"BufferOfZero", "MCADDR:12345", "MCADDR", 0, "stale"},
        SetupOptionCase{"NullName", "MCADDR:5", nullptr, 64, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(OpenTest, DriverSetupOptionAcceptsNullValueAndRefusesBadHandle) {
    openSimulated("DriverSetup=MCADDR:5");
    // A null buffer is accepted even with a nonzero size.
    EXPECT_EQ(QUVEN_GetDriverSetupOption(vi, "MCADDR", 64, nullptr), VI_SUCCESS);
    ViChar value[8] = "stale";
    // An offset from the open handle gives a number that belongs to no session of this test.
    EXPECT_EQ(QUVEN_GetDriverSetupOption(vi + 1000, "MCADDR", sizeof value, value),
              IVI_ERROR_INVALID_SESSION_HANDLE);
}

// ---- failed openings -----------------------------------------------------------------------

TEST_F(OpenTest, NullHandleAddressIsRecordedWithItsParameterPosition) {
    makePeer();
    // A writable copy, because the resource parameter is not const.
    std::string resource = peer->resource();
    EXPECT_EQ(QUVEN_init(resource.data(), VI_FALSE, VI_FALSE, nullptr),
              IVI_ERROR_INVALID_PARAMETER);
    // The handle is the fourth parameter of QUVEN_init and the fifth of QUVEN_InitWithOptions,
    // where the option string comes before it. The secondary code has to follow that position.
    EXPECT_EQ(takeError(VI_NULL), (RecordedError{IVI_ERROR_INVALID_PARAMETER, VI_ERROR_PARAMETER4,
                                                 "Null address for Instrument Handle"}));
    EXPECT_EQ(QUVEN_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, "", nullptr),
              IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(VI_NULL), (RecordedError{IVI_ERROR_INVALID_PARAMETER, VI_ERROR_PARAMETER5,
                                                 "Null address for Instrument Handle"}));
    // Checked after both calls: the null address must be refused before the instrument is touched.
    EXPECT_EQ(peer->sessionsOpen(), 0);
    EXPECT_EQ(peer->written(), "");
}

struct FailedOpeningCase {
    const char *name;
    ViUInt16 interfaceType;
    // Prepares the peer before the opening, so the fault is already in place when the first line
    // is sent.
    std::function<void(ScriptedPeer &)> script;
    std::string options;
    ViStatus status;
    // False only where the opening ends before the engine session exists; then no disposal may be
    // seen either.
    bool sessionCreated;  // the engine session existed and is disposed of
};

class FailedOpening : public OpenTest, public ::testing::WithParamInterface<FailedOpeningCase> {};

// The cases fail at successive steps of the opening, and the same end state is required of each:
// handle zero, no VISA session, the status recorded, and one disposal if there was something to
// dispose of.
TEST_P(FailedOpening, LeavesNothingOpenAndRecordsTheStatusUnderHandleZero) {
    const FailedOpeningCase &c = GetParam();
    makeProbedPeer(c.interfaceType);
    c.script(*peer);
    // A leftover value in the handle, so the test notices an opening that fails without setting it
    // to VI_NULL.
    vi = 12345;
    EXPECT_EQ(openOnPeer(linkOptions(c.interfaceType, c.options)), c.status);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    // Looks at the primary status only; the secondary code and the text are not compared in this
    // test.
    EXPECT_EQ(takeError(VI_NULL).primary, c.status);
    EXPECT_EQ(peer->sessionsOpen(), 0);
    EXPECT_EQ(probe.calls, c.sessionCreated ? 1 : 0);
    if (c.sessionCreated) {
        EXPECT_EQ(probe.peerSessionsAtDispose, 0);
    }
}

// A closed peer still gives one disposal, because the engine session is made before the resource
// is opened. The nonzero `*ESR?` reply matters only with QueryInstrStatus=1, since without that
// option the opening does not ask. QUV1.000-1.000 is well formed but not in the catalogue.
INSTANTIATE_TEST_SUITE_P(
    Faults, FailedOpening,
    ::testing::Values(
        FailedOpeningCase{"ResourceGone", VI_INTF_TCPIP, [](ScriptedPeer &p) { p.close(); }, "",
                          VI_ERROR_RSRC_NFOUND, true},
        FailedOpeningCase{"RemoteCommandNotWritten", VI_INTF_TCPIP,
                          [](ScriptedPeer &p) { p.failWrites(VI_ERROR_IO); }, "", VI_ERROR_IO,
                          true},
        FailedOpeningCase{"SerialRemoteCommandNotWritten", VI_INTF_ASRL,
                          [](ScriptedPeer &p) { p.failWrites(VI_ERROR_IO); }, "", VI_ERROR_IO,
                          true},
        FailedOpeningCase{"IdentificationReadFails", VI_INTF_TCPIP,
                          [](ScriptedPeer &p) { p.failReads(VI_ERROR_CONN_LOST); }, "",
                          VI_ERROR_CONN_LOST, true},
        // An instrument that never answers holds the opening for the 5 s I/O time-out.
        FailedOpeningCase{"InstrumentNeverAnswers", VI_INTF_TCPIP,
                          [](ScriptedPeer &p) { p.stall(true); }, "", VI_ERROR_TMO, true},
        FailedOpeningCase{"ModelNotInCatalogue", VI_INTF_TCPIP,
                          [](ScriptedPeer &p) { p.on("*IDNX?", "ACME,QUV1.000-1.000H,SN,1\n"); },
                          "", VI_ERROR_FAIL_ID_QUERY, true},
        FailedOpeningCase{"StatusErrorAtOpening", VI_INTF_TCPIP,
                          [](ScriptedPeer &p) { p.on("*ESR?", "32\n"); }, "QueryInstrStatus=1",
                          IVI_ERROR_INSTRUMENT_STATUS, true},
        // The engine refuses the option string before any session exists.
        FailedOpeningCase{"UnknownOption", VI_INTF_TCPIP, [](ScriptedPeer &) {}, "Bogus=1",
                          IVI_ERROR_BAD_OPTION_NAME, false}),
    [](const auto &info) { return std::string(info.param.name); });

// Covers the last step of an opening, after the model is identified and the status setup is sent,
// so everything has to be undone.
TEST_F(OpenTest, FailedIdQueryFailsTheOpening) {
    makeProbedPeer();
    // The lambda needs a named object to refer to. The reference stays valid because the fixture
    // holds the peer throughout the opening.
    ScriptedPeer &p = *peer;
    peer->respond([&p](std::string_view line) -> std::optional<std::string> {
        if (line == "*IDN?") {
            // The fault is set only when `*IDN?` arrives. Set from the start, it would already
            // fail the read of the `*IDNX?` reply and test a different step.
            p.failReads(VI_ERROR_CONN_LOST);
            return std::nullopt;
        }
        return healthySupplyAnswer(line, kDefaultModel);
    });
    EXPECT_EQ(openOnPeer(linkOptions(VI_INTF_TCPIP, "", true)), VI_ERROR_CONN_LOST);
    EXPECT_EQ(takeError(VI_NULL), plainError(VI_ERROR_CONN_LOST));
    EXPECT_EQ(peer->sessionsOpen(), 0);
    EXPECT_EQ(probe.peerSessionsAtDispose, 0);
}

TEST_F(OpenTest, MalformedResourceNameIsRefusedWhenOpened) {
    // No peer is made: the name itself is refused. The cast is needed because the resource
    // parameter is not const.
    EXPECT_EQ(QUVEN_init(const_cast<ViRsrc>("NOT A RESOURCE"), VI_FALSE, VI_FALSE, &vi),
              VI_ERROR_INV_RSRC_NAME);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(takeError(VI_NULL), plainError(VI_ERROR_INV_RSRC_NAME));
}

// The engine refuses a null name without recording anything; the caller still finds the
// status under handle 0.
TEST_F(OpenTest, NullResourceNameIsRecordedUnderHandleZero) {
    EXPECT_EQ(QUVEN_init(nullptr, VI_FALSE, VI_FALSE, &vi), IVI_ERROR_NULL_POINTER);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    // The record must hold the status alone, with no secondary code and no text.
    EXPECT_EQ(takeError(VI_NULL), plainError(IVI_ERROR_NULL_POINTER));
}

// ---- simulation and closing ----------------------------------------------------------------

TEST_F(OpenTest, SimulatedSessionOpensNoVisaSessionAndSendsNothing) {
    makeProbedPeer(VI_INTF_ASRL);
    // Asks for reset, ID query and status check at once, each of which would send lines on a real
    // link.
    ASSERT_EQ(openOnPeer(linkOptions(VI_INTF_ASRL, "Simulate=1,QueryInstrStatus=1", true, true)),
              VI_SUCCESS);
    EXPECT_EQ(Ivi_IOSession(vi), static_cast<ViSession>(VI_NULL));
    // These are the starting values of the attributes. The serial type of the options is not taken
    // over, and the rate stays 0, where a real serial opening would store 115200.
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_INTERFACE_TYPE), VI_INTF_TCPIP);
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_CHANNEL_ADDRESS), 7);
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_BAUDRATE), 0);
    // No model is identified in simulation. This null is the state in which the rating reader
    // gives the limits of the whole catalogue.
    EXPECT_EQ(internalAddr(vi, QUVEN_ATTR_MODEL_RANGE_TYPE), nullptr);
    // The calls that normally write to the instrument must succeed without doing so; the empty
    // written text below covers them too.
    EXPECT_EQ(QUVEN_reset(vi), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ResetWithDefaults(vi), VI_SUCCESS);
    EXPECT_EQ(QUVEN_Disable(vi), VI_SUCCESS);
    EXPECT_EQ(QUVEN_close(vi), VI_SUCCESS);
    // The handle is no longer valid after closing, so the fixture must not find it here.
    vi = VI_NULL;
    EXPECT_EQ(peer->sessionsOpen(), 0);
    EXPECT_EQ(peer->written(), "");
    // Not even the time-out common to all links was set, so the peer was not configured at all.
    EXPECT_EQ(peer->attribute(VI_ATTR_TMO_VALUE), std::nullopt);
    EXPECT_EQ(probe.calls, 1);
}

TEST_F(OpenTest, CloseReleasesTheVisaSessionThenTheHandle) {
    makeProbedPeer();
    ASSERT_EQ(openOnPeer(), VI_SUCCESS);
    // Makes sure a session is open first; otherwise the 0 expected at disposal would prove
    // nothing.
    ASSERT_EQ(peer->sessionsOpen(), 1);
    EXPECT_EQ(QUVEN_close(vi), VI_SUCCESS);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.peerSessionsAtDispose, 0);
    // The old handle is refused by a second close and by other calls, so closing twice is an error
    // and not a silent success.
    EXPECT_EQ(QUVEN_close(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(QUVEN_reset(vi), IVI_ERROR_INVALID_SESSION_HANDLE);
    vi = VI_NULL;
    // Handle 0 serves for reading errors of failed openings, but it is not a session that can be
    // closed.
    EXPECT_EQ(QUVEN_close(VI_NULL), IVI_ERROR_INVALID_SESSION_HANDLE);
}

TEST_F(OpenTest, ResourceNameIsStoredAndReadOnlyForTheCaller) {
    open();
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR), peer->resource());
    IviAttrFlags flags = 0;
    ASSERT_EQ(Ivi_GetAttributeFlags(vi, QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR, &flags), VI_SUCCESS);
    // Two separate flags: the driver itself may write the attribute, as it must to store the name,
    // while a caller may not. The setter below shows the second one at work.
    EXPECT_EQ(flags & IVI_VAL_NOT_WRITABLE, 0);
    EXPECT_NE(flags & IVI_VAL_NOT_USER_WRITABLE, 0);
    EXPECT_EQ(
        QUVEN_SetAttributeViString(vi, "", QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR, "TEST::0::INSTR"),
        IVI_ERROR_ATTR_NOT_WRITABLE);
}

// ---- logical names ---------------------------------------------------------------------------

class LogicalNameTest : public OpenTest {
  protected:
    // The variable has to be set before a test opens anything, so that the engine reads this
    // test's file. Each test writes the contents itself.
    void SetUp() override {
        OpenTest::SetUp();
        // One file per test and process: ctest runs the tests side by side.
        const ::testing::TestInfo *test = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = ::testing::TempDir() + "quven_core_" + test->name() + "_" +
                std::to_string(getpid()) + ".conf";
        ASSERT_EQ(setenv(IVIENGINE_CONFIG_ENV, path_.c_str(), 1), 0);
    }
    // The base class cleans up first, while the file and the variable still exist. The result of
    // the removal is ignored, as a test that stopped early may not have written the file.
    void TearDown() override {
        OpenTest::TearDown();
        unsetenv(IVIENGINE_CONFIG_ENV);
        std::remove(path_.c_str());
    }
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the next call reads it. An earlier content is replaced.
    void writeStore(const std::string &text) { std::ofstream(path_) << text; }

    std::string path_;
};

// QUVEN_init takes no option string, so the `*ESR?` at the end can only come from the
// QueryInstrStatus=1 in the file.
TEST_F(LogicalNameTest, OpensTheStoredResourceWithItsOptionsAndDefaults) {
    makePeer();
    writeStore("[Bench]\nresource = " + peer->resource() +
               "\noptions = QueryInstrStatus=1\nattr.QUVEN_ATTR_OVP_ENABLED = 0\n");
    ASSERT_EQ(QUVEN_init(const_cast<ViRsrc>("Bench"), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS)
        << takeError(VI_NULL).elaboration;
    EXPECT_THAT(sent(), ElementsAreArray(Lines{"SYST:REM", "*IDNX?", kSetup, "*ESR?"}));
    // Starts with the opposite of the stored 0, so the check proves that the attribute was read
    // and that the default from the file was applied.
    ViBoolean ovpEnabled = VI_TRUE;
    EXPECT_EQ(Ivi_GetAttributeViBoolean(vi, "", QUVEN_ATTR_OVP_ENABLED, 0, &ovpEnabled),
              VI_SUCCESS);
    EXPECT_EQ(ovpEnabled, VI_FALSE);
}

TEST_F(LogicalNameTest, UnknownNameIsTriedAsResourceAndFails) {
    writeStore("[Bench]\nresource = TEST::999999::INSTR\n");
    const ViStatus status = QUVEN_init(const_cast<ViRsrc>("Nobody"), VI_FALSE, VI_FALSE, &vi);
    // Error codes are negative. The test does not fix which one comes back, only that the same one
    // is returned and recorded.
    EXPECT_LT(status, 0);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    EXPECT_EQ(takeError(VI_NULL).primary, status);
}

TEST_F(LogicalNameTest, MalformedStoreFailsWithItsLine) {
    writeStore("[Bench]\nthis is not a setting\n");
    EXPECT_EQ(QUVEN_init(const_cast<ViRsrc>("Bench"), VI_FALSE, VI_FALSE, &vi),
              IVI_ERROR_INVALID_FILE_FORMAT);
    EXPECT_EQ(vi, static_cast<ViSession>(VI_NULL));
    // Taken once into a local, since both the code and the text of the same record are checked.
    const RecordedError error = takeError(VI_NULL);
    EXPECT_EQ(error.primary, IVI_ERROR_INVALID_FILE_FORMAT);
    // The faulty text is the second line of the file, after [Bench], and the message must give
    // that number.
    EXPECT_THAT(error.elaboration, HasSubstr(":2: "));
}

}  // namespace
}  // namespace quven::testing
