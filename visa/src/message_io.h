// The message layer, written once above the transports: how a read ends (termination character,
// serial END_IN, count, time-out), what a write adds at its end (serial END_OUT), the dropping of
// unasked input before each command, and the formatted I/O buffers. Every function here runs with
// the session's mutex and its wire's I/O lock held.
#pragma once

#include <cstdarg>

#include "format.h"
#include "session.h"

namespace quven::visa {

// Reads up to cnt bytes of one message. VI_SUCCESS_TERM_CHAR when the termination character
// ended it, VI_SUCCESS for a serial LAST_BIT end, VI_SUCCESS_MAX_CNT at the count; on a failure
// *got still tells the bytes stored.
ViStatus readMessage(Session &s, ViByte *out, size_t cnt, const Deadline &deadline, size_t *got);

// Writes n bytes; `end` marks the last transfer of a message (serial END_OUT applies to it). The
// first transfer of a message first drops whatever input has arrived (see discardInput).
ViStatus writeMessage(Session &s, const ViByte *data, size_t n, bool end, const Deadline &deadline,
                      size_t *sent);

// Drops what is waiting on the wire without blocking (viFlush of the low-level receive buffer).
void discardInput(Session &s);

// Sends what the formatted write buffer holds, as the end of a message.
ViStatus flushWriteBuffer(Session &s, const Deadline &deadline);
// Drops the formatted read buffer; with `toEnd`, also reads and drops the rest of a message whose
// end has not arrived yet.
ViStatus discardReadBuffer(Session &s, bool toEnd, const Deadline &deadline);

// The formatted halves of viPrintf, viScanf and viQueryf; the formats were checked already.
// A query always sends what it formatted.
ViStatus formattedWrite(Session &s, const char *format, va_list *args, bool query);
ViStatus formattedRead(Session &s, const char *format, const ReadFormatInfo &info, va_list *args);

}  // namespace quven::visa
