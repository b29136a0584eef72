// The attributes the driver adds to the engine, one row each, in the order they are added.
// Registration, the callbacks' declarations and the generated callbacks all come from these rows,
// so adding an attribute is adding its row (and, for a form written by hand, its callbacks).
//
// Every row starts with the same five columns:
//   id       the attribute's constant; its spelling is also the name the engine keeps
//   T        the engine's value type: ViBoolean, ViInt32, ViReal64, ViString, ViSession, ViAddr
//   initial  the value the engine starts with
//   flags    the engine's attribute flags (kPerChannel, kPrivate: core/attribute_forms.h)
//   range    the range table, VI_NULL for none; only ViInt32 and ViReal64 take one
// and its form says where the value lives and which callbacks it has:
//   QUVEN_STORED(...)
//       only in the engine: no callbacks.
//   QUVEN_SETTING(..., Read, Write, Wire, commands)
//       moved by its command row (SettingCommands, core/setting.h), whose formats convert Wire;
//       both callbacks are generated.
//   QUVEN_LIMITED(..., Read, Write, Wire, commands, Check, rule)
//       a setting whose value is checked against a LimitRule before it is sent; ViReal64 only;
//       all three callbacks are generated.
//   QUVEN_HANDWRITTEN(..., Read, Write) and QUVEN_HANDWRITTEN_READ(..., Read)
//       callbacks written by hand next to the code they belong to, declared from here.
//
// A file that expands the rows defines the forms it needs and includes this file; a form left
// undefined expands to nothing, and all are undefined again at the end. The names in the rows
// are looked up where they are expanded, in files that use namespace quven. No include guard:
// this file is included once per expansion.

#ifndef QUVEN_STORED
#define QUVEN_STORED(id, T, initial, flags, range)
#endif
#ifndef QUVEN_SETTING
#define QUVEN_SETTING(id, T, initial, flags, range, Read, Write, Wire, commands)
#endif
#ifndef QUVEN_LIMITED
#define QUVEN_LIMITED(id, T, initial, flags, range, Read, Write, Wire, commands, Check, rule)
#endif
#ifndef QUVEN_HANDWRITTEN
#define QUVEN_HANDWRITTEN(id, T, initial, flags, range, Read, Write)
#endif
#ifndef QUVEN_HANDWRITTEN_READ
#define QUVEN_HANDWRITTEN_READ(id, T, initial, flags, range, Read)
#endif

// core/setting.cpp expands the rows into the generated callbacks' definitions, once; clang-tidy
// reports those definitions at these lines, as if a header defined them.
// NOLINTBEGIN(misc-definitions-in-headers)
QUVEN_SETTING(QUVEN_ATTR_OUTPUT_ENABLED, ViBoolean, VI_FALSE, kPerChannel, VI_NULL,
              QUVENAttrOutputEnabled_ReadCallback, QUVENAttrOutputEnabled_WriteCallback, ViInt32,
              (SettingCommands{{"OUTPUT %d"}, {"OUTP?", "OUTPUT?"}, "%d"}))
QUVEN_LIMITED(QUVEN_ATTR_VOLTAGE_LEVEL, ViReal64, 0.0, kPerChannel, VI_NULL,
              QUVENAttrVoltageLevel_ReadCallback, QUVENAttrVoltageLevel_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:VOLT %le"}, {"SOUR:VOLT?"}, "%le"}),
              QUVENAttrVoltageLevel_CheckCallback,
              (LimitRule{1.05,
                         &ModelRating::ratedVoltage,
                         {atMost(QUVEN_ATTR_OVP_LIMIT), atLeast(QUVEN_ATTR_UVL)}}))
QUVEN_STORED(QUVEN_ATTR_OVP_ENABLED, ViBoolean, VI_TRUE, kPerChannel, VI_NULL)
QUVEN_LIMITED(QUVEN_ATTR_OVP_LIMIT, ViReal64, 0.0, kPerChannel, VI_NULL,
              QUVENAttrOVPLimit_ReadCallback, QUVENAttrOVPLimit_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:VOLT:PROT:LEV %le"}, {"SOUR:VOLT:PROT:LEV?"}, "%le"}),
              QUVENAttrOVPLimit_CheckCallback,
              (LimitRule{1.1, &ModelRating::ratedVoltage, {atLeast(QUVEN_ATTR_VOLTAGE_LEVEL)}}))
QUVEN_SETTING(QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR, ViInt32, QUVEN_VAL_CURRENT_REGULATE, kPerChannel,
              &attrCurrentLimitBehaviorRangeTable, QUVENAttrCurrentLimitBehavior_ReadCallback,
              QUVENAttrCurrentLimitBehavior_WriteCallback, ViInt16,
              (SettingCommands{{"SOUR:CURR:PROT:STAT %hd"}, {"SOUR:CURR:PROT:STAT?"}, "%hd"}))
