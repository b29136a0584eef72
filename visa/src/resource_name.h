// Parsing of VISA resource names into the parts a transport needs.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "visa.h"

namespace quven::visa {

enum class ResourceKind {
    TcpipSocket,  // TCPIP[board]::host::port::SOCKET
    TcpipInstr,   // TCPIP[board]::host[::device][::INSTR] (VXI-11, HiSLIP)
    Asrl,         // ASRL<n>[::INSTR], ASRL<device path>[::INSTR]
    Gpib,         // GPIB[board]::primary[::secondary][::INSTR], GPIB[board]::INTFC
    Usb,          // USB[board]::vendor::product::serial[::interface][::INSTR|::RAW]
    Vxi,          // VXI[board]::address[::INSTR], GPIB-VXI[board]::address[::INSTR]
    Pxi,          // PXI[bus]::device[::function][::INSTR]
    Extension,    // <KEYWORD>::<id>[::INSTR] for a keyword registered at run time
};

struct ResourceName {
    ResourceKind kind = ResourceKind::Extension;
    ViUInt16 intfType = 0;
    ViUInt16 board = 0;
    std::string rsrcClass;    // upper case: "INSTR", "SOCKET", ...
    std::string host;         // TCPIP: without the brackets of an IPv6 literal
    ViUInt16 port = 0;        // TCPIP SOCKET
    std::string devicePath;   // ASRL: the device file ("/dev/ttyS0" for ASRL1)
    ViUInt32 asrlNumber = 0;  // ASRL<n>; 0 for the path form
    std::string keyword;      // Extension: the keyword, upper case
    std::string id;           // Extension: the field after the keyword
    std::string canonical;    // expanded form: upper-case keywords, board number, class
};

// Tells whether a keyword (upper case) names a transport registered at run time.
using ExtensionKeywordTest = std::function<bool(std::string_view keyword)>;

// VI_SUCCESS, or VI_ERROR_INV_RSRC_NAME for a name that is not well formed. A well-formed name
// parses even when no transport serves it; opening decides that.
ViStatus parseResourceName(std::string_view text, const ExtensionKeywordTest &isExtension,
                           ResourceName *out);

}  // namespace quven::visa
