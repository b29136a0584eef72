// Opening and closing a session: link configuration, DriverSetup options, identification.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <optional>
#include <strings.h>

#include "core/driver.h"
#include "core/link.h"
#include "ivi_text.h"

using namespace quven;
using quven::ivi::isBlank;

namespace {

// Opens a driver session, configures its VISA link and closes both again. QUVEN_InitWithOptions
// creates the engine session and hands it to QUVEN_IviInit, which registers the attributes, opens
// the link unless simulating, and brings the instrument to its starting state. openLink takes its
// options from the DriverSetup text, stores the interface type that later exchanges depend on, and
// ends by identifying the model. A failure unwinds in two layers: QUVEN_IviInit closes the VISA
// session, then QUVEN_InitWithOptions disposes of the engine session and moves its error record to
// handle 0.
constexpr ViInt32 kDefaultAddress = 7;
// The default as text, so that it takes the same path of scan and range check as a value from
// DriverSetup. It must name the same address as kDefaultAddress.
constexpr const char *kDefaultAddressText = "7";
constexpr const char *kDefaultBaudText = "115200";
// In force while the link is being configured; a Timeout option replaces it only afterwards.
constexpr ViUInt32 kIoTimeoutMs = 5000;
// Ten minutes. The bound also ensures that an accepted value fits the ViUInt32 it is converted to.
constexpr long long kMaxIoTimeoutMs = 600000;
constexpr ViUInt32 kIoBufferSize = 4000;
// The sixteen attribute flags the engine defines; other bits are dropped when flags are rewritten.
constexpr IviAttrFlags kDefinedAttributeFlags = 0xFFFF;

struct LinkSetting {
    ViAttr attribute;
    ViAttrState value;
};

// Every setting of a list is made in order; the first failure is recorded and ends the list.
template <std::size_t N>
ViStatus applySettings(ViSession vi, ViSession io, const LinkSetting (&settings)[N]) {
    for (const LinkSetting &setting : settings) {
        // Only negative results end the list; a setting that VISA accepts with a warning counts as
        // made.
        QUVEN_TRY(onFailure(vi, viSetAttribute(io, setting.attribute, setting.value)));
    }
    return VI_SUCCESS;
}

// With flush on access, a formatted write goes out when its call ends, and whatever a formatted
// read leaves in the buffer is discarded, so it cannot be taken for the next answer.
constexpr LinkSetting kBufferModes[] = {
    {VI_ATTR_WR_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
    {VI_ATTR_RD_BUF_OPER_MODE, VI_FLUSH_ON_ACCESS},
};

// The termination character makes a read end at the line feed of an answer; on a raw socket
// nothing else marks that end. NODELAY sends short commands at once instead of holding them back
// to be combined.
constexpr LinkSetting kTcpSettings[] = {
    {VI_ATTR_SEND_END_EN, VI_TRUE},   {VI_ATTR_TERMCHAR, '\n'},
    {VI_ATTR_TERMCHAR_EN, VI_TRUE},   {VI_ATTR_SUPPRESS_END_EN, VI_FALSE},
    {VI_ATTR_DMA_ALLOW_EN, VI_FALSE}, {VI_ATTR_FILE_APPEND_EN, VI_FALSE},
    {VI_ATTR_TCPIP_NODELAY, VI_TRUE}, {VI_ATTR_TCPIP_KEEPALIVE, VI_FALSE},
};

// Eight data bits, no parity, one stop bit and no flow control. The baud rate is missing here
// because it comes from DriverSetup and is set just before this list is applied.
constexpr LinkSetting kSerialSettings[] = {
    {VI_ATTR_ASRL_FLOW_CNTRL, VI_ASRL_FLOW_NONE},
    {VI_ATTR_ASRL_PARITY, VI_ASRL_PAR_NONE},
    {VI_ATTR_ASRL_STOP_BITS, VI_ASRL_STOP_ONE},
    {VI_ATTR_ASRL_DATA_BITS, 8},
    {VI_ATTR_TERMCHAR, '\n'},
    {VI_ATTR_TERMCHAR_EN, VI_TRUE},
    {VI_ATTR_ASRL_END_IN, VI_ASRL_END_TERMCHAR},
    {VI_ATTR_ASRL_END_OUT, VI_ASRL_END_TERMCHAR},
};

// A decimal scan as "%d" does it (leading blanks, sign, digits up to the first other
// character; no digits gives 0), saturating instead of overflowing so that a huge number is
// simply out of range.
long long scanDecimal(const char *text) {
    while (isBlank(*text))
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+') ++text;
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*text)); ++text) {
        // Below LLONG_MAX / 100 another digit cannot overflow. Above it further digits are
        // dropped: a row of thirty nines stops at seventeen, still far beyond any range tested
        // here.
        if (value < LLONG_MAX / 100) value = value * 10 + (*text - '0');
    }
    return negative ? -value : value;
}

