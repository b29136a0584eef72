/*
 * QUVEN IVI engine: the IVI-C engine interface (Ivi_* functions) that a specific driver links
 * against, with the standard names, signatures, status codes, attribute ids and table types.
 *
 * General rules, unless a function's comment says otherwise:
 * - Every function returns a ViStatus: 0 success, positive warning, negative error.
 * - A handle that is not (or no longer) a live session gives IVI_ERROR_INVALID_SESSION_HANDLE.
 * - A null pointer where a value must be read or written gives IVI_ERROR_NULL_POINTER.
 * - Input strings are const-qualified; every call written for the standard prototypes compiles.
 * - Strings returned as ViConstString belong to the engine and stay valid until the session is
 *   disposed of.
 * - All functions are thread-safe. Each session has one recursive lock; every function that
 *   touches a session takes it, so callbacks (which run with the lock held) may call back into
 *   the engine on the same session.
 *
 * String buffers (Ivi_GetAttributeViString, Ivi_GetNextCoercionString,
 * Ivi_GetNextInterchangeCheckString), with needed = length + 1:
 *   bufSize 0              -> nothing copied (the buffer may be VI_NULL); returns needed;
 *   0 < bufSize < needed   -> bufSize-1 characters and a NUL copied; returns needed (positive);
 *   bufSize >= needed      -> the whole text copied; returns VI_SUCCESS;
 *   bufSize < 0            -> the whole text copied; the caller vouches that the buffer holds it.
 * ViChar[] parameters without a size argument hold IVI_MAX_MESSAGE_BUF_SIZE (256) characters;
 * the engine writes at most 255 characters and a NUL into them.
 *
 * The symbols are hidden: the engine is linked statically into the driver library and is not
 * visible to programs that load it.
 */
#ifndef QUVEN_IVI_H
#define QUVEN_IVI_H

#include "QUVEN_visatype.h"