QUVEN_LIMITED(QUVEN_ATTR_CURRENT_LIMIT, ViReal64, 0.0, kPerChannel, VI_NULL,
              QUVENAttrCurrentLimit_ReadCallback, QUVENAttrCurrentLimit_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:CURR %le"}, {"SOUR:CURR?"}, "%le"}),
              QUVENAttrCurrentLimit_CheckCallback,
              (LimitRule{1.05, &ModelRating::ratedCurrent, {atMost(QUVEN_ATTR_OCP_LIMIT)}}))
QUVEN_HANDWRITTEN_READ(QUVEN_ATTR_ID_QUERY_RESPONSE, ViString, "NOLT", IVI_VAL_NOT_USER_WRITABLE,
                       VI_NULL, QUVENAttrIdQueryResponse_ReadCallback)
QUVEN_STORED(QUVEN_ATTR_OPC_TIMEOUT, ViInt32, 5000, kPrivate, VI_NULL)
QUVEN_STORED(QUVEN_ATTR_VISA_RM_SESSION, ViSession, 0, kPrivate, VI_NULL)
QUVEN_STORED(QUVEN_ATTR_OPC_CALLBACK, ViAddr, VI_NULL, kPrivate, VI_NULL)
QUVEN_STORED(QUVEN_ATTR_CHECK_STATUS_CALLBACK, ViAddr, VI_NULL, kPrivate, VI_NULL)
QUVEN_STORED(QUVEN_ATTR_USER_INTERCHANGE_CHECK_CALLBACK, ViAddr, VI_NULL, kPrivate, VI_NULL)
QUVEN_STORED(QUVEN_ATTR_INTERFACE_TYPE, ViInt32, VI_INTF_TCPIP, kPrivate | IVI_VAL_ALWAYS_CACHE,
             VI_NULL)
QUVEN_STORED(QUVEN_ATTR_CHANNEL_ADDRESS, ViInt32, 7, kPrivate, VI_NULL)
QUVEN_STORED(QUVEN_ATTR_BAUDRATE, ViInt32, 0, kPrivate | kPerChannel, &attrBaudrateRangeTable)
QUVEN_LIMITED(QUVEN_ATTR_OCP_LIMIT, ViReal64, 0.0, kPerChannel, VI_NULL,
              QUVENAttrOCPLimit_ReadCallback, QUVENAttrOCPLimit_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:CURR:PROT:LEV %le"}, {"SOUR:CURR:PROT:LEV?"}, "%le"}),
              QUVENAttrOCPLimit_CheckCallback,
              (LimitRule{1.1, &ModelRating::ratedCurrent, {atLeast(QUVEN_ATTR_CURRENT_LIMIT)}}))
QUVEN_LIMITED(QUVEN_ATTR_UVL, ViReal64, 0.0, kPerChannel, VI_NULL, QUVENAttrUVL_ReadCallback,
              QUVENAttrUVL_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:VOLT:LIM:LOW %le"}, {"SOUR:VOLT:LIM:LOW?"}, "%le"}),
              QUVENAttrUVL_CheckCallback,
              (LimitRule{0.95, &ModelRating::ratedVoltage, {atMost(QUVEN_ATTR_VOLTAGE_LEVEL)}}))
QUVEN_SETTING(QUVEN_ATTR_RAMP_UP_TIME, ViReal64, 0.1, kPerChannel, &attrRampTimeRangeTable,
              QUVENAttrRampUpTime_ReadCallback, QUVENAttrRampUpTime_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:LIST:RTIM %le"}, {"SOUR:LIST:RTIM?"}, "%le"}))
QUVEN_HANDWRITTEN(QUVEN_ATTR_POWER_ON_MODE, ViBoolean, VI_FALSE, kPerChannel, VI_NULL,
                  QUVENAttrPowerOnMode_ReadCallback, QUVENAttrPowerOnMode_WriteCallback)
QUVEN_SETTING(QUVEN_ATTR_RAMP_DOWN_TIME, ViReal64, 0.0, kPerChannel, &attrRampTimeRangeTable,
              QUVENAttrRampDownTime_ReadCallback, QUVENAttrRampDownTime_WriteCallback, ViReal64,
              (SettingCommands{{"SOUR:LIST:DTIM %le"}, {"SOUR:LIST:DTIM?"}, "%le"}))
QUVEN_STORED(QUVEN_ATTR_MODEL_RANGE_TYPE, ViAddr, VI_NULL,
             IVI_VAL_HIDDEN | IVI_VAL_ALWAYS_CACHE | kPerChannel, VI_NULL)
// NOLINTEND(misc-definitions-in-headers)

#undef QUVEN_STORED
#undef QUVEN_SETTING
#undef QUVEN_LIMITED
#undef QUVEN_HANDWRITTEN
#undef QUVEN_HANDWRITTEN_READ
