// The attribute model: registration, the identity callbacks and the generic attribute access.
#include <cstdio>
#include <cstring>

#include "core/driver.h"
#include "core/link.h"
#include "output/output.h"
#include "presets/presets.h"

using namespace quven;

namespace {

// Hidden, and no status check after access.
constexpr IviAttrFlags kPrivate = IVI_VAL_HIDDEN | IVI_VAL_DONT_CHECK_STATUS;
// The engine keeps a separate value for each channel instead of one for the session.
constexpr IviAttrFlags kPerChannel = IVI_VAL_MULTI_CHANNEL;

// In a discrete table the first field is the accepted value; the second and third, a maximum and a
// coerced value, play no part and stay 0. The table carries no count, so the closing entry must
// stay last or the engine would read past the end.
IviRangeTableEntry baudrateEntries[] = {
    {4800, 0, 0, const_cast<ViString>("4800"), 0},
    {9600, 0, 0, const_cast<ViString>("9600"), 0},
    {19200, 0, 0, const_cast<ViString>("19200"), 0},
    {38400, 0, 0, const_cast<ViString>("38400"), 0},
    {57600, 0, 0, const_cast<ViString>("57600"), 0},
    {115200, 0, 0, const_cast<ViString>("115200"), 0},
    IVI_RANGE_TABLE_LAST_ENTRY,
};

// The answer to *IDN? holds up to this many bytes; the rest of a longer line is dropped.
constexpr ViUInt32 kIdentityReadLength = 511;

// Shared body of the manufacturer, model and firmware callbacks. It reads the identity answer
// through the engine, not from the instrument directly, cuts one field out with the given scan
// format and stores that as the value of attributeId. The format must have exactly one conversion
// that stores something, limited to 256 characters.
ViStatus deliverScanned(ViSession vi, ViAttr attributeId, const char *format) {
    ViChar response[512] = "";
    // The buffer takes the longest answer the identity read keeps, 511 bytes and a terminator. The
    // option flags are 0 because the driver itself is asking, not the user.
    QUVEN_TRY(Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 0, sizeof response,
                                       response));
    // A field missing from the answer reads as an empty string.
    ViChar field[257] = "";
    // Suppressed conversions are not counted, so 1 means that the wanted field was found. An empty
    // field counts as missing too, since %[ must match at least one character: in "A,,1,2" the
    // model scan stops at the second comma.
    if (std::sscanf(response, format, field) != 1) field[0] = '\0';
    return successOr(Ivi_SetValInStringCallback(vi, attributeId, field));
}

}  // namespace

// Being discrete, the table admits only the listed rates: 9600 passes, while 14400 is refused and
// not moved to a neighbour.
IviRangeTable attrBaudrateRangeTable = {IVI_VAL_DISCRETE, VI_TRUE, VI_TRUE, VI_NULL,
                                        baudrateEntries};

// The command and its answer are one formatted query, so that on an RS-485 bus no other
// session's exchange can come between them and take this answer. The read keeps the answer as
// it came, line feed included, cut to its first 511 bytes; the rest of a longer answer is
// dropped with it, so the next query gets its own answer.
ViStatus QUVENAttrIdQueryResponse_ReadCallback(ViSession vi, ViSession io, ViConstString,
                                               ViAttr attributeId, const ViConstString) {
    // The link takes the interface type and address from the session, so this callback serves
    // addressed and plain connections alike; at address 5 the line sent is "A005*IDN?".
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    ViChar response[kIdentityReadLength + 1] = "";
    ViInt32 size = sizeof response;
    // The # in the read format takes the size limit from an argument of its own, so a pointer to a
    // ViInt32 has to come before the buffer. The command has no write arguments, hence the empty
    // with().
    QUVEN_TRY(link.queryWithoutPause({"*IDN?"}, with(), "%#t", &size, response));
    // From here the whole answer is available to deliverScanned, which picks the single identity
    // fields out of it.
    return successOr(Ivi_SetValInStringCallback(vi, attributeId, response));
}

// Skips three comma-separated fields and takes the rest of the line, so commas inside the revision
// are kept: "A,B,C,1.2,x" gives "1.2,x". The scan has to stop at the line feed because the stored
// answer still contains it.
ViStatus QUVENAttrFirmwareRevision_ReadCallback(ViSession vi, ViSession, ViConstString,
                                                ViAttr attributeId, const ViConstString) {
    return deliverScanned(vi, attributeId, "%*[^,],%*[^,],%*[^,],%256[^\n]");
}

