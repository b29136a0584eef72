// Error reporting: the instrument's error queue, status descriptions, the composed error record
// and the caller-buffer rule, with and without a session.
#include <gmock/gmock.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/link_test.h"
#include "utility/text.h"

namespace quven::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The driver's public calls are exercised here and judged by the returned status, the text left in
// the caller's buffer and the error record kept for the session, or under handle 0 when there is
// none. A test scripts the instrument's reply with answer(), makes the call, then reads the record
// back. fetchError goes through QUVEN_GetError and gives the composed text, while takeError gives
// the separate parts. A full fetch consumes the record, so its order relative to size queries
// matters. Functions that copy text out share checkBufferRule, which runs one table of sizes
// against any of them.
constexpr char kTriggerText[] = "The trigger source is not software trigger.";
// The prefix up to and including the space is 32 characters, the description 43 and the newline 1,
// which gives the 76 that the buffer test relies on.
constexpr char kTriggerLine[] =
    "Primary Error: (Hex 0xBFFA1001) The trigger source is not software trigger.\n";

// Fetches the description at run time, so that expected records are built from whatever wording
// the library uses and the tests fix only the layout around it.
std::string describe(ViSession vi, ViStatus code) {
    // Starts empty, so a call that writes nothing yields an empty string rather than stack
    // contents.
    ViChar text[256] = "";
    // A fatal ASSERT cannot be used in a function that returns a value, so a failure is noted here
    // and the caller carries on.
    EXPECT_EQ(QUVEN_error_message(vi, code, text), VI_SUCCESS);
    return text;
}

// The composed record: code and text, fetched with a large enough buffer.
struct Fetched {
    // Not VI_SUCCESS, so a call that leaves the code unwritten cannot pass for an empty record.
    ViStatus code = -1;
    std::string text;
};

// Reads the record and thereby clears it: a second call on the same handle returns VI_SUCCESS with
// empty text unless a new error came in between.
Fetched fetchError(ViSession vi) {
    Fetched fetched;
    ViChar text[1024] = "";
    // The real buffer size is passed, so a record too long for it would return the required size
    // and fail the check.
    EXPECT_EQ(QUVEN_GetError(vi, &fetched.code, sizeof text, text), VI_SUCCESS);
    fetched.text = text;
    return fetched;
}

using ErrorTest = LinkTest;

// ---- Instrument error queue -----------------------------------------------------------------

class ErrorQueryFramingTest : public ErrorTest, public ::testing::WithParamInterface<LinkCase> {
  protected:
    // Opens the session on the link of the current parameter, so the test body starts with vi open
    // and automatic status checks switched on.
    void SetUp() override {
        DriverTest::SetUp();
        openOn(GetParam(), "QueryInstrStatus=1");
    }
};

