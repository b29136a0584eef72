// Internal interface of the driver: private attributes, the model rating, and the functions
// the driver's parts call on each other.
#pragma once

#include "core/attribute_forms.h"
#include "platform/platform.h"

// Hidden attributes of the driver.
#define QUVEN_ATTR_OPC_TIMEOUT (1100000L + 1L)
#define QUVEN_ATTR_VISA_RM_SESSION (1100000L + 5L)
#define QUVEN_ATTR_OPC_CALLBACK (1100000L + 6L)
#define QUVEN_ATTR_CHECK_STATUS_CALLBACK (1100000L + 7L)
#define QUVEN_ATTR_USER_INTERCHANGE_CHECK_CALLBACK (1100000L + 8L)
#define QUVEN_ATTR_INTERFACE_TYPE (1100000L + 9L)
#define QUVEN_ATTR_CHANNEL_ADDRESS (1100000L + 10L)
#define QUVEN_ATTR_BAUDRATE (1100000L + 11L)
#define QUVEN_ATTR_MODEL_RANGE_TYPE (1100000L + 12L)

// The serial baud rates the DriverSetup option "Baudrate" accepts.
extern IviRangeTable attrBaudrateRangeTable;

// Rated maximum output of one model.
struct ModelRating {
    ViReal64 ratedVoltage;
    ViReal64 ratedCurrent;
};

inline constexpr int kModelCount = 39;
extern IviStringValueEntry modelNameTable[];
extern const ModelRating modelRatingTable[kModelCount];

// The catalogue's envelope: the largest rated voltage and current of any model.
inline constexpr ModelRating kRatingEnvelope = {600.0, 400.0};

// The rating every limit check, maximum query and preset test uses: the identified model's,
// or the catalogue's envelope while no model is identified (a simulated session), so that range
// checks and the maximum queries keep working there.
ViStatus QUVEN_GetModelRating(ViSession vi, ViConstString channelName, ModelRating *rating);

ViStatus QUVEN_IviInit(ViRsrc resourceName, ViBoolean IDQuery, ViBoolean reset, ViSession vi);
ViStatus QUVEN_IviClose(ViSession vi);
ViStatus QUVEN_GetDriverSetupOption(ViSession vi, ViConstString optionName, ViInt32 bufferSize,
                                    ViChar value[]);
ViStatus QUVEN_InitAttributes(ViSession vi);
ViStatus QUVEN_IdentifyModel(ViSession vi, ViSession io);

// The settling pause. C linkage gives it a name that does not change with its signature, so a
// test build can replace it at link time (--wrap=QUVEN_Delay) and stay matched.
extern "C" void QUVEN_Delay(ViInt32 milliseconds);
ViStatus QUVEN_DefaultInstrSetup(ViSession vi);
ViStatus QUVEN_CheckStatus(ViSession vi);
ViStatus QUVEN_CheckStatusCallback(ViSession vi, ViSession io);
ViStatus QUVEN_OpcCallback(ViSession vi, ViSession io);

// The attribute table's callbacks, declared in the engine's callback forms.
#define QUVEN_SETTING(id, T, initial, flags, range, Read, Write, Wire, commands) \
    quven::ReadCallback<T> Read;                                                 \
    quven::WriteCallback<T> Write;
#define QUVEN_LIMITED(id, T, initial, flags, range, Read, Write, Wire, commands, Check, rule) \
    QUVEN_SETTING(id, T, initial, flags, range, Read, Write, Wire, commands)                  \
    quven::CheckCallback<T> Check;
#define QUVEN_HANDWRITTEN(id, T, initial, flags, range, Read, Write) \
    quven::ReadCallback<T> Read;                                     \
    quven::WriteCallback<T> Write;
#define QUVEN_HANDWRITTEN_READ(id, T, initial, flags, range, Read) quven::ReadCallback<T> Read;
#include "core/attribute_table.h"