ViStatus badOption(ViSession vi, const char *what, const char *text) {
    // The elaboration holds 255 characters; a longer option value is cut there.
    ViChar elaboration[256];
    // snprintf returns the length the full text would have had, so a result of 256 or more means
    // the text was cut.
    if (std::snprintf(elaboration, sizeof elaboration, "Bad value for %s option in DriverSetup: %s",
                      what, text) >= static_cast<int>(sizeof elaboration)) {
        elaboration[sizeof elaboration - 1] = '\0';
    }
    Ivi_SetErrorInfo(vi, VI_FALSE, IVI_ERROR_BAD_OPTION_VALUE, 0, elaboration);
    return IVI_ERROR_BAD_OPTION_VALUE;
}

// The value of a DriverSetup key, or the default when the key is not in the text at all.
ViStatus driverSetupValue(ViSession vi, const char *setup, const char *key, const char *fallback,
                          ViChar (&text)[512]) {
    // Tells a missing key from one without a value. Without "MCADDR" in the text the default
    // applies; "MCADDR:" yields an empty string, which scans as 0 and is refused as an address.
    if (std::strstr(setup, key) == nullptr) {
        std::snprintf(text, sizeof text, "%s", fallback);
        return VI_SUCCESS;
    }
    return QUVEN_GetDriverSetupOption(vi, key, sizeof text - 1, text);
}

// Text options are checked before they are used, and the port is fully configured before the first
// command, which would otherwise go out with the wrong rate or framing.
ViStatus configureSerial(ViSession vi, ViSession io, const char *setup) {
    ViChar text[512];
    QUVEN_TRY(driverSetupValue(vi, setup, "MCADDR", kDefaultAddressText, text));
    const long long address = scanDecimal(text);
    // The upper bound also keeps the address within the three digits of the "A%03d" prefix: 7
    // becomes "A007".
    if (address < 1 || address > 255) return badOption(vi, "rs485 address", text);
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, "", QUVEN_ATTR_CHANNEL_ADDRESS, 0,
                                      static_cast<ViInt32>(address)));

    QUVEN_TRY(driverSetupValue(vi, setup, "Baudrate", kDefaultBaudText, text));
    IviRangeTablePtr table = VI_NULL;
    ViInt32 entries = 0;
    // The table is taken from the attribute rather than named directly, so the option is checked
    // against the rates the engine itself holds for it.
    QUVEN_TRY(onFailure(vi, Ivi_GetStoredRangeTablePtr(vi, QUVEN_ATTR_BAUDRATE, &table)));
    QUVEN_TRY(onFailure(vi, Ivi_GetRangeTableNumEntries(table, &entries)));
    bool matched = false;
    for (ViInt32 i = entries - 1; i >= 0 && !matched; --i) {
        ViString command = VI_NULL;
        QUVEN_TRY(
            Ivi_GetViInt32EntryFromIndex(i, table, VI_NULL, VI_NULL, VI_NULL, &command, VI_NULL));
        // The comparison is on text, not on the number: "9600" matches, while "09600" and "9600
        // baud" do not, although both would scan as 9600.
        matched = command != VI_NULL && strcasecmp(command, text) == 0;
    }
    if (!matched) return badOption(vi, "Baudrate", text);
    const auto baud = static_cast<ViInt32>(scanDecimal(text));
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, "", QUVEN_ATTR_BAUDRATE, 0, baud));
    QUVEN_TRY(onFailure(vi, viSetAttribute(io, VI_ATTR_ASRL_BAUD, static_cast<ViAttrState>(baud))));

    QUVEN_TRY(applySettings(vi, io, kSerialSettings));
    ViInt32 stored = kDefaultAddress;
    QUVEN_TRY(Ivi_GetAttributeViInt32(vi, "", QUVEN_ATTR_CHANNEL_ADDRESS, 0, &stored));
    // The link is built directly because Link::open reads the interface type attribute, which
    // openLink stores only after this function returns. With address 7 the line sent is
    // "A007SYST:REM" and a line feed.
    return Link::serial(vi, io, stored).write({"%s"}, "SYST:REM");
}

