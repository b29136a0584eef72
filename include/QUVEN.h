/*
 * QUVEN: IVI-C style driver for the QUV family of programmable DC power supplies.
 *
 * Every function returns a ViStatus: 0 for success, a negative code for a failure, a positive
 * code for a warning. Failures are also recorded in the session's error information; read it
 * with QUVEN_GetError. Functions that take a channel name accept "1", "" or VI_NULL (the one
 * output).
 *
 * Commands are newline-terminated text. On a serial link (RS-232/RS-485) each command carries
 * the address prefix A<nnn> (three digits, from the DriverSetup option MCADDR); on LAN and other
 * links the plain command is sent. "Sends" below names the plain form. While a session
 * simulates, nothing is sent.
 */
#ifndef QUVEN_HEADER
#define QUVEN_HEADER

#include "QUVEN_visatype.h"

#if defined(__cplusplus) || defined(__cplusplus__)
extern "C" {
#endif

/* ---- Version ------------------------------------------------------------------------------ */
#define QUVEN_MAJOR_VERSION 1
#define QUVEN_MINOR_VERSION 1
#define QUVEN_CLASS_SPEC_MAJOR_VERSION 2
#define QUVEN_CLASS_SPEC_MINOR_VERSION 0

/* ---- Inherent attributes ------------------------------------------------------------------ */
#define QUVEN_ATTR_RANGE_CHECK 1050002L
#define QUVEN_ATTR_QUERY_INSTRUMENT_STATUS 1050003L
#define QUVEN_ATTR_QUERY_INSTR_STATUS QUVEN_ATTR_QUERY_INSTRUMENT_STATUS
#define QUVEN_ATTR_CACHE 1050004L
#define QUVEN_ATTR_SIMULATE 1050005L
#define QUVEN_ATTR_RECORD_COERCIONS 1050006L
#define QUVEN_ATTR_DRIVER_SETUP 1050007L
#define QUVEN_ATTR_INTERCHANGE_CHECK 1050021L
#define QUVEN_ATTR_PRIMARY_ERROR 1050101L
#define QUVEN_ATTR_SECONDARY_ERROR 1050102L
#define QUVEN_ATTR_ERROR_ELABORATION 1050103L
#define QUVEN_ATTR_CHANNEL_COUNT 1050203L
#define QUVEN_ATTR_NUM_CHANNELS QUVEN_ATTR_CHANNEL_COUNT
#define QUVEN_ATTR_SPECIFIC_DRIVER_PREFIX 1050302L
#define QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR 1050304L
#define QUVEN_ATTR_RESOURCE_DESCRIPTOR QUVEN_ATTR_IO_RESOURCE_DESCRIPTOR
#define QUVEN_ATTR_LOGICAL_NAME 1050305L
#define QUVEN_ATTR_IO_SESSION 1050322L
#define QUVEN_ATTR_IO_SESSION_TYPE 1050324L
#define QUVEN_ATTR_SUPPORTED_INSTRUMENT_MODELS 1050327L
#define QUVEN_ATTR_GROUP_CAPABILITIES 1050401L
#define QUVEN_ATTR_SPECIFIC_DRIVER_MAJOR_VERSION 1050503L
#define QUVEN_ATTR_SPECIFIC_DRIVER_MINOR_VERSION 1050504L
#define QUVEN_ATTR_INSTRUMENT_FIRMWARE_REVISION 1050510L
#define QUVEN_ATTR_INSTRUMENT_MANUFACTURER 1050511L
#define QUVEN_ATTR_INSTRUMENT_MODEL 1050512L
#define QUVEN_ATTR_SPECIFIC_DRIVER_VENDOR 1050513L
#define QUVEN_ATTR_SPECIFIC_DRIVER_DESCRIPTION 1050514L
#define QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION 1050515L
#define QUVEN_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION 1050516L
#define QUVEN_ATTR_SPECIFIC_DRIVER_REVISION 1050551L

/* ---- Output attributes (IviDCPwr class) --------------------------------------------------- */
#define QUVEN_ATTR_VOLTAGE_LEVEL 1250001L          /* ViReal64, volts */
#define QUVEN_ATTR_OVP_ENABLED 1250002L            /* ViBoolean, kept by the driver only */
#define QUVEN_ATTR_OVP_LIMIT 1250003L              /* ViReal64, volts */
#define QUVEN_ATTR_CURRENT_LIMIT_BEHAVIOR 1250004L /* ViInt32, QUVEN_VAL_CURRENT_* */
#define QUVEN_ATTR_CURRENT_LIMIT 1250005L          /* ViReal64, amperes */
#define QUVEN_ATTR_OUTPUT_ENABLED 1250006L         /* ViBoolean */

/* ---- Driver extensions -------------------------------------------------------------------- */
#define QUVEN_ATTR_ID_QUERY_RESPONSE 1150001L /* ViString, read only: the raw *IDN? answer */
#define QUVEN_ATTR_OCP_LIMIT 1150003L         /* ViReal64, amperes */
#define QUVEN_ATTR_UVL 1150004L               /* ViReal64, volts */
#define QUVEN_ATTR_RAMP_UP_TIME 1150005L      /* ViReal64, 0.0 to 99.9 */
#define QUVEN_ATTR_POWER_ON_MODE 1150007L     /* ViBoolean: VI_TRUE last state, VI_FALSE off */
#define QUVEN_ATTR_RAMP_DOWN_TIME 1150008L    /* ViReal64, 0.0 to 99.9 */

/* ---- Values ------------------------------------------------------------------------------- */
#define QUVEN_VAL_CURRENT_REGULATE 0
#define QUVEN_VAL_CURRENT_TRIP 1

#define QUVEN_VAL_RANGE_CURRENT 0
#define QUVEN_VAL_RANGE_VOLTAGE 1

#define QUVEN_VAL_OUTPUT_CONSTANT_VOLTAGE 0
#define QUVEN_VAL_OUTPUT_CONSTANT_CURRENT 1
#define QUVEN_VAL_OUTPUT_OVER_VOLTAGE 2
#define QUVEN_VAL_OUTPUT_OVER_CURRENT 3
#define QUVEN_VAL_OUTPUT_UNREGULATED 4

#define QUVEN_VAL_MEASURE_CURRENT 0
#define QUVEN_VAL_MEASURE_VOLTAGE 1

/* ---- Status codes of the driver ----------------------------------------------------------- */
#define QUVEN_ERROR_CONF_OCP_ERROR ((ViStatus)0xBFFA0018L) /* OCP set while behavior is trip */
#define QUVEN_ERROR_TRIGGER_NOT_SOFTWARE \
    ((ViStatus)0xBFFA1001L) /* class status, kept for callers */

/* ---- Initialize and close ----------------------------------------------------------------- */

/* Opens a session with an empty option string; see QUVEN_InitWithOptions. newVi must not be null.
 */
ViStatus _VI_FUNC QUVEN_init(ViRsrc resourceName, ViBoolean IDQuery, ViBoolean resetDevice,
                             ViSession *newVi);

/* Opens a session on a VISA resource name (TCPIP::host::port::SOCKET, ASRL<n>::INSTR,
 * ASRL<device>::INSTR) or a logical name of the configuration store. optionString is an IVI option
 * string ("Simulate=1,RangeCheck=1,QueryInstrStatus=1,Cache=1,DriverSetup=MCADDR:5;Baudrate:9600");
 * it may be null. Sends SYST:REM, identifies the model with *IDNX?, then *RST (resetDevice) or
 * *CLS;*ESE 1;*SRE 32, then *IDN? when IDQuery, then *ESR? when status checking is on.
 * On failure *newVi is VI_NULL and the error is recorded under handle 0. newVi must not be null. */
ViStatus _VI_FUNC QUVEN_InitWithOptions(ViRsrc resourceName, ViBoolean IDQuery,
                                        ViBoolean resetDevice, ViConstString optionString,
                                        ViSession *newVi);

/* Closes the link and disposes of the session; the handle is invalid afterwards. Sends nothing. */
ViStatus _VI_FUNC QUVEN_close(ViSession vi);

/* ---- Configuration ------------------------------------------------------------------------ */

/* Sets QUVEN_ATTR_OUTPUT_ENABLED: sends OUTPUT 0|1. Returns the engine's status unchanged. */
ViStatus _VI_FUNC QUVEN_ConfigureOutputEnabled(ViSession vi, ViConstString channelName,
                                               ViBoolean enabled);
/* Sets QUVEN_ATTR_VOLTAGE_LEVEL: sends SOUR:VOLT <level>. Returns the engine's status unchanged. */
ViStatus _VI_FUNC QUVEN_ConfigureVoltageLevel(ViSession vi, ViConstString channelName,
                                              ViReal64 level);
/* Sets QUVEN_ATTR_UVL: sends SOUR:VOLT:LIM:LOW <limit>. Returns the engine's status unchanged. */
ViStatus _VI_FUNC QUVEN_ConfigureUVL(ViSession vi, ViConstString channelName, ViReal64 limit);
/* Enables (limit applies: SOUR:VOLT:PROT:LEV <limit>) or disables over-voltage protection
 * (the limit goes to 1.1 x rated voltage; limit is ignored). */
ViStatus _VI_FUNC QUVEN_ConfigureOVP(ViSession vi, ViConstString channelName, ViBoolean enabled,
                                     ViReal64 limit);
/* Sets the behavior (SOUR:CURR:PROT:STAT 0|1); unless trip, raises the OCP limit to
 * 1.1 x rated current (SOUR:CURR:PROT:LEV); then sets the current limit (SOUR:CURR <limit>). */
ViStatus _VI_FUNC QUVEN_ConfigureCurrentLimit(ViSession vi, ViConstString channelName,
                                              ViInt32 behavior, ViReal64 limit);
/* Sets the over-current protection limit (SOUR:CURR:PROT:LEV). Fails with
 * QUVEN_ERROR_CONF_OCP_ERROR, sending nothing, when the behavior is trip. */
ViStatus _VI_FUNC QUVEN_ConfigureOCP(ViSession vi, ViConstString channelName, ViReal64 limit);
/* Tests range (QUVEN_VAL_RANGE_CURRENT or _VOLTAGE) against 1.05 x the model's rating.
 * Sends nothing. */
ViStatus _VI_FUNC QUVEN_ConfigureOutputRange(ViSession vi, ViConstString channelName,
                                             ViInt32 rangeType, ViReal64 range);
/* Writes 1.05 x rated current for any voltageLevel from 0 to 1.05 x rated voltage.
 * maxCurrentLimit must not be null. Sends nothing. */
ViStatus _VI_FUNC QUVEN_QueryMaxCurrentLimit(ViSession vi, ViConstString channelName,
                                             ViReal64 voltageLevel, ViReal64 *maxCurrentLimit);
/* Writes 1.05 x rated voltage for any currentLimit from 0 to 1.05 x rated current.
 * maxVoltageLevel must not be null. Sends nothing. */
ViStatus _VI_FUNC QUVEN_QueryMaxVoltageLevel(ViSession vi, ViConstString channelName,
                                             ViReal64 currentLimit, ViReal64 *maxVoltageLevel);

/* ---- Generic attribute access ------------------------------------------------------------- */
/* Direct access to any public attribute by id. They call the engine with IVI_VAL_DIRECT_USER_CALL;
 * reads and writes reach the instrument through the attribute's callbacks. For
 * QUVEN_GetAttributeViString, bufSize 0 returns the required size; a short buffer receives a
 * truncated, terminated value and the required size is returned. A null value pointer (for
 * QUVEN_GetAttributeViString a null value with a bufSize other than 0) gives
 * IVI_ERROR_NULL_POINTER and nothing is read from the instrument. */
ViStatus _VI_FUNC QUVEN_GetAttributeViInt32(ViSession vi, ViConstString channelName,
                                            ViAttr attributeId, ViInt32 *value);
ViStatus _VI_FUNC QUVEN_GetAttributeViReal64(ViSession vi, ViConstString channelName,
                                             ViAttr attributeId, ViReal64 *value);
ViStatus _VI_FUNC QUVEN_GetAttributeViString(ViSession vi, ViConstString channelName,
                                             ViAttr attributeId, ViInt32 bufSize, ViChar value[]);
ViStatus _VI_FUNC QUVEN_GetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                              ViAttr attributeId, ViBoolean *value);
ViStatus _VI_FUNC QUVEN_GetAttributeViSession(ViSession vi, ViConstString channelName,
                                              ViAttr attributeId, ViSession *value);
