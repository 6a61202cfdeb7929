#include <gtest/gtest.h>

#include "ScriptedLine.h"

using px3700::testing::ScriptedLine;

TEST(Exchange, Smoke) {
    ScriptedLine line;
    line.Answer("L001:X,");
    char reply[80];
    line.px.EnviarComando(const_cast<char*>("I"), 1, reply);
    EXPECT_STREQ(reply, "L001:X,0411\r");
    EXPECT_EQ(line.Frames(), std::vector<std::string>{"L001:I,0396\r"});
}
