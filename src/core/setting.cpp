// The callbacks the attribute table generates: each setting's read and write over its command
// row, each limit's check against its rule.
#include "core/setting.h"

using namespace quven;

ViStatus quven::checkLimit(ViSession vi, ViConstString channelName, const LimitRule &rule,
                           ViReal64 value) {
    ViReal64 partnerValues[kMaxPartners] = {};
    int partnerCount = 0;
    // The partner list ends at the first entry whose partner is 0, or after kMaxPartners entries,
    // so a rule with one partner or none needs no separate count.
    for (; partnerCount < kMaxPartners && rule.partners[partnerCount].partner != 0;
         ++partnerCount) {
        // Partners and rating are read before the value is judged, so a failed read returns its
        // own status and isn't mistaken for a refusal.
        QUVEN_TRY(Ivi_GetAttributeViReal64(vi, channelName, rule.partners[partnerCount].partner, 0,
                                           &partnerValues[partnerCount]));
    }
    ModelRating rating{};
    QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
    // With a factor of 1.05 and a rating of 600, the bound is 630: 630 passes and 630.1 is
    // refused.
    const double bound = rule.factor * (rating.*rule.rating);
    // Written so that a NaN fails every test.
    bool accepted = value >= 0.0 && value <= bound;
    for (int i = 0; i < partnerCount && accepted; ++i) {
        accepted =
            rule.partners[i].notBelow ? value >= partnerValues[i] : value <= partnerValues[i];
    }
    return accepted ? VI_SUCCESS : refuseValue(vi);
}

// Defined before the table is included below, whose rows expand it into the Read and Write
// callbacks.
#define QUVEN_SETTING(id, T, initial, flags, range, Read, Write, Wire, commands) \
    ViStatus Read(ViSession vi, ViSession io, ViConstString, ViAttr, T *value) { \
        return readSetting<Wire>(vi, io, commands, value);                       \
    }                                                                            \
    ViStatus Write(ViSession vi, ViSession io, ViConstString, ViAttr, T value) { \
        return writeSetting<Wire>(vi, io, commands, value);                      \
    }
// Adds the Check callback to that pair; checkLimit gets the rule and the candidate value.
#define QUVEN_LIMITED(id, T, initial, flags, range, Read, Write, Wire, commands, Check, rule) \
    QUVEN_SETTING(id, T, initial, flags, range, Read, Write, Wire, commands)                  \
    ViStatus Check(ViSession vi, ViConstString channelName, ViAttr, T value) {                \
        return checkLimit(vi, channelName, rule, value);                                      \
    }
#include "core/attribute_table.h"