ViStatus _VI_FUNC QUVEN_SetAttributeViInt32(ViSession vi, ViConstString channelName,
                                            ViAttr attributeId, ViInt32 value);
ViStatus _VI_FUNC QUVEN_SetAttributeViReal64(ViSession vi, ViConstString channelName,
                                             ViAttr attributeId, ViReal64 value);
ViStatus _VI_FUNC QUVEN_SetAttributeViString(ViSession vi, ViConstString channelName,
                                             ViAttr attributeId, ViConstString value);
ViStatus _VI_FUNC QUVEN_SetAttributeViBoolean(ViSession vi, ViConstString channelName,
                                              ViAttr attributeId, ViBoolean value);
ViStatus _VI_FUNC QUVEN_SetAttributeViSession(ViSession vi, ViConstString channelName,
                                              ViAttr attributeId, ViSession value);
ViStatus _VI_FUNC QUVEN_CheckAttributeViInt32(ViSession vi, ViConstString channelName,
                                              ViAttr attributeId, ViInt32 value);
ViStatus _VI_FUNC QUVEN_CheckAttributeViReal64(ViSession vi, ViConstString channelName,
                                               ViAttr attributeId, ViReal64 value);
ViStatus _VI_FUNC QUVEN_CheckAttributeViString(ViSession vi, ViConstString channelName,
                                               ViAttr attributeId, ViConstString value);