#if defined(__cplusplus)
extern "C" {
#endif

/* ---- Status codes --------------------------------------------------------------------------- */

#define IVI_STATUS_CODE_BASE ((ViStatus)0x3FFA0000L)
#define IVI_WARN_BASE ((ViStatus)0x3FFA0000L)
#define IVI_CROSS_CLASS_WARN_BASE ((ViStatus)0x3FFA1000L)
#define IVI_CLASS_WARN_BASE ((ViStatus)0x3FFA2000L)
#define IVI_SPECIFIC_WARN_BASE ((ViStatus)0x3FFA4000L)
#define IVI_MAX_SPECIFIC_WARN_CODE ((ViStatus)0x3FFA7FFFL)
#define IVI_NI_WARN_BASE ((ViStatus)0x3FFA6000L)
#define IVI_ERROR_BASE ((ViStatus)0xBFFA0000L)
#define IVI_CROSS_CLASS_ERROR_BASE ((ViStatus)0xBFFA1000L)
#define IVI_SHARED_COMPONENT_ERROR_BASE ((ViStatus)0xBFFA1000L)
#define IVI_CLASS_ERROR_BASE ((ViStatus)0xBFFA2000L)
#define IVI_SPECIFIC_ERROR_BASE ((ViStatus)0xBFFA4000L)
#define IVI_MAX_SPECIFIC_ERROR_CODE ((ViStatus)0xBFFA7FFFL)
#define IVI_NI_ERROR_BASE ((ViStatus)0xBFFA6000L)

/* Every code below has a description in the engine's text table (engine/src/status_text.cpp);
 * a new code needs a new row there. */
#define IVI_ERROR_CANNOT_RECOVER ((ViStatus)0xBFFA0000L)
#define IVI_ERROR_CANNOT_LOAD_IVI_ENGINE IVI_ERROR_CANNOT_RECOVER
#define IVI_ERROR_INSTRUMENT_STATUS ((ViStatus)0xBFFA0001L)
#define IVI_ERROR_INSTR_SPECIFIC IVI_ERROR_INSTRUMENT_STATUS
#define IVI_ERROR_CANNOT_OPEN_FILE ((ViStatus)0xBFFA0002L)
#define IVI_ERROR_READING_FILE ((ViStatus)0xBFFA0003L)
#define IVI_ERROR_WRITING_FILE ((ViStatus)0xBFFA0004L)
#define IVI_ERROR_INVALID_PATHNAME ((ViStatus)0xBFFA000BL)
#define IVI_ERROR_INVALID_ATTRIBUTE ((ViStatus)0xBFFA000CL)
#define IVI_ERROR_ATTR_NOT_WRITABLE ((ViStatus)0xBFFA000DL)
#define IVI_ERROR_ATTR_NOT_READABLE ((ViStatus)0xBFFA000EL)
#define IVI_ERROR_INVALID_PARAMETER ((ViStatus)0xBFFA000FL)
#define IVI_ERROR_INVALID_VALUE ((ViStatus)0xBFFA0010L)
#define IVI_ERROR_FUNCTION_NOT_SUPPORTED ((ViStatus)0xBFFA0011L)
#define IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED ((ViStatus)0xBFFA0012L)
#define IVI_ERROR_VALUE_NOT_SUPPORTED ((ViStatus)0xBFFA0013L)
#define IVI_ERROR_INVALID_TYPE ((ViStatus)0xBFFA0014L)
#define IVI_ERROR_TYPES_DO_NOT_MATCH ((ViStatus)0xBFFA0015L)
#define IVI_ERROR_MULTIPLE_DEFERRED_SETTING ((ViStatus)0xBFFA0016L)
#define IVI_ERROR_ITEM_ALREADY_EXISTS ((ViStatus)0xBFFA0017L)
#define IVI_ERROR_INVALID_CONFIGURATION ((ViStatus)0xBFFA0018L)
#define IVI_ERROR_VALUE_NOT_AVAILABLE ((ViStatus)0xBFFA0019L)
#define IVI_ERROR_ATTRIBUTE_VALUE_NOT_KNOWN ((ViStatus)0xBFFA001AL)
#define IVI_ERROR_NO_RANGE_TABLE ((ViStatus)0xBFFA001BL)
#define IVI_ERROR_INVALID_RANGE_TABLE ((ViStatus)0xBFFA001CL)
#define IVI_ERROR_NOT_INITIALIZED ((ViStatus)0xBFFA001DL)
#define IVI_ERROR_NON_INTERCHANGEABLE_BEHAVIOR ((ViStatus)0xBFFA001EL)
#define IVI_ERROR_NO_CHANNEL_TABLE ((ViStatus)0xBFFA001FL)
#define IVI_ERROR_UNKNOWN_CHANNEL_NAME ((ViStatus)0xBFFA0020L)
#define IVI_ERROR_SYS_RSRC_ALLOC ((ViStatus)0xBFFA0021L)
#define IVI_ERROR_ACCESS_DENIED ((ViStatus)0xBFFA0022L)
#define IVI_ERROR_TOO_MANY_OPEN_FILES ((ViStatus)0xBFFA0023L)
#define IVI_ERROR_TOO_MANY_FILES_OPEN IVI_ERROR_TOO_MANY_OPEN_FILES
#define IVI_ERROR_UNKNOWN_DEFAULT_SETUP_ATTR ((ViStatus)0xBFFA003AL)
#define IVI_ERROR_INVALID_DEFAULT_SETUP_VAL ((ViStatus)0xBFFA003BL)
#define IVI_ERROR_UNKNOWN_MEMORY_PTR ((ViStatus)0xBFFA003CL)
#define IVI_ERROR_EMPTY_CHANNEL_LIST ((ViStatus)0xBFFA003DL)
#define IVI_ERROR_DUPLICATE_CHANNEL_STRING ((ViStatus)0xBFFA003EL)
#define IVI_ERROR_CHANNEL_NAME_REQUIRED ((ViStatus)0xBFFA0044L)
#define IVI_ERROR_REPEATED_CAPABILITY_NAME_REQUIRED IVI_ERROR_CHANNEL_NAME_REQUIRED
#define IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED ((ViStatus)0xBFFA0045L)
#define IVI_ERROR_ATTR_NOT_VALID_FOR_CHANNEL ((ViStatus)0xBFFA0046L)
#define IVI_ERROR_ATTR_MUST_BE_CHANNEL_BASED ((ViStatus)0xBFFA0047L)
#define IVI_ERROR_CHANNEL_ALREADY_EXCLUDED ((ViStatus)0xBFFA0048L)
#define IVI_ERROR_MISSING_OPTION_NAME ((ViStatus)0xBFFA0049L)
#define IVI_ERROR_MISSING_OPTION_VALUE ((ViStatus)0xBFFA004AL)
#define IVI_ERROR_BAD_OPTION_NAME ((ViStatus)0xBFFA004BL)
#define IVI_ERROR_BAD_OPTION_VALUE ((ViStatus)0xBFFA004CL)
#define IVI_ERROR_INDEX_IS_ONE_BASED ((ViStatus)0xBFFA0050L)
#define IVI_ERROR_INDEX_IS_TOO_HIGH ((ViStatus)0xBFFA0051L)
#define IVI_ERROR_ATTR_NOT_CACHEABLE ((ViStatus)0xBFFA0052L)
#define IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN ((ViStatus)0xBFFA0053L)
#define IVI_ERROR_BAD_CHANNEL_NAME ((ViStatus)0xBFFA0054L)
#define IVI_ERROR_BAD_PREFIX_IN_CONFIG_FILE ((ViStatus)0xBFFA0055L)
#define IVI_ERROR_OUT_OF_MEMORY ((ViStatus)0xBFFA0056L)
#define IVI_ERROR_OPERATION_PENDING ((ViStatus)0xBFFA0057L)
#define IVI_ERROR_NULL_POINTER ((ViStatus)0xBFFA0058L)
#define IVI_ERROR_UNEXPECTED_RESPONSE ((ViStatus)0xBFFA0059L)
#define IVI_ERROR_FILE_NOT_FOUND ((ViStatus)0xBFFA005BL)
#define IVI_ERROR_INVALID_FILE_FORMAT ((ViStatus)0xBFFA005CL)
#define IVI_ERROR_STATUS_NOT_AVAILABLE ((ViStatus)0xBFFA005DL)
#define IVI_ERROR_ID_QUERY_FAILED ((ViStatus)0xBFFA005EL)
#define IVI_ERROR_RESET_FAILED ((ViStatus)0xBFFA005FL)
#define IVI_ERROR_RESOURCE_UNKNOWN ((ViStatus)0xBFFA0060L)
#define IVI_ERROR_ALREADY_INITIALIZED ((ViStatus)0xBFFA0061L)
#define IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE ((ViStatus)0xBFFA0062L)
#define IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR ((ViStatus)0xBFFA0063L)
#define IVI_ERROR_INVALID_RANGE_IN_SELECTOR ((ViStatus)0xBFFA0064L)
#define IVI_ERROR_UNKOWN_NAME_IN_SELECTOR ((ViStatus)0xBFFA0065L)
#define IVI_ERROR_BADLY_FORMED_SELECTOR ((ViStatus)0xBFFA0066L)
#define IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER ((ViStatus)0xBFFA0067L)
#define IVI_ERROR_INVALID_SESSION_HANDLE ((ViStatus)0xBFFA1190L)
#define IVI_ERROR_CANNOT_CREATE_LOCK ((ViStatus)0xBFFA1198L)
#define IVI_ERROR_CANNOT_CREATE_THREAD_LOCAL ((ViStatus)0xBFFA11A0L)
#define IVI_ERROR_CANNOT_MODIFY_REPEATED_CAPABILITY_TABLE ((ViStatus)0xBFFA6000L)
#define IVI_ERROR_CANNOT_RESTRICT_ATTRIBUTE_TWICE ((ViStatus)0xBFFA6001L)
#define IVI_ERROR_REPEATED_CAPABILITY_ALREADY_EXISTS ((ViStatus)0xBFFA6002L)
#define IVI_ERROR_REPEATED_CAPABILITY_NOT_DEFINED ((ViStatus)0xBFFA6003L)
#define IVI_ERROR_INVALID_REPEATED_CAPABILITY_NAME ((ViStatus)0xBFFA6004L)
#define IVI_ERROR_CONFIG_SERVER_NOT_PRESENT ((ViStatus)0xBFFA600DL)

#define IVI_WARN_NSUP_ID_QUERY ((ViStatus)0x3FFA0065L)
#define IVI_WARN_NSUP_RESET ((ViStatus)0x3FFA0066L)
#define IVI_WARN_NSUP_SELF_TEST ((ViStatus)0x3FFA0067L)
#define IVI_WARN_NSUP_ERROR_QUERY ((ViStatus)0x3FFA0068L)
#define IVI_WARN_NSUP_REV_QUERY ((ViStatus)0x3FFA0069L)

/* The VISA code returned with the text of an unknown status (same spelling as visa.h). */
#ifndef VI_WARN_UNKNOWN_STATUS
#define VI_WARN_UNKNOWN_STATUS ((ViStatus)0x3FFF0085L)
#endif

/* ---- Inherent attributes --------------------------------------------------------------------- */

#define IVI_ATTR_BASE 1000000
#define IVI_ENGINE_PRIVATE_ATTR_BASE (IVI_ATTR_BASE + 0)
#define IVI_ENGINE_PUBLIC_ATTR_BASE (IVI_ATTR_BASE + 50000)
#define IVI_SPECIFIC_PUBLIC_ATTR_BASE (IVI_ATTR_BASE + 150000)
#define IVI_SPECIFIC_PRIVATE_ATTR_BASE (IVI_ATTR_BASE + 200000)
#define IVI_CLASS_PUBLIC_ATTR_BASE (IVI_ATTR_BASE + 250000)
#define IVI_CLASS_PRIVATE_ATTR_BASE (IVI_ATTR_BASE + 300000)
#define IVI_ATTR_NONE ((ViAttr)0xFFFFFFFFUL)

#define IVI_ATTR_RANGE_CHECK (IVI_ENGINE_PUBLIC_ATTR_BASE + 2L)
#define IVI_ATTR_QUERY_INSTRUMENT_STATUS (IVI_ENGINE_PUBLIC_ATTR_BASE + 3L)
#define IVI_ATTR_QUERY_INSTR_STATUS IVI_ATTR_QUERY_INSTRUMENT_STATUS
#define IVI_ATTR_CACHE (IVI_ENGINE_PUBLIC_ATTR_BASE + 4L)
#define IVI_ATTR_SIMULATE (IVI_ENGINE_PUBLIC_ATTR_BASE + 5L)
#define IVI_ATTR_RECORD_COERCIONS (IVI_ENGINE_PUBLIC_ATTR_BASE + 6L)
#define IVI_ATTR_DRIVER_SETUP (IVI_ENGINE_PUBLIC_ATTR_BASE + 7L)
#define IVI_ATTR_INTERCHANGE_CHECK (IVI_ENGINE_PUBLIC_ATTR_BASE + 21L)
#define IVI_ATTR_SPY (IVI_ENGINE_PUBLIC_ATTR_BASE + 22L)
#define IVI_ATTR_USE_SPECIFIC_SIMULATION (IVI_ENGINE_PUBLIC_ATTR_BASE + 23L)
#define IVI_ATTR_PRIMARY_ERROR (IVI_ENGINE_PUBLIC_ATTR_BASE + 101L)
#define IVI_ATTR_SECONDARY_ERROR (IVI_ENGINE_PUBLIC_ATTR_BASE + 102L)
#define IVI_ATTR_ERROR_ELABORATION (IVI_ENGINE_PUBLIC_ATTR_BASE + 103L)
#define IVI_ATTR_CHANNEL_COUNT (IVI_ENGINE_PUBLIC_ATTR_BASE + 203L)
#define IVI_ATTR_NUM_CHANNELS IVI_ATTR_CHANNEL_COUNT
#define IVI_ATTR_CLASS_DRIVER_PREFIX (IVI_ENGINE_PUBLIC_ATTR_BASE + 301L)
#define IVI_ATTR_SPECIFIC_DRIVER_PREFIX (IVI_ENGINE_PUBLIC_ATTR_BASE + 302L)
#define IVI_ATTR_SPECIFIC_DRIVER_LOCATOR (IVI_ENGINE_PUBLIC_ATTR_BASE + 303L)
#define IVI_ATTR_MODULE_PATHNAME IVI_ATTR_SPECIFIC_DRIVER_LOCATOR
#define IVI_ATTR_IO_RESOURCE_DESCRIPTOR (IVI_ENGINE_PUBLIC_ATTR_BASE + 304L)
#define IVI_ATTR_RESOURCE_DESCRIPTOR IVI_ATTR_IO_RESOURCE_DESCRIPTOR
#define IVI_ATTR_LOGICAL_NAME (IVI_ENGINE_PUBLIC_ATTR_BASE + 305L)
#define IVI_ATTR_VISA_RM_SESSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 321L)
#define IVI_ATTR_IO_SESSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 322L)
#define IVI_ATTR_SYSTEM_IO_SESSION IVI_ATTR_IO_SESSION
#define IVI_ATTR_IO_SESSION_TYPE (IVI_ENGINE_PUBLIC_ATTR_BASE + 324L)
#define IVI_ATTR_SUPPORTED_INSTRUMENT_MODELS (IVI_ENGINE_PUBLIC_ATTR_BASE + 327L)
#define IVI_ATTR_GROUP_CAPABILITIES (IVI_ENGINE_PUBLIC_ATTR_BASE + 401L)
#define IVI_ATTR_ENGINE_MAJOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 501L)
#define IVI_ATTR_ENGINE_MINOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 502L)
#define IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 503L)
#define IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 504L)
#define IVI_ATTR_CLASS_DRIVER_MAJOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 505L)
#define IVI_ATTR_CLASS_DRIVER_MINOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 506L)
#define IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION (IVI_ENGINE_PUBLIC_ATTR_BASE + 510L)
#define IVI_ATTR_FIRMWARE_REVISION IVI_ATTR_INSTRUMENT_FIRMWARE_REVISION
#define IVI_ATTR_INSTRUMENT_MANUFACTURER (IVI_ENGINE_PUBLIC_ATTR_BASE + 511L)
#define IVI_ATTR_INSTRUMENT_MODEL (IVI_ENGINE_PUBLIC_ATTR_BASE + 512L)
#define IVI_ATTR_SPECIFIC_DRIVER_VENDOR (IVI_ENGINE_PUBLIC_ATTR_BASE + 513L)
#define IVI_ATTR_SPECIFIC_DRIVER_DESCRIPTION (IVI_ENGINE_PUBLIC_ATTR_BASE + 514L)
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 515L)
#define IVI_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 516L)
#define IVI_ATTR_CLASS_DRIVER_VENDOR (IVI_ENGINE_PUBLIC_ATTR_BASE + 517L)
#define IVI_ATTR_CLASS_DRIVER_DESCRIPTION (IVI_ENGINE_PUBLIC_ATTR_BASE + 518L)
#define IVI_ATTR_CLASS_DRIVER_CLASS_SPEC_MAJOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 519L)
#define IVI_ATTR_CLASS_DRIVER_CLASS_SPEC_MINOR_VERSION (IVI_ENGINE_PUBLIC_ATTR_BASE + 520L)
#define IVI_ATTR_SPECIFIC_DRIVER_REVISION (IVI_ENGINE_PUBLIC_ATTR_BASE + 551L)
#define IVI_ATTR_DRIVER_REVISION IVI_ATTR_SPECIFIC_DRIVER_REVISION
#define IVI_ATTR_CLASS_DRIVER_REVISION (IVI_ENGINE_PUBLIC_ATTR_BASE + 552L)
#define IVI_ATTR_ENGINE_REVISION (IVI_ENGINE_PUBLIC_ATTR_BASE + 553L)
#define IVI_ATTR_OPC_CALLBACK (IVI_ENGINE_PUBLIC_ATTR_BASE + 602L)
#define IVI_ATTR_CHECK_STATUS_CALLBACK (IVI_ENGINE_PUBLIC_ATTR_BASE + 603L)
#define IVI_ATTR_USER_INTERCHANGE_CHECK_CALLBACK (IVI_ENGINE_PUBLIC_ATTR_BASE + 801L)

