// Numbers and words from the command line, read strictly: all of the text, finite values.
#pragma once

#include <optional>
#include <string>

#include <CLI/CLI.hpp>

namespace quven::cli {

std::optional<double> parseReal(const std::string &text);
std::optional<long long> parseInteger(const std::string &text, long long min, long long max);
// on/off, true/false, yes/no, 1/0, case-insensitive.
std::optional<bool> parseBoolean(const std::string &text);

// Command-line checks with a message that names the value.
CLI::Validator finiteNumber();

}  // namespace quven::cli
