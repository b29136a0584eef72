/*
 * Turns a resource string such as "TCPIP2::scope::INSTR" into a ResourceName or refuses it with
 * VI_ERROR_INV_RSRC_NAME. parseResourceName first limits length and characters, then split() cuts
 * the text into keyword, board, middle fields and class. One branch per keyword then checks the
 * number and range of the fields and fills in the kind, the interface type and, for some keywords,
 * a canonical name. The result is built in a local and moved out only at the end, so a refused
 * name leaves the caller's object untouched.
 */
#include "resource_name.h"

#include <array>
#include <charconv>
#include <optional>
#include <vector>

namespace quven::visa {
namespace {

constexpr size_t kMaxNameLength = 255;
// Counts every part between "::", keyword and class included.
constexpr size_t kMaxFields = 8;

// Maps ASCII letters only, so the result does not depend on the locale.
char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string toUpper(std::string_view s) {
    std::string r(s);
    for (char &c : r)
        c = upper(c);
    return r;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (upper(a[i]) != upper(b[i])) return false;
    }
    return true;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Decimal, or hexadecimal with 0x, within [0, max].
std::optional<ViUInt32> parseNumber(std::string_view s, ViUInt32 max, bool allowHex) {
    int base = 10;
    // A bare "0x" stays decimal and is then refused, because parsing stops at the 'x'.
    if (allowHex && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        base = 16;
    }
    // Ten characters hold the largest 32-bit value, 4294967295; longer input is refused even if it
    // only has leading zeros.
    if (s.empty() || s.size() > 10) return std::nullopt;
    ViUInt32 v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
    // Checking the end pointer refuses trailing characters, as in "12a". Signs fail too, since
    // from_chars accepts none for an unsigned type.
    if (ec != std::errc() || end != s.data() + s.size() || v > max) return std::nullopt;
    return v;
}

// A host name or dotted address; an IPv6 literal comes in brackets.
std::optional<std::string> parseHost(std::string_view s) {
    // The brackets are stripped from the host. Only the character set is checked, not whether the
    // address is well formed; '%' is allowed for a zone, as in "fe80::1%eth0".
    if (s.size() >= 2 && s.front() == '[' && s.back() == ']') {
        std::string_view inner = s.substr(1, s.size() - 2);
        if (inner.empty()) return std::nullopt;
        for (char c : inner) {
            if (!(isDigit(c) || isAlpha(c) || c == ':' || c == '.' || c == '%'))
                return std::nullopt;
        }
        return std::string(inner);
    }
    if (s.empty()) return std::nullopt;
    for (char c : s) {
        if (!(isDigit(c) || isAlpha(c) || c == '.' || c == '-' || c == '_')) return std::nullopt;
    }
    return std::string(s);
}

// A class listed here is merely recognised by split(); the branch of the keyword decides whether
// it is allowed.
constexpr std::array<std::string_view, 7> kClasses = {"INSTR",     "SOCKET", "INTFC",  "RAW",
                                                      "BACKPLANE", "MEMACC", "SERVANT"};

// boardText and fields are views into the text given to split(), so they are valid only as long as
// that text.
struct Parsed {
    std::string keyword;  // upper case, without board digits
    std::string_view boardText;
    std::vector<std::string_view> fields;  // between the first field and the class
    std::string rsrcClass;                 // upper case, empty when absent
};

// "TCPIP0::[fe80::1]::5025::SOCKET" gives keyword TCPIP, board text "0", fields "[fe80::1]" and
// "5025", and class SOCKET. The separator search starts at the closing bracket, so the "::" inside
// the address does not split it.
bool split(std::string_view text, Parsed *p) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        // An IPv6 literal in brackets holds "::" of its own.
        size_t from = start;
        if (start < text.size() && text[start] == '[') {
            size_t close = text.find(']', start);
            if (close == std::string_view::npos) return false;
            from = close;
        }
        size_t sep = text.find("::", from);
        std::string_view part =
            text.substr(start, sep == std::string_view::npos ? sep : sep - start);
        // An empty part comes from a doubled or trailing separator, as in "GPIB0::5::".
        if (part.empty() || parts.size() == kMaxFields) return false;
        // A field may not start or end with ':' ("TEST::1:" would read back as another name).
        if (part.front() == ':' || part.back() == ':') return false;
        parts.push_back(part);
        if (sep == std::string_view::npos) break;
        start = sep + 2;
    }
    std::string_view first = parts.front();
    // ASRL/dev/ttyUSB0: the device path is the board field, kept as written.
    if (first.size() > 4 && equalsNoCase(first.substr(0, 4), "ASRL") && first[4] == '/') {
        p->keyword = "ASRL";
        p->boardText = first.substr(4);
    } else {
        size_t i = 0;
        // '-' is accepted for the sake of GPIB-VXI. Whatever follows the letters must be all
        // digits, so "GPIB0A" is refused.
        while (i < first.size() && (isAlpha(first[i]) || first[i] == '-'))
            ++i;
        p->keyword = toUpper(first.substr(0, i));
        p->boardText = first.substr(i);
        if (p->keyword.empty()) return false;
        for (char c : p->boardText) {
            if (!isDigit(c)) return false;
        }
    }
    // The first part is always the keyword, never a class. An unknown last part stays a field:
    // "TCPIP0::scope::FOO" is read as device name FOO with no class.
    if (parts.size() > 1) {
        for (std::string_view cls : kClasses) {
            if (equalsNoCase(parts.back(), cls)) {
                p->rsrcClass = std::string(cls);
                parts.pop_back();
                break;
            }
        }
    }
    p->fields.assign(parts.begin() + 1, parts.end());
    return true;
}

