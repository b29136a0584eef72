// The token: how a request shows it, how it is compared, where it is kept.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "access.h"
#include "config.h"

namespace quven::station {
namespace {

// Checks the station's token from three sides: comparing it, finding it in request headers, and
// loading it from a file or the environment. The first two groups only call functions on strings.
// The TokenFile cases work on real files, so the fixture gives each test its own directory and
// clears the token variable before and after, which keeps one test's setup from deciding another's
// result. loadToken can return a token with its origin, return nothing or throw ConfigError, and
// the tests keep these outcomes apart.
TEST(Secret, EqualOnlyWhenEveryByteAndTheLengthMatch) {
    const std::string token = "0123456789abcdef";
    struct Case {
        std::string given;
        bool same;
    };
    // The last row passes the length 16 explicitly: without it the string would end at the NUL
    // with 15 bytes and only repeat the length case.
    const Case cases[] = {
        {token, true},
        {"", false},
        {token.substr(0, 15), false},
        {token + "0", false},
        {"1123456789abcdef", false},
        {"0123456789abcdeF", false},
        {std::string("0123456789abcde\0", 16), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.given);
        EXPECT_EQ(sameSecret(c.given, token), c.same);
    }
}

TEST(Presented, BearerHeaderOrCookie) {
    EXPECT_EQ(presentedToken("Bearer abc", ""), "abc");
    // The scheme matches in any letter case, and spaces around the token are dropped.
    EXPECT_EQ(presentedToken("  bearer   abc  ", ""), "abc");
    EXPECT_EQ(presentedToken("", "a=1; quven_station_token=xyz; b=2"), "xyz");
    // With both present, the header wins over the cookie.
    EXPECT_EQ(presentedToken("Bearer abc", "quven_station_token=xyz"), "abc");
    EXPECT_EQ(presentedToken("Basic abc", ""), std::nullopt);
    EXPECT_EQ(presentedToken("", "quven_station_tokenx=1"), std::nullopt);
    EXPECT_EQ(presentedToken("", ""), std::nullopt);
}

class TokenFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = std::filesystem::temp_directory_path() /
               ("quven-station-token-" + std::to_string(getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
        unsetenv(kTokenEnvironment);
    }
    void TearDown() override {
        std::filesystem::remove_all(dir_);
        unsetenv(kTokenEnvironment);
    }
    std::string path(const char *name) const { return (dir_ / name).string(); }
    // The temporary stream is destroyed at the end of its statement, so the text is on file before
    // chmod. chmod sets the exact mode, whatever the umask.
    void write(const std::string &file, const std::string &text, mode_t mode) const {
        std::ofstream(file) << text;
        chmod(file.c_str(), mode);
    }

    std::filesystem::path dir_;
};

TEST_F(TokenFile, CreatedPrivateAndReadBack) {
    const auto file = path("t");
    const auto made = loadToken(file, true);
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->created);
    EXPECT_EQ(made->where, file);
    EXPECT_EQ(made->token.size(), 64u);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Even with creation allowed, an existing file is read and not replaced; otherwise each start
    // would lock out clients holding the earlier token.
    const auto again = loadToken(file, true);
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->created);
    EXPECT_EQ(again->token, made->token);
    EXPECT_NE(newToken(), made->token);
}

TEST_F(TokenFile, RefusedFilesSayWhy) {
    struct Case {
        const char *name;
        std::string text;
        mode_t mode;
        const char *inMessage;
    };
    // The first row has acceptable text, so only its mode can cause the refusal. The "spaces" row
    // is 21 characters long, so its length is in range and only the space is at fault.
    const Case cases[] = {
        {"open", "0123456789abcdef0123\n", 0644, "may be read by other users"},
        {"short", "abc\n", 0600, "16 to 512 printable characters"},
        {"spaces", "0123456789 abcdef0123\n", 0600, "without spaces"},
        {"empty", "", 0600, "16 to 512"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = path(c.name);
        write(file, c.text, c.mode);
        try {
            loadToken(file, false);
            ADD_FAILURE() << "accepted";
        } catch (const ConfigError &e) {
            EXPECT_NE(std::string(e.what()).find(c.inMessage), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
        }
    }
    try {
        loadToken(path("missing"), false);
        ADD_FAILURE() << "accepted";
    } catch (const ConfigError &e) {
        EXPECT_NE(std::string(e.what()).find("--create-token"), std::string::npos);
    }
}

TEST_F(TokenFile, FirstLineTrimmedAndEnvironmentWithoutFile) {
    const auto file = path("t");
    write(file, "  0123456789abcdef0123  \nsecond line\n", 0600);
    EXPECT_EQ(loadToken(file, false)->token, "0123456789abcdef0123");
    EXPECT_EQ(loadToken("", false), std::nullopt);
    setenv(kTokenEnvironment, "fedcba9876543210fedc", 1);
    const auto env = loadToken("", false);
    ASSERT_TRUE(env);
    EXPECT_EQ(env->token, "fedcba9876543210fedc");
    // The origin is meant for display, so it must not contain the token itself.
    EXPECT_EQ(env->where.find("fedcba"), std::string::npos);
    // The variable is still set here, which shows that a named file takes precedence over it.
    EXPECT_EQ(loadToken(file, false)->token, "0123456789abcdef0123");
}

}  // namespace
}  // namespace quven::station
