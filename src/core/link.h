// Link: the one place that knows how commands are framed on the wire.
//
// On a serial link (RS-232/RS-485) every sub-command of a line carries the address prefix
// "A%03d", so "*CLS;*ESE 1" goes out as "A005*CLS;A005*ESE 1". Elsewhere the plain command goes
// out. Every line ends with a line feed. Failed VISA calls are recorded in the session's error
// information and returned; a successful query is followed by the instrument's settling pause
// unless the caller asks for none.
#pragma once

#include <cstddef>
#include <tuple>

#include "core/driver.h"
#include "core/frame.h"

namespace quven {

// One instrument command: its plain form and, where it differs in more than the address
// prefix, its serial form. Both are VISA write formats without the final line feed.
struct Command {
    const char *plain;
    const char *serial = nullptr;
};

// Pause after a successful query, in milliseconds.
inline constexpr ViInt32 kQueryPauseMs = 35;

// The write arguments of a query, kept apart from its read destinations.
template <typename... W>
struct WriteArgs {
    std::tuple<W...> values;
};
template <typename... W>
WriteArgs<W...> with(W... values) {
    return {{values...}};
}

class Link {
  public:
    // Reads the session's interface type and, on a serial link, its address; a failed read is
    // returned unchanged and recorded nowhere.
    static ViStatus open(ViSession vi, ViSession io, Link &link);

    static Link plain(ViSession vi, ViSession io) { return Link(vi, io, -1); }
    static Link serial(ViSession vi, ViSession io, ViInt32 address) {
        return Link(vi, io, address);
    }

    Link() = default;

    bool isSerial() const { return address_ >= 0; }

    template <typename... A>
    ViStatus write(const Command &command, A... args) const {
        Format format;
        if (!frame(command, format)) return recordStatus(vi_, VI_ERROR_INV_FMT);
        return onFailure(vi_, successOr(viPrintf(io_, format.text, args...)));
    }

    template <typename... W, typename... D>
    ViStatus query(const Command &command, WriteArgs<W...> args, const char *readFormat,
                   D... destinations) const {
        QUVEN_TRY(queryWithoutPause(command, args, readFormat, destinations...));
        QUVEN_Delay(kQueryPauseMs);
        return VI_SUCCESS;
    }

    template <typename... W, typename... D>
    ViStatus queryWithoutPause(const Command &command, WriteArgs<W...> args, const char *readFormat,
                               D... destinations) const {
        Format format;
        if (!frame(command, format)) return recordStatus(vi_, VI_ERROR_INV_FMT);
        const ViStatus status = std::apply(
            [&](W... values) {
                return viQueryf(io_, format.text, const_cast<ViString>(readFormat), values...,
                                destinations...);
            },
            args.values);
        return onFailure(vi_, successOr(status));
    }

    ViSession io() const { return io_; }

  private:
    struct Format {
        char text[256];
    };

    Link(ViSession vi, ViSession io, ViInt32 address) : vi_(vi), io_(io), address_(address) {}

    // Builds the write format of the command for this link, line feed included. The address
    // is written into the format as digits, which gives the same bytes as passing it to
    // "A%03d" once per sub-command.
    bool frame(const Command &command, Format &format) const;

    ViSession vi_ = VI_NULL;
    ViSession io_ = VI_NULL;
    ViInt32 address_ = -1;
};

}  // namespace quven