// The DriverSetup key Timeout (milliseconds): the I/O time-out of the session on every link.
// Absent, the time-out stays at its default and nothing is set.
// Whole milliseconds, "ms" after them allowed: "5s" or "2.5" must not become 5 or 2 ms.
bool wholeMilliseconds(const char *text) {
    while (isBlank(*text))
        ++text;
    // A plus sign is passed over but a minus is not, so "-5" fails at the digit test below.
    if (*text == '+') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    while (std::isdigit(static_cast<unsigned char>(*text)))
        ++text;
    while (isBlank(*text))
        ++text;
    // The unit is optional and its case does not matter: "2000", "2000ms" and "2000 MS" pass. In
    // "5s" the "s" is left over and fails the final test.
    if (strncasecmp(text, "ms", 2) == 0) text += 2;
    while (isBlank(*text))
        ++text;
    return *text == '\0';
}

// Without the key, timeout stays empty, which openLink takes as leave the default alone.
ViStatus timeoutOption(ViSession vi, const char *setup, std::optional<ViUInt32> &timeout) {
    if (std::strstr(setup, "Timeout") == nullptr) return VI_SUCCESS;
    ViChar text[512];
    QUVEN_TRY(QUVEN_GetDriverSetupOption(vi, "Timeout", sizeof text - 1, text));
    const long long ms = scanDecimal(text);
    // Both tests are needed: scanDecimal alone reads "2.5" as 2, and wholeMilliseconds alone
    // accepts 0 and numbers of any size.
    if (!wholeMilliseconds(text) || ms < 1 || ms > kMaxIoTimeoutMs) {
        return badOption(vi, "Timeout", text);
    }
    timeout = static_cast<ViUInt32>(ms);
    return VI_SUCCESS;
}

