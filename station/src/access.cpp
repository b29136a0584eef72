#include "access.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "config.h"

namespace quven::station {

namespace {

std::string_view trim(std::string_view s) {
    const auto first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n");
    return s.substr(first, last - first + 1);
}

// Tokens are printable ASCII without spaces, so they fit a header and a cookie unchanged.
bool validToken(std::string_view token) {
    if (token.size() < 16 || token.size() > 512) return false;
    for (const char c : token) {
        if (c <= ' ' || c > '~' || c == ';' || c == ',' || c == '"' || c == '\\') return false;
    }
    return true;
}

std::string errnoText() {
    return std::error_code(errno, std::generic_category()).message();
}

std::string systemError(const std::string &what, const std::string &file) {
    return what + " " + file + ": " + errnoText();
}

}  // namespace

bool sameSecret(std::string_view given, std::string_view expected) {
    unsigned char diff = given.size() == expected.size() ? 0 : 1;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0;
        diff |= g ^ static_cast<unsigned char>(expected[i]);
    }
    // Keeps the compiler from ending the loop early once diff is set.
    volatile unsigned char result = diff;
    return result == 0;
}

std::optional<std::string> presentedToken(std::string_view authorization, std::string_view cookie) {
    const std::string_view auth = trim(authorization);
    if (auth.size() > 7 && (auth.substr(0, 7) == "Bearer " || auth.substr(0, 7) == "bearer ")) {
        return std::string(trim(auth.substr(7)));
    }
    std::size_t start = 0;
    while (start < cookie.size()) {
        auto end = cookie.find(';', start);
        if (end == std::string_view::npos) end = cookie.size();
        const std::string_view pair = trim(cookie.substr(start, end - start));
        const auto equals = pair.find('=');
        if (equals != std::string_view::npos && trim(pair.substr(0, equals)) == kTokenCookie) {
            return std::string(trim(pair.substr(equals + 1)));
        }
        start = end + 1;
    }
    return std::nullopt;
}

std::string newToken() {
    unsigned char bytes[32];
    std::size_t got = 0;
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw ConfigError("cannot get random bytes for a token: " + errnoText());
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

std::optional<TokenSource> loadToken(const std::string &file, bool create) {
    if (file.empty()) {
        // Read once at start-up, before any thread exists.
        const char *env = std::getenv(kTokenEnvironment);  // NOLINT(concurrency-mt-unsafe)
        if (env == nullptr || *env == '\0') return std::nullopt;
        const std::string token(trim(env));
        if (!validToken(token)) {
            throw ConfigError(std::string("the token in ") + kTokenEnvironment +
                              " must be 16 to 512 printable characters without spaces, ';', ',', "
                              "quotes or backslashes");
        }
        return TokenSource{token, std::string("the environment variable ") + kTokenEnvironment,
                           false};
    }
    int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    bool created = false;
    if (fd < 0 && errno == ENOENT && create) {
        fd = open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) throw ConfigError(systemError("cannot create the token file", file));
        const std::string token = newToken();
        const std::string line = token + "\n";
        const bool written =
            write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        close(fd);
        if (!written) {
            unlink(file.c_str());
            throw ConfigError(systemError("cannot write the token file", file));
        }
        return TokenSource{token, file, true};
    }
    if (fd < 0) {
        throw ConfigError(systemError("cannot open the token file", file) +
                          (errno == ENOENT ? " (--create-token makes one)" : ""));
    }
    struct stat info {};
    if (fstat(fd, &info) == 0 && (info.st_mode & 077) != 0) {
        close(fd);
        throw ConfigError("the token file " + file +
                          " may be read by other users: make it private (chmod 600)");
    }
    std::string text;
    char buffer[1024];
    ssize_t n = 0;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() < 4096) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    const std::string token(trim(std::string_view(text).substr(0, text.find('\n'))));
    if (!validToken(token)) {
        throw ConfigError("the token in " + file +
                          " must be one line of 16 to 512 printable characters without spaces, "
                          "';', ',', quotes or backslashes");
    }
    return TokenSource{token, file, created};
}

}  // namespace quven::station