// Takes the text before the first comma: "A,B,C,1.2" gives "A".
ViStatus QUVENAttrInstrumentManufacturer_ReadCallback(ViSession vi, ViSession, ViConstString,
                                                      ViAttr attributeId, const ViConstString) {
    return deliverScanned(vi, attributeId, "%256[^,]");
}

// Skips the first field and takes the second: "A,B,C,1.2" gives "B".
ViStatus QUVENAttrInstrumentModel_ReadCallback(ViSession vi, ViSession, ViConstString,
                                               ViAttr attributeId, const ViConstString) {
    return deliverScanned(vi, attributeId, "%*[^,],%256[^,]");
}

// Needs neither the instrument nor the identity answer, as the whole text is fixed when the driver
// is compiled.
ViStatus QUVENAttrDriverRevision_ReadCallback(ViSession vi, ViSession, ViConstString,
                                              ViAttr attributeId, const ViConstString) {
#if defined(__clang__)
    // Clang has to be tested first: it defines __GNUC__ as well and would otherwise be reported as
    // GCC.
    const char *compiler = "Clang";
    // The minor number becomes the first decimal: 14 and 6 give 14.6, printed as 14.60.
    const double version = __clang_major__ + __clang_minor__ / 10.0;
#elif defined(__GNUC__)
    const char *compiler = "GCC";
    const double version = __GNUC__ + __GNUC_MINOR__ / 10.0;
#else
    const char *compiler = "C++";
    const double version = 0.0;
#endif
    ViChar revision[256];
    // The engine and VISA figures are the constants passed here, not versions queried from the
    // installed components.
    std::snprintf(revision, sizeof revision,
                  "Driver: QUVEN %d.%d, Compiler: %s %3.2f, Components: IVIEngine %.2f, "
                  "VISA-Spec %.2f",
                  QUVEN_MAJOR_VERSION, QUVEN_MINOR_VERSION, compiler, version, 4.1, 4.0);
    return successOr(Ivi_SetValInStringCallback(vi, attributeId, revision));
}

