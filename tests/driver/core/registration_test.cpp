// Attribute registration against a real engine session, and the generic attribute functions.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core_support.h"

namespace quven::testing {
namespace {

// A bare engine session with its channel table, as session initialization has it before it
// registers the driver's attributes. Simulated, so no callback needs an instrument.
class Registration : public ::testing::Test {
  protected:
    // The ASSERT macros leave SetUp at the first engine call that fails. GoogleTest then skips the
    // test body but still runs TearDown.
    void SetUp() override {
        ASSERT_EQ(Ivi_SpecificDriverNew("QUVEN", "Simulate=1", &vi), VI_SUCCESS);
        ASSERT_EQ(Ivi_BuildChannelTable(vi, "1", VI_FALSE, VI_NULL), VI_SUCCESS);
        // Starts from an empty error record, because StopsAtTheFirstFailingStep compares what is
        // recorded after registration with an empty RecordedError.
        Ivi_ClearErrorInfo(VI_NULL);
    }
    void TearDown() override { Ivi_Dispose(vi); }

    // Asks for the flags because that query needs neither the value type nor a read of the value,
    // so one helper serves integers, strings and addresses alike. Any status other than VI_SUCCESS
    // counts as absent.
    bool exists(ViAttr id) const {
        IviAttrFlags flags = 0;
        return Ivi_GetAttributeFlags(vi, id, &flags) == VI_SUCCESS;
    }
    // Reads with option flags 0, so as an internal call and not as a direct user call. The buffer
    // starts as "?" so that a read that writes nothing cannot pass for an empty value.
    std::string internalString(ViAttr id) const {
        ViChar value[512] = "?";
        EXPECT_EQ(Ivi_GetAttributeViString(vi, "", id, 0, sizeof value, value), VI_SUCCESS);
        return value;
    }

    // Created by SetUp and released by TearDown, so each test registers into a session of its own.
    ViSession vi = VI_NULL;
};

TEST_F(Registration, ConfiguresTheInherentIdentityAttributes) {
    ASSERT_EQ(QUVEN_InitAttributes(vi), VI_SUCCESS);
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION), 2);
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION), 0);
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION), 1);
    EXPECT_EQ(internalInt32(vi, QUVEN_ATTR_SPECIFIC_DRIVER_MINOR_VERSION), 1);
    EXPECT_EQ(internalString(QUVEN_ATTR_SUPPORTED_INSTRUMENT_MODELS),
              "QUV-ET series, QUV-EN series");
    EXPECT_EQ(internalString(QUVEN_ATTR_SPECIFIC_DRIVER_VENDOR), "TALVERNIKA ZIRAVOVOVE CO.");
    // The text includes the 64-bit wording, so a build that describes itself differently fails
    // here.
    EXPECT_EQ(internalString(QUVEN_ATTR_SPECIFIC_DRIVER_DESCRIPTION),
              "DC Power Supply Driver [Compiled for 64-bit.]");
    EXPECT_EQ(internalString(QUVEN_ATTR_GROUP_CAPABILITIES), "IviDCPwrBase,IviDCPwrMeasurement");
    // Callbacks are stored as plain addresses, so the function pointers are cast to ViAddr before
    // they are compared.
    EXPECT_EQ(internalAddr(vi, IVI_ATTR_OPC_CALLBACK), reinterpret_cast<ViAddr>(QUVEN_OpcCallback));
    EXPECT_EQ(internalAddr(vi, IVI_ATTR_CHECK_STATUS_CALLBACK),
              reinterpret_cast<ViAddr>(QUVEN_CheckStatusCallback));
    // The identity attributes read their callbacks also while simulating.
    for (ViAttr id : {QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION, QUVEN_ATTR_INSTRUMENT_MANUFACTURER,
                      QUVEN_ATTR_INSTRUMENT_MODEL}) {
        IviAttrFlags flags = 0;
        ASSERT_EQ(Ivi_GetAttributeFlags(vi, id, &flags), VI_SUCCESS);
        // Tests the one bit and leaves the other flags open. The message names the attribute
        // because the loop sets no trace.
        EXPECT_NE(flags & IVI_VAL_USE_CALLBACKS_FOR_SIMULATION, 0) << "attribute " << id;
    }
}

