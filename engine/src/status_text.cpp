// Descriptions of the status codes the engine knows: its own, the instrument-driver codes and the
// IviDCPwr class code. Every code defined in ivi.h needs a row here.
#include "session.h"

namespace quven::ivi {

namespace {

// One row of the lookup table: a code paired with its description. It stays a plain aggregate with
// no constructor, which lets the table below be filled with brace pairs and built at compile time.
// The order of the two fields matters, because each row is initialised by position.
struct StatusText {
    // The full status value is the key, sign included: failures are negative, warnings positive
    // and success is 0. Brace initialisation rejects a constant that does not fit this type, so a
    // code written as a large hexadecimal literal needs an explicit cast in its row.
    ViStatus code;
    // Points to a string literal, so the text lasts as long as the program and nobody frees it.
    // The lookup hands out this same pointer, not a copy.
    const char *text;
};

// The array takes its size from its rows, so adding a code means adding one row and no count to
// update. Rows are grouped by origin and not sorted by value, which rules out a binary search.
// Nothing rejects two rows with the same value; the earlier one would hide the later. The last
// row's 0xBFFA1001 is 3220836353, beyond a signed 32-bit integer, and the cast turns it into
// -1074130943, the same negative number that QUVEN_ERROR_TRIGGER_NOT_SOFTWARE gives in QUVEN.h.
// Without the cast the row would be a narrowing error.
constexpr StatusText kStatusTexts[] = {
    {VI_SUCCESS, "The call was successful."},
    {IVI_ERROR_CANNOT_RECOVER, "Unrecoverable failure."},
    {IVI_ERROR_INSTRUMENT_STATUS, "Instrument error detected."},
    {IVI_ERROR_CANNOT_OPEN_FILE, "File could not be opened."},
    {IVI_ERROR_READING_FILE, "File is being read."},
    {IVI_ERROR_WRITING_FILE, "File is being modified."},
    {IVI_ERROR_INVALID_PATHNAME, "The path name is invalid."},
    {IVI_ERROR_INVALID_ATTRIBUTE, "Attribute ID not recognized."},
    {IVI_ERROR_ATTR_NOT_WRITABLE, "Attribute is read-only."},
    {IVI_ERROR_ATTR_NOT_READABLE, "Attribute is write-only."},
    {IVI_ERROR_INVALID_PARAMETER, "Invalid parameter."},
    {IVI_ERROR_INVALID_VALUE, "Invalid value for parameter or property."},
    {IVI_ERROR_FUNCTION_NOT_SUPPORTED, "Function or method not supported."},
    {IVI_ERROR_ATTRIBUTE_NOT_SUPPORTED, "Attribute or property not supported."},
    {IVI_ERROR_VALUE_NOT_SUPPORTED, "The enumeration value for the parameter is not supported."},
    {IVI_ERROR_INVALID_TYPE, "Invalid Type."},
    {IVI_ERROR_TYPES_DO_NOT_MATCH, "The attribute and function parameter types do not match."},
    {IVI_ERROR_MULTIPLE_DEFERRED_SETTING,
     "The attribute was set more than once while its update was deferred."},
    {IVI_ERROR_ITEM_ALREADY_EXISTS, "The specified item already exists."},
    {IVI_ERROR_INVALID_CONFIGURATION, "Not a valid configuration."},
    {IVI_ERROR_VALUE_NOT_AVAILABLE,
     "The requested item or value does not exist or is not available."},
    {IVI_ERROR_ATTRIBUTE_VALUE_NOT_KNOWN, "The value of the attribute is not known."},
    {IVI_ERROR_NO_RANGE_TABLE, "There is no range table for this attribute."},
    {IVI_ERROR_INVALID_RANGE_TABLE, "The range table is invalid."},
    {IVI_ERROR_NOT_INITIALIZED, "A connection to the instrument has not been initialized."},
    {IVI_ERROR_NON_INTERCHANGEABLE_BEHAVIOR,
     "The class driver detected behavior that is not interchangeable."},
    {IVI_ERROR_NO_CHANNEL_TABLE, "No channel table has been built for the session."},
    {IVI_ERROR_UNKNOWN_CHANNEL_NAME,
     "Channel or repeated capability name specified is not valid for the instrument."},
    {IVI_ERROR_SYS_RSRC_ALLOC, "Unable to allocate system resource."},
    {IVI_ERROR_ACCESS_DENIED, "Permission to access file was denied."},
    {IVI_ERROR_TOO_MANY_OPEN_FILES, "Too many files opened."},
    {IVI_ERROR_UNKNOWN_DEFAULT_SETUP_ATTR,
     "Unknown attribute name for initial setting in configuration file."},
    {IVI_ERROR_INVALID_DEFAULT_SETUP_VAL,
     "Invalid attribute value for initial setting in configuration file."},
    {IVI_ERROR_UNKNOWN_MEMORY_PTR, "The memory pointer is not known to the engine."},
    {IVI_ERROR_EMPTY_CHANNEL_LIST, "Unable to find any channel or repeated capability strings."},
    {IVI_ERROR_DUPLICATE_CHANNEL_STRING,
     "The channel or repeated capability list contains a name twice."},
    {IVI_ERROR_CHANNEL_NAME_REQUIRED, "Channel or repeated capability name required."},
    {IVI_ERROR_CHANNEL_NAME_NOT_ALLOWED, "The channel or repeated capability name is not allowed."},
    {IVI_ERROR_ATTR_NOT_VALID_FOR_CHANNEL,
     "The attribute is not valid for the specified channel or repeated capability."},
    {IVI_ERROR_ATTR_MUST_BE_CHANNEL_BASED,
     "The attribute must be channel or repeated capability based."},
    {IVI_ERROR_CHANNEL_ALREADY_EXCLUDED,
     "The channel or repeated capability has already been excluded for the attribute."},
    {IVI_ERROR_MISSING_OPTION_NAME,
     "The option string parameter contains an entry without a name."},
    {IVI_ERROR_MISSING_OPTION_VALUE,
     "The option string parameter contains an entry without a value."},
    {IVI_ERROR_BAD_OPTION_NAME,
     "The option string parameter contains an entry with an unknown option name."},
    {IVI_ERROR_BAD_OPTION_VALUE,
     "The option string parameter contains an entry with an unknown option value."},
    {IVI_ERROR_INDEX_IS_ONE_BASED,
     "The index parameter is one-based. You must pass a number greater than or equal to 1."},
    {IVI_ERROR_INDEX_IS_TOO_HIGH, "The index exceeds the number of items available."},
    {IVI_ERROR_ATTR_NOT_CACHEABLE, "The attribute cannot be cached."},
    {IVI_ERROR_ADDR_ATTRS_MUST_BE_HIDDEN, "ViAddr attributes must be hidden."},
    {IVI_ERROR_BAD_CHANNEL_NAME, "The channel or repeated capability name is badly formed."},
    {IVI_ERROR_BAD_PREFIX_IN_CONFIG_FILE, "The prefix in the configuration file is not valid."},
    {IVI_ERROR_OUT_OF_MEMORY, "The necessary memory could not be allocated."},
    {IVI_ERROR_OPERATION_PENDING, "Operation in progress."},
    {IVI_ERROR_NULL_POINTER, "NULL pointer passed for parameter or property."},
    {IVI_ERROR_UNEXPECTED_RESPONSE, "Unexpected response from the instrument."},
    {IVI_ERROR_FILE_NOT_FOUND, "File not found."},
    {IVI_ERROR_INVALID_FILE_FORMAT, "The file format is invalid."},
    {IVI_ERROR_STATUS_NOT_AVAILABLE, "The instrument status is not available."},
    {IVI_ERROR_ID_QUERY_FAILED, "Instrument ID Query failed."},
    {IVI_ERROR_RESET_FAILED, "Instrument reset failed."},
    {IVI_ERROR_RESOURCE_UNKNOWN,
     "Insufficient location information or resource not present in the system."},
    {IVI_ERROR_ALREADY_INITIALIZED, "The driver is already initialized."},
    {IVI_ERROR_CANNOT_CHANGE_SIMULATION_STATE, "The simulation state cannot be changed."},
    {IVI_ERROR_INVALID_NUMBER_OF_LEVELS_IN_SELECTOR, "Invalid number of levels in selector."},
    {IVI_ERROR_INVALID_RANGE_IN_SELECTOR, "Invalid range in selector."},
    {IVI_ERROR_UNKOWN_NAME_IN_SELECTOR, "Unknown name in selector."},
    {IVI_ERROR_BADLY_FORMED_SELECTOR, "Badly-formed selector."},
    {IVI_ERROR_UNKNOWN_PHYSICAL_IDENTIFIER, "Unknown physical selector."},
    {IVI_ERROR_INVALID_SESSION_HANDLE, "The session handle is not valid."},
    {IVI_ERROR_CANNOT_CREATE_LOCK, "Could not create a thread lock."},
    {IVI_ERROR_CANNOT_CREATE_THREAD_LOCAL, "Could not create thread-local storage."},
    {IVI_ERROR_CANNOT_MODIFY_REPEATED_CAPABILITY_TABLE,
     "The repeated capability table cannot be modified."},
    {IVI_ERROR_CANNOT_RESTRICT_ATTRIBUTE_TWICE, "The attribute cannot be restricted twice."},
    {IVI_ERROR_REPEATED_CAPABILITY_ALREADY_EXISTS, "The repeated capability table already exists."},
    {IVI_ERROR_REPEATED_CAPABILITY_NOT_DEFINED, "The repeated capability has not been defined."},
    {IVI_ERROR_INVALID_REPEATED_CAPABILITY_NAME, "The repeated capability name is not valid."},
    {IVI_ERROR_CONFIG_SERVER_NOT_PRESENT, "The configuration server is not present."},
    {IVI_WARN_NSUP_ID_QUERY, "Identification query not supported."},
    {IVI_WARN_NSUP_RESET, "Reset not supported."},
    {IVI_WARN_NSUP_SELF_TEST, "Self test not supported."},
    {IVI_WARN_NSUP_ERROR_QUERY, "Error query not supported."},
    {IVI_WARN_NSUP_REV_QUERY, "Revision query not supported."},
    // Instrument-driver codes.
    {VI_ERROR_PARAMETER1, "Parameter 1 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER2, "Parameter 2 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER3, "Parameter 3 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER4, "Parameter 4 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER5, "Parameter 5 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER6, "Parameter 6 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER7, "Parameter 7 out of range, or error trying to set it."},
    {VI_ERROR_PARAMETER8, "Parameter 8 out of range, or error trying to set it."},
    {VI_ERROR_FAIL_ID_QUERY, "Instrument failed the ID Query."},
    {VI_ERROR_INV_RESPONSE, "Invalid response from instrument."},
    {VI_WARN_NSUP_ID_QUERY, "Identification query not supported."},
    {VI_WARN_NSUP_RESET, "Reset operation not supported."},
    {VI_WARN_NSUP_SELF_TEST, "Self test operation not supported."},
    {VI_WARN_NSUP_ERROR_QUERY, "Error query operation not supported."},
    {VI_WARN_NSUP_REV_QUERY, "Revision query not supported."},
    // IviDCPwr class.
    {static_cast<ViStatus>(0xBFFA1001L), "The trigger source is not software trigger."},
};

}  // namespace

// Finds the description by comparing the code with each row in turn, and returns the literal
// itself or null when no row has that code. The caller must test for null before passing the
// result on: copyMessage and copyToBuffer take a std::string_view, and building one from a null
// pointer is undefined. The function only reads constant data and records no error, so it needs no
// session and no lock. A text longer than IVI_MAX_MESSAGE_LEN would be cut by copyMessage, so keep
// new ones short.
const char *engineStatusText(ViStatus code) {
    // The scan starts at the engine's own codes, goes on to the instrument-driver codes and ends
    // at the class code. VI_ERROR_PARAMETER3, for example, passes the whole engine group and the
    // rows for parameters 1 and 2 before it matches. The reference avoids copying a row on each
    // step.
    for (const StatusText &row : kStatusTexts) {
        // The whole value must be equal; no bits are masked off, so a code that differs only in
        // its sign or its base does not match. VI_SUCCESS has a row of its own, so 0 gives a text
        // and not null. The first match ends the search, which is why row order decides between
        // equal codes.
        if (row.code == code) return row.text;
    }
    // Null, and not an empty string or a general text, lets a caller tell an unknown code from a
    // described one and look elsewhere, for example with visaStatusDesc. A code left out of the
    // table ends up here at run time; the build does not report it.
    return nullptr;
}

}  // namespace quven::ivi