// The steps of opening that talk to the instrument; io is the VISA session once opened.
ViStatus openLink(ViRsrc resourceName, ViSession vi, const char *setup, ViSession &io) {
    ViSession rm = VI_NULL;
    QUVEN_TRY(Ivi_GetAttributeViSession(vi, VI_NULL, IVI_ATTR_VISA_RM_SESSION, 0, &rm));
    // io belongs to QUVEN_IviInit and is filled in here at once, so a failure in any later step
    // still leaves the caller a handle to close.
    QUVEN_TRY(onFailure(vi, viOpen(rm, resourceName, VI_NULL, VI_NULL, &io)));
    QUVEN_TRY(Ivi_SetAttributeViSession(vi, VI_NULL, QUVEN_ATTR_IO_SESSION, 0, io));

    // A bad time-out fails the opening before anything is sent.
    std::optional<ViUInt32> timeout;
    QUVEN_TRY(timeoutOption(vi, setup, timeout));
    QUVEN_TRY(onFailure(vi, viSetAttribute(io, VI_ATTR_TMO_VALUE, kIoTimeoutMs)));
    QUVEN_TRY(onFailure(vi, viSetBuf(io, VI_READ_BUF | VI_WRITE_BUF, kIoBufferSize)));
    QUVEN_TRY(applySettings(vi, io, kBufferModes));

    // VISA writes this attribute as 16 bits, so the variable must have exactly that type.
    ViUInt16 interfaceType = 0;
    QUVEN_TRY(onFailure(vi, viGetAttribute(io, VI_ATTR_INTF_TYPE, &interfaceType)));
    // Any other interface keeps its VISA settings and is sent no SYST:REM; it still gets the
    // time-out, the buffers and the model query.
    if (interfaceType == VI_INTF_ASRL) {
        QUVEN_TRY(configureSerial(vi, io, setup));
    } else if (interfaceType == VI_INTF_TCPIP) {
        QUVEN_TRY(applySettings(vi, io, kTcpSettings));
        QUVEN_TRY(Link::plain(vi, io).write({"%s"}, "SYST:REM"));
    }
    // The chosen time-out starts here: SYST:REM above was sent under 5000 ms, while the model
    // query below already runs under the new value.
    if (timeout) QUVEN_TRY(onFailure(vi, viSetAttribute(io, VI_ATTR_TMO_VALUE, *timeout)));
    // Must come before QUVEN_IdentifyModel, whose Link::open reads this attribute to decide
    // whether commands need the address prefix.
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, VI_NULL, QUVEN_ATTR_INTERFACE_TYPE, 0, interfaceType));
    return QUVEN_IdentifyModel(vi, io);
}

// An opening reports under handle 0 its own failure only. An unread error an earlier call left
// there (a session's errors are also kept for its thread, and outlive the session) is set aside
// while the opening runs, and comes back only when the opening succeeds.
class EarlierThreadError {
  public:
    // Reading the error information also clears it, which makes room: the recording helpers do not
    // replace an error that is already there.
    EarlierThreadError() { Ivi_GetErrorInfo(VI_NULL, &primary_, &secondary_, elaboration_); }
    EarlierThreadError(const EarlierThreadError &) = delete;
    EarlierThreadError &operator=(const EarlierThreadError &) = delete;

    void restore() const {
        // VI_TRUE lets the earlier error replace whatever is recorded by then. A primary status of
        // 0 means there was none, and nothing is written.
        if (primary_ != 0) Ivi_SetErrorInfo(VI_NULL, VI_TRUE, primary_, secondary_, elaboration_);
    }

  private:
    ViStatus primary_ = 0;
    ViStatus secondary_ = 0;
    ViChar elaboration_[256] = "";
};

}  // namespace

ViStatus QUVEN_IviInit(ViRsrc resourceName, ViBoolean IDQuery, ViBoolean reset, ViSession vi) {
    ViSession io = VI_NULL;
    // The steps sit in a lambda so that a failing QUVEN_TRY leaves only the lambda, and the
    // cleanup below still runs.
    const auto steps = [&]() -> ViStatus {
        ViChar setup[512] = "";
        QUVEN_TRY(
            Ivi_GetAttributeViString(vi, VI_NULL, QUVEN_ATTR_DRIVER_SETUP, 0, sizeof setup, setup));
        QUVEN_TRY(Ivi_BuildChannelTable(vi, "1", VI_FALSE, VI_NULL));
        QUVEN_TRY(QUVEN_InitAttributes(vi));
        // In simulation io stays VI_NULL and no model is identified, so QUVEN_GetModelRating falls
        // back to the catalogue's envelope.
        if (!Ivi_Simulating(vi)) QUVEN_TRY(openLink(resourceName, vi, setup, io));
        QUVEN_TRY(reset ? QUVEN_reset(vi) : QUVEN_DefaultInstrSetup(vi));
        // Only the success of the read counts; the text is dropped. Whether the model is a known
        // one was already decided in openLink.
        if (IDQuery) {
            ViChar response[512];
            QUVEN_TRY(Ivi_GetAttributeViString(vi, VI_NULL, QUVEN_ATTR_ID_QUERY_RESPONSE, 0,
                                               sizeof response, response));
        }
        return QUVEN_CheckStatus(vi);
    };
    const ViStatus status = steps();
    // The attribute is emptied before the handle is closed, so the session does not keep a handle
    // that is no longer valid. Results of both calls are ignored to preserve the status that
    // caused the failure.
    if (status < 0 && io != VI_NULL) {
        Ivi_SetAttributeViSession(vi, VI_NULL, QUVEN_ATTR_IO_SESSION, 0, VI_NULL);
        viClose(io);
    }
    return successOr(status);
}

