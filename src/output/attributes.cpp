// Output attributes: the instrument commands behind them and the limit checks against the
// model's rating and the related limits.

#include "core/setting.h"
#include "output/output.h"

using namespace quven;

namespace {

// Binds each output attribute to a command row and, for the limits, to a rule. The read and write
// callbacks expand to readSetting and writeSetting over a SettingCommands row, so command text and
// formats are changed in the row alone. The check callbacks expand to checkLimit, which compares a
// new value with the model's rating and with the related limits held by the engine. Related limits
// test each other from both sides, so changing several of them needs an order in which every
// single step is accepted.
#define QUVEN_RANGE_ENTRY(value, text) \
    { value, 0.0, 0.0, const_cast<ViString>(text), 0 }

// The table carries no count; the closing entry ends it and must stay last.
IviRangeTableEntry currentLimitBehaviorEntries[] = {
    QUVEN_RANGE_ENTRY(QUVEN_VAL_CURRENT_REGULATE, "REG"),
    QUVEN_RANGE_ENTRY(QUVEN_VAL_CURRENT_TRIP, "TRP"),
    IVI_RANGE_TABLE_LAST_ENTRY,
};

// The formats must fit the Wire type named in the callback macro below. Here %d needs a ViInt32,
// because scanning it into the 16-bit ViBoolean would write past the variable.
constexpr SettingCommands kOutputEnabled{{"OUTPUT %d"}, {"OUTP?", "OUTPUT?"}, "%d"};
constexpr SettingCommands kVoltageLevel{{"SOUR:VOLT %le"}, {"SOUR:VOLT?"}, "%le"};
constexpr SettingCommands kOvpLimit{{"SOUR:VOLT:PROT:LEV %le"}, {"SOUR:VOLT:PROT:LEV?"}, "%le"};
constexpr SettingCommands kCurrentLimitBehavior{
    {"SOUR:CURR:PROT:STAT %hd"}, {"SOUR:CURR:PROT:STAT?"}, "%hd"};
constexpr SettingCommands kCurrentLimit{{"SOUR:CURR %le"}, {"SOUR:CURR?"}, "%le"};
constexpr SettingCommands kOcpLimit{{"SOUR:CURR:PROT:LEV %le"}, {"SOUR:CURR:PROT:LEV?"}, "%le"};
constexpr SettingCommands kUvl{{"SOUR:VOLT:LIM:LOW %le"}, {"SOUR:VOLT:LIM:LOW?"}, "%le"};

// A limit is refused when it is negative (or not a number), above factor x rating, or on the
// wrong side of a related limit. Every bound includes its end point.
struct PartnerTest {
    ViAttr partner;
    bool atLeast;  // value >= partner; otherwise value <= partner
};

struct LimitRule {
    double factor;
    // Selects the ModelRating field that the factor applies to, so one check serves both voltage
    // and current.
    ViReal64 ModelRating::*rating;
    PartnerTest partners[2];  // read in this order
    // Entries beyond this count are filler and must not be tested.
    int partnerCount;
};

// With a rated voltage of 600 V the level may reach 630 V, as long as it lies between the UVL and
// the OVP limit.
constexpr LimitRule kVoltageLevelRule{
    1.05, &ModelRating::ratedVoltage, {{QUVEN_ATTR_OVP_LIMIT, false}, {QUVEN_ATTR_UVL, true}}, 2};
// With 600 V rated, from the present voltage level up to 660 V.
constexpr LimitRule kOvpLimitRule{
    1.1, &ModelRating::ratedVoltage, {{QUVEN_ATTR_VOLTAGE_LEVEL, true}}, 1};
constexpr LimitRule kCurrentLimitRule{
    1.05, &ModelRating::ratedCurrent, {{QUVEN_ATTR_OCP_LIMIT, false}}, 1};
constexpr LimitRule kOcpLimitRule{
    1.1, &ModelRating::ratedCurrent, {{QUVEN_ATTR_CURRENT_LIMIT, true}}, 1};
// With 600 V rated the bound is 570 V, and the present voltage level may lower it further.
constexpr LimitRule kUvlRule{
    0.95, &ModelRating::ratedVoltage, {{QUVEN_ATTR_VOLTAGE_LEVEL, false}}, 1};

ViStatus checkLimit(ViSession vi, ViConstString channelName, const LimitRule &rule,
                    ViReal64 value) {
    ViReal64 partnerValues[2] = {};
    for (int i = 0; i < rule.partnerCount; ++i) {
        // A partner that cannot be read ends the check with its own status instead of counting as
        // a refused value.
        QUVEN_TRY(Ivi_GetAttributeViReal64(vi, channelName, rule.partners[i].partner, 0,
                                           &partnerValues[i]));
    }
    ModelRating rating{};
    QUVEN_TRY(QUVEN_GetModelRating(vi, channelName, &rating));
    const double bound = rule.factor * (rating.*rule.rating);
    // Written so that a NaN fails every test.
    bool accepted = value >= 0.0 && value <= bound;
    // Stops at the first failed test. At 600 V rated with the OVP limit at 550 V, a level of 560 V
    // passes the rating bound of 630 V but is refused here.
    for (int i = 0; i < rule.partnerCount && accepted; ++i) {
        accepted = rule.partners[i].atLeast ? value >= partnerValues[i] : value <= partnerValues[i];
    }
    return accepted ? VI_SUCCESS : refuseValue(vi);
}

}  // namespace

IviRangeTable attrCurrentLimitBehaviorRangeTable = {IVI_VAL_DISCRETE, VI_FALSE, VI_FALSE, VI_NULL,
                                                    currentLimitBehaviorEntries};

QUVEN_SETTING_CALLBACKS(OutputEnabled, ViBoolean, ViInt32, kOutputEnabled)
QUVEN_SETTING_CALLBACKS(VoltageLevel, ViReal64, ViReal64, kVoltageLevel)
QUVEN_SETTING_CALLBACKS(OVPLimit, ViReal64, ViReal64, kOvpLimit)
QUVEN_SETTING_CALLBACKS(CurrentLimitBehavior, ViInt32, ViInt16, kCurrentLimitBehavior)
QUVEN_SETTING_CALLBACKS(CurrentLimit, ViReal64, ViReal64, kCurrentLimit)
QUVEN_SETTING_CALLBACKS(OCPLimit, ViReal64, ViReal64, kOcpLimit)
QUVEN_SETTING_CALLBACKS(UVL, ViReal64, ViReal64, kUvl)

#define QUVEN_LIMIT_CHECK(Name, Rule)                                                         \
    ViStatus QUVENAttr##Name##_CheckCallback(ViSession vi, ViConstString channelName, ViAttr, \
                                             ViReal64 value) {                                \
        return checkLimit(vi, channelName, Rule, value);                                      \
    }

QUVEN_LIMIT_CHECK(VoltageLevel, kVoltageLevelRule)
QUVEN_LIMIT_CHECK(OVPLimit, kOvpLimitRule)
QUVEN_LIMIT_CHECK(CurrentLimit, kCurrentLimitRule)
QUVEN_LIMIT_CHECK(OCPLimit, kOcpLimitRule)
QUVEN_LIMIT_CHECK(UVL, kUvlRule)
