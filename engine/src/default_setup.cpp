// Initial attribute settings from the configuration store, applied through the set pipeline as
// a user's set would be.
#include <charconv>
#include <cstdio>
#include <string>

#include "options.h"
#include "pipeline.h"

namespace quven::ivi {

namespace {

// Sets the value with a user's access rights, on each channel in turn if the attribute has
// several. The first refusal ends the loop, and channels already set keep the new value.
template <class Tag>
ViStatus applySetting(Session &s, Attribute &a, typename Tag::Arg value) {
    Mode m;
    m.userAccess = true;
    m.statusCheck = true;
    // An attribute that is not multi-channel has a single slot, so the channel name is left empty.
    if (!a.multiChannel()) return setPipeline<Tag>(s, "", a.id, m, value);
    for (const std::string &channel : s.channels) {
        ViStatus st = setPipeline<Tag>(s, channel.c_str(), a.id, m, value);
        if (st < 0) return st;
    }
    return VI_SUCCESS;
}

// A break out of the switch means that the text does not fit the attribute's type and leads to the
// one error return at the end. Other failures come from the set itself.
ViStatus applyOne(Session &s, Attribute &a, const StoredSetting &setting) {
    const std::string &text = setting.value;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    // std::from_chars does not accept a leading plus sign, so "+5" is read from the '5'. Strings
    // use the full text and keep theirs.
    if (!text.empty() && *first == '+') ++first;
    switch (a.type) {
        case IVI_VAL_INT32: {
            ViInt32 v = 0;
            auto r = std::from_chars(first, last, v);
            // The whole text must be consumed: "12abc" stops at 'a' and is refused, as is a number
            // too large for the type.
            if (r.ec != std::errc() || r.ptr != last || text.empty()) break;
            return applySetting<Int32Tag>(s, a, v);
        }
        case IVI_VAL_REAL64: {
            ViReal64 v = 0;
            auto r = std::from_chars(first, last, v);
            if (r.ec != std::errc() || r.ptr != last || text.empty()) break;
            return applySetting<Real64Tag>(s, a, v);
        }
        case IVI_VAL_BOOLEAN: {
            bool b = false;
            if (!parseBoolean(text, b)) break;
            return applySetting<BooleanTag>(s, a, b ? VI_TRUE : VI_FALSE);
        }
        case IVI_VAL_STRING:
            return applySetting<StringTag>(s, a, text.c_str());
        default:
            break;
    }
    return IVI_ERROR_INVALID_DEFAULT_SETUP_VAL;
}

}  // namespace

// Applies the settings in stored order and stops at the first failure, leaving the earlier ones in
// force.
ViStatus applyDefaultSetup(Session &s) {
    for (const StoredSetting &setting : s.defaultSetup) {
        Attribute *a = s.findByName(setting.name);
        if (!a) {
            return recordf(s, IVI_ERROR_UNKNOWN_DEFAULT_SETUP_ATTR,
                           "%s:%d: no attribute named %.64s for the initial setting.",
                           s.storeFile.c_str(), setting.line, setting.name.c_str());
        }
        ViStatus st = applyOne(s, *a, setting);
        if (st == IVI_ERROR_INVALID_DEFAULT_SETUP_VAL) {
            return recordf(s, st, "%s:%d: '%.64s' is not a valid %s value for %s.",
                           s.storeFile.c_str(), setting.line, setting.value.c_str(),
                           typeName(a->type), a->name);
        }
        if (st < 0) {
            // The set recorded its refusal without saying where the value came from; the file
            // and line are what the reader has to change, so they replace that bare record.
            char where[IVI_MAX_MESSAGE_BUF_SIZE];
            std::snprintf(where, sizeof where, "%s:%d: initial setting %s = %.64s refused.",
                          s.storeFile.c_str(), setting.line, a->name, setting.value.c_str());
            // Only a record with this same status and no text is replaced; a more detailed message
            // already written by the set stays.
            for (ErrorRecord *r : {&s.error, &threadError()}) {
                if (r->primary == st && r->elaboration[0] == '\0') {
                    storeError(*r, true, st, r->secondary, where);
                }
            }
            // This does not overwrite an unread error, so it takes effect only where the failed
            // set had recorded nothing or just a warning.
            return recordf(s, st, "%s", where);
        }
    }
    return VI_SUCCESS;
}

}  // namespace quven::ivi
