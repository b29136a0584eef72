// The API as a client meets it: status codes, the error envelope, the token rules.
#include <gtest/gtest.h>

#include "api.h"
#include "station_fixture.h"

namespace quven::station {
namespace {

using testing::FakeStation;

// Drives Api::handle directly with hand-built requests and checks status, headers and body.
// request() fills in a host and, for a non-empty body, a JSON content type, so a test changes only
// the field it is about. ApiTest gives its tests a station with supplies a and b and an Api with a
// default access policy, while the token, page and metrics tests build their own. A test that
// changes a fake supply does so under that supply's mutex, then waits until the worker's view
// shows the change before it calls the API.
HttpRequest request(std::string method, std::string path, std::string body = "") {
    HttpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.body = std::move(body);
    r.host = "127.0.0.1:8080";
    if (!r.body.empty()) r.contentType = "application/json";
    return r;
}

Json parsed(const HttpResponse &r) {
    return Json::parse(r.body);
}

class ApiTest : public ::testing::Test {
  protected:
    // The station must be declared before the Api, which is built from it: members are constructed
    // in this order and destroyed in reverse, so the station outlives the Api.
    FakeStation fake{{"a", "b"}};
    Api api{fake.station(), AccessPolicy{}, {}, "1.1.0"};
};

TEST_F(ApiTest, StatusOfEveryKindOfRequest) {
    struct Case {
        const char *method;
        const char *path;
        const char *body;
        int status;
    };
    // The codes separate who objects. A voltage of 60 is well-formed but refused by the supply, so
    // it gives 422; an unknown field, broken JSON or a missing current gives 400. A supply or
    // preset number that does not exist gives 404, as with preset 17, and a known path with the
    // wrong method gives 405. The escaped slash in a%2Fb does not lead to any endpoint. The rows
    // share one station, so accepted changes stay in force for later rows.
    const Case cases[] = {
        {"GET", "/api/station", "", 200},
        {"GET", "/api/supplies", "", 200},
        {"GET", "/api/supplies/a", "", 200},
        {"PATCH", "/api/supplies/a", R"({"voltage": 6})", 200},
        {"PATCH", "/api/supplies/a", R"({"voltage": 60})", 422},
        {"PATCH", "/api/supplies/a", R"({"volts": 6})", 400},
        {"PATCH", "/api/supplies/a", "{", 400},
        {"PATCH", "/api/supplies/zz", R"({"voltage": 6})", 404},
        {"POST", "/api/supplies/a/protection-reset", "", 200},
        {"POST", "/api/supplies/a/presets/3", R"({"voltage": 1, "current": 0.5})", 200},
        {"POST", "/api/supplies/a/presets/3", R"({"voltage": 1})", 400},
        {"GET", "/api/supplies/a/presets/3", "", 200},
        {"POST", "/api/supplies/a/presets/17", R"({"voltage": 1, "current": 0.5})", 404},
        {"POST", "/api/supplies/a/presets/3/recall", "", 200},
        {"POST", "/api/supplies/a/errors", "", 200},
        {"POST", "/api/supplies/a/reset", "", 200},
        {"GET", "/api/supplies/a/reset", "", 405},
        {"DELETE", "/api/supplies/a", "", 405},
        {"GET", "/api/nothing", "", 404},
        {"GET", "/api/supplies/a%2Fb", "", 404},
        {"GET", "/metrics", "", 200},
        {"GET", "/", "", 200},
        {"GET", "/app.js", "", 404},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.body);
        const auto r = api.handle(request(c.method, c.path, c.body));
        EXPECT_EQ(r.status, c.status) << r.body;
        // Only JSON errors are held to the envelope, since an error may also be a page, like the
        // sign-in form sent with 401.
        if (r.status >= 400 && r.contentType == "application/json") {
            const Json e = parsed(r)["error"];
            EXPECT_TRUE(e["description"].is_string());
            EXPECT_TRUE(e.contains("status") && e.contains("hex") && e.contains("reason"));
        }
    }
}

TEST_F(ApiTest, RefusalCarriesTheDriverStatusAndTheReason) {
    const auto r = api.handle(request("PATCH", "/api/supplies/a", R"({"voltage": 60})"));
    ASSERT_EQ(r.status, 422);
    const Json e = parsed(r)["error"];
    // The number and the hex text are the same 32 bits: -1074135024 + 4294967296 = 3220832272,
    // which is 0xBFFA0010.
    EXPECT_EQ(e["status"], -1074135024);
    EXPECT_EQ(e["hex"], "0xBFFA0010");
    // The fake builds this from the table name of the first changed field it refuses, so it also
    // shows that the reason reaches the client unaltered.
    EXPECT_EQ(e["reason"], "voltage refused");
}

TEST_F(ApiTest, DetailAndListShowTheSupply) {
    const Json detail = parsed(api.handle(request("GET", "/api/supplies/a")));
    EXPECT_EQ(detail["name"], "a");
    EXPECT_EQ(detail["link"], "up");
    EXPECT_EQ(detail["identity"]["model"], "QUV20.000-38.000");
    EXPECT_EQ(detail["rating"], Json({{"voltage", 20.0}, {"current", 38.0}}));
    EXPECT_EQ(detail["settings"]["voltage"], 5.0);
    // Settings hold this field as a number, but clients see the word.
    EXPECT_EQ(detail["settings"]["current_limit_behavior"], "regulate");
    // Output can be set through PATCH, yet it must not appear among the settings.
    EXPECT_FALSE(detail["settings"].contains("output"));
    const Json list = parsed(api.handle(request("GET", "/api/supplies")))["supplies"];
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1]["name"], "b");
    EXPECT_EQ(list[1]["model"], "QUV20.000-38.000");
}

