// The attribute model: registration, the identity callbacks and the generic attribute access.
#include <cstdio>
#include <cstring>

#include "core/driver.h"
#include "core/link.h"
#include "core/setting.h"
#include "output/output.h"
#include "presets/presets.h"

using namespace quven;

namespace {

// Sets up the attributes of a new session and answers reads of the identity ones.
// QUVEN_InitAttributes first adjusts attributes the engine already holds, then runs one step per
// row of the attribute table to add the driver's own. Manufacturer, model and firmware revision
// have no exchange of their own: deliverScanned fetches the ID query response through the engine
// and cuts one field out of it. QUVENAttrIdQueryResponse_ReadCallback is the callback here that
// talks to the instrument, over a Link. The Set, Check and Get functions at the end pass a
// caller's request to the engine, marked as a user call.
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

// The format must assign exactly one field, no wider than 256 characters, because field holds 257
// with its terminator. Parts to skip are written with %*, which stores nothing and does not count
// in the result of sscanf.
ViStatus deliverScanned(ViSession vi, ViAttr attributeId, const char *format) {
    ViChar response[512] = "";
    QUVEN_TRY(Ivi_GetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, 0, sizeof response,
                                       response));
    // A field missing from the answer reads as an empty string.
    ViChar field[257] = "";
    // An answer that ends early or has an empty field in the way stops the scan, and sscanf then
    // gives 0, or EOF for an empty answer. With "A,,C,1.2" the firmware scan fails at the second
    // field, so the revision reads as empty.
    if (std::sscanf(response, format, field) != 1) field[0] = '\0';
    return successOr(Ivi_SetValInStringCallback(vi, attributeId, field));
}

}  // namespace

// A discrete table compares single values, so the maximum and coerced columns stay 0. The command
// string of an entry must spell the same number as its value: configureSerial matches the
// DriverSetup text against the string, then converts that text to the rate it sets.
IviRangeTable attrBaudrateRangeTable = {IVI_VAL_DISCRETE, VI_TRUE, VI_TRUE, VI_NULL,
                                        baudrateEntries};

// The command and its answer are one formatted query, so that on an RS-485 bus no other
// session's exchange can come between them and take this answer. The read keeps the answer as
// it came, line feed included, cut to its first 511 bytes; the rest of a longer answer is
// dropped with it, so the next query gets its own answer.
ViStatus QUVENAttrIdQueryResponse_ReadCallback(ViSession vi, ViSession io, ViConstString,
                                               ViAttr attributeId, const ViConstString) {
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    ViChar response[kIdentityReadLength + 1] = "";
    // Goes in as the capacity of response and comes back as the number of bytes read.
    ViInt32 size = sizeof response;
    QUVEN_TRY(link.queryWithoutPause({"*IDN?"}, with(), "%#t", &size, response));
    return successOr(Ivi_SetValInStringCallback(vi, attributeId, response));
}

ViStatus QUVENAttrFirmwareRevision_ReadCallback(ViSession vi, ViSession, ViConstString,
                                                ViAttr attributeId, const ViConstString) {
    // Skips three comma-separated fields and takes the rest of the line, further commas included:
    // "A,B,C,1.2,x" gives "1.2,x". Stopping at the line feed matters because the stored answer
    // still contains it.
    return deliverScanned(vi, attributeId, "%*[^,],%*[^,],%*[^,],%256[^\n]");
}

ViStatus QUVENAttrInstrumentManufacturer_ReadCallback(ViSession vi, ViSession, ViConstString,
                                                      ViAttr attributeId, const ViConstString) {
    return deliverScanned(vi, attributeId, "%256[^,]");
}

ViStatus QUVENAttrInstrumentModel_ReadCallback(ViSession vi, ViSession, ViConstString,
                                               ViAttr attributeId, const ViConstString) {
    // Takes the second field: "A,B,C,1.2" gives "B". The width of 256 keeps a long field inside
    // the buffer of deliverScanned.
    return deliverScanned(vi, attributeId, "%*[^,],%256[^,]");
}

ViStatus QUVENAttrDriverRevision_ReadCallback(ViSession vi, ViSession, ViConstString,
                                              ViAttr attributeId, const ViConstString) {
#if defined(__clang__)
    // Clang is tested first because it defines __GNUC__ as well and would otherwise be reported as
    // GCC.
    const char *compiler = "Clang";
    const double version = __clang_major__ + __clang_minor__ / 10.0;
#elif defined(__GNUC__)
    const char *compiler = "GCC";
    const double version = __GNUC__ + __GNUC_MINOR__ / 10.0;
#else
    const char *compiler = "C++";
    const double version = 0.0;
#endif
    ViChar revision[256];
    // Built from compile-time constants alone, so reading this attribute needs no exchange with
    // the instrument.
    std::snprintf(revision, sizeof revision,
                  "Driver: QUVEN %d.%d, Compiler: %s %3.2f, Components: IVIEngine %.2f, "
                  "VISA-Spec %.2f",
                  QUVEN_MAJOR_VERSION, QUVEN_MINOR_VERSION, compiler, version, 4.1, 4.0);
    return successOr(Ivi_SetValInStringCallback(vi, attributeId, revision));
}