/* ---- Attribute flags, option flags, value types -----------------------------------------------
 */

typedef ViInt32 IviAttrFlags;

#define IVI_VAL_NOT_SUPPORTED (1L << 0)
#define IVI_VAL_NOT_READABLE (1L << 1)
#define IVI_VAL_NOT_WRITABLE (1L << 2)
#define IVI_VAL_NOT_USER_READABLE (1L << 3)
#define IVI_VAL_NOT_USER_WRITABLE (1L << 4)
#define IVI_VAL_HIDDEN (IVI_VAL_NOT_USER_READABLE | IVI_VAL_NOT_USER_WRITABLE)
#define IVI_VAL_NEVER_CACHE (1L << 5)
#define IVI_VAL_ALWAYS_CACHE (1L << 6)
#define IVI_VAL_NO_DEFERRED_UPDATE (1L << 7)
#define IVI_VAL_DONT_RETURN_DEFERRED_VALUE (1L << 8)
#define IVI_VAL_FLUSH_ON_WRITE (1L << 9)
#define IVI_VAL_MULTI_CHANNEL (1L << 10)
#define IVI_VAL_COERCEABLE_ONLY_BY_INSTR (1L << 11)
#define IVI_VAL_WAIT_FOR_OPC_BEFORE_READS (1L << 12)
#define IVI_VAL_WAIT_FOR_OPC_AFTER_WRITES (1L << 13)
#define IVI_VAL_USE_CALLBACKS_FOR_SIMULATION (1L << 14)
#define IVI_VAL_DONT_CHECK_STATUS (1L << 15)