ViStatus _VI_FUNC QUVEN_init(ViRsrc resourceName, ViBoolean IDQuery, ViBoolean resetDevice,
                             ViSession *newVi) {
    // Tested here as well as in QUVEN_InitWithOptions because the error names the parameter's
    // position, which is 4 in this function and 5 in that one.
    if (newVi == VI_NULL) {
        // Constructed for its effect alone: it clears an older error so that the one below can be
        // recorded. It is not restored, since this call fails.
        const EarlierThreadError setAside;
        return recordParam(VI_NULL, IVI_ERROR_INVALID_PARAMETER, 4,
                           "Null address for Instrument Handle");
    }
    return QUVEN_InitWithOptions(resourceName, IDQuery, resetDevice, "", newVi);
}

ViStatus _VI_FUNC QUVEN_InitWithOptions(ViRsrc resourceName, ViBoolean IDQuery,
                                        ViBoolean resetDevice, ViConstString optionString,
                                        ViSession *newVi) {
    // Has to stand before anything that can record an error, or the error of this call would be
    // set aside with the old one.
    const EarlierThreadError earlier;
    if (newVi == VI_NULL) {
        return recordParam(VI_NULL, IVI_ERROR_INVALID_PARAMETER, 5,
                           "Null address for Instrument Handle");
    }
    *newVi = VI_NULL;
    ViSession vi = VI_NULL;
    const auto steps = [&]() -> ViStatus {
        ViChar resolvedName[256] = "";
        ViChar resolvedOptions[256] = "";
        ViBoolean isLogicalName = VI_FALSE;
        QUVEN_TRY(Ivi_GetInfoFromResourceName(resourceName, const_cast<ViString>(optionString),
                                              resolvedName, resolvedOptions, &isLogicalName));
        QUVEN_TRY(Ivi_SpecificDriverNew("QUVEN", resolvedOptions, &vi));
        // For a direct resource name the driver fills in the descriptor itself. NOT_WRITABLE would
        // block that write too, so it is exchanged for NOT_USER_WRITABLE, which stops only
        // callers.
        if (!isLogicalName) {
            IviAttrFlags flags = 0;
            QUVEN_TRY(Ivi_GetAttributeFlags(vi, QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR, &flags));
            // The driver writes the resource name once, below; a caller may read it only.
            QUVEN_TRY(
                Ivi_SetAttributeFlags(vi, QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR,
                                      (flags & kDefinedAttributeFlags & ~IVI_VAL_NOT_WRITABLE) |
                                          IVI_VAL_NOT_USER_WRITABLE));
            QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR, 0,
                                               resolvedName));
        }
        QUVEN_TRY(QUVEN_IviInit(resolvedName, IDQuery, resetDevice, vi));
        // Last, because the default setup goes with the logical name's configuration and is
        // applied to a session that is already open.
        if (isLogicalName) QUVEN_TRY(Ivi_ApplyDefaultSetup(vi));
        return VI_SUCCESS;
    };
    const ViStatus status = steps();
    if (status >= 0) {
        *newVi = vi;
        earlier.restore();
        return VI_SUCCESS;
    }
    // The caller sees the failure under handle 0 once the session is gone: the session's record
    // moves there, or, when no step recorded one, the status itself.
    ViStatus primary = 0, secondary = 0;
    ViChar elaboration[256] = "";
    // The error has to be read before Ivi_Dispose, which destroys the session and its record. vi
    // is still VI_NULL if the failure came before the session was created.
    if (vi != VI_NULL) {
        Ivi_GetErrorInfo(vi, &primary, &secondary, elaboration);
        Ivi_Dispose(vi);
    }
    if (primary == 0) {
        primary = status;
        secondary = 0;
        elaboration[0] = '\0';
    }
    Ivi_SetErrorInfo(VI_NULL, VI_FALSE, primary, secondary, elaboration);
    // The caller gets the status of the failed step, even where the recorded primary error differs
    // from it.
    return status;
}

