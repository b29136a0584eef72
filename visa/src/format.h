// The formatted I/O engines behind viPrintf and viScanf. They follow VISA, not the C library:
// %ld is a 32-bit ViInt32, %hd a 16-bit ViInt16, %lld a ViInt64, %le a ViReal64; numbers are
// written and read without regard to the C locale. Neither engine allocates.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "visa.h"

namespace quven::visa {

// Where formatted output goes.
class FormatOutput {
  public:
    virtual ~FormatOutput() = default;
    virtual ViStatus put(const char *data, size_t n) = 0;
    // A line feed of the format itself (not of an argument) has just been put: the point where
    // END goes out.
    virtual ViStatus formatLineFeed() = 0;
};

// Checks a write format without arguments: VI_ERROR_INV_FMT for a malformed conversion,
// VI_ERROR_NSUP_FMT for a valid one this layer does not implement.
ViStatus checkWriteFormat(const char *format);
// Formats the arguments taken from *args. The format must have passed checkWriteFormat.
ViStatus formatWrite(const char *format, va_list *args, FormatOutput &out);

// Bytes of one response, fetched on demand. peek() gives -1 at the end of the response or after
// a transfer failed (error() tells which).
class ScanInput {
  public:
    virtual ~ScanInput() = default;
    int peek() { return pos_ < len_ ? data_[pos_] : underflow(); }
    void next() {
        ++pos_;
        ++consumed_;
    }
    size_t consumed() const { return consumed_; }
    ViStatus error() const { return error_; }

  protected:
    // Makes more bytes available (updating data_, pos_, len_) and returns the next one, or -1.
    virtual int underflow() = 0;

    const ViByte *data_ = nullptr;
    size_t pos_ = 0;
    size_t len_ = 0;
    size_t consumed_ = 0;
    ViStatus error_ = VI_SUCCESS;
};

struct ReadFormatInfo {
    // Offset in the format of the last conversion that stores a value; a response that ends or
    // stops matching at or before it is invalid. -1: the format stores nothing.
    long lastStore = -1;
};

// Checks a read format without arguments (as checkWriteFormat). A %s, %[, %t or %T that stores
// must be bounded by a width or the # size form; an unbounded one gives VI_ERROR_NSUP_FMT.
ViStatus checkReadFormat(const char *format, ReadFormatInfo *info);
// Parses the response against the format, storing through the pointers taken from *args.
// VI_ERROR_INV_RESPONSE when the response does not fit; destinations not reached stay
// untouched. The format must have passed checkReadFormat.
ViStatus formatRead(const char *format, const ReadFormatInfo &info, va_list *args, ScanInput &in);

}  // namespace quven::visa
