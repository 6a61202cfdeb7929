#include <gtest/gtest.h>

#include "vcl/Format.h"

TEST(Format, Smoke) {
    EXPECT_EQ(Format("L%03d:%s,", 1, "I").str(), "L001:I,");
}
