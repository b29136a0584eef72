// The DriverSetup text of the option string: opening a session on a serial link reads the I/O
// time-out, the RS-485 address and the baud rate from it. The driver's outcome is compared with a
// model of the rules (first "key:" entry with a value; a named key must have one; a time-out of
// whole milliseconds 1 to 600000, "ms" after them allowed, checked first; %d-style address 1 to
// 255; one of the six rates, whole string, any case), and QUVEN_GetDriverSetupOption is called with
// caller buffers of exact size. Input: one flag byte, one buffer-size byte, then the DriverSetup
// text.
#include <cstring>
#include <memory>
#include <string>
#include <strings.h>

#include "driver_support.h"
#include "fuzz_support.h"
#include "text.h"

using quven::fuzz::check;

namespace {

constexpr std::string_view kOptionPrefix = "DriverSetup=";

bool blank(char c) {
    return quven::ivi::isBlank(c);
}

// The value of the first entry "key : value" (the key found as a plain substring) whose value is
// not empty; "" when there is none.
std::string valueOf(std::string_view setup, std::string_view key) {
    for (size_t hit = setup.find(key); hit != std::string_view::npos;
         hit = setup.find(key, hit + key.size())) {
        size_t p = hit + key.size();
        while (p < setup.size() && blank(setup[p]))
            ++p;
        if (p >= setup.size() || setup[p] != ':') continue;
        ++p;
        while (p < setup.size() && blank(setup[p]))
            ++p;
        if (p >= setup.size() || setup[p] == ';') continue;
        size_t end = setup.find(';', p);
        if (end == std::string_view::npos) end = setup.size();
        while (end > p && blank(setup[end - 1]))
            --end;
        return std::string(setup.substr(p, end - p));
    }
    return {};
}

long long decimal(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && blank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (v < 1000000000) v = v * 10 + (text[i] - '0');
    }
    return negative ? -v : v;
}

// A time-out is whole milliseconds, "ms" after them allowed: "5s" and "2.5" are refused.
bool wholeMilliseconds(const std::string &text) {
    size_t i = 0;
    auto skipBlanks = [&] {
        while (i < text.size() && blank(text[i]))
            ++i;
    };
    skipBlanks();
    if (i < text.size() && text[i] == '+') ++i;
    const size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i;
    if (i == digits) return false;
    skipBlanks();
    if (text.size() - i >= 2 && strncasecmp(text.c_str() + i, "ms", 2) == 0) i += 2;
    skipBlanks();
    return i == text.size();
}

std::string setting(std::string_view setup, const char *key, const char *fallback) {
    return setup.find(key) == std::string_view::npos ? fallback : valueOf(setup, key);
}

bool knownRate(const std::string &text) {
    for (const char *rate : {"4800", "9600", "19200", "38400", "57600", "115200"}) {
        if (strcasecmp(rate, text.c_str()) == 0) return true;
    }
    return false;
}

std::string recordedElaboration() {
    ViStatus primary = 0, secondary = 0;
    ViChar text[256] = "";
    Ivi_GetErrorInfo(VI_NULL, &primary, &secondary, text);
    return text;
}

