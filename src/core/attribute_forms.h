// The engine's forms of an attribute for each value type: its callback types and the call that
// adds it. A row of the attribute table names its type; registration and the callbacks'
// declarations take the rest from here.
#pragma once

#include <cstddef>
#include <type_traits>

#include "platform/platform.h"

namespace quven {

// The flags most rows share.
inline constexpr IviAttrFlags kPerChannel = IVI_VAL_MULTI_CHANNEL;
// Hidden, and no status check after access.
inline constexpr IviAttrFlags kPrivate = IVI_VAL_HIDDEN | IVI_VAL_DONT_CHECK_STATUS;

// add() passes the row's columns to the engine. A type the engine adds without a range table
// takes std::nullptr_t there, so a row that gives one a table does not compile.
template <typename T>
struct AttributeForm;

template <typename ReadPtr, typename WritePtr, typename Value,
          ViStatus (*engineAdd)(ViSession, ViAttr, ViConstString, Value, IviAttrFlags, ReadPtr,
                                WritePtr)>
struct FormWithoutRange {
    using Read = ReadPtr;
    using Write = WritePtr;
    static ViStatus add(ViSession vi, ViAttr id, ViConstString name, Value initial,
                        IviAttrFlags flags, Read read, Write write, std::nullptr_t) {
        return engineAdd(vi, id, name, initial, flags, read, write);
    }
};

template <>
struct AttributeForm<ViBoolean>
    : FormWithoutRange<ReadAttrViBoolean_CallbackPtr, WriteAttrViBoolean_CallbackPtr, ViBoolean,
                       Ivi_AddAttributeViBoolean> {};
template <>
struct AttributeForm<ViString>
    : FormWithoutRange<ReadAttrViString_CallbackPtr, WriteAttrViString_CallbackPtr, ViConstString,
                       Ivi_AddAttributeViString> {};
template <>
struct AttributeForm<ViSession>
    : FormWithoutRange<ReadAttrViSession_CallbackPtr, WriteAttrViSession_CallbackPtr, ViSession,
                       Ivi_AddAttributeViSession> {};
template <>
struct AttributeForm<ViAddr>
    : FormWithoutRange<ReadAttrViAddr_CallbackPtr, WriteAttrViAddr_CallbackPtr, ViAddr,
                       Ivi_AddAttributeViAddr> {};

template <>
struct AttributeForm<ViInt32> {
    using Read = ReadAttrViInt32_CallbackPtr;
    using Write = WriteAttrViInt32_CallbackPtr;
    static ViStatus add(ViSession vi, ViAttr id, ViConstString name, ViInt32 initial,
                        IviAttrFlags flags, Read read, Write write, IviRangeTablePtr range) {
        return Ivi_AddAttributeViInt32(vi, id, name, initial, flags, read, write, range);
    }
};

template <>
struct AttributeForm<ViReal64> {
    using Read = ReadAttrViReal64_CallbackPtr;
    using Write = WriteAttrViReal64_CallbackPtr;
    using Check = CheckAttrViReal64_CallbackPtr;
    // Compare precision 0: the engine's default of 14 significant digits.
    static ViStatus add(ViSession vi, ViAttr id, ViConstString name, ViReal64 initial,
                        IviAttrFlags flags, Read read, Write write, IviRangeTablePtr range) {
        return Ivi_AddAttributeViReal64(vi, id, name, initial, flags, read, write, range, 0);
    }
    static ViStatus setCheck(ViSession vi, ViAttr id, Check check) {
        return Ivi_SetAttrCheckCallbackViReal64(vi, id, check);
    }
};

// The callbacks' function types: `ReadCallback<ViReal64> f;` declares a read callback f.
template <typename T>
using ReadCallback = std::remove_pointer_t<typename AttributeForm<T>::Read>;
template <typename T>
using WriteCallback = std::remove_pointer_t<typename AttributeForm<T>::Write>;
template <typename T>
using CheckCallback = std::remove_pointer_t<typename AttributeForm<T>::Check>;

}  // namespace quven