ViStatus fail() {
    return VI_ERROR_INV_RSRC_NAME;
}

std::string withBoard(std::string_view keyword, ViUInt16 board) {
    return std::string(keyword) + std::to_string(board);
}

}  // namespace

ViStatus parseResourceName(std::string_view text, const ExtensionKeywordTest &isExtension,
                           ResourceName *out) {
    if (text.empty() || text.size() > kMaxNameLength) return fail();
    // Only printable ASCII without spaces passes, so later steps never meet control or multibyte
    // characters.
    for (char c : text) {
        auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F) return fail();
    }
    Parsed p;
    if (!split(text, &p)) return fail();

    ResourceName r;
    const bool pathBoard = !p.boardText.empty() && p.boardText.front() == '/';
    // Without board digits, r.board keeps the value ResourceName starts with.
    if (!pathBoard && !p.boardText.empty()) {
        auto board = parseNumber(p.boardText, 0xFFFF, false);
        if (!board) return fail();
        r.board = static_cast<ViUInt16>(*board);
    }
    if (pathBoard && p.keyword != "ASRL") return fail();
    const size_t n = p.fields.size();
    const std::string &cls = p.rsrcClass;
    // A missing class counts as INSTR. instrOr("") therefore accepts nothing beyond INSTR or no
    // class.
    auto instrOr = [&](std::string_view other) {
        return cls.empty() || cls == "INSTR" || cls == other;
    };

    if (p.keyword == "TCPIP") {
        if (n == 0) return fail();
        auto host = parseHost(p.fields[0]);
        if (!host) return fail();
        r.host = *host;
        if (cls == "SOCKET") {
            if (n != 2) return fail();
            auto port = parseNumber(p.fields[1], 0xFFFF, false);
            if (!port || *port == 0) return fail();
            r.kind = ResourceKind::TcpipSocket;
            r.port = static_cast<ViUInt16>(*port);
            r.rsrcClass = "SOCKET";
            // The host keeps its spelling and brackets, while the port is written from its number,
            // so leading zeros disappear.
            r.canonical = withBoard("TCPIP", r.board) + "::" + std::string(p.fields[0]) +
                          "::" + std::to_string(r.port) + "::SOCKET";
        } else if (instrOr("")) {
            if (n > 2) return fail();
            r.kind = ResourceKind::TcpipInstr;
            r.rsrcClass = "INSTR";
            // A missing device name is filled in as inst0: "tcpip2::scope" becomes
            // "TCPIP2::scope::inst0::INSTR".
            r.canonical = withBoard("TCPIP", r.board) + "::" + std::string(p.fields[0]) +
                          "::" + (n == 2 ? std::string(p.fields[1]) : std::string("inst0")) +
                          "::INSTR";
        } else {
            return fail();
        }
        r.intfType = VI_INTF_TCPIP;
    } else if (p.keyword == "ASRL") {
        if (n != 0 || !instrOr("")) return fail();
        r.kind = ResourceKind::Asrl;
        r.intfType = VI_INTF_ASRL;
        r.rsrcClass = "INSTR";
        if (pathBoard) {
            r.devicePath = std::string(p.boardText);
            // The path keeps its case, since Linux file names are case-sensitive.
            r.canonical = "ASRL" + r.devicePath + "::INSTR";
        } else {
            // ASRL1 is the first serial port, /dev/ttyS0; ASRL0 names no port.
            r.asrlNumber = r.board;
            if (r.board > 0) r.devicePath = "/dev/ttyS" + std::to_string(r.board - 1);
            r.canonical = withBoard("ASRL", r.board) + "::INSTR";
        }
    } else if (p.keyword == "GPIB") {
        r.kind = ResourceKind::Gpib;
        r.intfType = VI_INTF_GPIB;
        if (cls == "INTFC") {
            // INTFC takes no address fields; otherwise one or two are needed, each from 0 to 30.
            if (n != 0) return fail();
        } else {
            if (!instrOr("") || n < 1 || n > 2) return fail();
            for (std::string_view f : p.fields) {
                if (!parseNumber(f, 30, false)) return fail();
            }
        }
        r.rsrcClass = cls.empty() ? "INSTR" : cls;
    } else if (p.keyword == "USB") {
        r.kind = ResourceKind::Usb;
        r.intfType = VI_INTF_USB;
        if (!instrOr("RAW") || n < 3 || n > 4) return fail();
        // The first two fields may be decimal or 0x hexadecimal, up to 16 bits. The third is taken
        // as it stands, and an optional fourth must be a decimal number up to 255.
        if (!parseNumber(p.fields[0], 0xFFFF, true) || !parseNumber(p.fields[1], 0xFFFF, true))
            return fail();
        if (n == 4 && !parseNumber(p.fields[3], 0xFF, false)) return fail();
        r.rsrcClass = cls.empty() ? "INSTR" : cls;
    } else if (p.keyword == "VXI" || p.keyword == "GPIB-VXI") {
        // Both keywords share one kind; only intfType tells them apart.
        r.kind = ResourceKind::Vxi;
        r.intfType = p.keyword == "VXI" ? VI_INTF_VXI : VI_INTF_GPIB_VXI;
        if (!instrOr("") || n != 1 || !parseNumber(p.fields[0], 255, false)) return fail();
        r.rsrcClass = "INSTR";
    } else if (p.keyword == "PXI") {
        r.kind = ResourceKind::Pxi;
        r.intfType = VI_INTF_PXI;
        if (!instrOr("") || n < 1 || n > 2) return fail();
        for (std::string_view f : p.fields) {
            if (!parseNumber(f, 0xFFFF, false)) return fail();
        }
        r.rsrcClass = "INSTR";
    } else if (isExtension && isExtension(p.keyword)) {
        // Reached only after all built-in keywords, so an extension cannot replace one of them.
        // The test receives the keyword in upper case, and the id keeps its case.
        if (n != 1 || !instrOr("")) return fail();
        r.kind = ResourceKind::Extension;
        r.keyword = p.keyword;
        r.id = std::string(p.fields[0]);
        r.rsrcClass = "INSTR";
        r.canonical = r.keyword + "::" + r.id + "::INSTR";
    } else {
        return fail();
    }
    // Branches that built no canonical name use the whole text in upper case: "gpib0::5::instr"
    // becomes "GPIB0::5::INSTR". A board or class left out of the text is not added here.
    if (r.canonical.empty()) r.canonical = toUpper(text);
    *out = std::move(r);
    return VI_SUCCESS;
}

}  // namespace quven::visa