ViStatus _VI_FUNC QUVEN_CheckAttributeViBoolean(ViSession vi, ViConstString channelName,
                                                ViAttr attributeId, ViBoolean value);
ViStatus _VI_FUNC QUVEN_CheckAttributeViSession(ViSession vi, ViConstString channelName,
                                                ViAttr attributeId, ViSession value);

/* ---- Measurement, output state, protection ------------------------------------------------ */

/* Sends MEAS:CURR? or MEAS:VOLT? (QUVEN_VAL_MEASURE_*). While simulating, gives the current
 * limit or voltage level held by the session. measurement must not be null; it receives 0.0 on
 * failure. */
ViStatus _VI_FUNC QUVEN_Measure(ViSession vi, ViConstString channelName, ViInt32 measurementType,
                                ViReal64 *measurement);
/* Asks whether the output is in outputState (QUVEN_VAL_OUTPUT_*): SOUR:MODE? for CV, CC and
 * unregulated (OFF), SOUR:VOLT:PROT:TRIP? / SOUR:CURR:PROT:TRIP? for the trips. inState must not
 * be null; it receives VI_FALSE on failure and while simulating. Answers longer than 31
 * characters are cut to 31. */
ViStatus _VI_FUNC QUVEN_QueryOutputState(ViSession vi, ViConstString channelName,
                                         ViInt32 outputState, ViBoolean *inState);
