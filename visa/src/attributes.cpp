/*
 * Builds the attribute table from the row list in attributes.h and answers questions about its
 * rows. findAttr turns an id into a row by a linear search; attrApplies and attrValueValid then
 * judge an interface or a value against that row without touching any session state. The table is
 * constant, and changeable values live in the separate arrays that defaultAttrValues fills.
 */
#include "attributes.h"

namespace quven::visa {

const std::array<AttrDef, kAttrCount> kAttrDefs = {{
#define QUVEN_VISA_ATTR_ROW(name, type, access, scope, min, max, allowed, dflt) \
    {VI_ATTR_##name,                                                            \
     "VI_ATTR_" #name,                                                          \
     AttrType::type,                                                            \
     AttrAccess::access,                                                        \
     scope,                                                                     \
     min,                                                                       \
     max,                                                                       \
     allowed,                                                                   \
     dflt},
    QUVEN_VISA_ATTRIBUTES(QUVEN_VISA_ATTR_ROW)
#undef QUVEN_VISA_ATTR_ROW
}};

const AttrDef *findAttr(ViAttr id) {
    for (const AttrDef &def : kAttrDefs) {
        if (def.id == id) return &def;
    }
    return nullptr;
}

// A scope without a case here applies to all interfaces, so a new restricted scope needs its own
// case.
bool attrApplies(const AttrDef &def, ViUInt16 intfType) {
    switch (def.scope) {
        case kTcpipOnly:
            return intfType == VI_INTF_TCPIP;
        case kAsrlOnly:
            return intfType == VI_INTF_ASRL;
        default:
            return true;
    }
}

bool attrValueValid(const AttrDef &def, ViAttrState value) {
    if (value < def.min || value > def.max) return false;
    // The value < 64 test comes first because a shift by 64 or more is undefined. With a mask of
    // 10 (bits 1 and 3), 3 passes and 2 fails.
    return def.allowed == 0 || (value < 64 && ((def.allowed >> value) & 1) != 0);
}

size_t attrSize(AttrType type) {
    switch (type) {
        case AttrType::U8:
            return 1;
        case AttrType::U16:
        case AttrType::I16:
        case AttrType::Bool:
            return 2;
        case AttrType::U32:
            return 4;
        case AttrType::U64:
            return 8;
        case AttrType::Str:
            return 256;
    }
    return 0;
}

AttrValues defaultAttrValues() {
    AttrValues v{};
    for (size_t i = 0; i < kAttrCount; ++i)
        v[i] = kAttrDefs[i].dflt;
    return v;
}

}  // namespace quven::visa
