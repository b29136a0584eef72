// The driver's handling of instrument replies: a scripted supply answers every query of one
// driver function with fuzzed bytes. Caller buffers are heap blocks of exactly the documented
// size, so a reply copied past one is seen. Input: the function, a flag byte (serial link, status
// checking, fuzzed answers already while opening), a parameter byte, then the replies,
// NUL-separated, one per query in order; queries after the last get no answer.
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "driver_support.h"
#include "fuzz_support.h"

using quven::fuzz::check;

namespace {

struct Replies {
    std::mutex mutex;
    std::vector<std::string> chunks;
    size_t next = 0;
    bool live = false;     // answering with the chunks
    bool opening = false;  // lines of opening: a chunk always ends its line
};

std::optional<std::string> answer(Replies &r, std::string_view line) {
    std::lock_guard lock(r.mutex);
    if (!r.live || line.find('?') == std::string_view::npos)
        return quven::fuzz::healthyAnswer(line);
    if (r.next == r.chunks.size()) {
        if (r.opening) return quven::fuzz::healthyAnswer(line);
        return std::nullopt;
    }
    std::string chunk = r.chunks[r.next++];
    // While opening the time-out is the driver's 5 s; an unended line would cost all of it.
    if (r.opening && (chunk.empty() || chunk.back() != '\n')) chunk.push_back('\n');
    return chunk;
}

// A caller's buffer of n characters, checked for its terminator afterwards.
struct Buffer {
    explicit Buffer(size_t n) : size(n), text(new ViChar[n]) { std::memset(text.get(), 'Q', n); }
    bool terminated() const { return std::memchr(text.get(), '\0', size) != nullptr; }
    size_t size;
    std::unique_ptr<ViChar[]> text;
};

void checkText(const Buffer &b, const char *what) {
    check(b.terminated(), what);
}

using Operation = void (*)(ViSession vi, uint8_t param);

constexpr ViAttr kRealAttributes[] = {
    QUVEN_ATTR_VOLTAGE_LEVEL,  QUVEN_ATTR_OVP_LIMIT, QUVEN_ATTR_CURRENT_LIMIT,
    QUVEN_ATTR_OCP_LIMIT,      QUVEN_ATTR_UVL,       QUVEN_ATTR_RAMP_UP_TIME,
    QUVEN_ATTR_RAMP_DOWN_TIME,
};
constexpr ViAttr kStringAttributes[] = {
    QUVEN_ATTR_ID_QUERY_RESPONSE,
    QUVEN_ATTR_INSTRUMENT_MANUFACTURER,
    QUVEN_ATTR_INSTRUMENT_MODEL,
    QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION,
};

const Operation kOperations[] = {
    [](ViSession vi, uint8_t p) {
        ViReal64 value = 0;
        QUVEN_Measure(vi, "1", p % 2, &value);
    },
    [](ViSession vi, uint8_t p) {
        ViBoolean in = VI_FALSE;
        QUVEN_QueryOutputState(vi, "1", p % 5, &in);
    },
    [](ViSession vi, uint8_t p) {
        ViReal64 v = 0, i = 0;
        QUVEN_QueryConfiguredMemory(vi, "1", 1 + p % 16, &v, &i);
    },
    [](ViSession vi, uint8_t) {
        ViInt32 code = 0;
        Buffer message(257);
        if (QUVEN_error_query(vi, &code, message.text.get()) >= 0)
            checkText(message, "error message terminated");
    },
    [](ViSession vi, uint8_t) {
        ViInt16 result = 0;
        Buffer message(256);
        message.text[0] = '\0';
        QUVEN_self_test(vi, &result, message.text.get());
        checkText(message, "self-test message terminated");
    },
    [](ViSession vi, uint8_t) {
        Buffer driver(256), instrument(256);
        if (QUVEN_revision_query(vi, driver.text.get(), instrument.text.get()) >= 0) {
            checkText(driver, "driver revision terminated");
            checkText(instrument, "firmware revision terminated");
        }
    },
    [](ViSession vi, uint8_t p) {
        const ViAttr id = kStringAttributes[p % std::size(kStringAttributes)];
        const auto size = static_cast<ViInt32>(p < 128 ? 1 + p % 40 : 512);
        Buffer value(static_cast<size_t>(size));
        if (QUVEN_GetAttributeViString(vi, "", id, size, value.text.get()) >= 0)
            checkText(value, "string attribute terminated");
    },
    [](ViSession vi, uint8_t p) {
        ViReal64 value = 0;
        QUVEN_GetAttributeViReal64(vi, "1", kRealAttributes[p % std::size(kRealAttributes)],
                                   &value);
    },
    [](ViSession vi, uint8_t p) {
        ViInt32 behavior = 0;
        ViBoolean flag = VI_FALSE;
        QUVEN_GetAttributeViInt32(vi, "1", QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, &behavior);
        QUVEN_GetAttributeViBoolean(
            vi, "1", p % 2 ? QUVEN_ATTR_OUTPUT_ENABLED : QUVEN_ATTR_POWER_ON_MODE, &flag);
    },
    // Setters whose limit checks read the related settings back first.
    [](ViSession vi, uint8_t p) { QUVEN_ConfigureVoltageLevel(vi, "1", p * 0.1); },
    [](ViSession vi, uint8_t p) { QUVEN_ConfigureCurrentLimit(vi, "1", p % 2, p * 0.1); },
    [](ViSession vi, uint8_t p) { QUVEN_ConfigureOVP(vi, "1", VI_TRUE, p * 0.1); },
    [](ViSession vi, uint8_t p) { QUVEN_ConfigureOCP(vi, "1", p * 0.1); },
    [](ViSession vi, uint8_t) { QUVEN_reset(vi); },
    [](ViSession vi, uint8_t p) {
        const ViInt32 n = p % 64 + 1;
        Buffer data(static_cast<size_t>(n) + 1);
        ViInt32 got = -1;
        QUVEN_WriteInstrData(vi, "*IDN?\n");
        if (QUVEN_ReadInstrData(vi, n, data.text.get(), &got) >= 0)
            check(got >= 0 && got <= n, "raw read within its count");
    },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quven::fuzz::Input input(data, size);
    const Operation operation = kOperations[input.byte() % std::size(kOperations)];
    const uint8_t flags = input.byte();
    const uint8_t param = input.byte();
    auto replies = std::make_shared<Replies>();
    while (!input.empty())
        replies->chunks.emplace_back(input.field('\0'));

    auto peer = quven::fuzz::healthyPeer((flags & 0x01) != 0 ? VI_INTF_ASRL : VI_INTF_TCPIP);
    peer->respond([replies](std::string_view line) { return answer(*replies, line); });
    const bool fuzzOpening = (flags & 0x04) != 0;
    {
        std::lock_guard lock(replies->mutex);
        replies->live = replies->opening = fuzzOpening;
    }
    const std::string options = (flags & 0x02) != 0 ? "QueryInstrStatus=1" : "";
    const ViSession vi = quven::fuzz::openOn(*peer, options);
    if (vi == VI_NULL) {
        check(peer->sessionsOpen() == 0, "a failed opening closes its link");
        return 0;
    }
    // The replies are queued before the driver reads, so a short time-out loses none of them.
    viSetAttribute(Ivi_IOSession(vi), VI_ATTR_TMO_VALUE, 1);
    {
        std::lock_guard lock(replies->mutex);
        replies->live = true;
        replies->opening = false;
    }
    operation(vi, param);

    ViStatus code = 0;
    Buffer description(1024);
    QUVEN_GetError(vi, &code, 1024, description.text.get());
    checkText(description, "error description terminated");
    QUVEN_close(vi);
    check(peer->sessionsOpen() == 0, "closing releases the link");
    return 0;
}