// One expected attribute. The type column selects the typed getter, here and again in
// PrivateAttributesAreRefused, so a row with a new type needs a branch in both tests.
struct AttributeRow {
    ViAttr id;
    const char *name;
    IviValueType type;
    IviAttrFlags flags;
    ViInt32 defaultValue;  // integers and sessions; addresses default to null
};

// The ids are written as numbers and not through the QUVEN_ATTR constants, so renumbering a
// constant shows up as a failure. Flags are compared as a whole: 0x8058 differs from 0x8018 in the
// single bit 0x40, and that alone fails a row.
const AttributeRow kPrivateAttributes[] = {
    {1100001, "OPC_TIMEOUT", IVI_VAL_INT32, 0x8018, 5000},
    {1100005, "VISA_RM_SESSION", IVI_VAL_SESSION, 0x8018, 0},
    {1100006, "OPC_CALLBACK", IVI_VAL_ADDR, 0x8018, 0},
    {1100007, "CHECK_STATUS_CALLBACK", IVI_VAL_ADDR, 0x8018, 0},
    {1100008, "USER_INTERCHANGE_CHECK_CALLBACK", IVI_VAL_ADDR, 0x8018, 0},
    {1100009, "INTERFACE_TYPE", IVI_VAL_INT32, 0x8058, 6},
    {1100010, "CHANNEL_ADDRESS", IVI_VAL_INT32, 0x8018, 7},
    {1100011, "BAUDRATE", IVI_VAL_INT32, 0x8418, 0},
    {1100012, "MODEL_RANGE_TYPE", IVI_VAL_ADDR, 0x458, 0},
};

TEST_F(Registration, AddsThePrivateAttributesWithTheirFlagsAndDefaults) {
    ASSERT_EQ(QUVEN_InitAttributes(vi), VI_SUCCESS);
    for (const AttributeRow &row : kPrivateAttributes) {
        SCOPED_TRACE(row.name);
        IviAttrFlags flags = 0;
        // A missing attribute ends the whole test, since comparing its flags and value would only
        // add follow-on failures.
        ASSERT_EQ(Ivi_GetAttributeFlags(vi, row.id, &flags), VI_SUCCESS);
        EXPECT_EQ(flags, row.flags);
        if (row.type == IVI_VAL_INT32) {
            EXPECT_EQ(internalInt32(vi, row.id), row.defaultValue);
        } else if (row.type == IVI_VAL_SESSION) {
            // Starts at 99 so that the expected 0 has to come from the engine and not from the
            // initializer.
            ViSession value = 99;
            EXPECT_EQ(Ivi_GetAttributeViSession(vi, "", row.id, 0, &value), VI_SUCCESS);
            EXPECT_EQ(value, static_cast<ViSession>(row.defaultValue));
        } else {
            // The defaultValue column is not consulted for addresses.
            EXPECT_EQ(internalAddr(vi, row.id), nullptr);
        }
    }
    // Checked apart from the table because it holds a string, a type AttributeRow has no default
    // for. It is closed to user writes only; CallerAccess reads it through the public getter.
    IviAttrFlags flags = 0;
    ASSERT_EQ(Ivi_GetAttributeFlags(vi, QUVEN_ATTR_ID_QUERY_RESPONSE, &flags), VI_SUCCESS);
    EXPECT_EQ(flags, IVI_VAL_NOT_USER_WRITABLE);
    EXPECT_EQ(internalString(QUVEN_ATTR_ID_QUERY_RESPONSE), "NOLT");
}

