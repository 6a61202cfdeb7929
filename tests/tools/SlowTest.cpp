// A terminal that does not answer, over a real pseudo-terminal: the program
// reports it with exit status 1 once the component's own time-out has run out
// (ten empty reads of six seconds), and hangs no longer than that.
#include <gtest/gtest.h>

#include "Program.h"
#include "SimulatedLine.h"

namespace {

TEST(SlowSilentTerminal, PollEndsWithStatus1AfterTheTimeOut) {
    px3700::testing::SimulatedLine line(
        R"({"terminals": [{"number": 1, "fault": {"kind": "silence"}}]})");
    // Beyond a minute and a margin the program is taken for hung and killed.
    const px3700::testing::Finished f =
        px3700::testing::Run({"--port", line.Path(), "poll"}, std::chrono::seconds(150));
    EXPECT_EQ(f.status, 1) << f.err;
    EXPECT_NE(f.out.find("terminal 1  error  no valid answer: ERROR: Respuesta fuera de tiempo"),
              std::string::npos)
        << f.out;
    EXPECT_NE(f.err.find("px3700: 1 error on the line"), std::string::npos) << f.err;
}

} // namespace