TEST_F(ApiTest, LinkDownIs409AndNothingIsSent) {
    auto &a = fake.supply("a");
    {
        // The lock must be released before the wait below: the fake's calls take the same mutex,
        // so holding it would block the worker and the link would never be seen as lost.
        std::lock_guard lock(a.mutex);
        a.linkDown = true;
    }
    // The worker notices the loss in its own time. Waiting for it makes sure the request meets a
    // link already known to be down.
    ASSERT_TRUE(
        FakeStation::eventually([&] { return fake.worker("a").view().link == Link::lost; }));
    const auto r = api.handle(request("POST", "/api/supplies/a/presets/2/recall"));
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(parsed(r)["error"]["description"], "the link to supply 'a' is down");
    // A lost link stays the trouble of one supply; its neighbour still answers.
    EXPECT_EQ(api.handle(request("GET", "/api/supplies/b")).status, 200);
}

TEST_F(ApiTest, RequestsFromAnotherOriginOrWithoutJsonAreRefused) {
    auto r = request("PATCH", "/api/supplies/a", R"({"voltage": 6})");
    r.origin = "http://evil.example";
    EXPECT_EQ(api.handle(r).status, 403);
    // This origin matches the host that request() fills in, port included, so it counts as the
    // station's own.
    r.origin = "http://127.0.0.1:8080";
    EXPECT_EQ(api.handle(r).status, 200);
    // The accepted origin stays in place, so 415 can only come from the content type.
    r.contentType = "text/plain";
    EXPECT_EQ(api.handle(r).status, 415);
    auto reset = request("POST", "/api/supplies/a/reset");
    // Browsers send the word null for origins they will not name, such as sandboxed frames. It
    // matches no host, and the check applies even to a POST without a body.
    reset.origin = "null";
    EXPECT_EQ(api.handle(reset).status, 403);
}

TEST_F(ApiTest, EventStreamFilterNamesKnownSupplies) {
    auto r = request("GET", "/api/events");
    r.query = {{"supply", "a"}};
    const auto ok = api.handle(r);
    // The answer is marked as a stream and carries the filter as a set, which tells the caller
    // whose events to send.
    EXPECT_TRUE(ok.stream);
    EXPECT_EQ(ok.streamSupplies, (std::set<std::string>{"a"}));
    r.query = {{"supply", "zz"}};
    EXPECT_EQ(api.handle(r).status, 404);
    // An unknown supply is something not found, but an unknown parameter is a malformed request,
    // hence 400 and not 404.
    r.query = {{"name", "a"}};
    EXPECT_EQ(api.handle(r).status, 400);
}

TEST(ApiToken, EveryRequestNeedsItExceptWhereAllowed) {
    FakeStation fake({"a"});
    const std::string token = "0123456789abcdef0123";
    struct Case {
        const char *method;
        const char *path;
        const char *authorization;
        const char *cookie;
        bool metricsOpen;
        int status;
    };
    // The wrong bearer token differs from the right one in its last digit only. The final two rows
    // belong together: opening the metrics lifts the check for /metrics and leaves /api/supplies
    // at 401.
    const Case cases[] = {
        {"GET", "/api/supplies", "", "", false, 401},
        {"GET", "/api/supplies", "Bearer 0123456789abcdef0124", "", false, 401},
        {"GET", "/api/supplies", "Bearer 0123456789abcdef0123", "", false, 200},
        {"GET", "/api/supplies", "", "quven_station_token=0123456789abcdef0123", false, 200},
        {"GET", "/api/events", "", "", false, 401},
        {"POST", "/api/supplies/a/reset", "", "", false, 401},
        {"GET", "/", "", "", false, 401},
        {"GET", "/metrics", "", "", false, 401},
        {"GET", "/metrics", "", "", true, 200},
        {"GET", "/api/supplies", "", "", true, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.path + " " + c.authorization + c.cookie);
        // The policy is handed over at construction, so each row needs its own Api, while the
        // station is shared and keeps what earlier rows did to it.
        Api api(fake.station(), AccessPolicy{token, c.metricsOpen}, {}, "1.1.0");
        auto r = request(c.method, c.path);
        r.authorization = c.authorization;
        r.cookie = c.cookie;
        const auto answer = api.handle(r);
        EXPECT_EQ(answer.status, c.status);
        // No answer may repeat the token, accepted requests included.
        EXPECT_EQ(answer.body.find(token), std::string::npos);
    }
    // A refused reset did nothing.
    const auto view = fake.worker("a").view();
    // A reset that got through would have left an event of type "action" in the worker's view.
    for (const auto &e : view.events)
        EXPECT_NE(e["type"], "action");
}