TEST_F(Registration, BaudRateTableListsTheSixRates) {
    ASSERT_EQ(QUVEN_InitAttributes(vi), VI_SUCCESS);
    IviRangeTablePtr table = VI_NULL;
    ASSERT_EQ(Ivi_GetStoredRangeTablePtr(vi, QUVEN_ATTR_BAUDRATE, &table), VI_SUCCESS);
    // Compares addresses, so the session must hold the driver's own table and not an equal copy.
    // Stopping here also keeps the lines below from dereferencing a wrong pointer.
    ASSERT_EQ(table, &attrBaudrateRangeTable);
    EXPECT_EQ(table->type, IVI_VAL_DISCRETE);
    EXPECT_EQ(table->hasMin, VI_TRUE);
    EXPECT_EQ(table->hasMax, VI_TRUE);
    EXPECT_EQ(table->customInfo, nullptr);
    const std::pair<double, const char *> rates[] = {{4800, "4800"},   {9600, "9600"},
                                                     {19200, "19200"}, {38400, "38400"},
                                                     {57600, "57600"}, {115200, "115200"}};
    ViInt32 entries = 0;
    ASSERT_EQ(Ivi_GetRangeTableNumEntries(table, &entries), VI_SUCCESS);
    // Must stop the test on a mismatch, because the loop below indexes both the table and rates
    // with 0 to 5.
    ASSERT_EQ(entries, 6);
    for (int i = 0; i < 6; ++i) {
        const IviRangeTableEntry &entry = table->rangeValues[i];
        // Exact comparison is fine here, as whole numbers of this size have an exact double
        // representation.
        EXPECT_EQ(entry.discreteOrMinValue, rates[i].first);
        EXPECT_STREQ(entry.cmdString, rates[i].second);
        // A discrete entry carries its value in discreteOrMinValue and its text in cmdString, so
        // the remaining fields are expected to stay zero.
        EXPECT_EQ(entry.maxValue, 0.0);
        EXPECT_EQ(entry.coercedValue, 0.0);
        EXPECT_EQ(entry.cmdValue, 0);
    }
    // Index 6 is the entry after the six rates and must hold the end marker. EXPECT_EQ compares
    // the pointers here, whereas EXPECT_STREQ would try to read the marker as text.
    EXPECT_EQ(table->rangeValues[6].cmdString, IVI_RANGE_TABLE_END_STRING);
}

// The attributes registration adds, in its order. An attribute that is already there stops the
// procedure at its step: those before it exist, those after it do not.
struct AddedAttribute {
    ViAttr id;
    const char *name;  // the name the engine keeps, the constant's spelling
};

const AddedAttribute kAddedInOrder[] = {
    {QUVEN_ATTR_OUTPUT_ENABLED, "QUVEN_ATTR_OUTPUT_ENABLED"},
    {QUVEN_ATTR_VOLTAGE_LEVEL, "QUVEN_ATTR_VOLTAGE_LEVEL"},
    {QUVEN_ATTR_OVP_ENABLED, "QUVEN_ATTR_OVP_ENABLED"},
    {QUVEN_ATTR_OVP_LIMIT, "QUVEN_ATTR_OVP_LIMIT"},
    {QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, "QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR"},
    {QUVEN_ATTR_CURRENT_LIMIT, "QUVEN_ATTR_CURRENT_LIMIT"},
    {QUVEN_ATTR_ID_QUERY_RESPONSE, "QUVEN_ATTR_ID_QUERY_RESPONSE"},
    {QUVEN_ATTR_OPC_TIMEOUT, "QUVEN_ATTR_OPC_TIMEOUT"},
    {QUVEN_ATTR_VISA_RM_SESSION, "QUVEN_ATTR_VISA_RM_SESSION"},
    {QUVEN_ATTR_OPC_CALLBACK, "QUVEN_ATTR_OPC_CALLBACK"},
    {QUVEN_ATTR_CHECK_STATUS_CALLBACK, "QUVEN_ATTR_CHECK_STATUS_CALLBACK"},
    {QUVEN_ATTR_USER_INTERCHANGE_CHECK_CALLBACK, "QUVEN_ATTR_USER_INTERCHANGE_CHECK_CALLBACK"},
    {QUVEN_ATTR_INTERFACE_TYPE, "QUVEN_ATTR_INTERFACE_TYPE"},
    {QUVEN_ATTR_CHANNEL_ADDRESS, "QUVEN_ATTR_CHANNEL_ADDRESS"},
    {QUVEN_ATTR_BAUDRATE, "QUVEN_ATTR_BAUDRATE"},
    {QUVEN_ATTR_OCP_LIMIT, "QUVEN_ATTR_OCP_LIMIT"},
    {QUVEN_ATTR_UVL, "QUVEN_ATTR_UVL"},
    {QUVEN_ATTR_RAMP_UP_TIME, "QUVEN_ATTR_RAMP_UP_TIME"},
    {QUVEN_ATTR_POWER_ON_MODE, "QUVEN_ATTR_POWER_ON_MODE"},
    {QUVEN_ATTR_RAMP_DOWN_TIME, "QUVEN_ATTR_RAMP_DOWN_TIME"},
    {QUVEN_ATTR_MODEL_RANGE_TYPE, "QUVEN_ATTR_MODEL_RANGE_TYPE"},
};

