// The attributes of an instrument session, declared as data: id, type, access, the interfaces
// that carry it, the accepted values and the default. The session checks a value against its row
// before anything is applied.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "visa.h"

namespace quven::visa {

// Storage type of an attribute's value. attrSize turns it into a byte count, so a new type needs a
// case there or its size comes out as 0.
enum class AttrType : uint8_t { U8, U16, I16, U32, U64, Bool, Str };
enum class AttrAccess : uint8_t { RW, RO };
// Interfaces an attribute belongs to.
enum AttrScope : uint8_t { kAnyIntf = 0, kTcpipOnly = 1, kAsrlOnly = 2 };

// Packs a list of small values into the bit mask of the allowed column: valueSet({1, 3}) sets bits
// 1 and 3 and gives 10, the form attrValueValid tests. Each value must be below 64, since a wider
// shift is undefined; repeats change nothing. An empty list gives 0, which a row reads as having
// no set, so its whole range is accepted.
constexpr uint64_t valueSet(std::initializer_list<unsigned> values) {
    uint64_t mask = 0;
    for (unsigned v : values)
        mask |= uint64_t{1} << v;
    return mask;
}

// name (after VI_ATTR_), type, access, scope, min, max, allowed set (0: whole range), default.
// Read-only rows are computed when read (the default column is unused for them).
#define QUVEN_VISA_ATTRIBUTES(X)                                                                  \
    X(TMO_VALUE, U32, RW, kAnyIntf, 0, 0xFFFFFFFFu, 0, 2000)                                      \
    X(TERMCHAR, U8, RW, kAnyIntf, 0, 0xFF, 0, 0x0A)                                               \
    X(TERMCHAR_EN, Bool, RW, kAnyIntf, 0, 1, 0, VI_FALSE)                                         \
    X(SEND_END_EN, Bool, RW, kAnyIntf, 0, 1, 0, VI_TRUE)                                          \
    X(SUPPRESS_END_EN, Bool, RW, kAnyIntf, 0, 1, 0, VI_FALSE)                                     \
    X(IO_PROT, U16, RW, kAnyIntf, 0, 63, valueSet({VI_PROT_NORMAL, VI_PROT_4882_STRS}),           \
      VI_PROT_NORMAL)                                                                             \
    X(DMA_ALLOW_EN, Bool, RW, kAnyIntf, 0, 1, 0, VI_FALSE)                                        \
    X(FILE_APPEND_EN, Bool, RW, kAnyIntf, 0, 1, 0, VI_FALSE)                                      \
    X(WR_BUF_OPER_MODE, U16, RW, kAnyIntf, 0, 63,                                                 \
      valueSet({VI_FLUSH_ON_ACCESS, VI_FLUSH_WHEN_FULL}), VI_FLUSH_WHEN_FULL)                     \
    X(RD_BUF_OPER_MODE, U16, RW, kAnyIntf, 0, 63,                                                 \
      valueSet({VI_FLUSH_ON_ACCESS, VI_FLUSH_DISABLE}), VI_FLUSH_DISABLE)                         \
    X(MAX_QUEUE_LENGTH, U32, RW, kAnyIntf, 1, 0xFFFFFFFFu, 0, 50)                                 \
    X(USER_DATA_32, U32, RW, kAnyIntf, 0, 0xFFFFFFFFu, 0, 0)                                      \
    X(USER_DATA_64, U64, RW, kAnyIntf, 0, UINT64_MAX, 0, 0)                                       \
    X(TCPIP_NODELAY, Bool, RW, kTcpipOnly, 0, 1, 0, VI_TRUE)                                      \
    X(TCPIP_KEEPALIVE, Bool, RW, kTcpipOnly, 0, 1, 0, VI_FALSE)                                   \
    X(ASRL_BAUD, U32, RW, kAsrlOnly, 1, 0xFFFFFFFFu, 0, 9600)                                     \
    X(ASRL_DATA_BITS, U16, RW, kAsrlOnly, 5, 8, 0, 8)                                             \
    X(ASRL_PARITY, U16, RW, kAsrlOnly, VI_ASRL_PAR_NONE, VI_ASRL_PAR_SPACE, 0, VI_ASRL_PAR_NONE)  \
    X(ASRL_STOP_BITS, U16, RW, kAsrlOnly, 0, 63,                                                  \
      valueSet({VI_ASRL_STOP_ONE, VI_ASRL_STOP_ONE5, VI_ASRL_STOP_TWO}), VI_ASRL_STOP_ONE)        \
    X(ASRL_FLOW_CNTRL, U16, RW, kAsrlOnly, 0, 7, 0, VI_ASRL_FLOW_NONE)                            \
    X(ASRL_END_IN, U16, RW, kAsrlOnly, VI_ASRL_END_NONE, VI_ASRL_END_TERMCHAR, 0,                 \
      VI_ASRL_END_TERMCHAR)                                                                       \
    X(ASRL_END_OUT, U16, RW, kAsrlOnly, VI_ASRL_END_NONE, VI_ASRL_END_BREAK, 0, VI_ASRL_END_NONE) \
    X(ASRL_XON_CHAR, U8, RW, kAsrlOnly, 0, 0xFF, 0, 0x11)                                         \
    X(ASRL_XOFF_CHAR, U8, RW, kAsrlOnly, 0, 0xFF, 0, 0x13)                                        \
    X(INTF_TYPE, U16, RO, kAnyIntf, 0, 0, 0, 0)                                                   \
    X(INTF_NUM, U16, RO, kAnyIntf, 0, 0, 0, 0)                                                    \
    X(INTF_INST_NAME, Str, RO, kAnyIntf, 0, 0, 0, 0)                                              \
    X(RSRC_NAME, Str, RO, kAnyIntf, 0, 0, 0, 0)                                                   \
    X(RSRC_CLASS, Str, RO, kAnyIntf, 0, 0, 0, 0)                                                  \
    X(RSRC_SPEC_VERSION, U32, RO, kAnyIntf, 0, 0, 0, 0)                                           \
    X(RSRC_IMPL_VERSION, U32, RO, kAnyIntf, 0, 0, 0, 0)                                           \
    X(RSRC_MANF_NAME, Str, RO, kAnyIntf, 0, 0, 0, 0)                                              \
    X(RSRC_MANF_ID, U16, RO, kAnyIntf, 0, 0, 0, 0)                                                \
    X(RSRC_LOCK_STATE, U32, RO, kAnyIntf, 0, 0, 0, 0)                                             \
    X(RM_SESSION, U32, RO, kAnyIntf, 0, 0, 0, 0)                                                  \
    X(RD_BUF_SIZE, U32, RO, kAnyIntf, 0, 0, 0, 0)                                                 \
    X(WR_BUF_SIZE, U32, RO, kAnyIntf, 0, 0, 0, 0)                                                 \
    X(TCPIP_ADDR, Str, RO, kTcpipOnly, 0, 0, 0, 0)                                                \
    X(TCPIP_HOSTNAME, Str, RO, kTcpipOnly, 0, 0, 0, 0)                                            \
    X(TCPIP_PORT, U16, RO, kTcpipOnly, 0, 0, 0, 0)                                                \
    X(ASRL_AVAIL_NUM, U32, RO, kAsrlOnly, 0, 0, 0, 0)

// Positions of the rows, generated from the same list as kAttrDefs, so both follow the list's
// order and kAttr_TMO_VALUE is 0. kAttrCount comes last and equals the number of rows; with
// uint8_t underneath, the list can hold at most 255 of them.
enum AttrIndex : uint8_t {
// Keeps the name and swallows the other columns, as only the order of the rows matters here.
#define QUVEN_VISA_ATTR_INDEX(name, ...) kAttr_##name,
    QUVEN_VISA_ATTRIBUTES(QUVEN_VISA_ATTR_INDEX)
#undef QUVEN_VISA_ATTR_INDEX
        kAttrCount
};

// One row of the table. kAttrDefs fills the fields by position, so reordering them here means
// changing the row macro in attributes.cpp as well.
struct AttrDef {
    ViAttr id;
    // Full spelling with its prefix, such as VI_ATTR_TMO_VALUE. It points to a string literal, so
    // nobody frees it.
    const char *name;
    AttrType type;
    AttrAccess access;
    // An AttrScope value kept as a plain byte.
    uint8_t scope;
    // Both limits are inclusive: the data bits row with 5 and 8 accepts 5 and 8 but refuses 4 and
    // 9.
    ViAttrState min;
    ViAttrState max;
    // Bit n set means value n is accepted. It is tested on top of min and max, which the rows with
    // a set keep at 0 to 63 to match the 64 bits.
    uint64_t allowed;
    // Starting value, held as a number whatever the type. defaultAttrValues copies it without
    // testing it against the row's own limits.
    ViAttrState dflt;
};

extern const std::array<AttrDef, kAttrCount> kAttrDefs;

// The row of an attribute id, or null for an attribute the layer does not know.
const AttrDef *findAttr(ViAttr id);
// Gives the row's position by pointer distance, so def must point into kAttrDefs itself, as the
// result of findAttr does once it is known not to be null. A copy of a row will not do. The fourth
// row, SEND_END_EN, gives 3.
inline AttrIndex indexOf(const AttrDef *def) {
    return static_cast<AttrIndex>(def - kAttrDefs.data());
}

// Whether an interface carries the attribute (VI_ERROR_NSUP_ATTR otherwise).
bool attrApplies(const AttrDef &def, ViUInt16 intfType);
// Whether the value lies in the row's range and set (VI_ERROR_NSUP_ATTR_STATE otherwise).
bool attrValueValid(const AttrDef &def, ViAttrState value);
// Bytes viGetAttribute writes for a type (strings: the buffer size).
size_t attrSize(AttrType type);

using AttrValues = std::array<ViAttrState, kAttrCount>;
// A fresh set of values, indexed by AttrIndex: the entry at kAttr_TMO_VALUE starts as 2000.
// Entries of read-only rows are 0 and only fill their place, so that the indexes stay aligned with
// the table.
AttrValues defaultAttrValues();

}  // namespace quven::visa