// Prepares a session's attributes in one pass and returns at the first failure, leaving what was
// done before it in place. The first part changes attributes that must already exist in the
// session; the second adds the driver's own. An attribute has to be added before its check
// callback can be attached, so those pairs must keep their order.
ViStatus QUVEN_InitAttributes(ViSession vi) {
    const auto addIdentityCallback = [vi](ViAttr id, ReadAttrViString_CallbackPtr callback) {
        // Setting flags replaces the whole set, so the present ones are read first and the new one
        // is added to them. That flag makes the engine run the callback in a simulated session
        // too, where it would otherwise skip it.
        IviAttrFlags flags = 0;
        QUVEN_TRY(Ivi_GetAttributeFlags(vi, id, &flags));
        QUVEN_TRY(Ivi_SetAttributeFlags(vi, id, flags | IVI_VAL_USE_CALLBACKS_FOR_SIMULATION));
        return successOr(Ivi_SetAttrReadCallbackViString(vi, id, callback));
    };

    QUVEN_TRY(Ivi_SetAttrReadCallbackViString(vi, QUVEN_ATTR_SPECIFIC_DRIVER_REVISION,
                                              QUVENAttrDriverRevision_ReadCallback));
    // The 0 after the attribute id marks this as the driver's own call. The generic functions at
    // the end pass IVI_VAL_DIRECT_USER_CALL there, which makes the engine apply its user access
    // rules.
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
                                      0, QUVEN_CLASS_SPEC_MAJOR_VERSION));
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION,
                                      0, QUVEN_CLASS_SPEC_MINOR_VERSION));
    QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_SUPPORTED_INSTRUMENT_MODELS, 0,
                                       "QUV-ET series, QUV-EN series"));
    // The identity callbacks are only registered here. The answer they read belongs to an
    // attribute added further down, so nothing before that point may read the firmware revision,
    // manufacturer or model.
    QUVEN_TRY(addIdentityCallback(QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION,
                                  QUVENAttrFirmwareRevision_ReadCallback));
    QUVEN_TRY(addIdentityCallback(QUVEN_ATTR_INSTRUMENT_MANUFACTURER,
                                  QUVENAttrInstrumentManufacturer_ReadCallback));
    QUVEN_TRY(
        addIdentityCallback(QUVEN_ATTR_INSTRUMENT_MODEL, QUVENAttrInstrumentModel_ReadCallback));
    QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_VENDOR, 0,
                                       "TALVERNIKA ZIRAVOVOVE CO."));
    QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_DESCRIPTION, 0,
                                       "DC Power Supply Driver [Compiled for 64-bit.]"));
    // The engine takes callbacks as plain addresses. The cast hides the signature from the
    // compiler, so a change to the parameters of either callback would still build and fail only
    // when the engine calls it.
    QUVEN_TRY(Ivi_SetAttributeViAddr(vi, VI_NULL, IVI_ATTR_OPC_CALLBACK, 0,
                                     reinterpret_cast<ViAddr>(QUVEN_OpcCallback)));
    QUVEN_TRY(Ivi_SetAttributeViAddr(vi, VI_NULL, IVI_ATTR_CHECK_STATUS_CALLBACK, 0,
                                     reinterpret_cast<ViAddr>(QUVEN_CheckStatusCallback)));
    QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_GROUP_CAPABILITIES, 0,
                                       "IviDCPwrBase,IviDCPwrMeasurement"));

    QUVEN_TRY(Ivi_AddAttributeViBoolean(vi, QUVEN_ATTR_OUTPUT_ENABLED, "QUVEN_ATTR_OUTPUT_ENABLED",
                                        VI_FALSE, kPerChannel, QUVENAttrOutputEnabled_ReadCallback,
                                        QUVENAttrOutputEnabled_WriteCallback));
    // No range table is given, because the bounds depend on the model's rating, known only at run
    // time; the check callback attached next tests the value instead. The other limits below
    // follow the same pattern. The last 0 selects the engine's default comparison precision.
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_VOLTAGE_LEVEL, "QUVEN_ATTR_VOLTAGE_LEVEL",
                                       0.0, kPerChannel, QUVENAttrVoltageLevel_ReadCallback,
                                       QUVENAttrVoltageLevel_WriteCallback, VI_NULL, 0));
    QUVEN_TRY(Ivi_SetAttrCheckCallbackViReal64(vi, QUVEN_ATTR_VOLTAGE_LEVEL,
                                               QUVENAttrVoltageLevel_CheckCallback));
    // Without callbacks the engine merely stores the value, so setting this attribute sends
    // nothing to the instrument by itself.
    QUVEN_TRY(Ivi_AddAttributeViBoolean(vi, QUVEN_ATTR_OVP_ENABLED, "QUVEN_ATTR_OVP_ENABLED",
                                        VI_TRUE, kPerChannel, VI_NULL, VI_NULL));
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_OVP_LIMIT, "QUVEN_ATTR_OVP_LIMIT", 0.0,
                                       kPerChannel, QUVENAttrOVPLimit_ReadCallback,
                                       QUVENAttrOVPLimit_WriteCallback, VI_NULL, 0));
    QUVEN_TRY(Ivi_SetAttrCheckCallbackViReal64(vi, QUVEN_ATTR_OVP_LIMIT,
                                               QUVENAttrOVPLimit_CheckCallback));
    // Validated by the range table given here, so no check callback is attached.
    QUVEN_TRY(Ivi_AddAttributeViInt32(
        vi, QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, "QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR",
        QUVEN_VAL_CURRENT_REGULATE, kPerChannel, QUVENAttrCurrentLimitBehavior_ReadCallback,
        QUVENAttrCurrentLimitBehavior_WriteCallback, &attrCurrentLimitBehaviorRangeTable));
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_CURRENT_LIMIT, "QUVEN_ATTR_CURRENT_LIMIT",
                                       0.0, kPerChannel, QUVENAttrCurrentLimit_ReadCallback,
                                       QUVENAttrCurrentLimit_WriteCallback, VI_NULL, 0));
    QUVEN_TRY(Ivi_SetAttrCheckCallbackViReal64(vi, QUVEN_ATTR_CURRENT_LIMIT,
                                               QUVENAttrCurrentLimit_CheckCallback));
    // Users can read this but not write it. The starting value has no comma, so scanning it as it
    // stands gives the manufacturer "NOLT" and an empty model and firmware revision.
    QUVEN_TRY(Ivi_AddAttributeViString(
        vi, QUVEN_ATTR_ID_QUERY_RESPONSE, "QUVEN_ATTR_ID_QUERY_RESPONSE", "NOLT",
        IVI_VAL_NOT_USER_WRITABLE, QUVENAttrIdQueryResponse_ReadCallback, VI_NULL));

    // The private attributes from here on have no callbacks: they are session storage for the
    // driver, holding whatever was last set.
    QUVEN_TRY(Ivi_AddAttributeViInt32(vi, QUVEN_ATTR_OPC_TIMEOUT, "QUVEN_ATTR_OPC_TIMEOUT", 5000,
                                      kPrivate, VI_NULL, VI_NULL, VI_NULL));
    QUVEN_TRY(Ivi_AddAttributeViSession(vi, QUVEN_ATTR_VISA_RM_SESSION,
                                        "QUVEN_ATTR_VISA_RM_SESSION", 0, kPrivate, VI_NULL,
                                        VI_NULL));
    QUVEN_TRY(Ivi_AddAttributeViAddr(vi, QUVEN_ATTR_OPC_CALLBACK, "QUVEN_ATTR_OPC_CALLBACK",
                                     VI_NULL, kPrivate, VI_NULL, VI_NULL));
    QUVEN_TRY(Ivi_AddAttributeViAddr(vi, QUVEN_ATTR_CHECK_STATUS_CALLBACK,
                                     "QUVEN_ATTR_CHECK_STATUS_CALLBACK", VI_NULL, kPrivate, VI_NULL,
                                     VI_NULL));
    QUVEN_TRY(Ivi_AddAttributeViAddr(vi, QUVEN_ATTR_USER_INTERCHANGE_CHECK_CALLBACK,
                                     "QUVEN_ATTR_USER_INTERCHANGE_CHECK_CALLBACK", VI_NULL,
                                     kPrivate, VI_NULL, VI_NULL));
    // Link::open compares this with VI_INTF_ASRL, so with the starting value commands go out
    // without an address prefix. The cache flag keeps the value stored even when the session has
    // caching turned off.
    QUVEN_TRY(Ivi_AddAttributeViInt32(vi, QUVEN_ATTR_INTERFACE_TYPE, "QUVEN_ATTR_INTERFACE_TYPE",
                                      VI_INTF_TCPIP, kPrivate | IVI_VAL_ALWAYS_CACHE, VI_NULL,
                                      VI_NULL, VI_NULL));
    // One address serves the whole session, as the missing per-channel flag shows; Link::open
    // reads it with an empty channel name. The starting value gives the prefix "A007" on a serial
    // link.
    QUVEN_TRY(Ivi_AddAttributeViInt32(vi, QUVEN_ATTR_CHANNEL_ADDRESS, "QUVEN_ATTR_CHANNEL_ADDRESS",
                                      7, kPrivate, VI_NULL, VI_NULL, VI_NULL));
    // The starting 0 is not in the range table, so it cannot be confused with an accepted rate.
    QUVEN_TRY(Ivi_AddAttributeViInt32(vi, QUVEN_ATTR_BAUDRATE, "QUVEN_ATTR_BAUDRATE", 0,
                                      kPrivate | kPerChannel, VI_NULL, VI_NULL,
                                      &attrBaudrateRangeTable));
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_OCP_LIMIT, "QUVEN_ATTR_OCP_LIMIT", 0.0,
                                       kPerChannel, QUVENAttrOCPLimit_ReadCallback,
                                       QUVENAttrOCPLimit_WriteCallback, VI_NULL, 0));
    QUVEN_TRY(Ivi_SetAttrCheckCallbackViReal64(vi, QUVEN_ATTR_OCP_LIMIT,
                                               QUVENAttrOCPLimit_CheckCallback));
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_UVL, "QUVEN_ATTR_UVL", 0.0, kPerChannel,
                                       QUVENAttrUVL_ReadCallback, QUVENAttrUVL_WriteCallback,
                                       VI_NULL, 0));
    QUVEN_TRY(Ivi_SetAttrCheckCallbackViReal64(vi, QUVEN_ATTR_UVL, QUVENAttrUVL_CheckCallback));
    // Both ramp times share one range table, so a change to its bounds affects the two together,
    // although their starting values differ.
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_RAMP_UP_TIME, "QUVEN_ATTR_RAMP_UP_TIME", 0.1,
                                       kPerChannel, QUVENAttrRampUpTime_ReadCallback,
                                       QUVENAttrRampUpTime_WriteCallback, &attrRampTimeRangeTable,
                                       0));
    QUVEN_TRY(Ivi_AddAttributeViBoolean(vi, QUVEN_ATTR_POWER_ON_MODE, "QUVEN_ATTR_POWER_ON_MODE",
                                        VI_FALSE, kPerChannel, QUVENAttrPowerOnMode_ReadCallback,
                                        QUVENAttrPowerOnMode_WriteCallback));
    QUVEN_TRY(Ivi_AddAttributeViReal64(vi, QUVEN_ATTR_RAMP_DOWN_TIME, "QUVEN_ATTR_RAMP_DOWN_TIME",
                                       0.0, kPerChannel, QUVENAttrRampDownTime_ReadCallback,
                                       QUVENAttrRampDownTime_WriteCallback, &attrRampTimeRangeTable,
                                       0));
    // Holds a pointer to an entry of modelRatingTable, set by QUVEN_IdentifyModel. The table is
    // static, so the pointer stays valid for the life of the session. While it is null,
    // QUVEN_GetModelRating falls back to the envelope of 600 V and 400 A.
    QUVEN_TRY(Ivi_AddAttributeViAddr(vi, QUVEN_ATTR_MODEL_RANGE_TYPE, "QUVEN_ATTR_MODEL_RANGE_TYPE",
                                     VI_NULL, IVI_VAL_HIDDEN | IVI_VAL_ALWAYS_CACHE | kPerChannel,
                                     VI_NULL, VI_NULL));
    return VI_SUCCESS;
}

