// The VISA layer's formatted I/O engines on the driver's typical commands and replies, in memory
// (no link), each beside the C library's snprintf / sscanf doing the same work. Each benchmark
// runs the format check as viPrintf and viScanf do before every call.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "format.h"

namespace {

using namespace quven::visa;

// Collects formatted output in a fixed buffer, as the session's write buffer does.
class BufferOutput : public FormatOutput {
  public:
    // A chunk goes in whole or not at all: on refusal used_ stays as it was and the caller gets
    // VI_ERROR_IO.
    ViStatus put(const char *data, size_t n) override {
        // used_ never passes the array size, so this subtraction cannot wrap, while a sum of used_
        // and a huge n could. With 3990 bytes held, 10 more fit and 11 are refused.
        if (n > sizeof bytes_ - used_) return VI_ERROR_IO;
        std::memcpy(bytes_ + used_, data, n);
        used_ += n;
        return VI_SUCCESS;
    }
    ViStatus formatLineFeed() override { return VI_SUCCESS; }
    // Resets the count alone; the old bytes stay until overwritten. The write benchmarks call it
    // before every line, because the 32-byte status line, for one, would otherwise fill the 4000
    // bytes after 125 passes.
    void clear() { used_ = 0; }
    size_t size() const { return used_; }

  private:
    char bytes_[4000];
    size_t used_ = 0;
};

// One whole reply held in memory.
class TextInput : public ScanInput {
  public:
    // Keeps a pointer to the text and copies nothing, so the text must outlive this object. The
    // length leaves out the terminating zero.
    explicit TextInput(const char *text) {
        data_ = reinterpret_cast<const ViByte *>(text);
        len_ = std::strlen(text);
    }

  protected:
    // The constructor has already supplied the whole reply, so there is nothing to refill from
    // once it is used up.
    int underflow() override { return -1; }
};

// The check comes before va_start, so its early return leaves no open va_list behind. Either
// step's status reaches run(), which stops on a negative one.
ViStatus formatted(BufferOutput &out, const char *format, ...) {
    if (const ViStatus status = checkWriteFormat(format); status < 0) return status;
    va_list args;
    va_start(args, format);
    const ViStatus status = formatWrite(format, &args, out);
    va_end(args);
    return status;
}

// checkReadFormat fills info, which formatRead then needs, so the two must stay in this order and
// share one format. The input is built anew on each call, so every parse starts at the reply's
// first byte.
ViStatus scanned(const char *reply, const char *format, ...) {
    ReadFormatInfo info;
    if (const ViStatus status = checkReadFormat(format, &info); status < 0) return status;
    TextInput in(reply);
    va_list args;
    va_start(args, format);
    const ViStatus status = formatRead(format, info, &args, in);
    va_end(args);
    return status;
}

// The C library's formats pass through here so the compiler cannot fold the call away.
const char *opaque(const char *format) {
    benchmark::DoNotOptimize(format);
    return format;
}

// Times body() until the library ends the loop or a status is negative; zero and positive codes
// count as success. The break is needed because SkipWithError does not leave the loop by itself.
// Body is a template parameter, so the timed loop carries no std::function call.
template <typename Body>
void run(benchmark::State &state, Body body) {
    for (auto _ : state) {
        const ViStatus status = body();
        if (status < 0) {
            state.SkipWithError(("status " + std::to_string(status)).c_str());
            break;
        }
    }
}

// ---- writes ------------------------------------------------------------------------------

void BM_FormatSetVoltage(benchmark::State &state) {
    BufferOutput out;
    run(state, [&] {
        out.clear();
        return formatted(out, "SOUR:VOLT %le\n", 12.5);
    });
}
BENCHMARK(BM_FormatSetVoltage);

void BM_FormatSetVoltage_snprintf(benchmark::State &state) {
    char text[4000];
    run(state, [&] {
        // The l of the engine's %le has no effect on a printf %e, so both sides format the same
        // double; here the line is "SOUR:VOLT 1.250000e+01", 22 characters and a line feed. The
        // length is only kept alive, not checked, so the status below is a constant.
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, opaque("SOUR:VOLT %e\n"), 12.5));
        return VI_SUCCESS;
    });
}
BENCHMARK(BM_FormatSetVoltage_snprintf);

void BM_FormatSerialSetCurrent(benchmark::State &state) {
    BufferOutput out;
    run(state, [&] {
        out.clear();
        // %03d pads 5 to 005, so the line starts with "A005SOUR:CURR ".
        return formatted(out, "A%03dSOUR:CURR %le\n", 5, 10.0);
    });
}
BENCHMARK(BM_FormatSerialSetCurrent);

void BM_FormatSerialSetCurrent_snprintf(benchmark::State &state) {
    char text[4000];
    run(state, [&] {
        benchmark::DoNotOptimize(
            std::snprintf(text, sizeof text, opaque("A%03dSOUR:CURR %e\n"), 5, 10.0));
        return VI_SUCCESS;
    });
}
BENCHMARK(BM_FormatSerialSetCurrent_snprintf);

void BM_FormatOutputEnable(benchmark::State &state) {
    BufferOutput out;
    run(state, [&] {
        out.clear();
        return formatted(out, "OUTPUT %d\n", 1);
    });
}
BENCHMARK(BM_FormatOutputEnable);

void BM_FormatOutputEnable_snprintf(benchmark::State &state) {
    char text[4000];
    run(state, [&] {
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, opaque("OUTPUT %d\n"), 1));
        return VI_SUCCESS;
    });
}
BENCHMARK(BM_FormatOutputEnable_snprintf);

