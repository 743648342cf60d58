/*
 * Checks how Variant turns values into text and text into numbers, where an empty variant or
 * unreadable text throws Failure instead of giving 0.
 */
#include <gtest/gtest.h>

#include "common/failure.h"
#include "common/variant.h"

using namespace gtquery;

TEST(Variant, TextForms) {
    EXPECT_EQ(Variant().AsString(), "");
    EXPECT_EQ(Variant(true).AsString(), "True");
    EXPECT_EQ(Variant(int32_t(-3)).AsString(), "-3");
    EXPECT_EQ(Variant(2.5).AsString(), "2.5");
    EXPECT_EQ(Variant("1").AsString(), "1");
}

TEST(Variant, NumbersFromTextAndRounding) {
    EXPECT_EQ(Variant("12").AsInteger(), 12);
    EXPECT_EQ(Variant(2.5).AsInteger(), 2);  // half to even
    EXPECT_EQ(Variant(3.5).AsInteger(), 4);
    EXPECT_THROW(Variant().AsInteger(), Failure);
    EXPECT_THROW(Variant("x").AsInteger(), Failure);
    // Text becomes a boolean through its number, so "-1" is true and the word "yes" throws.
    EXPECT_TRUE(Variant("-1").AsBoolean());
    EXPECT_FALSE(Variant("0").AsBoolean());
    EXPECT_THROW(Variant("yes").AsBoolean(), Failure);
}