TEST(ApiToken, LoginSetsTheCookieOnlyForTheRightToken) {
    FakeStation fake({"a"});
    Api api(fake.station(), AccessPolicy{"0123456789abcdef0123", false}, {}, "1.1.0");
    auto wrong = request("POST", "/api/login", R"({"token": "nope"})");
    EXPECT_EQ(api.handle(wrong).status, 401);
    auto form = request("POST", "/api/login", "token=0123456789abcdef0123");
    // request() has labelled the body as JSON, so the form type must be set afterwards for it to
    // be read as key=value pairs.
    form.contentType = "application/x-www-form-urlencoded";
    const auto r = api.handle(form);
    // 303 makes the browser go on with a GET, so reloading the next page does not post the token
    // again.
    EXPECT_EQ(r.status, 303);
    bool cookie = false;
    for (const auto &[name, value] : r.headers) {
        if (name == "Set-Cookie") {
            // The whole value is compared because each attribute counts: HttpOnly hides the cookie
            // from scripts, SameSite=Strict keeps it off requests from other sites, and Path=/
            // sends it for pages and API alike.
            cookie = value ==
                     "quven_station_token=0123456789abcdef0123; HttpOnly; SameSite=Strict; Path=/";
        }
    }
    EXPECT_TRUE(cookie);
    const auto page = api.handle(request("GET", "/index.html"));
    EXPECT_EQ(page.status, 401);
    // The 401 page itself holds the sign-in form, so a person with a browser has a way in.
    EXPECT_NE(page.body.find("action=\"/api/login\""), std::string::npos);
}

TEST(ApiPages, PanelFilesAreServedWithTheirPolicy) {
    FakeStation fake({"a"});
    // The source knows only /index.html, so the 200 for "/" below shows that the root is mapped to
    // that name before the lookup.
    const PageSource pages = [](std::string_view path) -> std::optional<WebPage> {
        if (path == "/index.html") return WebPage{"text/html", "<p>panel</p>"};
        return std::nullopt;
    };
    Api api(fake.station(), AccessPolicy{}, pages, "1.1.0");
    const auto r = api.handle(request("GET", "/"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "<p>panel</p>");
    bool policy = false;
    for (const auto &[name, value] : r.headers) {
        // The OR keeps an earlier hit when further headers follow. The value is compared by its
        // beginning only, so more directives may come after the first.
        policy = policy ||
                 (name == "Content-Security-Policy" && value.rfind("default-src 'self'", 0) == 0);
    }
    EXPECT_TRUE(policy);
    EXPECT_EQ(api.handle(request("GET", "/missing.js")).status, 404);
}

TEST(Metrics, SamplesCountersAndHistogramInTheTextFormat) {
    FakeStation fake({"a"});
    {
        auto &a = fake.supply("a");
        // All three readings change under one lock, so no poll can pick up the new voltage with
        // the old current.
        std::lock_guard lock(a.mutex);
        a.reading.voltage = 12.5;
        a.reading.current = 2;
        a.reading.output = true;
    }
    // Metrics show the last sample, so the test waits for a poll made after the change. The power
    // line then follows as 12.5 * 2 = 25.
    ASSERT_TRUE(FakeStation::eventually([&] {
        const auto v = fake.worker("a").view();
        return v.sample && v.sample->reading.voltage == 12.5;
    }));
    Api api(fake.station(), AccessPolicy{}, {}, "1.1.0");
    // Made only for its side effect: it puts the 404 counter at 1. The /metrics request after it
    // succeeds and so cannot add to that count.
    api.handle(request("GET", "/api/nothing"));
    const auto text = api.handle(request("GET", "/metrics")).body;
    // The newline in most entries pins the whole value, so 12.5 cannot match 12.55. The bucket
    // entry stops before its number because the count of polls depends on timing.
    for (const char *line :
         {"# TYPE quven_voltage_volts gauge\n", "quven_voltage_volts{supply=\"a\"} 12.5\n",
          "quven_current_amperes{supply=\"a\"} 2\n", "quven_power_watts{supply=\"a\"} 25\n",
          "quven_output_on{supply=\"a\"} 1\n", "quven_trip{supply=\"a\",kind=\"oc\"} 0\n",
          "quven_link_up{supply=\"a\"} 1\n", "# TYPE quven_poll_duration_seconds histogram\n",
          "quven_poll_duration_seconds_bucket{supply=\"a\",le=\"+Inf\"} ",
          "quven_poll_errors_total{supply=\"a\"} 0\n",
          "quven_http_requests_total{method=\"GET\",code=\"404\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

}  // namespace
}  // namespace quven::station