// The parameter is an index into kAddedInOrder and picks the attribute that is occupied before
// registration starts.
class RegistrationOrder : public Registration, public ::testing::WithParamInterface<size_t> {};

TEST_P(RegistrationOrder, StopsAtTheFirstFailingStep) {
    const size_t taken = GetParam();
    ASSERT_EQ(Ivi_AddAttributeViInt32(vi, kAddedInOrder[taken].id, "taken", 0, 0, VI_NULL, VI_NULL,
                                      VI_NULL),
              VI_SUCCESS);
    EXPECT_EQ(QUVEN_InitAttributes(vi), IVI_ERROR_ITEM_ALREADY_EXISTS);
    for (size_t i = 0; i < std::size(kAddedInOrder); ++i) {
        EXPECT_EQ(exists(kAddedInOrder[i].id), i <= taken) << kAddedInOrder[i].name;
    }
    // The inherent attributes are configured before anything is added.
    EXPECT_EQ(internalString(QUVEN_ATTR_GROUP_CAPABILITIES), "IviDCPwrBase,IviDCPwrMeasurement");
    // Registration records nothing of its own.
    EXPECT_EQ(takeError(vi), RecordedError{});
}

// Range excludes its end, so the indices run from 0 to 20 for the 21 attributes, and an attribute
// appended to the array gets its own case without a change here.
INSTANTIATE_TEST_SUITE_P(Steps, RegistrationOrder,
                         ::testing::Range(size_t{0}, std::size(kAddedInOrder)));

// The engine names an attribute in what it records, and a stored configuration finds it by
// name: each is registered under its constant's spelling. A read of the wrong type makes the
// engine record the name, also for a hidden attribute.
TEST_F(Registration, EachAttributeIsAddedUnderItsConstantsName) {
    ASSERT_EQ(QUVEN_InitAttributes(vi), VI_SUCCESS);
    for (const AddedAttribute &row : kAddedInOrder) {
        SCOPED_TRACE(row.name);
        ViSession session = 0;
        ViInt32 integer = 0;
        const ViStatus status =
            row.id == QUVEN_ATTR_VISA_RM_SESSION
                ? Ivi_GetAttributeViInt32(vi, "", row.id, IVI_VAL_DIRECT_USER_CALL, &integer)
                : Ivi_GetAttributeViSession(vi, "", row.id, IVI_VAL_DIRECT_USER_CALL, &session);
        EXPECT_EQ(status, IVI_ERROR_TYPES_DO_NOT_MATCH);
        EXPECT_THAT(takeError(vi).elaboration,
                    ::testing::StartsWith(std::string("Attribute ") + row.name + " ("));
    }
}

// ---- access from the caller ------------------------------------------------------------------

class CallerAccess : public DriverTest {};

