// Resource names: which forms parse, into what, and how viOpen reports the rest.
#include <gtest/gtest.h>

#include "resource_name.h"
#include "scripted_peer.h"
#include "visa_test_util.h"

namespace quven::visa {
namespace {

// Accepts the keyword in capitals only. The row "test::a-b" can therefore parse only if the parser
// raises the keyword to upper case before it asks.
bool testKeyword(std::string_view k) {
    return k == "TEST";
}

// One name and the parts it must parse into. The host column serves several kinds of name, so the
// test picks the field it is compared with by kind.
struct GoodName {
    const char *text;
    ResourceKind kind;
    ViUInt16 intfType;
    ViUInt16 board;
    const char *host;  // TCPIP host, ASRL device path, extension id
    // Zero in the rows whose names carry no port; the socket rows use 1 and 65535 as the ends of
    // the valid range.
    ViUInt16 port;
    // The canonical text fills in what TCPIP and ASRL names leave out: "asrl12" becomes
    // "ASRL12::INSTR" and a missing TCPIP board becomes 0. Keywords go to upper case, but
    // "Lab-PSU.local" keeps its case. "GPIB::1::0" stays as typed.
    const char *canonical;
};

// Numbered serial ports count from one while the device files count from zero, so ASRL12 maps to
// /dev/ttyS11. An IPv6 host is stored without its brackets, and the canonical name puts them back.
const GoodName kGood[] = {
    {"TCPIP0::192.168.0.5::5025::SOCKET", ResourceKind::TcpipSocket, VI_INTF_TCPIP, 0,
     "192.168.0.5", 5025, "TCPIP0::192.168.0.5::5025::SOCKET"},
    {"TCPIP::localhost::5025::SOCKET", ResourceKind::TcpipSocket, VI_INTF_TCPIP, 0, "localhost",
     5025, "TCPIP0::localhost::5025::SOCKET"},
    {"tcpip3::Lab-PSU.local::1::socket", ResourceKind::TcpipSocket, VI_INTF_TCPIP, 3,
     "Lab-PSU.local", 1, "TCPIP3::Lab-PSU.local::1::SOCKET"},
    {"TCPIP::[::1]::65535::SOCKET", ResourceKind::TcpipSocket, VI_INTF_TCPIP, 0, "::1", 65535,
     "TCPIP0::[::1]::65535::SOCKET"},
    {"TCPIP::10.0.0.7::INSTR", ResourceKind::TcpipInstr, VI_INTF_TCPIP, 0, "10.0.0.7", 0,
     "TCPIP0::10.0.0.7::inst0::INSTR"},
    {"TCPIP0::scope::hislip0", ResourceKind::TcpipInstr, VI_INTF_TCPIP, 0, "scope", 0,
     "TCPIP0::scope::hislip0::INSTR"},
    {"ASRL1::INSTR", ResourceKind::Asrl, VI_INTF_ASRL, 1, "/dev/ttyS0", 0, "ASRL1::INSTR"},
    {"asrl12", ResourceKind::Asrl, VI_INTF_ASRL, 12, "/dev/ttyS11", 0, "ASRL12::INSTR"},
    {"ASRL/dev/pts/4::INSTR", ResourceKind::Asrl, VI_INTF_ASRL, 0, "/dev/pts/4", 0,
     "ASRL/dev/pts/4::INSTR"},
    {"asrl/dev/ttyUSB0::instr", ResourceKind::Asrl, VI_INTF_ASRL, 0, "/dev/ttyUSB0", 0,
     "ASRL/dev/ttyUSB0::INSTR"},
    {"GPIB0::5::INSTR", ResourceKind::Gpib, VI_INTF_GPIB, 0, "", 0, "GPIB0::5::INSTR"},
    {"GPIB::1::0", ResourceKind::Gpib, VI_INTF_GPIB, 0, "", 0, "GPIB::1::0"},
    {"GPIB2::INTFC", ResourceKind::Gpib, VI_INTF_GPIB, 2, "", 0, "GPIB2::INTFC"},
    {"USB::0x1234::125::A22-5::INSTR", ResourceKind::Usb, VI_INTF_USB, 0, "", 0,
     "USB::0X1234::125::A22-5::INSTR"},
    {"VXI0::1::INSTR", ResourceKind::Vxi, VI_INTF_VXI, 0, "", 0, "VXI0::1::INSTR"},
    {"TEST::42::INSTR", ResourceKind::Extension, 0, 0, "42", 0, "TEST::42::INSTR"},
    {"test::a-b", ResourceKind::Extension, 0, 0, "a-b", 0, "TEST::a-b::INSTR"},
};

TEST(ResourceName, GoodNamesParseIntoTheirParts) {
    for (const GoodName &g : kGood) {
        SCOPED_TRACE(g.text);
        ResourceName r;
        // A failed assertion leaves the whole test, so the rows after a name that doesn't parse
        // are not tried.
        ASSERT_EQ(parseResourceName(g.text, testKeyword, &r), VI_SUCCESS);
        EXPECT_EQ(r.kind, g.kind);
        EXPECT_EQ(r.board, g.board);
        // The zero in the extension rows is a filler, and the type the parser gives an extension
        // is not checked.
        if (g.kind != ResourceKind::Extension) {
            EXPECT_EQ(r.intfType, g.intfType);
        }
        // GPIB, USB and VXI rows fall through to the host field, which must stay empty for them.
        const std::string &part = g.kind == ResourceKind::Asrl        ? r.devicePath
                                  : g.kind == ResourceKind::Extension ? r.id
                                                                      : r.host;
        EXPECT_EQ(part, g.host);
        EXPECT_EQ(r.port, g.port);
        EXPECT_EQ(r.canonical, g.canonical);
    }
}

// Most rows spoil one part of a name that would otherwise parse, so a row that gets through points
// at the check that let it pass. The last row shows that a line feed at the end is not trimmed.
const char *const kBad[] = {
    "",
    "TCPIP",
    "TCPIP::host::SOCKET",         // port missing
    "TCPIP::host::0::SOCKET",      // port 0
    "TCPIP::host::65536::SOCKET",  // port too large
    "TCPIP::host::50x::SOCKET",
    "TCPIP::host::5025::extra::SOCKET",
    "TCPIP::::5025::SOCKET",        // empty field
    "TCPIP::host::5025::SOCKET::",  // trailing separator
    "TCPIP::ho st::5025::SOCKET",   // white space
    "TCPIP::host;rm::5025::SOCKET",
    "TCPIP::[::1::5025::SOCKET",
    "TCPIP::host::5025::RAW",
    "TCPIPx::host::5025::SOCKET",
    "TCPIP99999::host::5025::SOCKET",  // board beyond 16 bits
    "ASRL1::5::INSTR",
    "ASRL1::SOCKET",
    "ASRLx::INSTR",
    "GPIB::31::INSTR",  // primary address beyond 30
    "GPIB::1::2::3::INSTR",
    "USB::0x1234::INSTR",
    "VXI::256::INSTR",
    "SERIAL1::INSTR",  // unknown interface
    "TEST::INSTR",     // id missing
    "::INSTR",
    "TCPIP::host::5025::SOCKET\n",
};

TEST(ResourceName, MalformedNamesAreRefused) {
    for (const char *text : kBad) {
        SCOPED_TRACE(text);
        ResourceName r;
        EXPECT_EQ(parseResourceName(text, testKeyword, &r), VI_ERROR_INV_RSRC_NAME);
    }
    ResourceName r;
    // An overlong word with no separator gets the same status as the other malformed names.
    EXPECT_EQ(parseResourceName(std::string(300, 'A'), testKeyword, &r), VI_ERROR_INV_RSRC_NAME);
    // With no predicate there are no extension keywords, so a name of the form accepted above
    // becomes an unknown interface.
    EXPECT_EQ(parseResourceName("TEST::1::INSTR", nullptr, &r), VI_ERROR_INV_RSRC_NAME);
}

struct OpenCase {
    const char *name;
    ViStatus status;
};

// Two statuses are kept apart here: a name that doesn't parse is invalid, while one that parses
// but has no device or transport behind it is not found. ASRL0 belongs to the second group, since
// numbered ports start at ASRL1.
TEST(ResourceName, OpenReportsMalformedAndUnservedNamesAtOnce) {
    const OpenCase cases[] = {
        {"TCPIP::host::SOCKET", VI_ERROR_INV_RSRC_NAME},
        {"NOPE0::1::INSTR", VI_ERROR_INV_RSRC_NAME},
        {"GPIB0::5::INSTR", VI_ERROR_RSRC_NFOUND},
        {"USB::0x1234::125::A22-5::INSTR", VI_ERROR_RSRC_NFOUND},
        {"TCPIP::127.0.0.1::INSTR", VI_ERROR_RSRC_NFOUND},  // VXI-11: no transport yet
        {"ASRL0::INSTR", VI_ERROR_RSRC_NFOUND},
        {"ASRL/nonexistent/tty::INSTR", VI_ERROR_RSRC_NFOUND},
        {"ASRL/dev/null::INSTR", VI_ERROR_RSRC_NFOUND},  // not a tty
    };
    test::ResourceManager rm;
    for (const OpenCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null number so that the check below proves viOpen itself clears the
        // handle when it fails.
        ViSession io = 12345;
        EXPECT_EQ(viOpen(rm.handle(), c.name, VI_NULL, VI_NULL, &io), c.status);
        EXPECT_EQ(io, VI_NULL);
    }
}

TEST(ResourceName, TestResourcesOpenOnlyWhileTheirPeerExists) {
    test::ResourceManager rm;
    // Declared outside the block because the name is opened again after its peer is gone.
    std::string name;
    {
        testing::ScriptedPeer peer;
        name = peer.resource();
        ViSession io = VI_NULL;
        ASSERT_EQ(viOpen(rm.handle(), name.c_str(), VI_NULL, VI_NULL, &io), VI_SUCCESS);
        char text[256];
        ASSERT_EQ(viGetAttribute(io, VI_ATTR_RSRC_NAME, text), VI_SUCCESS);
        EXPECT_EQ(text, name);
        // Closed before the peer goes out of scope, so the second open meets a missing peer and no
        // leftover session.
        viClose(io);
    }
    ViSession io = VI_NULL;
    EXPECT_EQ(viOpen(rm.handle(), name.c_str(), VI_NULL, VI_NULL, &io), VI_ERROR_RSRC_NFOUND);
}

}  // namespace
}  // namespace quven::visa
