// The HTTP API as plain functions of a request: access rules, routing, answers. The HTTP
// server only carries requests here and answers back.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "request.h"
#include "station.h"

namespace quven::station {

struct HttpRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> query;
    std::string body;
    std::string contentType;
    std::string authorization;
    std::string cookie;
    std::string origin;
    std::string host;
};

struct HttpResponse {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // An event stream to open: the server then feeds it from the hub.
    bool stream = false;
    std::set<std::string> streamSupplies;
};

struct WebPage {
    std::string_view contentType;
    std::string_view body;
};
// The panel's files by path ("/" is "/index.html"); nullopt when absent. Without a built panel
// the function itself is empty.
using PageSource = std::function<std::optional<WebPage>(std::string_view path)>;

struct AccessPolicy {
    std::optional<std::string> token;  // none: every request is let in
    bool metricsWithoutToken = false;
};

class Api {
  public:
    Api(Station &station, AccessPolicy access, PageSource pages, std::string version);

    HttpResponse handle(const HttpRequest &request);

  private:
    HttpResponse dispatch(const HttpRequest &request);
    HttpResponse supplyAction(const HttpRequest &request, Worker &worker, Endpoint endpoint,
                              int preset);
    HttpResponse page(const HttpRequest &request) const;
    HttpResponse login(const HttpRequest &request) const;
    bool authorized(const HttpRequest &request) const;

    Station &station_;
    const AccessPolicy access_;
    const PageSource pages_;
    const std::string version_;
};

// The supply as GET /api/supplies shows it, and in full.
Json summaryJson(const SupplyView &view);
Json detailJson(const SupplyView &view);
Json errorJson(const ErrorInfo &error);
HttpResponse errorResponse(int status, const std::string &description, const std::string &reason,
                           const std::optional<ErrorInfo> &from = std::nullopt);

}  // namespace quven::station
