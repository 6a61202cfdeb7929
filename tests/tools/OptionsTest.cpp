// The command line: what each command takes, and the usage errors that end the
// program with status 2 and name the bad option or value.
#include <gtest/gtest.h>

#include "Options.h"

namespace {

using px3700host::Command;
using px3700host::Parsed;
using Strings = std::vector<std::string>;

Parsed Parse(Strings args) {
    args.insert(args.begin(), "px3700");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return px3700host::ParseCommandLine(static_cast<int>(argv.size()), argv.data());
}

TEST(Options, GlobalOptionsAndTheirDefaults) {
    const Parsed p = Parse({"poll"});
    ASSERT_TRUE(p.run) << p.error;
    EXPECT_EQ(p.invocation.port, "");
    EXPECT_EQ(p.invocation.terminals, std::vector<int>{1});
    EXPECT_FALSE(p.invocation.trace);
    EXPECT_FALSE(p.invocation.json);
    EXPECT_EQ(p.invocation.count, 1);
    EXPECT_FALSE(p.invocation.watch);
    EXPECT_EQ(p.invocation.refusal, "Not allowed");
}

TEST(Options, GlobalOptionsMayFollowTheCommand) {
    const Parsed p =
        Parse({"poll", "--count", "3", "--port", "sim:door.json", "--terminal", "2,17", "--json"});
    ASSERT_TRUE(p.run) << p.error;
    EXPECT_EQ(p.invocation.command, Command::Poll);
    EXPECT_EQ(p.invocation.port, "sim:door.json");
    EXPECT_EQ(p.invocation.terminals, (std::vector<int>{2, 17}));
    EXPECT_TRUE(p.invocation.json);
    EXPECT_EQ(p.invocation.count, 3);
}

TEST(Options, EachCommandIsFound) {
    const std::pair<Strings, Command> cases[] = {
        {{"poll", "--watch"}, Command::Poll},
        {{"cards", "list"}, Command::CardsList},
        {{"cards", "add", "--CDA", "1"}, Command::CardsAdd},
        {{"cards", "delete", "1", "2"}, Command::CardsDelete},
        {{"cards", "delete-all", "3"}, Command::CardsDeleteAll},
        {{"memory", "show"}, Command::MemoryShow},
        {{"memory", "set", "--FMC", "1"}, Command::MemorySet},
        {{"clock", "set", "--now"}, Command::ClockSet},
        {{"clock", "reset", "--now"}, Command::ClockReset},
        {{"band", "get"}, Command::BandGet},
        {{"band", "set", "1", "2", "3", "4", "5", "6", "7", "8"}, Command::BandSet},
        {{"params", "set", "1", "2", "3", "4", "5", "6", "7", "8"}, Command::ParamsSet},
        {{"periods", "set", "1", "2", "a", "b", "3"}, Command::PeriodsSet},
        {{"prefix", "get", "1"}, Command::PrefixGet},
        {{"messages", "personal", "--all"}, Command::MessagesPersonal},
        {{"messages", "system", "2"}, Command::MessagesSystem},
        {{"raw", "A?"}, Command::Raw},
    };
    for (const auto& [args, command] : cases) {
        const Parsed p = Parse(args);
        ASSERT_TRUE(p.run) << args[0] << ": " << p.error;
        EXPECT_EQ(p.invocation.command, command) << args[0] << " " << args[1];
    }
}

TEST(Options, ValuesReachTheirPlaces) {
    Parsed p = Parse({"cards", "add", "--CDA", "4711", "--FLG", "-9", "--CRD", "2147483647"});
    ASSERT_TRUE(p.run);
    EXPECT_EQ(p.invocation.card[0], -9);
    EXPECT_EQ(p.invocation.card[1], std::nullopt);
    EXPECT_EQ(p.invocation.card[2], 4711);
    EXPECT_EQ(p.invocation.card[11], 2147483647);

    p = Parse({"memory", "set", "--LFN", "2", "--MCR", "-1"});
    ASSERT_TRUE(p.run);
    EXPECT_EQ(p.invocation.memory[0], std::nullopt);
    EXPECT_EQ(p.invocation.memory[2], 2);
    EXPECT_EQ(p.invocation.memory[11], -1);

    p = Parse({"clock", "set", "--day", "1", "--month", "2", "--year", "2025", "--hour", "3",
               "--minute", "4", "--second", "5", "--weekday", "6"});
    ASSERT_TRUE(p.run);
    EXPECT_EQ(p.invocation.clock[0], 1);
    EXPECT_EQ(p.invocation.clock[6], 6);

    p = Parse({"periods", "set", "1", "2", "0800", "1700", "3"});
    ASSERT_TRUE(p.run);
    EXPECT_EQ(p.invocation.numA, 1);
    EXPECT_EQ(p.invocation.textB, "1700");
    EXPECT_EQ(p.invocation.numC, 3);

    p = Parse({"cards", "delete", "--", "-5", "9"});
    ASSERT_TRUE(p.run) << p.error;
    EXPECT_EQ(p.invocation.first, -5);
    EXPECT_EQ(p.invocation.last, 9);
}

struct Usage {
    Strings args;
    std::string message;
};

TEST(Options, UsageErrorsNameTheOptionOrValue) {
    const Usage cases[] = {
        {{}, "px3700: give a command: poll, cards, memory"},
        {{"open-door"}, "open-door"},
        {{"memory"}, "px3700: memory: give a command: show, set"},
        {{"messages", "public"}, "public"},
        {{"poll", "--count"}, "--count"},
        {{"poll", "--count", "-1"},
         "px3700: --count: -1 is not a whole number from 1 to 2147483647"},
        {{"poll", "--interval", "soon"}, "px3700: --interval: soon is not a whole number from 0"},
        {{"poll", "--watch", "--count", "1"}, "--watch excludes --count"},
        {{"--terminal", "1,x", "poll"},
         "px3700: --terminal: x is not a whole number from 0 to 999"},
        {{"--terminal", "-1", "poll"}, "--terminal"},
        {{"cards", "add", "--CDA", "2147483648"},
         "px3700: --CDA: 2147483648 is not a whole number from -2147483648 to 2147483647"},
        {{"cards", "add", "--MAC", "1"}, "--MAC"},
        {{"memory", "set", "--MAC", "1"}, "--MAC"},
        {{"memory", "set", "--NCR", "1"}, "--NCR"},
        {{"cards", "delete", "1"}, "LAST"},
        {{"band", "set", "1", "2", "3", "4", "5", "6", "7", "8", "9"}, "9"},
        {{"params", "set", "1", "2", "3", "4", "5", "6", "7", "x"},
         "VALUES: x is not a whole number"},
        {{"clock", "reset", "--weekday", "3"}, "--weekday"},
        {{"prefix", "get"}, "N"},
        {{"raw"}, "TEXT"},
    };
    for (const Usage& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_FALSE(p.run) << c.message;
        EXPECT_EQ(p.exitCode, 2) << c.message;
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
        EXPECT_EQ(p.output, "");
    }
}

TEST(Options, HelpEndsWell) {
    for (const Strings& args :
         {Strings{"--help"}, Strings{"poll", "--help"}, Strings{"cards", "add", "-h"}}) {
        const Parsed p = Parse(args);
        EXPECT_FALSE(p.run);
        EXPECT_EQ(p.exitCode, 0);
        EXPECT_NE(p.output.find("Usage: px3700"), std::string::npos) << p.output;
        EXPECT_EQ(p.error, "");
    }
}

} // namespace