/* optionFlags of the Set/Get/Check functions. */
#define IVI_VAL_DIRECT_USER_CALL (1L << 0)
#define IVI_VAL_SET_CACHE_ONLY (1L << 1)
#define IVI_VAL_DONT_MARK_AS_SET_BY_USER (1L << 2)

typedef ViInt32 IviValueType;
#define IVI_VAL_INT32 1L
#define IVI_VAL_INT64 2L
#define IVI_VAL_REAL64 4L
#define IVI_VAL_STRING 5L
#define IVI_VAL_ADDR 10L
#define IVI_VAL_SESSION 11L
#define IVI_VAL_BOOLEAN 13L
#define IVI_VAL_UNKNOWN_TYPE 14L

#define IVI_VAL_READ_CALLBACK 1L
#define IVI_VAL_WRITE_CALLBACK 2L
#define IVI_VAL_COMPARE_CALLBACK 3L
#define IVI_VAL_CHECK_CALLBACK 4L
#define IVI_VAL_COERCE_CALLBACK 5L
#define IVI_VAL_RANGE_TABLE_CALLBACK 6L

#define IVI_MAX_MESSAGE_LEN 255
#define IVI_MAX_MESSAGE_BUF_SIZE 256
#define IVI_VAL_ALL_CHANNELS "IVI_ALL_CHANNELS"

/* ---- Range tables and string-value tables ---------------------------------------------------- */

#define IVI_VAL_DISCRETE 0L
#define IVI_VAL_RANGED 1L
#define IVI_VAL_COERCED 2L

typedef struct {
    ViReal64 discreteOrMinValue;
    ViReal64 maxValue;
    ViReal64 coercedValue;
    ViString cmdString; /* may be VI_NULL */
    ViInt32 cmdValue;
} IviRangeTableEntry;

typedef struct {
    ViInt32 type; /* IVI_VAL_DISCRETE, IVI_VAL_RANGED or IVI_VAL_COERCED */
    ViBoolean hasMin;
    ViBoolean hasMax;
    ViString customInfo;
    IviRangeTableEntry *rangeValues; /* ended by IVI_RANGE_TABLE_LAST_ENTRY */
} IviRangeTable;
typedef IviRangeTable *IviRangeTablePtr;

#define IVI_RANGE_TABLE_END_STRING ((ViString)(-1))
#define IVI_RANGE_TABLE_LAST_ENTRY \
    { 0.0, 0.0, 0.0, IVI_RANGE_TABLE_END_STRING, 0 }

typedef struct {
    ViInt32 value;
    ViString string;
} IviStringValueEntry;
/* An array of entries ended by one whose string is VI_NULL. */
typedef IviStringValueEntry IviStringValueTable[];
#define IVI_STRING_VALUE_TABLE_END \
    { 0, VI_NULL }

/* ---- Callback types -------------------------------------------------------------------------- */

/* Read and write callbacks receive the session's IVI_ATTR_IO_SESSION as io. The channel name is
 * the physical channel for a channel-based attribute, "" otherwise. A ViString read or coerce
 * callback delivers its value with Ivi_SetValInStringCallback. Compare callbacks set *result to
 * 0 when the two values count as equal. */