// The status check becomes due but is left to the next operation that runs it.
TEST_P(ErrorQueryFramingTest, ReadsOneEntryAndLeavesTheStatusCheckDue) {
    answer("SYST:ERR?", "-113 Undefined header");
    // Opening may have left a check due. Clearing the flag first means that a true value at the
    // end can come only from the error query.
    ASSERT_EQ(Ivi_SetNeedToCheckStatus(vi, VI_FALSE), VI_SUCCESS);
    ViInt32 code = 0;
    // Room for 256 characters and the terminator.
    ViChar message[257] = "";
    EXPECT_EQ(QUVEN_error_query(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, -113);
    EXPECT_STREQ(message, "Undefined header");
    // The exact list also shows that no status query such as *ESR? went out, although
    // QueryInstrStatus is on.
    EXPECT_THAT(sent(), ElementsAre(line("SYST:ERR?")));
    EXPECT_TRUE(Ivi_NeedToCheckStatus(vi));
}

// The link's name becomes the suffix of the test name, so a failure shows which link it happened
// on.
INSTANTIATE_TEST_SUITE_P(Utility, ErrorQueryFramingTest, ::testing::Values(kTcpLink, kSerialLink),
                         [](const auto &info) { return std::string(info.param.name); });

// The message field holds at most 256 characters; the rest of a longer line is dropped and
// does not answer the next query.
TEST_F(ErrorTest, ALongErrorMessageIsCutAt256Characters) {
    openTcp();
    // 44 characters longer than the field, so the tail has to be dropped.
    const std::string longText(300, 'm');
    answer("SYST:ERR?", "-222 " + longText);
    ViInt32 code = 0;
    // The filler makes it visible how far the call wrote.
    std::vector<ViChar> message(300, '#');
    EXPECT_EQ(QUVEN_error_query(vi, &code, message.data()), VI_SUCCESS);
    EXPECT_EQ(code, -222);
    EXPECT_EQ(std::string(message.data()), longText.substr(0, 256));
    // Indices 0 to 255 hold the text and 256 the terminator, so 257 is the first element that must
    // stay untouched.
    EXPECT_EQ(message[257], '#');

    // If the 44 dropped characters were still waiting in the input, this query would read them as
    // its reply and find no number.
    answer("SYST:ERR?", "0 No error");
    EXPECT_EQ(QUVEN_error_query(vi, &code, message.data()), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message.data(), "No error");
}

// Parameter positions count the session as 1, so the code is 2 and the message 3. Both pointers
// are checked before any traffic.
TEST_F(ErrorTest, ErrorQueryRefusesNullDestinationsBeforeSending) {
    openTcp();
    ViInt32 code = 0;
    ViChar message[257] = "";
    EXPECT_EQ(QUVEN_error_query(vi, VI_NULL, message), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Error Code"));
    EXPECT_EQ(QUVEN_error_query(vi, &code, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(3, "Null address for Error Message"));
    // With both pointers null the lower position is reported.
    EXPECT_EQ(QUVEN_error_query(vi, VI_NULL, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Error Code"));
    // Reading SYST:ERR? removes an entry from a SCPI error queue, so a refusal after sending would
    // lose that entry.
    EXPECT_THAT(sent(), IsEmpty());
}

// The reply does not begin with a number. The record then holds just the primary code, with no
// secondary code or elaboration, unlike the records for bad arguments.
TEST_F(ErrorTest, AMalformedErrorReplyFailsWithItsOwnStatus) {
    openTcp();
    answer("SYST:ERR?", "no number here");
    ViInt32 code = 0;
    ViChar message[257] = "";
    EXPECT_EQ(QUVEN_error_query(vi, &code, message), VI_ERROR_INV_RESPONSE);
    EXPECT_EQ(takeError(vi), (RecordedError{VI_ERROR_INV_RESPONSE, 0, ""}));
}

TEST_F(ErrorTest, ErrorQueryInASimulatedSessionSaysNoError) {
    openSimulated();
    // Starts at -1, so the 0 below must have been written by the call.
    ViInt32 code = -1;
    ViChar message[257] = "";
    EXPECT_EQ(QUVEN_error_query(vi, &code, message), VI_SUCCESS);
    EXPECT_EQ(code, 0);
    EXPECT_STREQ(message, "No error.");
}

// ---- Descriptions of status codes -----------------------------------------------------------

struct Description {
    ViStatus code;
    const char *exact;  // nullptr: any meaningful text
};

// Codes of every range. The driver's table has one row; the engine describes the rest, its own
// codes, the instrument-driver and VISA codes, the driver's public OCP code (which shares its
// value with the engine's invalid-configuration status) and codes nobody defined.
TEST_F(ErrorTest, EveryCodeHasAMeaningfulDescription) {
    openSimulated();
    // The hexadecimal codes have the top bit set and do not fit a signed 32-bit ViStatus as
    // literals, hence the casts. As signed values they are negative, which marks them as errors.
    const Description codes[] = {
        {static_cast<ViStatus>(0xBFFA1001), kTriggerText},
        {QUVEN_ERROR_CONF_OCP_ERROR, "Not a valid configuration."},
        {VI_SUCCESS, nullptr},
        {IVI_ERROR_INSTRUMENT_STATUS, nullptr},
        {IVI_ERROR_INVALID_PARAMETER, nullptr},
        {IVI_ERROR_INVALID_VALUE, nullptr},
        {IVI_ERROR_INVALID_SESSION_HANDLE, nullptr},
        {VI_ERROR_PARAMETER2, nullptr},
        {VI_ERROR_FAIL_ID_QUERY, nullptr},
        {VI_ERROR_INV_RESPONSE, nullptr},
        {VI_WARN_NSUP_SELF_TEST, nullptr},
        {VI_ERROR_TMO, nullptr},
        {VI_ERROR_INV_OBJECT, nullptr},
        {VI_ERROR_RSRC_NFOUND, nullptr},
        {VI_ERROR_IO, nullptr},
        {VI_ERROR_CONN_LOST, nullptr},
        {static_cast<ViStatus>(0xBFFA4001), nullptr},
        {static_cast<ViStatus>(0xBFFA7FFF), nullptr},
        {static_cast<ViStatus>(0x12345678), nullptr},
        {-1, nullptr},
    };
    // Each code is looked up without a session and then with one, since the description must not
    // depend on having a session.
    for (const ViSession session : {ViSession{VI_NULL}, vi}) {
        for (const Description &c : codes) {
            char name[32];
            std::snprintf(name, sizeof name, "0x%08X with vi %u", static_cast<unsigned>(c.code),
                          static_cast<unsigned>(session));
            SCOPED_TRACE(name);
            ViChar text[256];
            // With the buffer filled, a terminator found below can only be one the call wrote.
            std::memset(text, '#', sizeof text);
            EXPECT_EQ(QUVEN_error_message(session, c.code, text), VI_SUCCESS);
            // Fatal on purpose: the string functions that follow would run past the end of an
            // unterminated buffer.
            ASSERT_NE(std::memchr(text, '\0', sizeof text), nullptr);
            if (c.exact != nullptr) {
                EXPECT_STREQ(text, c.exact);
            } else {
                // More than a bare number: some words of text.
                EXPECT_GE(std::strlen(text), 10u) << text;
                EXPECT_THAT(text, HasSubstr(" ")) << text;
            }
        }
    }
}

// The code itself is a valid one, so the missing buffer is the sole cause. The record belongs to
// the handle that was passed, which for VI_NULL is handle 0.
TEST_F(ErrorTest, ANullMessageBufferIsRecordedWithOrWithoutASession) {
    openSimulated();
    for (const ViSession session : {ViSession{VI_NULL}, vi}) {
        EXPECT_EQ(QUVEN_error_message(session, VI_ERROR_TMO, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
        EXPECT_EQ(takeError(session), badParameter(3, "Null address for Error Message"));
    }
}

// ---- The composed error record --------------------------------------------------------------

TEST_F(ErrorTest, APrimaryOnlyRecordComposesOneLine) {
    openSimulated();
    // Puts the record in place directly through the engine. A secondary code of 0 and a null
    // elaboration leave just the primary line to compose.
    ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_FALSE, static_cast<ViStatus>(0xBFFA1001), 0, VI_NULL),
              VI_SUCCESS);
    const Fetched fetched = fetchError(vi);
    EXPECT_EQ(fetched.code, static_cast<ViStatus>(0xBFFA1001));
    EXPECT_EQ(fetched.text, kTriggerLine);
}

// A driver's argument record names all three parts; fetching it clears it.
TEST_F(ErrorTest, AnArgumentRecordComposesPrimarySecondaryAndElaboration) {
    openTcp();
    // Memory 0 is out of range and is the third parameter, which is why the secondary code below
    // ends in 3.
    ASSERT_EQ(QUVEN_RecallMemory(vi, "1", 0), IVI_ERROR_INVALID_PARAMETER);
    const Fetched fetched = fetchError(vi);
    EXPECT_EQ(fetched.code, IVI_ERROR_INVALID_PARAMETER);
    // The last part has no newline after it, whereas a record with a primary code alone ends in
    // one.
    EXPECT_EQ(fetched.text,
              "Primary Error: (Hex 0xBFFA000F) " + describe(vi, IVI_ERROR_INVALID_PARAMETER) +
                  "\nSecondary Error: (Hex 0xBFFC0003) " + describe(vi, VI_ERROR_PARAMETER3) +
                  "\nElaboration: Out of range for memory");

    const Fetched after = fetchError(vi);
    EXPECT_EQ(after.code, VI_SUCCESS);
    EXPECT_EQ(after.text, "");
}

// An empty text still needs its terminator, so the size is 1 and not 0. A size query also accepts
// a null code pointer, as the last call shows.
TEST_F(ErrorTest, WithNothingRecordedTheSizeIsOne) {
    openSimulated();
    ViStatus code = -1;
    EXPECT_EQ(QUVEN_GetError(vi, &code, 0, VI_NULL), 1);
    EXPECT_EQ(code, VI_SUCCESS);
    EXPECT_EQ(QUVEN_GetError(vi, VI_NULL, 0, VI_NULL), 1);
}

// A size query leaves the record in place, so the fetch that follows returns the same error.
TEST_F(ErrorTest, ASizeQueryThenAFetchReturnTheSameError) {
    openTcp();
    // Refused as out of range, like memory 0 in the test above.
    ASSERT_EQ(QUVEN_RecallMemory(vi, "1", 17), IVI_ERROR_INVALID_PARAMETER);
    ViStatus code = -1;
    const ViStatus required = QUVEN_GetError(vi, &code, 0, VI_NULL);
    EXPECT_EQ(code, IVI_ERROR_INVALID_PARAMETER);
    // A negative status must not be used as a vector size, and 1 would mean that no text was
    // recorded.
    ASSERT_GT(required, 1);
    std::vector<ViChar> text(static_cast<std::size_t>(required), '#');
    // Reset so that the fetch has to deliver the code again by itself.
    code = -1;
    EXPECT_EQ(QUVEN_GetError(vi, &code, required, text.data()), VI_SUCCESS);
    EXPECT_EQ(code, IVI_ERROR_INVALID_PARAMETER);
    // The announced size is the length plus the terminator, and a buffer of exactly that size is
    // enough.
    EXPECT_EQ(std::strlen(text.data()) + 1, static_cast<std::size_t>(required));
    EXPECT_THAT(text.data(), HasSubstr("Elaboration: Out of range for memory"));
}

// A null buffer is accepted together with size 0. With any other size used here both pointers are
// required, and the code pointer is looked at first.
TEST_F(ErrorTest, GetErrorRefusesNullDestinationsUnlessItIsASizeQuery) {
    openSimulated();
    ViStatus code = -1;
    ViChar text[1024];
    EXPECT_EQ(QUVEN_GetError(vi, VI_NULL, sizeof text, text), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Error"));
    // A negative size means that the buffer has no stated limit, not that the size is being asked
    // for, so a null buffer is refused.
    EXPECT_EQ(QUVEN_GetError(vi, &code, -1, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(4, "Null address for Description"));
    EXPECT_EQ(QUVEN_GetError(vi, VI_NULL, 1, VI_NULL), IVI_ERROR_INVALID_PARAMETER);
    EXPECT_EQ(takeError(vi), badParameter(2, "Null address for Error"));
}

// After clearing, the fetch reads like one from a session that never failed.
TEST_F(ErrorTest, ClearErrorDropsTheRecord) {
    openSimulated();
    ASSERT_EQ(Ivi_SetErrorInfo(vi, VI_FALSE, VI_ERROR_TMO, 0, VI_NULL), VI_SUCCESS);
    EXPECT_EQ(QUVEN_ClearError(vi), VI_SUCCESS);
    EXPECT_EQ(fetchError(vi).code, VI_SUCCESS);
}

// Without a session the record of the failed opening is found under handle 0.
TEST_F(ErrorTest, AFailedOpeningIsReportedUnderHandleZero) {
    // Non-zero, so the failed opening has to write VI_NULL itself for the check below to hold.
    ViSession session = 12345;
    const ViStatus status = QUVEN_InitWithOptions(const_cast<ViRsrc>("TEST::999999::INSTR"),
                                                  VI_FALSE, VI_FALSE, "", &session);
    ASSERT_LT(status, 0);
    EXPECT_EQ(session, VI_NULL);
    char hex[16];
    // The composed record prints the code with this same format, so the expected line can be built
    // for whichever status the opening returned.
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(status));
    // The description is requested while the record is still unread. The fetches below would fail
    // if describing a code disturbed it.
    const std::string line =
        "Primary Error: (Hex " + std::string(hex) + ") " + describe(VI_NULL, status) + "\n";

    ViStatus code = -1;
    // The size query comes first and keeps the record. The full fetch after it takes the record,
    // so the last fetch finds none.
    EXPECT_EQ(QUVEN_GetError(VI_NULL, &code, 0, VI_NULL), static_cast<ViStatus>(line.size() + 1));
    EXPECT_EQ(code, status);
    const Fetched fetched = fetchError(VI_NULL);
    EXPECT_EQ(fetched.code, status);
    EXPECT_EQ(fetched.text, line);
    EXPECT_EQ(fetchError(VI_NULL).code, VI_SUCCESS);
}

// An earlier session's error stays in its thread's record after the session is closed, unread
// or read on another thread; a failed opening must still report its own failure there.
struct FailedOpeningCase {
    const char *name;
    ViUInt16 interfaceType;  // of the scripted supply; 0: a resource where nothing listens
    const char *options;
    // Passes VI_NULL in place of the address for the new session handle.
    bool nullHandle;
    // Its primary code is also the status that the opening must return.
    RecordedError expected;
};

// Each round leaves an error in a session, closes that session, then makes an opening fail and
// reads handle 0. The cases fail over the setup string, the resource and the arguments
// respectively, and each runs with the earlier error unread and read elsewhere.
TEST_F(ErrorTest, AFailedOpeningReportsItsOwnFailureAfterAnUnrelatedError) {
    const FailedOpeningCase cases[] = {
        {"bad DriverSetup address",
         VI_INTF_ASRL,
         "DriverSetup=MCADDR:0",
         false,
         {IVI_ERROR_BAD_OPTION_VALUE, 0, "Bad value for rs485 address option in DriverSetup: 0"}},
        {"nothing listens", 0, "", false, {VI_ERROR_RSRC_NFOUND, 0, ""}},
        {"null handle", VI_INTF_TCPIP, "", true,
         badParameter(5, "Null address for Instrument Handle")},
    };
    for (const FailedOpeningCase &c : cases) {
        for (const bool readElsewhere : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (readElsewhere ? ", read on another thread" : ""));
            openTcp();
            answerSettings();
            // A negative voltage is refused, which leaves IVI_ERROR_INVALID_VALUE as the unrelated
            // earlier error.
            ASSERT_EQ(QUVEN_ConfigureVoltageLevel(vi, "1", -1.0), IVI_ERROR_INVALID_VALUE);
            if (readElsewhere) {
                RecordedError taken;
                // Joined at once, so taken is complete before the test thread looks at it.
                std::thread([&] { taken = takeError(vi); }).join();
                ASSERT_EQ(taken.primary, IVI_ERROR_INVALID_VALUE);
            }
            ASSERT_EQ(QUVEN_close(vi), VI_SUCCESS);
            vi = VI_NULL;

            std::string resource = "TEST::999999::INSTR";
            // A case with an interface type gets a fresh scripted supply that can answer. With 0
            // the resource stays the one where nothing listens.
            if (c.interfaceType != 0) {
                makePeer(c.interfaceType);
                resource = peer->resource();
            }
            ViSession session = VI_NULL;
            EXPECT_EQ(QUVEN_InitWithOptions(resource.data(), VI_FALSE, VI_FALSE, c.options,
                                            c.nullHandle ? VI_NULL : &session),
                      c.expected.primary);
            EXPECT_EQ(session, VI_NULL);
            ViStatus code = -1;
            // More than 1 means that there is some text. Being a size query, it leaves the record
            // for takeError below.
            EXPECT_GT(QUVEN_GetError(VI_NULL, &code, 0, VI_NULL), 1);
            EXPECT_EQ(code, c.expected.primary);
            EXPECT_EQ(takeError(VI_NULL), c.expected);
        }
    }
}

// Setting an earlier unread record aside must not lose it when the opening succeeds.
TEST_F(ErrorTest, ASuccessfulOpeningLeavesAnEarlierFailedOpeningUnderHandleZero) {
    ViSession session = VI_NULL;
    const ViStatus failed = QUVEN_InitWithOptions(const_cast<ViRsrc>("TEST::999999::INSTR"),
                                                  VI_FALSE, VI_FALSE, "", &session);
    ASSERT_LT(failed, 0);
    // The failure has not been read yet, so this opening starts with an unread record under handle
    // 0.
    openTcp();
    EXPECT_EQ(takeError(VI_NULL), (RecordedError{failed, 0, ""}));
}

// A status kept from a session closed since is still described, as for handle 0.
TEST_F(ErrorTest, ACodeIsDescribedWhateverTheHandle) {
    openSimulated();
    const ViSession closed = vi;
    ASSERT_EQ(QUVEN_close(closed), VI_SUCCESS);
    vi = VI_NULL;
    // One handle was valid until the close above and the other was not obtained from any opening.
    // Both must give the same text as VI_NULL.
    for (const ViSession handle : {closed, static_cast<ViSession>(0x7777)}) {
        for (const ViStatus code : {static_cast<ViStatus>(0xBFFA1001), IVI_ERROR_INVALID_VALUE,
                                    VI_ERROR_TMO, static_cast<ViStatus>(0x12345678)}) {
            SCOPED_TRACE(::testing::Message() << "handle " << handle << " code " << code);
            ViChar text[256] = "";
            EXPECT_EQ(QUVEN_error_message(handle, code, text), VI_SUCCESS);
            EXPECT_EQ(std::string(text), describe(VI_NULL, code));
        }
    }
}

// The self-test reply is a pass. The failure comes from the status check after it, where *ESR?
// returns 32, the command error bit of IEEE 488.2.
TEST_F(ErrorTest, AFailedStatusCheckIsDescribed) {
    openTcp("QueryInstrStatus=1");
    answer("*TST?", "0");
    answer("*ESR?", "32");
    ViInt16 result = -1;
    ViChar message[256] = "";
    ASSERT_EQ(QUVEN_self_test(vi, &result, message), IVI_ERROR_INSTRUMENT_STATUS);
    EXPECT_EQ(fetchError(vi).text, "Primary Error: (Hex 0xBFFA0001) " +
                                       describe(vi, IVI_ERROR_INSTRUMENT_STATUS) + "\n");
}

// ---- The caller-buffer rule -----------------------------------------------------------------

struct BufferCase {
    ViInt32 size;
    // VI_SUCCESS when the whole text fitted, otherwise the size needed including the terminator.
    ViStatus result;
    const char *copied;  // nullptr: nothing written
};

// GoogleTest finds this by argument-dependent lookup. Without it the trace would show the raw
// bytes of the struct.
void PrintTo(const BufferCase &c, std::ostream *os) {
    *os << "bufferSize " << c.size;
}

// Runs each case on a buffer larger than any text, filled with '#', and checks that nothing past
// the copied text and its terminator was written.
template <typename Call>
void checkBufferRule(const BufferCase (&cases)[7], Call call) {
    for (const BufferCase &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c));
        // The call is told c.size but always gets 2048 elements, so a write past the stated size
        // lands in filler and is detected.
        std::vector<ViChar> buffer(2048, '#');
        EXPECT_EQ(call(c.size, buffer.data()), c.result);
        // For a size of 10 the copied text has 9 characters, so 10 elements are written and the
        // filler must begin at index 10.
        const std::size_t written = c.copied == nullptr ? 0 : std::strlen(c.copied) + 1;
        if (c.copied != nullptr) {
            EXPECT_STREQ(buffer.data(), c.copied);
        }
        for (std::size_t i = written; i < buffer.size(); ++i) {
            // Stops at the first stray write instead of reporting up to 2048 of them. It leaves
            // the function, so later cases do not run.
            ASSERT_EQ(buffer[i], '#') << "written at " << i;
        }
    }
}

// The text is 76 characters; 77 is the required size.
TEST_F(ErrorTest, GetErrorFollowsTheBufferRule) {
    openSimulated();
    const std::string text = kTriggerLine;
    ASSERT_EQ(text.size(), 76u);
    // A cut text is one character shorter than the stated size, because the terminator takes the
    // last place.
    const std::string cut9 = text.substr(0, 9);
    const std::string cut75 = text.substr(0, 75);
    const BufferCase cases[] = {
        {0, 77, nullptr},        {1, 77, ""},           {10, 77, cut9.c_str()},
        {76, 77, cut75.c_str()}, {77, 0, text.c_str()}, {INT_MAX, 0, text.c_str()},
        {-1, 0, text.c_str()},
    };
    checkBufferRule(cases, [&](ViInt32 size, ViChar *buffer) {
        // Every fetch takes the record, so each case gets a fresh one.
        Ivi_ClearErrorInfo(vi);
        Ivi_SetErrorInfo(vi, VI_FALSE, static_cast<ViStatus>(0xBFFA1001), 0, VI_NULL);
        // The code must be delivered in every case, even when the text is cut or the size is 0.
        ViStatus code = -1;
        const ViStatus result = QUVEN_GetError(vi, &code, size, buffer);
        EXPECT_EQ(code, static_cast<ViStatus>(0xBFFA1001));
        return result;
    });
}

// The name has one character, so 2 is the required size. Size 1 leaves room for the terminator
// alone, and any negative size down to INT_MIN counts as unlimited.
TEST_F(ErrorTest, GetChannelNameFollowsTheSameBufferRule) {
    openSimulated();
    const BufferCase cases[] = {
        {0, 2, nullptr}, {1, 2, ""},        {2, 0, "1"},       {3, 0, "1"},
        {-1, 0, "1"},    {INT_MIN, 0, "1"}, {INT_MAX, 0, "1"},
    };
    checkBufferRule(cases, [&](ViInt32 size, ViChar *buffer) {
        return QUVEN_GetChannelName(vi, 1, size, buffer);
    });
}

// Calls the copying helper directly, without a session. Size 1 already holds the complete empty
// text, so it succeeds where size 0 reports 1.
TEST(CallerBufferTest, AnEmptyTextNeedsOneCharacter) {
    const BufferCase cases[] = {
        {0, 1, nullptr}, {1, 0, ""},   {2, 0, ""},       {-1, 0, ""},
        {-7, 0, ""},     {100, 0, ""}, {INT_MAX, 0, ""},
    };
    checkBufferRule(
        cases, [](ViInt32 size, ViChar *buffer) { return copyToCallerBuffer("", size, buffer); });
}

// ---- Coercion records and interchange warnings ----------------------------------------------

TEST_F(ErrorTest, RecordsAndWarningsAreHandedThroughFromTheEngine) {
    openSimulated("InterchangeCheck=1");
    // Not empty, so the empty result has to be written by the call.
    ViChar text[256] = "#";
    EXPECT_EQ(QUVEN_GetNextCoercionRecord(vi, sizeof text, text), VI_SUCCESS);
    EXPECT_STREQ(text, "");

    ViReal64 measurement = 0.0;
    // The measurement is made without configuring anything first, and it leaves an interchange
    // warning behind.
    ASSERT_EQ(QUVEN_Measure(vi, "1", QUVEN_VAL_MEASURE_VOLTAGE, &measurement), VI_SUCCESS);
    // A size query does not use up the warning, so the next call returns the same one with the
    // announced length.
    const ViStatus required = QUVEN_GetNextInterchangeWarning(vi, 0, VI_NULL);
    EXPECT_GT(required, 1);
    EXPECT_EQ(QUVEN_GetNextInterchangeWarning(vi, sizeof text, text), VI_SUCCESS);
    EXPECT_EQ(std::strlen(text) + 1, static_cast<std::size_t>(required));
    EXPECT_EQ(QUVEN_ResetInterchangeCheck(vi), VI_SUCCESS);
    // Drops any further warnings, so the following request finds an empty list.
    EXPECT_EQ(QUVEN_ClearInterchangeWarnings(vi), VI_SUCCESS);
    EXPECT_EQ(QUVEN_GetNextInterchangeWarning(vi, sizeof text, text), VI_SUCCESS);
    EXPECT_STREQ(text, "");

    // The engine's status, unchanged, for a handle that is no session.
    EXPECT_EQ(QUVEN_ClearError(vi + 1000), IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(QUVEN_GetNextCoercionRecord(vi + 1000, sizeof text, text),
              IVI_ERROR_INVALID_SESSION_HANDLE);
    EXPECT_EQ(QUVEN_ClearInterchangeWarnings(vi + 1000), IVI_ERROR_INVALID_SESSION_HANDLE);
}

}  // namespace
}  // namespace quven::testing