/* Sends SOUR:CURR:PROT:LEV MAX (behavior regulate only), SOUR:VOLT:PROT:LEV MAX and
 * SOUR:VOLT:LIM:LOW MIN. The cached limits are left as they were. Sends nothing while
 * simulating. */
ViStatus _VI_FUNC QUVEN_ResetOutputProtection(ViSession vi, ViConstString channelName);

/* ---- Presets, ramps, power-on ------------------------------------------------------------- */

/* Stores voltage and current (each from 0 to the model's rating) into preset number 1..16:
 * SOUR:MEM:VOLT:<n> <v>, then SOUR:MEM:CURR:<n> <i>. */
ViStatus _VI_FUNC QUVEN_ConfigureMemory(ViSession vi, ViConstString channelName, ViInt32 number,
                                        ViReal64 voltage, ViReal64 current);
/* Reads preset number 1..16 (SOUR:MEM:LIST:<n>?). voltage and current must not be null. */
ViStatus _VI_FUNC QUVEN_QueryConfiguredMemory(ViSession vi, ViConstString channelName,
                                              ViInt32 number, ViReal64 *voltage, ViReal64 *current);
/* Recalls preset number 1..16 into the setpoints (SOUR:MEM:RECall <n>). Cached attribute values
 * are not invalidated; call QUVEN_InvalidateAllAttributes to read the new setpoints. */
ViStatus _VI_FUNC QUVEN_RecallMemory(ViSession vi, ViConstString channelName, ViInt32 number);
/* Erases all presets (SOUR:MEM:CLS). */
ViStatus _VI_FUNC QUVEN_ClearAllMemory(ViSession vi, ViConstString channelName);
/* Set QUVEN_ATTR_RAMP_UP_TIME / _RAMP_DOWN_TIME (SOUR:LIST:RTIM / SOUR:LIST:DTIM, 0.0 to 99.9)
 * and QUVEN_ATTR_POWER_ON_MODE (OUTP:PON LAST|OFF). Return the engine's status unchanged. */
ViStatus _VI_FUNC QUVEN_SetRampUpTime(ViSession vi, ViConstString channelName, ViReal64 time);
ViStatus _VI_FUNC QUVEN_SetRampDownTime(ViSession vi, ViConstString channelName, ViReal64 time);
ViStatus _VI_FUNC QUVEN_PowerOnMode(ViSession vi, ViConstString channelName, ViBoolean mode);

/* ---- Reset and status --------------------------------------------------------------------- */