// Generic attribute access: each hands one call to the engine on behalf of the caller.
#define QUVEN_ATTRIBUTE_SET_CHECK(T, ValueType)                                                    \
    ViStatus _VI_FUNC QUVEN_SetAttribute##T(ViSession vi, ViConstString channelName,               \
                                            ViAttr attributeId, ValueType value) {                 \
        return Ivi_SetAttribute##T(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, value); \
    }                                                                                              \
    ViStatus _VI_FUNC QUVEN_CheckAttribute##T(ViSession vi, ViConstString channelName,             \
                                              ViAttr attributeId, ValueType value) {               \
        return Ivi_CheckAttribute##T(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL,       \
                                     value);                                                       \
    }
// Reading is kept apart from setting and checking because a string needs a buffer and its size,
// which this form cannot express; the string getter is therefore written out below.
#define QUVEN_ATTRIBUTE_GET(T, ValueType)                                                          \
    ViStatus _VI_FUNC QUVEN_GetAttribute##T(ViSession vi, ViConstString channelName,               \
                                            ViAttr attributeId, ValueType *value) {                \
        return Ivi_GetAttribute##T(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, value); \
    }

// T completes the function names and ValueType is the parameter's type. They differ for strings,
// which are named ViString but passed as ViConstString. ViAddr is not instantiated, so attributes
// that hold pointers get no accessor here.
QUVEN_ATTRIBUTE_SET_CHECK(ViInt32, ViInt32)
QUVEN_ATTRIBUTE_SET_CHECK(ViReal64, ViReal64)
QUVEN_ATTRIBUTE_SET_CHECK(ViString, ViConstString)
QUVEN_ATTRIBUTE_SET_CHECK(ViBoolean, ViBoolean)
QUVEN_ATTRIBUTE_SET_CHECK(ViSession, ViSession)
QUVEN_ATTRIBUTE_GET(ViInt32, ViInt32)
QUVEN_ATTRIBUTE_GET(ViReal64, ViReal64)
QUVEN_ATTRIBUTE_GET(ViBoolean, ViBoolean)
QUVEN_ATTRIBUTE_GET(ViSession, ViSession)

ViStatus _VI_FUNC QUVEN_GetAttributeViString(ViSession vi, ViConstString channelName,
                                             ViAttr attributeId, ViInt32 bufSize, ViChar value[]) {
    // The status is returned as it came, without successOr: a positive one tells the caller the
    // buffer size needed when bufSize is too small.
    return Ivi_GetAttributeViString(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, bufSize,
                                    value);
}
