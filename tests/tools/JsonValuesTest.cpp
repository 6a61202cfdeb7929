// Named numbers from a JSON file, and every fault placed on its line.
#include <gtest/gtest.h>

#include "JsonValues.h"
#include "px3700/service/Values.h"

namespace {

using px3700::cli::ParseNamedObjects;
using px3700::cli::ParseNamedValues;
using px3700::service::UsageError;

TEST(NamedValues, MembersInFileOrderWithTheirLines) {
    const auto values = ParseNamedValues("{\n  \"FMC\": 1,\n  \"LFN\": -2147483648,\n"
                                         "  \"MCR\": 2147483647\n}\n",
                                         "memory.json");
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(values[0].name, "FMC");
    EXPECT_EQ(values[0].value, 1);
    EXPECT_EQ(values[0].line, 2);
    EXPECT_EQ(values[1].value, -2147483647 - 1);
    EXPECT_EQ(values[1].line, 3);
    EXPECT_EQ(values[2].value, 2147483647);
    EXPECT_EQ(values[2].line, 4);
}

TEST(NamedValues, FaultsAreNamedWithFileAndLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"{\"FMC\": 1,\n\"LFN\" 2}\n", "memory.json:2: not valid JSON: syntax error"},
        {"{\"FMC\": 1,\n\n\"LFN\": 2,\n}\n", "memory.json:4: not valid JSON"},
        {"", "memory.json:1: not valid JSON"},
        {"[1, 2]", "memory.json:1: expected one object of named numbers, found an array"},
        {"7", "memory.json:1: expected one object of named numbers, found a number"},
        {"{\"FMC\": 1,\n\"LFN\": \"2\"}",
         "memory.json:2: LFN: expected a whole number, found a text"},
        {"{\"FMC\": 1,\n\"LFN\": 2.5}", "memory.json:2: LFN: 2.5 is not a whole number"},
        {"{\"FMC\": true}", "memory.json:1: FMC: expected a whole number, found true or false"},
        {"{\"FMC\": null}", "memory.json:1: FMC: expected a whole number, found null"},
        {"{\"FMC\": {\"x\": 1}}", "memory.json:1: FMC: expected a whole number, found an object"},
        {"{\n\"FMC\":\n2147483648\n}", "memory.json:3: FMC: the value does not fit"},
        {"{\"FMC\": -2147483649}", "memory.json:1: FMC: the value does not fit"},
        {"{\"FMC\": 123456789012345678901234567890}", "memory.json:1: FMC: the value does not fit"},
        {"{\"FMC\": 1,\n\"FMC\": 2}", "memory.json:2: FMC is given twice (first on line 1)"},
        {"{\"FMC\": 1}\n{\"FMC\": 2}\n",
         "memory.json:2: a second object: the file holds one object of values (of memory show "
         "--json, the line of one terminal)"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseNamedValues(text, "memory.json");
            ADD_FAILURE() << text << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << text << ": " << e.what();
        }
    }
}

// A command's own --json output: its "command" and "simulated" are taken when
// the command is named, and refused as values otherwise.
TEST(NamedValues, TheOutputOfTheCommandNamedIsTaken) {
    const std::string own =
        "{\"command\":\"memory show\",\"terminal\":1,\"RMS\":4,\"simulated\":true}";
    const auto values = ParseNamedValues(own, "memory.json", "memory show");
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "terminal");
    EXPECT_EQ(values[1].name, "RMS");
    EXPECT_EQ(values[1].value, 4);

    const std::pair<const char*, std::string> refused[] = {
        {"", "memory.json:1: command: expected a whole number, found a text"},
        {"cards list", "memory.json:1: command: \"memory show\" is not the output of cards list"},
    };
    for (const auto& [command, message] : refused) {
        try {
            ParseNamedValues(own, "memory.json", command);
            ADD_FAILURE() << command << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(e.what(), message);
        }
    }
    try {
        ParseNamedValues("{\"RMS\": 4, \"LFN\": \"2\"}", "memory.json", "memory show");
        ADD_FAILURE() << "a text value accepted";
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "memory.json:1: LFN: expected a whole number, found a text");
    }
}

// Several terminals' lines of memory show --json: one object after the
// other, each with the line it starts on; a fault names its own line.
TEST(NamedValues, SeveralObjectsAreReadInTurn) {
    const auto objects = ParseNamedObjects(
        "{\"terminal\":1,\"RMS\":4}\n\n{\"terminal\":2,\n\"RMS\":5}\n", "memory.json");
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].line, 1);
    EXPECT_EQ(objects[1].line, 3);
    ASSERT_EQ(objects[1].values.size(), 2u);
    EXPECT_EQ(objects[1].values[1].name, "RMS");
    EXPECT_EQ(objects[1].values[1].value, 5);
    EXPECT_EQ(objects[1].values[1].line, 4);

    const std::pair<const char*, const char*> faults[] = {
        {"{\"RMS\": 4}\n{\"RMS\": 4,\n\"RMS\": 5}", "memory.json:3: RMS is given twice"},
        {"{\"RMS\": 4}\n{\"RMS\": x}", "memory.json:2: not valid JSON"},
        {"{\"RMS\": 4}\n7", "memory.json:2: expected one object of named numbers"},
    };
    for (const auto& [text, message] : faults) {
        try {
            ParseNamedObjects(text, "memory.json");
            ADD_FAILURE() << text << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << text << ": " << e.what();
        }
    }
}

} // namespace
