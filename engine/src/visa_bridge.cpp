// The engine's only contact with the VISA layer.
#include <cstring>

#include "session.h"
#include "visa.h"

namespace quven::ivi {

ViStatus visaOpenDefaultRM(ViSession *rm) {
    return viOpenDefaultRM(rm);
}

void visaClose(ViSession session) {
    if (session != VI_NULL) viClose(session);
}

ViStatus visaStatusDesc(ViStatus status, ViChar desc[IVI_MAX_MESSAGE_BUF_SIZE]) {
    // VISA writes up to 256 characters; keep a terminator whatever it does.
    ViChar text[IVI_MAX_MESSAGE_BUF_SIZE + 1] = {};
    ViStatus st = viStatusDesc(VI_NULL, status, text);
    text[IVI_MAX_MESSAGE_BUF_SIZE - 1] = '\0';
    std::memcpy(desc, text, IVI_MAX_MESSAGE_BUF_SIZE);
    return st;
}

ViStatus visaWrite(ViSession io, const char *data, std::size_t count, ViUInt32 *written) {
    return viWrite(io, reinterpret_cast<ViConstBuf>(data), static_cast<ViUInt32>(count), written);
}

ViStatus visaRead(ViSession io, ViChar *buf, ViUInt32 count, ViUInt32 *read) {
    return viRead(io, reinterpret_cast<ViPBuf>(buf), count, read);
}

}  // namespace quven::ivi