ViStatus QUVEN_IviClose(ViSession vi) {
    ViSession io = VI_NULL;
    // The handle is fetched before the attribute is cleared, since the attribute is where the
    // session keeps it. Only this read decides the result; failures to clear or close are not
    // reported.
    const ViStatus status = Ivi_GetAttributeViSession(vi, VI_NULL, QUVEN_ATTR_IO_SESSION, 0, &io);
    Ivi_SetAttributeViSession(vi, VI_NULL, QUVEN_ATTR_IO_SESSION, 0, VI_NULL);
    if (io != VI_NULL) viClose(io);
    return status;
}

ViStatus _VI_FUNC QUVEN_close(ViSession vi) {
    // If the lock cannot be taken, the VISA session is left alone and the lock's failure becomes
    // the result.
    const ViStatus status = lockedIfSession(
        vi, [&](ViStatus lockStatus) { return lockStatus < 0 ? lockStatus : QUVEN_IviClose(vi); });
    // Comes after the lock is released, because the lock is part of the session destroyed here. It
    // runs whatever the status was, so vi must not be used after this call.
    Ivi_Dispose(vi);
    return successOr(status);
}

ViStatus QUVEN_GetDriverSetupOption(ViSession vi, ViConstString optionName, ViInt32 bufferSize,
                                    ViChar value[]) {
    return locked(vi, [&]() -> ViStatus {
        // Emptied before anything else, so a key that is not found yields success with an empty
        // string rather than an error.
        if (value != VI_NULL && bufferSize > 0) value[0] = '\0';
        if (optionName == VI_NULL || value == VI_NULL || bufferSize <= 1) return VI_SUCCESS;
        ViChar setup[512] = "";
        QUVEN_TRY(
            Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_DRIVER_SETUP, 0, sizeof setup, setup));
        const std::size_t nameLength = std::strlen(optionName);
        // An empty name would match at every position without moving forward, and the loop below
        // would not end.
        if (nameLength == 0) return VI_SUCCESS;
        for (const char *hit = std::strstr(setup, optionName); hit != nullptr;
             hit = std::strstr(hit + nameLength, optionName)) {
            const char *p = hit + nameLength;
            while (isBlank(*p))
                ++p;
            // A hit counts only as "key : value", with blanks allowed around the colon. The name
            // occurring elsewhere, for instance inside another option's value, is passed over and
            // the search goes on behind it.
            if (*p != ':') continue;
            ++p;
            while (isBlank(*p))
                ++p;
            // An empty value does not end the search either: "MCADDR:;MCADDR:5" gives "5".
            if (*p == '\0' || *p == ';') continue;
            const char *end = std::strchr(p, ';');
            if (end == nullptr) end = p + std::strlen(p);
            while (end > p && isBlank(end[-1]))
                --end;
            std::size_t length = static_cast<std::size_t>(end - p);
            // A longer value is cut to leave room for the terminator: a size of 4 turns "115200"
            // into "115".
            if (length > static_cast<std::size_t>(bufferSize - 1)) length = bufferSize - 1;
            std::memcpy(value, p, length);
            value[length] = '\0';
            return VI_SUCCESS;
        }
        return VI_SUCCESS;
    });
}