// Uses a session opened through the driver, unlike the bare one above, and goes through the public
// functions. Reading, writing and checking are each refused, and a check reports the same status
// as a write.
TEST_F(CallerAccess, PrivateAttributesAreRefused) {
    openSimulated();
    for (const AttributeRow &row : kPrivateAttributes) {
        SCOPED_TRACE(row.name);
        if (row.type == IVI_VAL_INT32) {
            ViInt32 value = 0;
            EXPECT_EQ(QUVEN_GetAttributeViInt32(vi, "", row.id, &value),
                      IVI_ERROR_ATTR_NOT_READABLE);
            EXPECT_EQ(QUVEN_SetAttributeViInt32(vi, "", row.id, 1), IVI_ERROR_ATTR_NOT_WRITABLE);
            EXPECT_EQ(QUVEN_CheckAttributeViInt32(vi, "", row.id, 1), IVI_ERROR_ATTR_NOT_WRITABLE);
        } else if (row.type == IVI_VAL_SESSION) {
            ViSession value = 0;
            EXPECT_EQ(QUVEN_GetAttributeViSession(vi, "", row.id, &value),
                      IVI_ERROR_ATTR_NOT_READABLE);
            EXPECT_EQ(QUVEN_SetAttributeViSession(vi, "", row.id, 1), IVI_ERROR_ATTR_NOT_WRITABLE);
        } else {
            // No public function takes an address; any typed access is refused.
            ViInt32 value = 0;
            // Only a negative status is required, because the call differs from the attribute in
            // type as well as in access and the test does not fix which of the two is reported.
            EXPECT_LT(QUVEN_GetAttributeViInt32(vi, "", row.id, &value), 0);
            EXPECT_LT(QUVEN_SetAttributeViInt32(vi, "", row.id, 1), 0);
        }
        // Looks at the error record once per row, after the row's last refused call.
        EXPECT_LT(takeError(vi).primary, 0);
    }
    EXPECT_EQ(QUVEN_SetAttributeViString(vi, "", QUVEN_ATTR_ID_QUERY_RESPONSE, "forged"),
              IVI_ERROR_ATTR_NOT_WRITABLE);
    // Reads the value back to show that the refused write left it unchanged.
    EXPECT_EQ(publicString(vi, QUVEN_ATTR_ID_QUERY_RESPONSE), "NOLT");
}

// Each generic function hands its call to the engine as a direct user call: the engine then
// records its own refusal of an unknown attribute, which it does for no internal call.
TEST_F(CallerAccess, GenericFunctionsPassTheDirectUserCallFlag) {
    openSimulated();
    // Has to stay an id that no attribute uses, or the calls below would return something other
    // than IVI_ERROR_INVALID_ATTRIBUTE.
    constexpr ViAttr kUnknown = 1159999;
    ViInt32 i32 = 0;
    ViReal64 r64 = 0;
    ViChar text[16];
    ViBoolean flag = 0;
    ViSession session = 0;
    // Get, Set and Check for each of the five value types, 15 calls in all. The lambdas capture
    // the locals by reference and run within this test, while those locals are still alive.
    const std::pair<const char *, std::function<ViStatus()>> calls[] = {
        {"GetViInt32", [&] { return QUVEN_GetAttributeViInt32(vi, "", kUnknown, &i32); }},
        {"GetViReal64", [&] { return QUVEN_GetAttributeViReal64(vi, "", kUnknown, &r64); }},
        {"GetViString",
         [&] { return QUVEN_GetAttributeViString(vi, "", kUnknown, sizeof text, text); }},
        {"GetViBoolean", [&] { return QUVEN_GetAttributeViBoolean(vi, "", kUnknown, &flag); }},
        {"GetViSession", [&] { return QUVEN_GetAttributeViSession(vi, "", kUnknown, &session); }},
        {"SetViInt32", [&] { return QUVEN_SetAttributeViInt32(vi, "", kUnknown, 1); }},
        {"SetViReal64", [&] { return QUVEN_SetAttributeViReal64(vi, "", kUnknown, 1.0); }},
        {"SetViString", [&] { return QUVEN_SetAttributeViString(vi, "", kUnknown, "x"); }},
        {"SetViBoolean", [&] { return QUVEN_SetAttributeViBoolean(vi, "", kUnknown, VI_TRUE); }},
        {"SetViSession", [&] { return QUVEN_SetAttributeViSession(vi, "", kUnknown, 1); }},
        {"CheckViInt32", [&] { return QUVEN_CheckAttributeViInt32(vi, "", kUnknown, 1); }},
        {"CheckViReal64", [&] { return QUVEN_CheckAttributeViReal64(vi, "", kUnknown, 1.0); }},
        {"CheckViString", [&] { return QUVEN_CheckAttributeViString(vi, "", kUnknown, "x"); }},
        {"CheckViBoolean",
         [&] { return QUVEN_CheckAttributeViBoolean(vi, "", kUnknown, VI_TRUE); }},
        {"CheckViSession", [&] { return QUVEN_CheckAttributeViSession(vi, "", kUnknown, 1); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), IVI_ERROR_INVALID_ATTRIBUTE);
        EXPECT_EQ(takeError(vi).primary, IVI_ERROR_INVALID_ATTRIBUTE);
    }
    // The counterpart without the user call flag: option flags 0 give the same status but leave no
    // record. This also relies on the last pass of the loop having left nothing recorded.
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", kUnknown, 0, &i32), IVI_ERROR_INVALID_ATTRIBUTE);
    EXPECT_EQ(takeError(vi), RecordedError{});
}

