#include "core/link.h"

#include <cstdio>
#include <cstring>

namespace quven {

ViStatus Link::open(ViSession vi, ViSession io, Link &link) {
    ViInt32 interfaceType = VI_INTF_TCPIP;
    QUVEN_TRY(Ivi_GetAttributeViInt32(vi, VI_NULL, QUVEN_ATTR_INTERFACE_TYPE, 0, &interfaceType));
    if (interfaceType != VI_INTF_ASRL) {
        link = plain(vi, io);
        return VI_SUCCESS;
    }
    ViInt32 address = 0;
    QUVEN_TRY(Ivi_GetAttributeViInt32(vi, "", QUVEN_ATTR_CHANNEL_ADDRESS, 0, &address));
    link = serial(vi, io, address);
    return VI_SUCCESS;
}

bool Link::frame(const Command &command, Format &format) const {
    const char *body = command.plain;
    char prefix[16] = "";
    if (isSerial()) {
        if (command.serial != nullptr) body = command.serial;
        std::snprintf(prefix, sizeof prefix, "A%03d", static_cast<int>(address_));
    }
    // On a plain link the prefix is empty, so the copy below adds nothing and one loop serves both
    // cases.
    const std::size_t prefixLength = std::strlen(prefix);
    std::size_t n = 0;
    bool atStart = true;
    // Room is checked for the prefix, one character and the final line feed and terminator.
    for (const char *p = body; *p != '\0'; ++p) {
        if (n + prefixLength + 3 > sizeof format.text) return false;
        if (atStart) {
            std::memcpy(format.text + n, prefix, prefixLength);
            n += prefixLength;
            atStart = false;
        }
        format.text[n++] = *p;
        // The prefix waits for a following character, so a trailing ';' gets none: at address 5
        // "*CLS;" becomes "A005*CLS;".
        if (*p == ';') atStart = true;
    }
    // The command's one line end; serial END_OUT adds none after it (docs/visa.md, "The line end").
    format.text[n++] = '\n';
    format.text[n] = '\0';
    return true;
}

}  // namespace quven
