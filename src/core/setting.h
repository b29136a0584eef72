// Attribute callbacks that move one setting between the engine and the instrument, written once
// and parametrised by the setting's command row.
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

}  // namespace quven

// Defines the read and write callbacks of one attribute over its command row.
#define QUVEN_SETTING_CALLBACKS(Name, T, Wire, Row)                                             \
    ViStatus QUVENAttr##Name##_ReadCallback(ViSession vi, ViSession io, ViConstString, ViAttr,  \
                                            T *value) {                                         \
        return quven::readSetting<Wire>(vi, io, Row, value);                                    \
    }                                                                                           \
    ViStatus QUVENAttr##Name##_WriteCallback(ViSession vi, ViSession io, ViConstString, ViAttr, \
                                             T value) {                                         \
        return quven::writeSetting<Wire>(vi, io, Row, value);                                   \
    }
