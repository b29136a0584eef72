// The front panel's files, compiled into the station so it needs nothing from disk or the network.
#pragma once

#include <string_view>

namespace quven::station {

struct WebAsset {
    std::string_view path;         // "/index.html", "/app.js"
    std::string_view contentType;  // with a charset for text
    std::string_view body;
};

// The asset served at `path`, or null. "/" is "/index.html"; a query string is not part of the
// path and must be cut off by the caller.
const WebAsset *findWebAsset(std::string_view path);

}  // namespace quven::station
