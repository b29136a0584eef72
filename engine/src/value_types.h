// The value types of attributes: how each is passed, held, stored in a slot, compared and shown.
// The pipelines are written once against these traits.
#pragma once

#include <charconv>
#include <cstddef>
#include <system_error>
#include <string>
#include <string_view>
#include <type_traits>

#include "range.h"
#include "session.h"

namespace quven::ivi {

// The five types held in the value union differ only in their C type and their union member.
template <class T, IviValueType K, T Value::Number::*Member>
struct NumberTag {
    using Arg = T;
    using Hold = T;
    using View = T;
    using Read = ViStatus(_VI_FUNC *)(ViSession, ViSession, ViConstString, ViAttr, T *);
    using Write = ViStatus(_VI_FUNC *)(ViSession, ViSession, ViConstString, ViAttr, T);
    using Check = ViStatus(_VI_FUNC *)(ViSession, ViConstString, ViAttr, T);
    using Coerce = ViStatus(_VI_FUNC *)(ViSession, ViConstString, ViAttr, T, T *);
    using Compare = ViStatus(_VI_FUNC *)(ViSession, ViConstString, ViAttr, T, T, ViInt32 *);
    static constexpr IviValueType kType = K;
    static constexpr bool kRangeTables = false;
    static View view(const Value &v) { return v.n.*Member; }
    static void store(Value &v, Arg x) { v.n.*Member = x; }
    static Arg arg(const Hold &h) { return h; }
    static bool same(const Value &v, Arg x) { return v.n.*Member == x; }
};

// Integers and reals are also checked and coerced through range tables, which hold reals.
template <class T, IviValueType K, T Value::Number::*Member>
struct RangedTag : NumberTag<T, K, Member> {
    static constexpr bool kRangeTables = true;
    static ViReal64 real(T x) { return x; }
    static T fromTable(ViReal64 x) {
        if constexpr (std::is_integral_v<T>) {
            return toInt32(x);
        } else {
            return x;
        }
    }
    // The shortest text that reads back as the same value, so a refused value is never shown as
    // a neighbour that would have been accepted. n > 0; the text is cut to fit.
    static void format(char *buf, std::size_t n, T x) {
        const std::to_chars_result r = std::to_chars(buf, buf + n - 1, x);
        *(r.ec == std::errc{} ? r.ptr : buf) = '\0';
    }
};

using Int32Tag = RangedTag<ViInt32, IVI_VAL_INT32, &Value::Number::i32>;
using Real64Tag = RangedTag<ViReal64, IVI_VAL_REAL64, &Value::Number::r64>;
using BooleanTag = NumberTag<ViBoolean, IVI_VAL_BOOLEAN, &Value::Number::b>;
using SessionTag = NumberTag<ViSession, IVI_VAL_SESSION, &Value::Number::s>;
using AddrTag = NumberTag<ViAddr, IVI_VAL_ADDR, &Value::Number::a>;

// A text is held as a std::string and passed as a C string; its read and coerce callbacks
// deliver the value through Ivi_SetValInStringCallback instead of an out-parameter.
struct StringTag {
    using Arg = ViConstString;
    using Hold = std::string;
    using View = std::string_view;
    using Read = ReadAttrViString_CallbackPtr;
    using Write = WriteAttrViString_CallbackPtr;
    using Check = CheckAttrViString_CallbackPtr;
    using Coerce = CoerceAttrViString_CallbackPtr;
    using Compare = CompareAttrViString_CallbackPtr;
    static constexpr IviValueType kType = IVI_VAL_STRING;
    static constexpr bool kRangeTables = false;
    static View view(const Value &v) { return v.str; }
    static void store(Value &v, Arg x) { v.str.assign(x ? x : ""); }
    static Arg arg(const Hold &h) { return h.c_str(); }
    static bool same(const Value &v, Arg x) { return v.str == x; }
};

template <class Tag>
constexpr bool kIsString = std::is_same_v<Tag, StringTag>;

// The callbacks are stored type-erased and cast back at the call, so the derived signatures must
// be exactly the public ones.
#define QUVEN_IVI_SAME_CALLBACKS(T, Tag)                                      \
    static_assert(std::is_same_v<Tag::Read, ReadAttr##T##_CallbackPtr> &&     \
                  std::is_same_v<Tag::Write, WriteAttr##T##_CallbackPtr> &&   \
                  std::is_same_v<Tag::Check, CheckAttr##T##_CallbackPtr> &&   \
                  std::is_same_v<Tag::Coerce, CoerceAttr##T##_CallbackPtr> && \
                  std::is_same_v<Tag::Compare, CompareAttr##T##_CallbackPtr>);
QUVEN_IVI_SAME_CALLBACKS(ViInt32, Int32Tag)
QUVEN_IVI_SAME_CALLBACKS(ViReal64, Real64Tag)
QUVEN_IVI_SAME_CALLBACKS(ViBoolean, BooleanTag)
QUVEN_IVI_SAME_CALLBACKS(ViSession, SessionTag)
QUVEN_IVI_SAME_CALLBACKS(ViAddr, AddrTag)
#undef QUVEN_IVI_SAME_CALLBACKS

inline const char *typeName(IviValueType t) {
    switch (t) {
        case IVI_VAL_INT32:
            return "ViInt32";
        case IVI_VAL_REAL64:
            return "ViReal64";
        case IVI_VAL_STRING:
            return "ViString";
        case IVI_VAL_BOOLEAN:
            return "ViBoolean";
        case IVI_VAL_SESSION:
            return "ViSession";
        case IVI_VAL_ADDR:
            return "ViAddr";
        default:
            return "unknown";
    }
}

inline bool isNumericType(IviValueType t) {
    return t == IVI_VAL_INT32 || t == IVI_VAL_REAL64;
}

}  // namespace quven::ivi
