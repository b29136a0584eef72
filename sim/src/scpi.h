// The instrument's command syntax: program message units, header patterns with short and long
// keyword forms, parameters, and the SCPI error codes with their texts.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quven::sim::scpi {

// Error codes of the error queue; the hundreds give the class and so the event status bit.
enum Error : int {
    kNoError = 0,
    kDataTypeError = -104,
    kParameterNotAllowed = -108,
    kMissingParameter = -109,
    kUndefinedHeader = -113,
    kHeaderSuffixOutOfRange = -114,
    kDataOutOfRange = -222,
    kTooMuchData = -223,
    kIllegalParameterValue = -224,
    kQueueOverflow = -350,
};

const char *errorText(int code);

// Standard event status bits.
inline constexpr unsigned kEsrOperationComplete = 0x01;
inline constexpr unsigned kEsrQueryError = 0x04;
inline constexpr unsigned kEsrDeviceError = 0x08;
inline constexpr unsigned kEsrExecutionError = 0x10;
inline constexpr unsigned kEsrCommandError = 0x20;
inline constexpr unsigned kEsrPowerOn = 0x80;

// The event status bit an error code sets (0 for none).
unsigned esrBitFor(int code);

// One program message unit: "HEADER[?] [param{,param}]".
struct Unit {
    std::vector<std::string_view> nodes;  // header keywords, "*IDN" for a common command
    bool query = false;
    std::vector<std::string_view> params;  // each trimmed; an empty one stays empty
};

// Splits a unit; nothing when the header is empty or malformed.
std::optional<Unit> parseUnit(std::string_view text);

// A header pattern such as "[SOURce]:VOLTage:PROTection[:LEVel]": upper case marks the short
// form, brackets an optional keyword, "#" a numeric keyword (a preset number).
class Pattern {
  public:
    explicit Pattern(std::string_view text);
    // True when the nodes match; a numeric keyword's value goes to *number.
    bool matches(const std::vector<std::string_view> &nodes, long *number) const;

  private:
    struct Element {
        std::string shortForm;  // upper case
        std::string longForm;   // upper case
        bool optional = false;
        bool numeric = false;
    };
    bool matchFrom(std::size_t element, const std::vector<std::string_view> &nodes,
                   std::size_t node, long *number) const;
    std::vector<Element> elements_;
};

std::string_view trim(std::string_view text);
bool equalsIgnoreCase(std::string_view a, std::string_view b);

// Parameter values. Each returns the error code when the text does not fit (0 on success).
struct Numeric {
    enum class Kind { Value, Min, Max } kind = Kind::Value;
    double value = 0.0;
};
int parseNumeric(std::string_view text, Numeric *out);
int parseBoolean(std::string_view text, bool *out);
int parseInteger(std::string_view text, long min, long max, long *out);

// A real number as the instrument answers it: "%.6E".
std::string formatReal(double value);

}  // namespace quven::sim::scpi