#define IVI_DECLARE_CALLBACK_TYPES(T, Arg)                                                         \
    typedef ViStatus(_VI_FUNC *ReadAttr##T##_CallbackPtr)(                                         \
        ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId, T * value);     \
    typedef ViStatus(_VI_FUNC *WriteAttr##T##_CallbackPtr)(                                        \
        ViSession vi, ViSession io, ViConstString channelName, ViAttr attributeId, Arg value);     \
    typedef ViStatus(_VI_FUNC *CheckAttr##T##_CallbackPtr)(                                        \
        ViSession vi, ViConstString channelName, ViAttr attributeId, Arg value);                   \
    typedef ViStatus(_VI_FUNC *CoerceAttr##T##_CallbackPtr)(                                       \
        ViSession vi, ViConstString channelName, ViAttr attributeId, Arg value, T * coercedValue); \
    typedef ViStatus(_VI_FUNC *CompareAttr##T##_CallbackPtr)(                                      \
        ViSession vi, ViConstString channelName, ViAttr attributeId, Arg coercedNewValue,          \
        Arg cacheValue, ViInt32 * result);

IVI_DECLARE_CALLBACK_TYPES(ViInt32, ViInt32)
IVI_DECLARE_CALLBACK_TYPES(ViReal64, ViReal64)
IVI_DECLARE_CALLBACK_TYPES(ViBoolean, ViBoolean)
IVI_DECLARE_CALLBACK_TYPES(ViSession, ViSession)
IVI_DECLARE_CALLBACK_TYPES(ViAddr, ViAddr)
#undef IVI_DECLARE_CALLBACK_TYPES

typedef ViStatus(_VI_FUNC *ReadAttrViString_CallbackPtr)(ViSession vi, ViSession io,
                                                         ViConstString channelName,
                                                         ViAttr attributeId,
                                                         const ViConstString cacheValue);
typedef ViStatus(_VI_FUNC *WriteAttrViString_CallbackPtr)(ViSession vi, ViSession io,
                                                          ViConstString channelName,
                                                          ViAttr attributeId, ViConstString value);
typedef ViStatus(_VI_FUNC *CheckAttrViString_CallbackPtr)(ViSession vi, ViConstString channelName,
                                                          ViAttr attributeId, ViConstString value);
typedef ViStatus(_VI_FUNC *CoerceAttrViString_CallbackPtr)(ViSession vi, ViConstString channelName,
                                                           ViAttr attributeId, ViConstString value);
typedef ViStatus(_VI_FUNC *CompareAttrViString_CallbackPtr)(ViSession vi, ViConstString channelName,
                                                            ViAttr attributeId,
                                                            ViConstString coercedNewValue,
                                                            ViConstString cacheValue,
                                                            ViInt32 *result);

typedef ViStatus(_VI_FUNC *RangeTableCallbackPtr)(ViSession vi, ViConstString channelName,
                                                  ViAttr attributeId,
                                                  IviRangeTablePtr *rangeTablePtr);
/* Stored as ViAddr values in IVI_ATTR_OPC_CALLBACK and IVI_ATTR_CHECK_STATUS_CALLBACK. */
typedef ViStatus(_VI_FUNC *WaitForOPCCallbackPtr)(ViSession vi, ViSession io);
typedef ViStatus(_VI_FUNC *CheckStatusCallbackPtr)(ViSession vi, ViSession io);
typedef ViStatus(_VI_FUNC *Ivi_ValidateChannelStringFunc)(ViSession vi, ViConstString channelString,
                                                          ViBoolean *isValid,
                                                          ViStatus *secondaryError);

/* ---- Session life cycle ---------------------------------------------------------------------- */

/* Resolves a logical name of the configuration store (see docs/engine.md). For a logical name:
 * newResourceName receives its resource descriptor, newOptionString the stored options merged
 * with optionString (the caller's values win), *isLogicalName VI_TRUE, and the next
 * Ivi_SpecificDriverNew on this thread with that option string opens the session by that name.
 * Otherwise both strings are copied unchanged and *isLogicalName is VI_FALSE. optionString may
 * be VI_NULL (empty). A missing store is no error (unless QUVEN_IVI_CONFIG names it); an
 * unreadable or malformed one fails
 * (IVI_ERROR_CANNOT_OPEN_FILE, IVI_ERROR_INVALID_FILE_FORMAT, option errors) with an elaboration
 * "file:line: reason" in this thread's error record. A result longer than 255 characters fails
 * with IVI_ERROR_INVALID_PARAMETER; nothing is truncated. */
ViStatus _VI_FUNC Ivi_GetInfoFromResourceName(ViConstString resourceName,
                                              ViConstString optionString,
                                              ViChar newResourceName[IVI_MAX_MESSAGE_BUF_SIZE],
                                              ViChar newOptionString[IVI_MAX_MESSAGE_BUF_SIZE],
                                              ViBoolean *isLogicalName);
/* Creates a session with the inherent attributes and applies the option string. On failure
 * *newVi is VI_NULL and the error (with an elaboration naming the bad option) is in this thread's
 * error record. */
ViStatus _VI_FUNC Ivi_SpecificDriverNew(ViConstString prefix, ViConstString optionString,
                                        ViSession *newVi);
/* Applies the stored default attribute settings of the logical name that opened the session, in
 * file order, as direct user calls. Nothing stored: VI_SUCCESS. */
ViStatus _VI_FUNC Ivi_ApplyDefaultSetup(ViSession vi);
/* Ends the session and closes the resource manager the engine opened for it. Waits for other
 * threads to leave the session; inside one of the session's own callbacks it is refused with
 * IVI_ERROR_OPERATION_PENDING. Locks this thread still holds are released. */
ViStatus _VI_FUNC Ivi_Dispose(ViSession vi);

/* callerHasLock may be VI_NULL: lock and unlock then happen unconditionally. Otherwise the lock
 * is taken only when *callerHasLock is VI_FALSE (then set VI_TRUE) and released only when it is
 * VI_TRUE (then set VI_FALSE). Unlocking a lock this thread does not hold gives
 * IVI_ERROR_INVALID_PARAMETER. */
ViStatus _VI_FUNC Ivi_LockSession(ViSession vi, ViBoolean *callerHasLock);
ViStatus _VI_FUNC Ivi_UnlockSession(ViSession vi, ViBoolean *callerHasLock);

/* ---- Error information and messages ---------------------------------------------------------- */

/* vi VI_NULL: this thread's record only; a session: the session's record and this thread's.
 * overwrite VI_FALSE keeps a stored error; a stored warning or nothing is replaced. elaboration
 * may be VI_NULL (empty) and is cut to 255 characters. */
