// The page the station serves is byte for byte the page in the source tree.
#include "web_assets.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace {

using quven::station::findWebAsset;

// A file that cannot be opened yields an empty string, not an error, so the caller has to check
// for that.
std::string sourceFile(const std::string &name) {
    std::ifstream in(std::string(QUVEN_WEB_SOURCE_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Served {
    const char *path;
    const char *file;
    const char *contentType;
};

TEST(WebAssets, EveryFileIsServedWholeWithItsType) {
    const Served served[] = {
        {"/index.html", "index.html", "text/html; charset=utf-8"},
        {"/app.js", "app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "style.css", "text/css; charset=utf-8"},
        {"/icon.svg", "icon.svg", "image/svg+xml"},
    };
    for (const auto &s : served) {
        SCOPED_TRACE(s.path);
        const auto *asset = findWebAsset(s.path);
        // A fatal check, since the lines below dereference the pointer; it ends the whole test,
        // leaving later entries unchecked.
        ASSERT_NE(asset, nullptr);
        EXPECT_EQ(asset->path, s.path);
        EXPECT_EQ(asset->contentType, s.contentType);
        const std::string expected = sourceFile(s.file);
        // Without this, an unreadable source file would compare equal to an empty served body.
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(asset->body, expected);
    }
}

TEST(WebAssets, RootIsTheIndexAndNothingElseMatchesLoosely) {
    // Compares pointers, so both paths must lead to the same asset object. Two nulls would pass
    // too, but the test above requires "/index.html" to be found.
    EXPECT_EQ(findWebAsset("/"), findWebAsset("/index.html"));
    // Lookup is exact: case, a query string, a trailing or doubled slash each make a miss.
    for (const char *path : {"", "index.html", "/INDEX.HTML", "/app.js?x=1", "/app.js/",
                             "/../app.js", "/web_assets.h", "/CMakeLists.txt", "//app.js"}) {
        EXPECT_EQ(findWebAsset(path), nullptr) << path;
    }
}

}  // namespace
