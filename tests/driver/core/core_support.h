// Small helpers shared by the core suites: opening options, recorded errors, and attributes read
// the way the driver itself reads them (option flags 0, so hidden attributes are reachable).
#pragma once

#include <ostream>
#include <string>
#include <utility>

#include "support/driver_fixture.h"

namespace quven::testing {

// Opening options by position, all fields given.
inline OpenOptions linkOptions(ViUInt16 interfaceType, std::string options = "",
                               bool idQuery = false, bool reset = false,
                               std::string model = kDefaultModel) {
    OpenOptions o;
    o.interfaceType = interfaceType;
    o.model = std::move(model);
    o.options = std::move(options);
    o.idQuery = idQuery;
    o.reset = reset;
    return o;
}

// Table cases show their name where a test lists its parameter.
template <typename Case>
requires requires(const Case &c) {
    *c.name;
}
void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

// A failure recorded the way failed instrument I/O and identification are: no secondary status
// and no elaboration.
inline RecordedError plainError(ViStatus status) {
    return {status, 0, ""};
}

inline ViInt32 internalInt32(ViSession vi, ViAttr id) {
    ViInt32 value = -12345;
    EXPECT_EQ(Ivi_GetAttributeViInt32(vi, "", id, 0, &value), VI_SUCCESS) << "attribute " << id;
    return value;
}

inline ViAddr internalAddr(ViSession vi, ViAttr id) {
    static int unset;
    ViAddr value = &unset;
    EXPECT_EQ(Ivi_GetAttributeViAddr(vi, "", id, 0, &value), VI_SUCCESS) << "attribute " << id;
    return value;
}

// A string attribute as a caller reads it through the public interface.
inline std::string publicString(ViSession vi, ViAttr id) {
    ViChar value[1024] = "?";
    EXPECT_EQ(QUVEN_GetAttributeViString(vi, "", id, sizeof value, value), VI_SUCCESS)
        << "attribute " << id;
    return value;
}

}  // namespace quven::testing