ViStatus _VI_FUNC Ivi_SetErrorInfo(ViSession vi, ViBoolean overwrite, ViStatus primaryError,
                                   ViStatus secondaryError, ViConstString elaboration);
/* Returns and clears the record (the session's, or this thread's for VI_NULL); any output may be
 * VI_NULL. */
ViStatus _VI_FUNC Ivi_GetErrorInfo(ViSession vi, ViStatus *primaryError, ViStatus *secondaryError,
                                   ViChar elaboration[IVI_MAX_MESSAGE_BUF_SIZE]);
ViStatus _VI_FUNC Ivi_ClearErrorInfo(ViSession vi);
/* VI_ERROR_PARAMETERn for n = 1..8, else IVI_ERROR_INVALID_PARAMETER. */
ViStatus _VI_FUNC Ivi_ParamPositionError(ViInt32 parameterPosition);
/* Description of statusCode: additionalTable (may be VI_NULL) first, then the engine's codes,
 * then VISA's; an unknown code gives a text with its hex value and VI_WARN_UNKNOWN_STATUS. vi
 * may be VI_NULL. */
ViStatus _VI_FUNC Ivi_GetSpecificDriverStatusDesc(ViSession vi, ViStatus statusCode,
                                                  ViChar messageBuf[IVI_MAX_MESSAGE_BUF_SIZE],
                                                  const IviStringValueEntry *additionalTable);
ViStatus _VI_FUNC Ivi_GetErrorMessage(ViStatus statusCode,
                                      ViChar messageBuf[IVI_MAX_MESSAGE_BUF_SIZE]);

/* ---- Channels -------------------------------------------------------------------------------- */

/* Comma-separated physical names (letters, digits, '_' and '!'); once per session.
 * allowUnknownChannelNames and validateFunc are accepted and not used: only table names and the
 * virtual names of the configuration store are accepted. */
ViStatus _VI_FUNC Ivi_BuildChannelTable(ViSession vi, ViConstString defaultChannelList,
                                        ViBoolean allowUnknownChannelNames,
                                        Ivi_ValidateChannelStringFunc validateFunc);
/* Physical or virtual name (case-insensitive) -> the table's physical name. VI_NULL or "" mean
 * the only channel of a one-channel table. coercedChannelName may be VI_NULL. */
ViStatus _VI_FUNC Ivi_CoerceChannelName(ViSession vi, ViConstString channelName,
                                        ViConstString *coercedChannelName);
/* index from 1. */
ViStatus _VI_FUNC Ivi_GetNthChannelString(ViSession vi, ViInt32 index,
                                          ViConstString *channelString);
/* The virtual name configured for a physical channel, else the physical name. */
ViStatus _VI_FUNC Ivi_GetUserChannelName(ViSession vi, ViConstString channelString,
                                         ViConstString *userChannelName);

/* ---- Range tables ---------------------------------------------------------------------------- */

/* First entry matching value (discrete: equal; ranged and coerced: min <= value <= max); every
 * output may be VI_NULL; no match: IVI_ERROR_INVALID_VALUE. Reals are converted to ViInt32 with
 * saturation. */
ViStatus _VI_FUNC Ivi_GetViInt32EntryFromValue(ViInt32 value, IviRangeTablePtr table,
                                               ViInt32 *discreteOrMinValue, ViInt32 *maxValue,
                                               ViInt32 *coercedValue, ViInt32 *tableIndex,
                                               ViString *cmdString, ViInt32 *cmdValue);
/* index from 0; out of range: IVI_ERROR_INVALID_VALUE. */
ViStatus _VI_FUNC Ivi_GetViInt32EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                               ViInt32 *discreteOrMinValue, ViInt32 *maxValue,
                                               ViInt32 *coercedValue, ViString *cmdString,
                                               ViInt32 *cmdValue);
ViStatus _VI_FUNC Ivi_GetViReal64EntryFromValue(ViReal64 value, IviRangeTablePtr table,
                                                ViReal64 *discreteOrMinValue, ViReal64 *maxValue,
                                                ViReal64 *coercedValue, ViInt32 *tableIndex,
                                                ViString *cmdString, ViInt32 *cmdValue);
ViStatus _VI_FUNC Ivi_GetViReal64EntryFromIndex(ViInt32 index, IviRangeTablePtr table,
                                                ViReal64 *discreteOrMinValue, ViReal64 *maxValue,
                                                ViReal64 *coercedValue, ViString *cmdString,
                                                ViInt32 *cmdValue);
/* Entries before the terminator. */
ViStatus _VI_FUNC Ivi_GetRangeTableNumEntries(IviRangeTablePtr table, ViInt32 *numEntries);
/* The table given to Ivi_AddAttribute* or Ivi_SetStoredRangeTablePtr (VI_NULL if none). */
ViStatus _VI_FUNC Ivi_GetStoredRangeTablePtr(ViSession vi, ViAttr attributeId,
                                             IviRangeTablePtr *rangeTablePtr);
ViStatus _VI_FUNC Ivi_SetStoredRangeTablePtr(ViSession vi, ViAttr attributeId,
                                             IviRangeTablePtr rangeTablePtr);
/* The table in effect: the range-table callback's if one is installed, else the stored one. */
ViStatus _VI_FUNC Ivi_GetAttrRangeTable(ViSession vi, ViConstString channelName, ViAttr attributeId,
                                        IviRangeTablePtr *rangeTablePtr);
ViStatus _VI_FUNC Ivi_SetAttrRangeTableCallback(ViSession vi, ViAttr attributeId,
                                                RangeTableCallbackPtr rangeTableCallback);
/* Exact, case-sensitive match of the whole string; not found: IVI_ERROR_INVALID_VALUE. */
ViStatus _VI_FUNC Ivi_GetValueFromTable(const IviStringValueEntry *table, ViConstString string,
                                        ViInt32 *value);
ViStatus _VI_FUNC Ivi_GetStringFromTable(const IviStringValueEntry *table, ViInt32 value,
                                         ViConstString *string);

/* ---- Attributes ------------------------------------------------------------------------------ */

/* Adding: id already present IVI_ERROR_ITEM_ALREADY_EXISTS; ViAddr without IVI_VAL_HIDDEN
 * IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN; IVI_VAL_MULTI_CHANNEL before the channel table
 * IVI_ERROR_NO_CHANNEL_TABLE. Names and string defaults are copied; range tables are referenced
 * and must outlive the session. comparePrecision: significant digits, 0 = 14. */