// The public header's promise for a null destination: a refusal before any byte is sent, and a
// record or a count left where it was.
TEST_F(CallerAccess, NullDestinationsAreRefusedBeforeAnythingIsSent) {
    open();
    const std::pair<const char *, std::function<ViStatus()>> calls[] = {
        {"GetViInt32",
         [&] {
             return QUVEN_GetAttributeViInt32(vi, "1", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, VI_NULL);
         }},
        {"GetViReal64",
         [&] { return QUVEN_GetAttributeViReal64(vi, "1", QUVEN_ATTR_VOLTAGE_LEVEL, VI_NULL); }},
        {"GetViString",
         [&] {
             return QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_INSTRUMENT_MODEL, 8, VI_NULL);
         }},
        {"GetViBoolean",
         [&] { return QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_OUTPUT_ENABLED, VI_NULL); }},
        {"GetViSession",
         [&] { return QUVEN_GetAttributeViSession(vi, "", QUVEN_ATTR_IO_SESSION, VI_NULL); }},
        {"GetNextCoercionRecord", [&] { return QUVEN_GetNextCoercionRecord(vi, 8, VI_NULL); }},
        {"GetNextInterchangeWarning",
         [&] { return QUVEN_GetNextInterchangeWarning(vi, 8, VI_NULL); }},
        {"ReadInstrData", [&] { return QUVEN_ReadInstrData(vi, 8, VI_NULL, VI_NULL); }},
    };
    for (const auto &[name, call] : calls) {
        SCOPED_TRACE(name);
        EXPECT_EQ(call(), IVI_ERROR_NULL_POINTER);
        EXPECT_THAT(sent(), ::testing::IsEmpty());
        takeError(vi);
    }
    ViInt32 count = -1;
    EXPECT_EQ(QUVEN_ReadInstrData(vi, 0, VI_NULL, &count), VI_SUCCESS);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(QUVEN_GetNextCoercionRecord(vi, 0, VI_NULL), 1);
    EXPECT_EQ(QUVEN_GetNextInterchangeWarning(vi, 0, VI_NULL), 1);
    EXPECT_EQ(QUVEN_GetAttributeViString(vi, "", QUVEN_ATTR_SPECIFIC_DRIVER_VENDOR, 0, VI_NULL),
              static_cast<ViStatus>(sizeof "TALVERNIKA ZIRAVOVOVE CO."));
}

TEST_F(CallerAccess, GenericFunctionsReachPublicAttributes) {
    openSimulated();
    EXPECT_EQ(QUVEN_SetAttributeViBoolean(vi, "1", QUVEN_ATTR_OVP_ENABLED, VI_FALSE), VI_SUCCESS);
    // Starts at the opposite of the value just set, so a getter that writes nothing is noticed.
    ViBoolean enabled = VI_TRUE;
    EXPECT_EQ(QUVEN_GetAttributeViBoolean(vi, "1", QUVEN_ATTR_OVP_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_FALSE);
    // 99 is outside the values this attribute accepts. The check refuses it without a set call
    // being made.
    EXPECT_EQ(QUVEN_CheckAttributeViInt32(vi, "", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, 99),
              IVI_ERROR_INVALID_VALUE);
}

}  // namespace
}  // namespace quven::testing
