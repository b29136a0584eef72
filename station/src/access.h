// Who may use the station: the token, where it comes from, and how a request shows it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quven::station {

inline constexpr const char *kTokenEnvironment = "QUVEN_STATION_TOKEN";
inline constexpr const char *kTokenCookie = "quven_station_token";

// Equal in a time that depends only on the length of `expected`, not on where `given` differs.
bool sameSecret(std::string_view given, std::string_view expected);

// The token a request carries: "Authorization: Bearer TOKEN", else the cookie.
std::optional<std::string> presentedToken(std::string_view authorization, std::string_view cookie);

struct TokenSource {
    std::string token;
    std::string where;  // for messages: the file, or the environment variable; never the token
    bool created = false;
};

// Reads the token from `file` (its first line, white space trimmed) or, without a file, from the
// environment. With `create`, a missing file is created with mode 0600 holding a new random
// token. Throws ConfigError naming the file on failure; nullopt when there is no token at all.
std::optional<TokenSource> loadToken(const std::string &file, bool create);

// 32 random bytes from the system, as 64 hex digits.
std::string newToken();

}  // namespace quven::station
