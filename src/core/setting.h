// The code behind the attribute table's generated callbacks, written once: a setting moved over
// its command row, a limit checked against its rule.
#pragma once

#include "core/link.h"

namespace quven {

struct SettingCommands {
    Command set;        // write format of the value
    Command get;        // query
    const char *parse;  // read format of the answer
};

// Sends the value in the row's write format; Wire is the type the format converts.
template <typename Wire, typename T>
ViStatus writeSetting(ViSession vi, ViSession io, const SettingCommands &row, T value) {
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    return link.write(row.set, static_cast<Wire>(value));
}

// Queries the value and stores what the row's read format converts, widened to T.
template <typename Wire, typename T>
ViStatus readSetting(ViSession vi, ViSession io, const SettingCommands &row, T *value) {
    Link link;
    QUVEN_TRY(Link::open(vi, io, link));
    Wire wire{};
    QUVEN_TRY(link.query(row.get, with(), row.parse, &wire));
    *value = static_cast<T>(wire);
    return VI_SUCCESS;
}

// A limit is refused when it is negative (or not a number), above factor x rating, or on the
// wrong side of a related limit. Every bound includes its end point.
struct PartnerTest {
    ViAttr partner = 0;     // 0: no partner
    bool notBelow = false;  // value >= partner; otherwise value <= partner
};

constexpr PartnerTest atLeast(ViAttr partner) {
    return {partner, true};
}
constexpr PartnerTest atMost(ViAttr partner) {
    return {partner, false};
}

inline constexpr int kMaxPartners = 2;

struct LimitRule {
    double factor;
    ViReal64 ModelRating::*rating;
    PartnerTest partners[kMaxPartners];  // read in this order
};

ViStatus checkLimit(ViSession vi, ViConstString channelName, const LimitRule &rule, ViReal64 value);

}  // namespace quven