void checkSerialOpen(const std::string &setup) {
    auto peer = quven::fuzz::healthyPeer(VI_INTF_ASRL);
    const std::string options = std::string(kOptionPrefix) + setup;
    Ivi_ClearErrorInfo(VI_NULL);
    ViStatus status = VI_SUCCESS;
    const ViSession vi = quven::fuzz::openOn(*peer, options, &status);
    if (options.size() > IVI_MAX_MESSAGE_LEN) {
        check(status == IVI_ERROR_INVALID_PARAMETER, "an option string over 255 is refused", setup);
        return;
    }
    const std::string held(quven::ivi::trim(setup));
    const bool timeoutGiven = held.find("Timeout") != std::string::npos;
    const std::string timeoutText = timeoutGiven ? valueOf(held, "Timeout") : "";
    const long long timeout = decimal(timeoutText);
    if (timeoutGiven && (!wholeMilliseconds(timeoutText) || timeout < 1 || timeout > 600000)) {
        check(status == IVI_ERROR_BAD_OPTION_VALUE, "a bad time-out fails the opening", setup);
        const std::string expected = "Bad value for Timeout option in DriverSetup: " + timeoutText;
        check(recordedElaboration() == expected.substr(0, IVI_MAX_MESSAGE_LEN),
              "the elaboration names the bad time-out", setup);
        check(peer->sessionsOpen() == 0, "a failed opening closes its link", setup);
        return;
    }
    const std::string addressText = setting(held, "MCADDR", "7");
    const std::string baudText = setting(held, "Baudrate", "115200");
    const long long address = decimal(addressText);
    const bool addressOk = address >= 1 && address <= 255;

    if (!addressOk || !knownRate(baudText)) {
        check(status == IVI_ERROR_BAD_OPTION_VALUE, "a bad option fails the opening", setup);
        const std::string expected =
            std::string("Bad value for ") + (addressOk ? "Baudrate" : "rs485 address") +
            " option in DriverSetup: " + (addressOk ? baudText : addressText);
        check(recordedElaboration() == expected.substr(0, IVI_MAX_MESSAGE_LEN),
              "the elaboration names the bad value", setup);
        check(peer->sessionsOpen() == 0, "a failed opening closes its link", setup);
        return;
    }
    check(status == VI_SUCCESS && vi != VI_NULL, "good options open the session", setup);
    char first[32];
    std::snprintf(first, sizeof first, "A%03lldSYST:REM", address);
    const std::vector<std::string> lines = peer->lines();
    check(!lines.empty() && lines.front() == first, "the address frames the first command", setup);
    check(peer->attribute(VI_ATTR_ASRL_BAUD) == static_cast<ViAttrState>(decimal(baudText)),
          "the baud rate reaches the link", setup);
    if (timeoutGiven) {
        check(peer->attribute(VI_ATTR_TMO_VALUE) == static_cast<ViAttrState>(timeout),
              "the time-out reaches the link", setup);
    }
    QUVEN_close(vi);
}

void checkOptionLookup(const std::string &setup, uint8_t flags, uint8_t sizeByte) {
    const std::string options = std::string("Simulate=1,") + std::string(kOptionPrefix) + setup;
    if (options.size() > IVI_MAX_MESSAGE_LEN) return;
    ViSession vi = VI_NULL;
    if (QUVEN_InitWithOptions(const_cast<ViRsrc>("TCPIP::127.0.0.1::1::SOCKET"), VI_FALSE, VI_FALSE,
                              options.c_str(), &vi) < 0) {
        return;
    }
    const std::string held(quven::ivi::trim(setup));
    // A key of the text's own making now and then: its first few characters.
    const std::string key = (flags & 0x06) == 0   ? "MCADDR"
                            : (flags & 0x06) == 2 ? "Baudrate"
                                                  : held.substr(0, 1 + (flags >> 4) % 6);
    const ViInt32 bufferSize = sizeByte < 200 ? sizeByte % 12 : 512;
    const size_t bytes = bufferSize > 0 ? static_cast<size_t>(bufferSize) : 1;
    std::unique_ptr<ViChar[]> value(new ViChar[bytes]);
    std::memset(value.get(), 'Z', bytes);
    check(QUVEN_GetDriverSetupOption(vi, key.c_str(), bufferSize, value.get()) == VI_SUCCESS,
          "an option lookup succeeds", setup);
    if (bufferSize > 0) {
        std::string expected = key.empty() || bufferSize <= 1 ? "" : valueOf(held, key);
        expected = expected.substr(0, static_cast<size_t>(bufferSize) - 1);
        check(value.get() == expected, "the lookup gives the entry's value", setup);
    }
    QUVEN_close(vi);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quven::fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const uint8_t sizeByte = input.byte();
    const std::string setup(quven::fuzz::untilNul(input.rest()));
    if ((flags & 0x01) == 0) checkSerialOpen(setup);
    checkOptionLookup(setup, flags, sizeByte);
    return 0;
}