// The status-register set-up on a serial link: a literal format without conversions.
void BM_FormatStatusSetup(benchmark::State &state) {
    BufferOutput out;
    run(state, [&] {
        out.clear();
        return formatted(out, "A005*CLS;A005*ESE 1;A005*SRE 32\n");
    });
}
BENCHMARK(BM_FormatStatusSetup);

void BM_FormatStatusSetup_snprintf(benchmark::State &state) {
    char text[4000];
    run(state, [&] {
        benchmark::DoNotOptimize(
            std::snprintf(text, sizeof text, opaque("A005*CLS;A005*ESE 1;A005*SRE 32\n")));
        return VI_SUCCESS;
    });
}
BENCHMARK(BM_FormatStatusSetup_snprintf);

// ---- replies -----------------------------------------------------------------------------

void BM_ParseReal(benchmark::State &state) {
    ViReal64 value = 0.0;
    run(state, [&] {
        // The value is passed by address and must have the type the conversion names, as the
        // variadic call cannot check it.
        const ViStatus status = scanned("1.250000E+01\n", "%le", &value);
        benchmark::DoNotOptimize(value);
        return status;
    });
}
BENCHMARK(BM_ParseReal);

void BM_ParseReal_sscanf(benchmark::State &state) {
    double value = 0.0;
    run(state, [&] {
        // Unlike in printf, the l matters here: a plain %e would store a float into the double.
        // The scan stops at the line feed with value 12.5 and n equal to 1.
        const int n = std::sscanf("1.250000E+01\n", opaque("%le"), &value);
        benchmark::DoNotOptimize(value);
        // sscanf returns the number of fields stored, or EOF, so anything but 1 becomes an error
        // status that makes run() skip the benchmark.
        return n == 1 ? VI_SUCCESS : VI_ERROR_INV_RESPONSE;
    });
}
BENCHMARK(BM_ParseReal_sscanf);

void BM_ParseStatusByte(benchmark::State &state) {
    // The h in %hd must match this 16-bit variable; a plain %d would write a whole int over it.
    ViInt16 value = 0;
    run(state, [&] {
        const ViStatus status = scanned("32\n", "%hd", &value);
        benchmark::DoNotOptimize(value);
        return status;
    });
}
BENCHMARK(BM_ParseStatusByte);

void BM_ParseStatusByte_sscanf(benchmark::State &state) {
    short value = 0;
    run(state, [&] {
        const int n = std::sscanf("32\n", opaque("%hd"), &value);
        benchmark::DoNotOptimize(value);
        return n == 1 ? VI_SUCCESS : VI_ERROR_INV_RESPONSE;
    });
}
BENCHMARK(BM_ParseStatusByte_sscanf);

// The model identification reply: suppressed field, bounded scan set, suppressed rest.
constexpr const char *kIdentity = "TALVERNIKA,QUV20.000-38.000H,SN0001,FW1.07\n";

void BM_ParseIdentity(benchmark::State &state) {
    // Room for the 256 characters that the scan set may store, plus the terminating zero.
    ViChar model[257];
    run(state, [&] {
        // The first field drops everything before the first comma, the literal comma is matched,
        // and the scan set stores "QUV20.000-38.000", stopping at the H. The last field drops
        // "H,SN0001,FW1.07". Suppressed fields take no argument, hence the single pointer.
        const ViStatus status = scanned(kIdentity, "%*[^,],%256[^H]%*[^\n]", model);
        benchmark::DoNotOptimize(model);
        return status;
    });
}
BENCHMARK(BM_ParseIdentity);

void BM_ParseIdentity_sscanf(benchmark::State &state) {
    char model[257];
    run(state, [&] {
        const int n = std::sscanf(kIdentity, opaque("%*[^,],%256[^H]%*[^\n]"), model);
        benchmark::DoNotOptimize(model);
        // Suppressed fields are not counted, so a full match of the three conversions still gives
        // 1.
        return n == 1 ? VI_SUCCESS : VI_ERROR_INV_RESPONSE;
    });
}
BENCHMARK(BM_ParseIdentity_sscanf);

// A memory preset reply: two reals with a literal separator.
void BM_ParsePreset(benchmark::State &state) {
    ViReal64 voltage = 0.0, current = 0.0;
    run(state, [&] {
        const ViStatus status = scanned("12.000,3.500\n", "%le,%le\n", &voltage, &current);
        benchmark::DoNotOptimize(voltage);
        benchmark::DoNotOptimize(current);
        return status;
    });
}
BENCHMARK(BM_ParsePreset);

void BM_ParsePreset_sscanf(benchmark::State &state) {
    double voltage = 0.0, current = 0.0;
    run(state, [&] {
        // The comma must match exactly, while the line feed in the format matches any run of white
        // space, even none. The values become 12.0 and 3.5.
        const int n = std::sscanf("12.000,3.500\n", opaque("%le,%le\n"), &voltage, &current);
        benchmark::DoNotOptimize(voltage);
        benchmark::DoNotOptimize(current);
        // A reply with the voltage alone would give 1 and count as a failure.
        return n == 2 ? VI_SUCCESS : VI_ERROR_INV_RESPONSE;
    });
}
BENCHMARK(BM_ParsePreset_sscanf);

}  // namespace

// Expands to main(), so it stands outside the unnamed namespace; it runs what the BENCHMARK lines
// registered during static initialisation.
BENCHMARK_MAIN();
