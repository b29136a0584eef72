// The VISA read format engine (viScanf, the read half of viQueryf), with both the format and the
// response fuzzed. Input: one flag byte (chunk size, a failing transfer), the format up to a NUL,
// then the response. Every destination is its own 512-byte heap block, so a string stored past
// its bound is seen; formats whose widths would exceed that are skipped, as the caller's
// contract. The response is read once whole and once in chunks, and both must agree.
#include <array>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "format.h"
#include "fuzz_support.h"

using namespace quven::visa;
using quven::fuzz::check;

namespace {

constexpr size_t kSlots = 64;
constexpr size_t kSlotBytes = 512;
constexpr ViInt32 kSlotSize = kSlotBytes;  // what a "#" size argument says

// The response, handed out in pieces of a given size; optionally the transfer fails at its end.
class ChunkedInput final : public ScanInput {
  public:
    ChunkedInput(std::string_view bytes, size_t chunk, bool failAtEnd)
        : bytes_(bytes), chunk_(chunk), failAtEnd_(failAtEnd) {}

  protected:
    int underflow() override {
        if (error_ < 0) return -1;
        if (offset_ >= bytes_.size()) {
            if (failAtEnd_) error_ = VI_ERROR_TMO;
            return -1;
        }
        data_ = reinterpret_cast<const ViByte *>(bytes_.data()) + offset_;
        pos_ = 0;
        len_ = std::min(chunk_, bytes_.size() - offset_);
        offset_ += len_;
        return data_[0];
    }

  private:
    std::string_view bytes_;
    size_t chunk_;
    bool failAtEnd_;
    size_t offset_ = 0;
};

ViStatus scan(const char *format, const ReadFormatInfo *info, ScanInput *in, ...) {
    va_list args;
    va_start(args, in);
    const ViStatus st = formatRead(format, *info, &args, *in);
    va_end(args);
    return st;
}

struct Slots {
    std::array<std::unique_ptr<unsigned char[]>, kSlots> blocks;

    Slots() {
        for (auto &b : blocks) {
            b.reset(new unsigned char[kSlotBytes]);
            std::memset(b.get(), 0xA5, kSlotBytes);
            std::memcpy(b.get(), &kSlotSize, sizeof kSlotSize);
        }
    }
    bool operator==(const Slots &o) const {
        for (size_t i = 0; i < kSlots; ++i) {
            if (std::memcmp(blocks[i].get(), o.blocks[i].get(), kSlotBytes) != 0) return false;
        }
        return true;
    }
};

template <size_t... I>
ViStatus scanInto(const char *format, const ReadFormatInfo &info, ScanInput &in, Slots &slots,
                  std::index_sequence<I...>) {
    return scan(format, &info, &in, static_cast<void *>(slots.blocks[I].get())...);
}

// Widths (and any other number in the format) that fit a slot, and few enough conversions.
bool fitsSlots(std::string_view format) {
    size_t conversions = 0;
    long run = 0;
    for (char c : format) {
        if (c >= '0' && c <= '9') {
            run = run * 10 + (c - '0');
            if (run >= static_cast<long>(kSlotBytes)) return false;
        } else {
            run = 0;
        }
        if (c == '%' || c == '\\') ++conversions;
    }
    return conversions * 2 < kSlots;  // a "#" conversion takes two arguments
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    quven::fuzz::Input input(data, size);
    const uint8_t flags = input.byte();
    const std::string format(input.field('\0'));
    const std::string_view response = input.rest();
    if (!fitsSlots(format)) return 0;

    ReadFormatInfo info;
    const ViStatus checked = checkReadFormat(format.c_str(), &info);
    check(checked == VI_SUCCESS || checked == VI_ERROR_INV_FMT || checked == VI_ERROR_NSUP_FMT,
          "a format is accepted, malformed or unsupported", format);
    if (checked != VI_SUCCESS) return 0;

    const bool failAtEnd = (flags & 0x10) != 0;
    Slots whole, pieces;
    ChunkedInput wholeInput(response, response.size() + 1, failAtEnd);
    ChunkedInput pieceInput(response, (flags & 0x0F) + 1u, failAtEnd);
    const ViStatus a =
        scanInto(format.c_str(), info, wholeInput, whole, std::make_index_sequence<kSlots>());
    const ViStatus b =
        scanInto(format.c_str(), info, pieceInput, pieces, std::make_index_sequence<kSlots>());
    check(a == VI_SUCCESS || a == VI_ERROR_INV_RESPONSE || (failAtEnd && a == VI_ERROR_TMO),
          "a response fits, does not fit, or its transfer failed", format);
    check(a == b, "chunked response gives the same status", format);
    check(whole == pieces, "chunked response stores the same values", format);
    check(wholeInput.consumed() == pieceInput.consumed(), "chunked response consumes the same",
          format);
    return 0;
}