ViStatus _VI_FUNC Ivi_AddAttributeViInt32(ViSession vi, ViAttr attributeId, ViConstString name,
                                          ViInt32 defaultValue, IviAttrFlags flags,
                                          ReadAttrViInt32_CallbackPtr readCallback,
                                          WriteAttrViInt32_CallbackPtr writeCallback,
                                          IviRangeTablePtr rangeTable);
ViStatus _VI_FUNC Ivi_AddAttributeViReal64(ViSession vi, ViAttr attributeId, ViConstString name,
                                           ViReal64 defaultValue, IviAttrFlags flags,
                                           ReadAttrViReal64_CallbackPtr readCallback,
                                           WriteAttrViReal64_CallbackPtr writeCallback,
                                           IviRangeTablePtr rangeTable, ViInt32 comparePrecision);
ViStatus _VI_FUNC Ivi_AddAttributeViString(ViSession vi, ViAttr attributeId, ViConstString name,
                                           ViConstString defaultValue, IviAttrFlags flags,
                                           ReadAttrViString_CallbackPtr readCallback,
                                           WriteAttrViString_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddAttributeViBoolean(ViSession vi, ViAttr attributeId, ViConstString name,
                                            ViBoolean defaultValue, IviAttrFlags flags,
                                            ReadAttrViBoolean_CallbackPtr readCallback,
                                            WriteAttrViBoolean_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddAttributeViSession(ViSession vi, ViAttr attributeId, ViConstString name,
                                            ViSession defaultValue, IviAttrFlags flags,
                                            ReadAttrViSession_CallbackPtr readCallback,
                                            WriteAttrViSession_CallbackPtr writeCallback);
ViStatus _VI_FUNC Ivi_AddAttributeViAddr(ViSession vi, ViAttr attributeId, ViConstString name,
                                         ViAddr defaultValue, IviAttrFlags flags,
                                         ReadAttrViAddr_CallbackPtr readCallback,
                                         WriteAttrViAddr_CallbackPtr writeCallback);

/* Set: access -> channel -> check (while range checking) -> coerce (+ record) -> skip when the
 * valid cached value is equal -> write callback (not while simulating unless the attribute has
 * IVI_VAL_USE_CALLBACKS_FOR_SIMULATION) -> cache. Get: valid cache, else the read callback
 * (same simulation rule), else the stored or default value. Check: access, channel and check,
 * whatever the range-check setting. A failing callback's status is the operation's and nothing is
 * cached. Failures found by the engine itself (unknown attribute, wrong type, access, channel,
 * refused value) are recorded in the error information only for IVI_VAL_DIRECT_USER_CALL calls.
 * channelName may be VI_NULL. The three error attributes can be read with vi VI_NULL: they then
 * show this thread's record. */
#define IVI_DECLARE_ATTRIBUTE_ACCESS(T, Arg)                                                     \
    ViStatus _VI_FUNC Ivi_SetAttribute##T(ViSession vi, ViConstString channelName,               \
                                          ViAttr attributeId, ViInt32 optionFlags, Arg value);   \
    ViStatus _VI_FUNC Ivi_CheckAttribute##T(ViSession vi, ViConstString channelName,             \
                                            ViAttr attributeId, ViInt32 optionFlags, Arg value); \
    ViStatus _VI_FUNC Ivi_SetAttrReadCallback##T(ViSession vi, ViAttr attributeId,               \
                                                 ReadAttr##T##_CallbackPtr readCallback);        \
    ViStatus _VI_FUNC Ivi_SetAttrWriteCallback##T(ViSession vi, ViAttr attributeId,              \
                                                  WriteAttr##T##_CallbackPtr writeCallback);     \
    ViStatus _VI_FUNC Ivi_SetAttrCheckCallback##T(ViSession vi, ViAttr attributeId,              \
                                                  CheckAttr##T##_CallbackPtr checkCallback);     \
    ViStatus _VI_FUNC Ivi_SetAttrCoerceCallback##T(ViSession vi, ViAttr attributeId,             \
                                                   CoerceAttr##T##_CallbackPtr coerceCallback);  \
    ViStatus _VI_FUNC Ivi_SetAttrCompareCallback##T(ViSession vi, ViAttr attributeId,            \
                                                    CompareAttr##T##_CallbackPtr compareCallback);

IVI_DECLARE_ATTRIBUTE_ACCESS(ViInt32, ViInt32)
IVI_DECLARE_ATTRIBUTE_ACCESS(ViReal64, ViReal64)
IVI_DECLARE_ATTRIBUTE_ACCESS(ViString, ViConstString)
IVI_DECLARE_ATTRIBUTE_ACCESS(ViBoolean, ViBoolean)
IVI_DECLARE_ATTRIBUTE_ACCESS(ViSession, ViSession)
IVI_DECLARE_ATTRIBUTE_ACCESS(ViAddr, ViAddr)
#undef IVI_DECLARE_ATTRIBUTE_ACCESS

ViStatus _VI_FUNC Ivi_GetAttributeViInt32(ViSession vi, ViConstString channelName,
                                          ViAttr attributeId, ViInt32 optionFlags, ViInt32 *value);
ViStatus _VI_FUNC Ivi_GetAttributeViReal64(ViSession vi, ViConstString channelName,
                                           ViAttr attributeId, ViInt32 optionFlags,
                                           ViReal64 *value);
/* Buffer rule at the top of this file. */
ViStatus _VI_FUNC Ivi_GetAttributeViString(ViSession vi, ViConstString channelName,
                                           ViAttr attributeId, ViInt32 optionFlags, ViInt32 bufSize,
                                           ViChar value[]);
ViStatus _VI_FUNC Ivi_GetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                            ViAttr attributeId, ViInt32 optionFlags,
                                            ViBoolean *value);
ViStatus _VI_FUNC Ivi_GetAttributeViSession(ViSession vi, ViConstString channelName,
                                            ViAttr attributeId, ViInt32 optionFlags,
                                            ViSession *value);
ViStatus _VI_FUNC Ivi_GetAttributeViAddr(ViSession vi, ViConstString channelName,
                                         ViAttr attributeId, ViInt32 optionFlags, ViAddr *value);

/* Only inside a ViString read or coerce callback of attributeId; elsewhere
 * IVI_ERROR_INVALID_PARAMETER. */
