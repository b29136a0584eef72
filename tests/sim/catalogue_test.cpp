/*
 * Checks that the names of the 39 models agree with the ratings stored beside them, and that
 * findModel accepts a lower-case name, builds a model from a well-formed name outside the
 * catalogue and returns nothing for a malformed one.
 */
#include "catalogue.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace quven::sim {
namespace {

TEST(Catalogue, ThirtyNineModelsNamedAfterTheirRatings) {
    ASSERT_EQ(catalogue().size(), 39u);
    for (std::size_t i = 0; i < catalogue().size(); ++i) {
        const Model &m = catalogue()[i];
        char name[64];
        std::snprintf(name, sizeof name, "QUV%.3f-%.3f", m.ratedVoltage, m.ratedCurrent);
        EXPECT_EQ(m.name, name) << "index " << i;
        // Three groups of thirteen with the same voltage ratings.
        EXPECT_EQ(m.ratedVoltage, catalogue()[i % 13].ratedVoltage) << "index " << i;
    }
    // Index 15 is the third entry of the second group (15 % 13 = 2).
    EXPECT_EQ(catalogue()[15].name, "QUV150.000-10.000");
}

TEST(Catalogue, FindsModelsAndNamesOfTheCatalogueForm) {
    auto m = findModel("quv60.000-12.500");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->name, "QUV60.000-12.500");
    EXPECT_EQ(m->ratedCurrent, 12.5);

    // Outside the catalogue (two decimals): kept as given, ratings from the name.
    auto custom = findModel("QUV20.000-38.00");
    ASSERT_TRUE(custom);
    EXPECT_EQ(custom->name, "QUV20.000-38.00");
    EXPECT_EQ(custom->ratedVoltage, 20.0);
    EXPECT_EQ(custom->ratedCurrent, 38.0);

    // Zero ratings, signs, exponents and stray letters are refused too, not just missing parts.
    for (const char *bad : {"", "QUV", "QUV20", "QUV-38", "QUV20-", "QUV0-1", "QUV20-x", "QUV1e3-2",
                            "QUV20H-38", "XYZ20-38", "QUV-20--38"}) {
        EXPECT_FALSE(findModel(bad)) << bad;
    }
}

}  // namespace
}  // namespace quven::sim
