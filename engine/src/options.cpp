/*
 * Converts between option strings and Options, where an option that was not given stays unset
 * instead of taking its default. That distinction carries through the whole path: parseOptions
 * fills only what the text names, mergeOptions replaces only what the second set contains, and
 * formatOptions writes only what is set. A formatted string can be parsed again because
 * DriverSetup, which may hold commas, is written last.
 */
#include "options.h"

#include "text.h"

namespace quven::ivi {

namespace {

constexpr std::string_view kDriverSetup = "DriverSetup";

// Quotes at most 64 characters of outside text in a reason, so the reason stays readable and
// fits an elaboration.
std::string quoted(std::string_view text) {
    std::string q = "'";
    q.append(text.substr(0, 64));
    if (text.size() > 64) q.append("...");
    q.push_back('\'');
    return q;
}

}  // namespace

// The whole text must match one spelling; spaces are not trimmed here, and out is left alone on
// failure.
bool parseBoolean(std::string_view text, bool &out) {
    static constexpr struct {
        std::string_view text;
        bool value;
    } kSpellings[] = {{"1", true},      {"0", false},      {"true", true},
                      {"false", false}, {"VI_TRUE", true}, {"VI_FALSE", false}};
    for (const auto &s : kSpellings) {
        if (iequals(text, s.text)) {
            out = s.value;
            return true;
        }
    }
    return false;
}

ViStatus parseOptions(std::string_view text, Options &out, std::string &reason) {
    std::size_t pos = 0;
    // A trailing comma leaves pos equal to the size, which still yields a valid empty entry. After
    // the last entry pos is one past the size and the loop ends.
    while (pos <= text.size()) {
        std::size_t comma = text.find(',', pos);
        std::size_t end = comma == std::string_view::npos ? text.size() : comma;
        std::string_view entry = text.substr(pos, end - pos);
        pos = end + 1;
        if (trim(entry).empty()) continue;  // "a=1,,b=0" and a trailing comma

        // Without an '=' eq is npos, so the name below is the whole entry.
        std::size_t eq = entry.find('=');
        std::string_view name = trim(entry.substr(0, eq));
        if (name.empty()) {
            reason = "option string entry " + quoted(trim(entry)) + " has no name";
            return IVI_ERROR_MISSING_OPTION_NAME;
        }
        if (iequals(name, kDriverSetup)) {
            if (eq == std::string_view::npos) {
                reason = "option DriverSetup has no value";
                return IVI_ERROR_MISSING_OPTION_VALUE;
            }
            // The driver's own settings may hold commas: DriverSetup takes the rest.
            const std::size_t valueStart =
                static_cast<std::size_t>(entry.data() - text.data()) + eq + 1;
            // In "Simulate=1, DriverSetup=A,B" the entry starts at 11 and its '=' is at 12 within
            // it, so the value starts at 24 and is "A,B". Option names after DriverSetup are thus
            // part of its value.
            out.driverSetup = std::string(trim(text.substr(valueStart)));
            return VI_SUCCESS;
        }
        std::string_view value =
            eq == std::string_view::npos ? std::string_view{} : trim(entry.substr(eq + 1));
        // The count itself serves as the "not found" mark, being one past the last valid index.
        std::size_t index = kBooleanOptionCount;
        for (std::size_t i = 0; i < kBooleanOptionCount; ++i) {
            if (iequals(name, kBooleanOptions[i].name)) index = i;
        }
        if (index == kBooleanOptionCount) {
            reason = "unknown option name " + quoted(name);
            return IVI_ERROR_BAD_OPTION_NAME;
        }
        if (value.empty()) {
            reason = std::string("option ") + kBooleanOptions[index].name + " has no value";
            return IVI_ERROR_MISSING_OPTION_VALUE;
        }
        bool b = false;
        if (!parseBoolean(value, b)) {
            reason = "bad value " + quoted(value) + " for option " + kBooleanOptions[index].name +
                     " (1, 0, True, False, VI_TRUE or VI_FALSE)";
            return IVI_ERROR_BAD_OPTION_VALUE;
        }
        // A repeated option replaces the earlier value, so "Cache=1,Cache=0" gives false. Values
        // set before a later entry fails stay in out.
        out.booleans[index] = b;
    }
    return VI_SUCCESS;
}

void mergeOptions(Options &base, const Options &over) {
    for (std::size_t i = 0; i < kBooleanOptionCount; ++i) {
        // Tests whether a value is present, not whether it is true, so an explicit false overrides
        // a true in base.
        if (over.booleans[i]) base.booleans[i] = over.booleans[i];
    }
    // Replaced as a whole: even an empty DriverSetup in over discards the text in base.
    if (over.driverSetup) base.driverSetup = over.driverSetup;
}

std::string formatOptions(const Options &options) {
    std::string s;
    for (std::size_t i = 0; i < kBooleanOptionCount; ++i) {
        if (!options.booleans[i]) continue;
        if (!s.empty()) s.append(", ");
        s.append(kBooleanOptions[i].name).append(*options.booleans[i] ? "=1" : "=0");
    }
    if (options.driverSetup) {
        if (!s.empty()) s.append(", ");
        s.append("DriverSetup=").append(*options.driverSetup);
    }
    return s;
}

}  // namespace quven::ivi
