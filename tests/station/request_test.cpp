// Paths and bodies as clients send them, well-formed or not.
#include <gtest/gtest.h>

#include "request.h"

namespace quven::station {
namespace {

// Checks the decoding of requests before any supply is involved. parseRoute turns a path into an
// endpoint with its supply and preset, and allows says which methods that endpoint takes.
// decodePatch and decodePreset return either the decoded value or a BodyError with a short
// description and a longer reason, so a bad body is an ordinary result and not an exception.
// decodeLogin returns just the token or nothing.
TEST(Route, PathsMapToTheirEndpoints) {
    struct Case {
        const char *path;
        Endpoint endpoint;
        const char *supply;
        int preset;
    };
    // A preset that is out of range or not a plain number keeps its endpoint and gets preset 0, as
    // 17, +1 and 1x show; callers must treat 0 as no such preset. /apix is a page because only
    // /api itself and paths below /api/ belong to the API. Empty segments are not skipped:
    // /api//supplies is unknown, not another spelling of /api/supplies.
    const Case cases[] = {
        {"/api/station", Endpoint::station, "", 0},
        {"/api/supplies", Endpoint::supplies, "", 0},
        {"/api/supplies/bench-1", Endpoint::supply, "bench-1", 0},
        {"/api/supplies/a/protection-reset", Endpoint::protectionReset, "a", 0},
        {"/api/supplies/a/presets/1", Endpoint::preset, "a", 1},
        {"/api/supplies/a/presets/16/recall", Endpoint::presetRecall, "a", 16},
        {"/api/supplies/a/presets/17", Endpoint::preset, "a", 0},
        {"/api/supplies/a/presets/0", Endpoint::preset, "a", 0},
        {"/api/supplies/a/presets/+1", Endpoint::preset, "a", 0},
        {"/api/supplies/a/presets/1x/recall", Endpoint::presetRecall, "a", 0},
        {"/api/supplies/a/errors", Endpoint::errors, "a", 0},
        {"/api/supplies/a/reset", Endpoint::reset, "a", 0},
        {"/api/events", Endpoint::events, "", 0},
        {"/api/login", Endpoint::login, "", 0},
        {"/metrics", Endpoint::metrics, "", 0},
        {"/", Endpoint::page, "", 0},
        {"/app.js", Endpoint::page, "", 0},
        {"/apix", Endpoint::page, "", 0},
        {"/api", Endpoint::unknown, "", 0},
        {"/api/", Endpoint::unknown, "", 0},
        {"/api/supplies/a/b", Endpoint::unknown, "", 0},
        {"/api/supplies/a/presets/1/recall/x", Endpoint::unknown, "", 0},
        {"/api//supplies", Endpoint::unknown, "", 0},
        {"/api/supplies//", Endpoint::unknown, "", 0},
        {"/api/supplies/", Endpoint::unknown, "", 0},
        {"/api/supplies//reset", Endpoint::unknown, "", 0},
        {"", Endpoint::unknown, "", 0},
        {"api/supplies", Endpoint::unknown, "", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        const Route r = parseRoute(c.path);
        EXPECT_EQ(r.endpoint, c.endpoint);
        EXPECT_EQ(r.supply, c.supply);
        EXPECT_EQ(r.preset, c.preset);
    }
}

TEST(Route, MethodsPerEndpoint) {
    EXPECT_TRUE(allows(Endpoint::supply, "GET"));
    EXPECT_TRUE(allows(Endpoint::supply, "PATCH"));
    EXPECT_FALSE(allows(Endpoint::supply, "POST"));
    EXPECT_TRUE(allows(Endpoint::preset, "POST"));
    EXPECT_FALSE(allows(Endpoint::reset, "GET"));
    // GE is the beginning of GET, so this fails if methods are looked up as a piece of text and
    // not as whole names.
    EXPECT_FALSE(allows(Endpoint::supplies, "GE"));
    EXPECT_EQ(allowedMethods(Endpoint::supply), "GET, PATCH");
}

TEST(Patch, EveryKindOfFieldDecodes) {
    const auto decoded = decodePatch(
        R"({"voltage": 12, "current_limit": 1.5, "current_limit_behavior": "trip",
            "ovp_enabled": false, "output": true, "uvl": 0})");
    ASSERT_TRUE(std::holds_alternative<Patch>(decoded));
    const Patch &p = std::get<Patch>(decoded);
    EXPECT_EQ(p.get(Field::voltage), 12.0);
    EXPECT_EQ(p.get(Field::currentLimit), 1.5);
    // A patch holds every field as a double: the word trip becomes 1, false 0 and true 1.
    EXPECT_EQ(p.get(Field::currentLimitBehavior), 1.0);
    EXPECT_EQ(p.get(Field::ovpEnabled), 0.0);
    EXPECT_EQ(p.get(Field::output), 1.0);
    EXPECT_EQ(p.get(Field::uvl), 0.0);
    // A field that was not sent has no value, while uvl above was sent as 0. Mixing the two up
    // would either change settings nobody named or ignore a zero.
    EXPECT_FALSE(p.get(Field::ovpLimit).has_value());
}

TEST(Patch, BadBodiesSayWhatIsWrong) {
    struct Case {
        std::string body;
        const char *description;
        const char *inReason;
    };
    // Some rows depend on the order of checks. The 20 nested brackets are balanced, valid JSON, so
    // only the depth limit can refuse them. The body of kMaxBody + 1 spaces is not valid JSON
    // either, yet must be reported as too large, so size is checked before parsing. 1e999 does not
    // fit a double and counts as malformed. A NUL in a field name appears in the reason as an
    // escape, not as a raw byte.
    const Case cases[] = {
        {"", "malformed JSON", "not valid JSON"},
        {"{\"voltage\": 1", "malformed JSON", "not valid JSON"},
        {"[1, 2]", "malformed request", "not array"},
        {"12", "malformed request", "not number"},
        {"{}", "nothing to change", "names no setting"},
        {R"({"volts": 3})", "unknown field", "\"volts\""},
        {R"({"voltage": "3"})", "wrong type", "\"voltage\" must be a number, not string"},
        {R"({"voltage": null})", "wrong type", "not null"},
        {R"({"output": 1})", "wrong type", "\"output\" must be true or false"},
        {R"({"current_limit_behavior": "TRIP"})", "wrong value", "\"regulate\" or \"trip\""},
        {R"({"voltage": 1e999})", "malformed JSON", "not valid JSON"},
        {std::string(20, '[') + std::string(20, ']'), "malformed JSON", "nested deeper"},
        {R"({"a\u0000b": 1})", "unknown field", "\\u0000"},
        {std::string(kMaxBody + 1, ' '), "request body too large", "64 KiB"},
    };
    for (const auto &c : cases) {
        // The name is cut to 60 characters, or a failure in the oversized row would print the
        // whole body.
        SCOPED_TRACE(c.body.substr(0, 60));
        const auto decoded = decodePatch(c.body);
        // This must be fatal: std::get below throws if the variant holds a Patch.
        ASSERT_TRUE(std::holds_alternative<BodyError>(decoded));
        const auto &e = std::get<BodyError>(decoded);
        EXPECT_EQ(e.description, c.description);
        EXPECT_NE(e.reason.find(c.inReason), std::string::npos) << e.reason;
    }
}

TEST(Patch, DeepNestingInsideStringsIsOnlyText) {
    // The 100 brackets stand inside a string and add no depth. If they were counted, the result
    // would be "malformed JSON" and not the complaint about the field x.
    const std::string body = R"({"voltage": 1, "x": ")" + std::string(100, '[') + "\"}";
    const auto decoded = decodePatch(body);
    ASSERT_TRUE(std::holds_alternative<BodyError>(decoded));
    EXPECT_EQ(std::get<BodyError>(decoded).description, "unknown field");
}

TEST(Preset, NeedsBothNumbersAndNothingElse) {
    const auto good = decodePreset(R"({"voltage": 5, "current": 1.5})");
    ASSERT_TRUE(std::holds_alternative<Preset>(good));
    EXPECT_EQ(std::get<Preset>(good).voltage, 5.0);
    EXPECT_EQ(std::get<Preset>(good).current, 1.5);
    // In turn: current missing, current of the wrong type, a key too many, and a body that is no
    // object.
    for (const char *bad : {R"({"voltage": 5})", R"({"voltage": 5, "current": true})",
                            R"({"voltage": 5, "current": 1, "x": 0})", "[]"}) {
        SCOPED_TRACE(bad);
        EXPECT_TRUE(std::holds_alternative<BodyError>(decodePreset(bad)));
    }
}

TEST(Login, TokenFromJsonOrForm) {
    EXPECT_EQ(decodeLogin(R"({"token": "abc"})", false), "abc");
    // In a form, + stands for a space and %2B for a real plus, so a%2Bb+c becomes "a+b c". Turning
    // + into a space after decoding the escapes would lose the real plus. The token is also found
    // behind another pair.
    EXPECT_EQ(decodeLogin("x=1&token=a%2Bb+c", true), "a+b c");
    // An escape without valid hex digits stays as it was sent and does not make the login fail to
    // decode.
    EXPECT_EQ(decodeLogin("token=%zz", true), "%zz");
    EXPECT_EQ(decodeLogin(R"({"token": 5})", false), std::nullopt);
    // The key must match in full; tok is not accepted for token.
    EXPECT_EQ(decodeLogin("tok=1", true), std::nullopt);
}

}  // namespace
}  // namespace quven::station