ViStatus _VI_FUNC Ivi_SetValInStringCallback(ViSession vi, ViAttr attributeId, ViConstString value);

ViStatus _VI_FUNC Ivi_GetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags *flags);
/* Replaces the whole set; IVI_VAL_MULTI_CHANNEL is fixed when the attribute is added (changing
 * it gives IVI_ERROR_INVALID_VALUE). */
ViStatus _VI_FUNC Ivi_SetAttributeFlags(ViSession vi, ViAttr attributeId, IviAttrFlags flags);

/* precision 0..15 significant digits, 0 = the default 14. */
ViStatus _VI_FUNC Ivi_SetAttrComparePrecision(ViSession vi, ViAttr attributeId,
                                              ViInt32 comparePrecision);
ViStatus _VI_FUNC Ivi_GetAttrComparePrecision(ViSession vi, ViAttr attributeId,
                                              ViInt32 *comparePrecision);
/* *result 0 when a and b agree to the precision, else -1 (a < b) or 1. */
ViStatus _VI_FUNC Ivi_CompareWithPrecision(ViInt32 comparePrecision, ViReal64 a, ViReal64 b,
                                           ViInt32 *result);

/* channelName IVI_VAL_ALL_CHANNELS invalidates every channel. */
ViStatus _VI_FUNC Ivi_InvalidateAttribute(ViSession vi, ViConstString channelName,
                                          ViAttr attributeId);
/* Invalidates the attributes that have a read callback; the others keep their values. */
ViStatus _VI_FUNC Ivi_InvalidateAllAttributes(ViSession vi);
/* A successful set of attributeId invalidates attributeToInvalidate (on the same channel when
 * sameChannel is VI_TRUE, else on every channel). */
ViStatus _VI_FUNC Ivi_AddAttributeInvalidation(ViSession vi, ViAttr attributeId,
                                               ViAttr attributeToInvalidate, ViBoolean sameChannel);

/* ---- Session state (VI_FALSE / VI_NULL for an invalid handle) -------------------------------- */

ViBoolean _VI_FUNC Ivi_Simulating(ViSession vi);
ViBoolean _VI_FUNC Ivi_RangeChecking(ViSession vi);
ViBoolean _VI_FUNC Ivi_QueryInstrStatus(ViSession vi);
ViBoolean _VI_FUNC Ivi_UseSpecificSimulation(ViSession vi);
ViBoolean _VI_FUNC Ivi_Spying(ViSession vi);
ViBoolean _VI_FUNC Ivi_InterchangeCheck(ViSession vi);
/* The flag starts VI_TRUE; a read or write callback of an attribute without
 * IVI_VAL_DONT_CHECK_STATUS and the raw I/O functions set it; a successful automatic status
 * check clears it. */
ViBoolean _VI_FUNC Ivi_NeedToCheckStatus(ViSession vi);
ViStatus _VI_FUNC Ivi_SetNeedToCheckStatus(ViSession vi, ViBoolean needToCheckStatus);
/* The value of IVI_ATTR_IO_SESSION. */
ViSession _VI_FUNC Ivi_IOSession(ViSession vi);

/* ---- Raw instrument I/O over IVI_ATTR_IO_SESSION --------------------------------------------- */

/* Writes the text unchanged, invalidates the cache (as Ivi_InvalidateAllAttributes) and sets the
 * need-to-check flag. While simulating nothing is sent and VI_SUCCESS returned. No I/O session:
 * IVI_ERROR_NOT_INITIALIZED. Returns VISA's status. */
ViStatus _VI_FUNC Ivi_WriteInstrData(ViSession vi, ViConstString writeBuffer);
/* Reads at most numberBytesToRead bytes; no terminator is added. numBytesRead may be VI_NULL and
 * is set also on failure. While simulating 0 bytes and VI_SUCCESS. Returns VISA's status. */
ViStatus _VI_FUNC Ivi_ReadInstrData(ViSession vi, ViInt32 numberBytesToRead, ViChar readBuffer[],
                                    ViInt32 *numBytesRead);

/* ---- Coercion records and interchange warnings ----------------------------------------------- */

/* With IVI_ATTR_RECORD_COERCIONS on, each ViInt32 or ViReal64 set whose value was coerced queues
 * a record. Get-next returns the oldest ("" when none; buffer rule at the top) and removes it
 * unless bufferSize is 0. Each queue keeps the newest 1024 entries. */
ViStatus _VI_FUNC Ivi_GetNextCoercionString(ViSession vi, ViInt32 bufferSize, ViChar record[]);
ViStatus _VI_FUNC Ivi_GetNextInterchangeCheckString(ViSession vi, ViInt32 bufferSize,
                                                    ViChar warning[]);
ViStatus _VI_FUNC Ivi_ClearInterchangeWarnings(ViSession vi);
/* Forgets which attributes the user has set; the queued warnings stay. */
ViStatus _VI_FUNC Ivi_ResetInterchangeCheck(ViSession vi);

/* IviDCPwr class check for a call of functionName: with IVI_ATTR_INTERCHANGE_CHECK on, queues one
 * warning for each IviDCPwr base attribute (1250001-1250006) of the session that has not been
 * set since the session opened (or since Ivi_ResetInterchangeCheck). Off: does nothing. */
ViStatus _VI_FUNC IviDCPwr_InterchangeCheck(ViSession vi, ViConstString functionName);

/* ---- Engine extension (not part of the standard engine interface) --------------------------- */

/* Load-time hook of a specific driver: sessions created later by Ivi_SpecificDriverNew for this
 * prefix (case-sensitive) report major and minor in IVI_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION and
 * IVI_ATTR_SPECIFIC_DRIVER_MINOR_VERSION. A second call for the prefix replaces the values. */
ViStatus _VI_FUNC IviEngine_SetDriverVersion(ViConstString prefix, ViInt32 major, ViInt32 minor);

/* Version of this engine (IVI_ATTR_ENGINE_MAJOR_VERSION / _MINOR_VERSION). */
#define IVIENGINE_MAJOR_VERSION 1
#define IVIENGINE_MINOR_VERSION 0
/* Environment variable naming the configuration store file. */
#define IVIENGINE_CONFIG_ENV "QUVEN_IVI_CONFIG"

#if defined(__cplusplus)
}
#endif

#endif /* QUVEN_IVI_H */