/* Sends *RST, then *CLS;*ESE 1;*SRE 32, then *ESR? when status checking is on. */
ViStatus _VI_FUNC QUVEN_reset(ViSession vi);
/* QUVEN_reset, then applies the logical name's default attribute settings. */
ViStatus _VI_FUNC QUVEN_ResetWithDefaults(ViSession vi);
/* Sends nothing; the supplies have no quiescent state beyond their output setting. */
ViStatus _VI_FUNC QUVEN_Disable(ViSession vi);

/* ---- Utility ------------------------------------------------------------------------------ */

/* Sends *TST?; testResult receives the answer (0 passed) and testMessage (256 characters)
 * "No error." when it passed. Neither pointer may be null. */
ViStatus _VI_FUNC QUVEN_self_test(ViSession vi, ViInt16 *testResult, ViChar testMessage[]);
/* Fills driverRev and instrRev (256 characters each) with the driver revision and the
 * instrument's firmware revision (*IDN?, when not yet read). Neither may be null. */
ViStatus _VI_FUNC QUVEN_revision_query(ViSession vi, ViChar driverRev[], ViChar instrRev[]);
/* Reads one entry of the instrument's error queue (SYST:ERR?). errMessage must hold 257
 * characters. Neither pointer may be null. */
ViStatus _VI_FUNC QUVEN_error_query(ViSession vi, ViInt32 *errCode, ViChar errMessage[]);
/* Describes errorCode in errorMessage (256 characters, not null). vi may be 0. Sends nothing. */
ViStatus _VI_FUNC QUVEN_error_message(ViSession vi, ViStatus errorCode, ViChar errorMessage[]);
/* Returns and clears the session's recorded error (vi 0: the error recorded without a session):
 * errorCode receives the primary code, description the composed text. Buffer rule: bufferSize 0
 * returns the required size (length + 1) and leaves the error in place; a short positive size
 * copies bufferSize - 1 characters and returns the required size; a negative or large enough
 * size copies everything and returns 0. With bufferSize 0 both pointers may be null. */
ViStatus _VI_FUNC QUVEN_GetError(ViSession vi, ViStatus *errorCode, ViInt32 bufferSize,
                                 ViChar description[]);
/* Clears the session's recorded error. */
ViStatus _VI_FUNC QUVEN_ClearError(ViSession vi);
/* Take the oldest coercion record / interchange warning ("" when none); the engine's buffer rule
 * (as QUVEN_GetError). The buffer may be null only with bufferSize 0, which takes nothing;
 * otherwise a null buffer gives IVI_ERROR_NULL_POINTER and the entry stays. */
ViStatus _VI_FUNC QUVEN_GetNextCoercionRecord(ViSession vi, ViInt32 bufferSize, ViChar record[]);
ViStatus _VI_FUNC QUVEN_GetNextInterchangeWarning(ViSession vi, ViInt32 bufferSize,
                                                  ViChar warnString[]);
ViStatus _VI_FUNC QUVEN_ResetInterchangeCheck(ViSession vi);
ViStatus _VI_FUNC QUVEN_ClearInterchangeWarnings(ViSession vi);
/* Name of channel index (from 1; the one channel is "1") by the buffer rule of QUVEN_GetError.
 * name may be null only with bufferSize 0. */
ViStatus _VI_FUNC QUVEN_GetChannelName(ViSession vi, ViInt32 index, ViInt32 bufferSize,
                                       ViChar name[]);
/* Marks every cached value that the driver can read back as stale. Sends nothing. */
ViStatus _VI_FUNC QUVEN_InvalidateAllAttributes(ViSession vi);
/* Hold the session lock across several calls. callerHasLock may be null (plain lock/unlock);
 * otherwise it records whether this caller holds the lock. */
ViStatus _VI_FUNC QUVEN_LockSession(ViSession vi, ViBoolean *callerHasLock);
ViStatus _VI_FUNC QUVEN_UnlockSession(ViSession vi, ViBoolean *callerHasLock);
/* Sends writeBuffer as given: no address prefix is added, and a line end only on a serial link
 * when the text does not end in one. */
ViStatus _VI_FUNC QUVEN_WriteInstrData(ViSession vi, ViConstString writeBuffer);
/* Reads at most numBytes bytes into rdBuf (no terminator added); bytesRead receives the count.
 * rdBuf may be null only when numBytes is 0 (otherwise IVI_ERROR_NULL_POINTER and nothing is
 * read); a null bytesRead is allowed, the count is then not stored. */
ViStatus _VI_FUNC QUVEN_ReadInstrData(ViSession vi, ViInt32 numBytes, ViChar rdBuf[],
                                      ViInt32 *bytesRead);

#if defined(__cplusplus) || defined(__cplusplus__)
}
#endif

#endif /* QUVEN_HEADER */
