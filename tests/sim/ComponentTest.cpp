// Every answer of the simulated terminals is a reply that the component's own
// exchange takes as valid, with the reply code the operations look for.
#include <cstring>

#include <gtest/gtest.h>

#include "Px3700.h"
#include "SimulatedLine.h"

namespace {

struct Exchange {
    const char* command;
    char code; // reply code expected at index 5
};

// A terminal with something behind every reading command.
const char kStocked[] = R"({"terminals": [{
    "number": 5,
    "cardReads": [{"FGA": 8, "TPA": 1, "CDA": 4711}, {"FGA": 0, "TPA": 2, "CDA": 815}],
    "cards": [{"FLG": 9, "CDA": 100}],
    "prefixes": {"1": 34},
    "personalMessages": [{"TPM": 1, "CDM": 100, "MSU": 7}],
    "systemMessages": ["Tarjeta no válida"]
}]})";

const Exchange kExchanges[] = {
    {"I", 'H'},
    {"R, 5, 3,abc", 'X'},
    {"P,1", 'X'},
    {"I", 'H'},
    {"C, 0,", 'X'},
    {"I", 'T'},
    {"U", 'X'},
    {"I", 'R'},
    {"U", 'E'},
    {"O?", 'X'},
    {"A?", 'M'},
    {"N?", 'X'},
    {"A?", 'X'},
    {"A,1,2,3,4,5,6,7,8,9,10,11,12", 'X'},
    {"D,0,3,3", 'X'},
    {"E?", 'X'},
    {"E,1,,2,,100,900,3,4,5,6,0,-1", 'X'},
    {"F,1,2,3,4,5,6,7,8", 'X'},
    {"F?", 'X'},
    {"J,1,2,3,4,5,6,7,8", 'X'},
    {"H,1,2,,,3", 'X'},
    {"K,1,2,2025,3,4,5", 'X'},
    {"K,30,2,2025,3,4,5", 'E'},
    {"V,1,2,2025,3,4,5,6,", 'X'},
    {"G?,1", 'X'},
    {"G?,2", 'E'},
    {"B?", 'E'}, // the memory configuration above wiped the personal messages
    {"Y?", 'X'},
    {"X?,1,", 'X'},
    {"X?,2,", 'E'},
};

TEST(ComponentOnTheSimulatedLine, TakesEveryReply) {
    px3700::testing::SimulatedLine line(kStocked);
    TPx3700 px(nullptr);
    ASSERT_EQ(px.AbrePuerto(const_cast<char*>(line.Path().c_str())), 1);
    for (const Exchange& e : kExchanges) {
        char command[TPx3700::BufferSize];
        std::strncpy(command, e.command, sizeof command - 1);
        command[sizeof command - 1] = '\0';
        char reply[TPx3700::BufferSize] = {};
        px.EnviarComando(command, 5, reply);
        EXPECT_EQ(std::strncmp(reply, "L005:", 5), 0) << e.command << " -> " << reply;
        EXPECT_EQ(reply[5], e.code) << e.command << " -> " << reply;
    }
    px.CierraPuerto();
}

} // namespace