namespace {

// One step per row of the attribute table, in its order: the engine call that adds the attribute
// and, for a limit, the one that gives it its check. A warning counts as success.
using AddStep = ViStatus (*)(ViSession vi);

// The name string is the constant's spelling, taken before the constant is expanded.
#define QUVEN_ADD(name, id, T, initial, flags, range, read, write)                      \
    [](ViSession vi) {                                                                  \
        return AttributeForm<T>::add(vi, id, name, initial, flags, read, write, range); \
    },
// Both callbacks are null: the value lives in the engine, and reading or writing it calls nothing
// in the driver.
#define QUVEN_STORED(id, T, initial, flags, range) \
    QUVEN_ADD(#id, id, T, initial, flags, range, nullptr, nullptr)
// Wire and commands are columns of the table row that play no part in registration; they are
// accepted so that the same row can be expanded here.
#define QUVEN_SETTING(id, T, initial, flags, range, Read, Write, Wire, commands) \
    QUVEN_ADD(#id, id, T, initial, flags, range, Read, Write)
// The check can be attached only once the attribute exists, so a failed add returns before
// setCheck. As in QUVEN_SETTING, the columns that registration does not need, here Wire, commands
// and rule, are ignored.
#define QUVEN_LIMITED(id, T, initial, flags, range, Read, Write, Wire, commands, Check, rule) \
    [](ViSession vi) -> ViStatus {                                                            \
        QUVEN_TRY(AttributeForm<T>::add(vi, id, #id, initial, flags, Read, Write, range));    \
        return AttributeForm<T>::setCheck(vi, id, Check);                                     \
    },
#define QUVEN_HANDWRITTEN(id, T, initial, flags, range, Read, Write) \
    QUVEN_ADD(#id, id, T, initial, flags, range, Read, Write)
#define QUVEN_HANDWRITTEN_READ(id, T, initial, flags, range, Read) \
    QUVEN_ADD(#id, id, T, initial, flags, range, Read, nullptr)
// The lambdas capture nothing, which is what lets them convert to plain AddStep pointers. The
// table was already expanded once through core/driver.h to declare the callbacks, so it has to
// stay includable more than once; an include guard in it would leave this array without rows.
constexpr AddStep kAddSteps[] = {
#include "core/attribute_table.h"
};
#undef QUVEN_ADD

}  // namespace

// Runs from QUVEN_IviInit after the channel table is built and before the link is opened, since
// opening already stores values in driver attributes. The first failure ends it, and what was set
// up before stays; the caller then gives up the session.
ViStatus QUVEN_InitAttributes(ViSession vi) {
    // The flags are read first and the new one is added to them, because setting flags replaces
    // the whole set. The added flag makes the engine call the read callback in simulation too,
    // where it would otherwise be bypassed.
    const auto addIdentityCallback = [vi](ViAttr id, ReadAttrViString_CallbackPtr callback) {
        IviAttrFlags flags = 0;
        QUVEN_TRY(Ivi_GetAttributeFlags(vi, id, &flags));
        QUVEN_TRY(Ivi_SetAttributeFlags(vi, id, flags | IVI_VAL_USE_CALLBACKS_FOR_SIMULATION));
        return successOr(Ivi_SetAttrReadCallbackViString(vi, id, callback));
    };

    QUVEN_TRY(Ivi_SetAttrReadCallbackViString(vi, QUVEN_ATTR_SPECIFIC_DRIVER_REVISION,
                                              QUVENAttrDriverRevision_ReadCallback));
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION,
                                      0, QUVEN_CLASS_SPEC_MAJOR_VERSION));
    QUVEN_TRY(Ivi_SetAttributeViInt32(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION,
                                      0, QUVEN_CLASS_SPEC_MINOR_VERSION));
    QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_SUPPORTED_INSTRUMENT_MODELS, 0,
                                       "QUV-ET series, QUV-EN series"));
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
    // The engine keeps callbacks of this kind as plain addresses, hence the cast; the functions
    // must keep the signature the engine calls them with.
    QUVEN_TRY(Ivi_SetAttributeViAddr(vi, VI_NULL, IVI_ATTR_OPC_CALLBACK, 0,
                                     reinterpret_cast<ViAddr>(QUVEN_OpcCallback)));
    QUVEN_TRY(Ivi_SetAttributeViAddr(vi, VI_NULL, IVI_ATTR_CHECK_STATUS_CALLBACK, 0,
                                     reinterpret_cast<ViAddr>(QUVEN_CheckStatusCallback)));
    QUVEN_TRY(Ivi_SetAttributeViString(vi, "", QUVEN_ATTR_GROUP_CAPABILITIES, 0,
                                       "IviDCPwrBase,IviDCPwrMeasurement"));

    // Rows are added in table order, so a row that relies on another attribute must stand below
    // it.
    for (const AddStep step : kAddSteps) {
        QUVEN_TRY(step(vi));
    }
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
// IVI_VAL_DIRECT_USER_CALL makes the engine apply the limits meant for callers, such as
// IVI_VAL_NOT_USER_WRITABLE. The driver's own accesses pass 0 instead and are not held to them.
#define QUVEN_ATTRIBUTE_GET(T, ValueType)                                                          \
    ViStatus _VI_FUNC QUVEN_GetAttribute##T(ViSession vi, ViConstString channelName,               \
                                            ViAttr attributeId, ValueType *value) {                \
        return Ivi_GetAttribute##T(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, value); \
    }

// Strings are in the set and check list but not in the get list: reading one needs a buffer size,
// so QUVEN_GetAttributeViString is written out by hand.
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
    // The engine's result is returned unchanged, so a positive value, with which it reports the
    // size needed when the buffer is too small, reaches the caller.
    return Ivi_GetAttributeViString(vi, channelName, attributeId, IVI_VAL_DIRECT_USER_CALL, bufSize,
                                    value);
}
