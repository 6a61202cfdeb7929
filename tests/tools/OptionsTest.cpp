// The command line: what each command takes, and the usage errors that end the
// program with status 2 and name the bad option or value.
#include <algorithm>
#include <cctype>
#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "Options.h"

namespace {

using px3700::cli::Command;
using px3700::cli::Parsed;
using Strings = std::vector<std::string>;

// Puts the program's name in front as argv[0], so that a test lists just the arguments. `variable`
// plays the value of the environment variable that can name the port; null means that it is not
// set. args is taken by value because the name is inserted into it.
Parsed Parse(Strings args, const char* variable = nullptr) {
    args.insert(args.begin(), "px3700");
    std::vector<const char*> argv;
    // The pointers lead into the strings of args, so the name has to be inserted before this loop:
    // an insertion afterwards would move the strings and leave the pointers dangling.
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return px3700::cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), variable);
}

TEST(Options, GlobalOptionsAndTheirDefaults) {
    const Parsed p = Parse({"poll"});
    // A failed parse ends the test here and shows the parser's own error text, before a default is
    // read from it.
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
    // The value 2,17 is split at the comma into two terminal numbers, kept in the order given.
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
    // A command is one word (poll, raw) or a group and a word under it. The a and b of periods set
    // are accepted as they are: those two places take text, not numbers.
    const std::pair<Strings, Command> cases[] = {
        {{"poll", "--watch"}, Command::Poll},
        {{"cards", "list"}, Command::CardsList},
        {{"cards", "add", "--CDA", "1"}, Command::CardsAdd},
        {{"cards", "delete", "1", "2"}, Command::CardsDelete},
        {{"cards", "delete-entry", "3"}, Command::CardsDeleteEntry},
        {{"cards", "clear", "--yes"}, Command::CardsClear},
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
        // args[1] is read when the check fails, so a row needs at least two words.
        EXPECT_EQ(p.invocation.command, command) << args[0] << " " << args[1];
    }
}

TEST(Options, ValuesReachTheirPlaces) {
    Parsed p = Parse({"cards", "add", "--CDA", "4711", "--FLG", "-9", "--CRD", "2147483647"});
    ASSERT_TRUE(p.run);
    // A value's place follows from its field and not from the order on the command line: --CDA
    // comes first here but lands at 2, --FLG at 0 and --CRD at 11. The -9 after --FLG is its value
    // although it starts with a hyphen, and 2147483647 is the largest value accepted.
    EXPECT_EQ(p.invocation.card[0], -9);
    // A field that was not given stays without a value, which keeps it apart from a field given as
    // 0.
    EXPECT_EQ(p.invocation.card[1], std::nullopt);
    EXPECT_EQ(p.invocation.card[2], 4711);
    EXPECT_EQ(p.invocation.card[11], 2147483647);

    p = Parse({"memory", "set", "--LFN", "2", "--MCR", "-1"});
    ASSERT_TRUE(p.run);
    // The memory record works the same way with its own fields: --LFN is place 2 and --MCR place
    // 11.
    EXPECT_EQ(p.invocation.memory[0], std::nullopt);
    EXPECT_EQ(p.invocation.memory[2], 2);
    EXPECT_EQ(p.invocation.memory[11], -1);

    p = Parse({"clock", "set", "--day", "1", "--month", "2", "--year", "2025", "--hour", "3",
               "--minute", "4", "--second", "5", "--weekday", "6"});
    ASSERT_TRUE(p.run);
    // The seven parts are stored in the order used above, from the day at 0 to the weekday at 6.
    EXPECT_EQ(p.invocation.clock[0], 1);
    EXPECT_EQ(p.invocation.clock[6], 6);

    p = Parse({"periods", "set", "1", "2", "0800", "1700", "3"});
    ASSERT_TRUE(p.run);
    // The five values are taken by position: 1 and 2 are numbers, 0800 and 1700 stay text, and the
    // closing 3 is a number again.
    EXPECT_EQ(p.invocation.numA, 1);
    EXPECT_EQ(p.invocation.textB, "1700");
    EXPECT_EQ(p.invocation.numC, 3);

    // The -- ends the options, so -5 is read as the first card number and not as an unknown
    // option.
    p = Parse({"cards", "delete", "--", "-5", "9"});
    ASSERT_TRUE(p.run) << p.error;
    EXPECT_EQ(p.invocation.first, -5);
    EXPECT_EQ(p.invocation.last, 9);
}

// A command line that must fail and a piece of the error text it must give. The piece is searched
// for within the error, so a row can hold just the word that has to be named or the whole start of
// the message.
struct Usage {
    Strings args;
    std::string message;
};

TEST(Options, UsageErrorsNameTheOptionOrValue) {
    // The numeric rows sit just outside a range: --count starts at 1, and 2147483648 is one more
    // than a card field can hold. In 1,x the message names the x alone and not the whole list. An
    // empty --store is refused, which keeps it apart from one that was not given.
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
        {{"--store", "", "status"}, "px3700: --store: is empty"},
        {{"serve", "--config", "site.json", "--store", ""}, "px3700: --store: is empty"},
    };
    for (const Usage& c : cases) {
        const Parsed p = Parse(c.args);
        // A usage error must not run a command, must end with status 2 and must leave the regular
        // output empty, so that a script reading it gets no stray text.
        EXPECT_FALSE(p.run) << c.message;
        EXPECT_EQ(p.exitCode, 2) << c.message;
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
        EXPECT_EQ(p.output, "");
    }
}

TEST(Options, HelpEndsWell) {
    // Help is asked for at three depths. It takes the place of the command, so cards add needs no
    // field here, and its text goes to the output and not to the error.
    for (const Strings& args :
         {Strings{"--help"}, Strings{"poll", "--help"}, Strings{"cards", "add", "-h"}}) {
        const Parsed p = Parse(args);
        EXPECT_FALSE(p.run);
        EXPECT_EQ(p.exitCode, 0);
        EXPECT_NE(p.output.find("Usage: px3700"), std::string::npos) << p.output;
        EXPECT_EQ(p.error, "");
    }
}

TEST(Options, AMistypedCommandGetsTheNearestName) {
    // The guess comes from the names at the level where the word stands: lst under cards gives
    // list. In the --port row the values /dev/ttyS0 and 2 have to be skipped as option values
    // before memroy is seen as the command. For delete-entyr the longer delete-entry must win over
    // delete.
    const Usage cases[] = {
        {{"pol"}, "unknown command \"pol\"; did you mean \"poll\"?"},
        {{"cards", "lst"}, "cards: unknown command \"lst\"; did you mean \"list\"?"},
        {{"--port", "/dev/ttyS0", "--terminal", "2", "memroy", "show"}, "did you mean \"memory\"?"},
        {{"cards", "delete-entyr", "4"}, "did you mean \"delete-entry\"?"},
        {{"messages", "sys", "1"}, "did you mean \"system\"?"},
    };
    for (const Usage& c : cases) {
        const Parsed p = Parse(c.args);
        EXPECT_EQ(p.exitCode, 2) << c.message;
        EXPECT_NE(p.error.find(c.message), std::string::npos) << p.error;
    }
    // Far from every name: no guess, but the names.
    const Parsed p = Parse({"frobnicate"});
    EXPECT_EQ(p.error.find("did you mean"), std::string::npos) << p.error;
    EXPECT_NE(p.error.find("(commands: poll, cards, memory"), std::string::npos) << p.error;
}

TEST(Options, ThePortComesFromTheOptionOrTheVariable) {
    // Without the option and with the variable unset, portGiven tells that nobody named a port.
    Parsed p = Parse({"memory", "show"});
    EXPECT_FALSE(p.invocation.portGiven);
    p = Parse({"memory", "show"}, "/dev/ttyUSB3");
    EXPECT_TRUE(p.invocation.portGiven);
    EXPECT_EQ(p.invocation.port, "/dev/ttyUSB3");
    // Both sources name a port here, and the option wins over the variable.
    p = Parse({"--port", "sim:door.json", "memory", "show"}, "/dev/ttyUSB3");
    EXPECT_EQ(p.invocation.port, "sim:door.json");
    p = Parse({"memory", "show"}, "");
    EXPECT_FALSE(p.invocation.portGiven) << "an empty variable names no port";
}

TEST(Options, VersionComesFromTheProject) {
    const Parsed p = Parse({"--version"});
    EXPECT_FALSE(p.run);
    EXPECT_EQ(p.exitCode, 0);
    // The version is joined to the texts beside it at compile time, so PX3700_VERSION must be
    // defined as a string literal.
    EXPECT_EQ(p.output, "px3700 " PX3700_VERSION "\n");
}

// Every command's help names the global options and the exit statuses.
TEST(Options, EveryCommandsHelpShowsTheGlobalOptionsAndExitStatuses) {
    // The last path, band, is a group without a word under it: its help must carry the same texts
    // as that of a complete command.
    for (const Strings& path : {Strings{"poll"}, Strings{"cards", "add"}, Strings{"memory", "set"},
                                Strings{"clock", "reset"}, Strings{"raw"}, Strings{"band"}}) {
        Strings args = path;
        args.push_back("--help");
        const std::string help = Parse(args).output;
        for (const char* text :
             {"--port PORT", "--terminal", "--trace", "--capture FILE", "--json", "--dry-run",
              "Exit status: 0 done; 1 ", "2 a usage", "3 the port cannot be opened"})
            EXPECT_NE(help.find(text), std::string::npos) << path[0] << ": " << text << "\n"
                                                          << help;
    }
}

TEST(Options, RecordFieldsAreDescribed) {
    const std::string add = Parse({"cards", "add", "--help"}).output;
    EXPECT_NE(add.find("--FLG INT"), std::string::npos);
    EXPECT_NE(add.find("flag bits of the entry: 8 external reader"), std::string::npos) << add;
    EXPECT_NE(add.find("the card code"), std::string::npos);
    const std::string set = Parse({"memory", "set", "--help"}).output;
    // The text is searched for in one piece, so a line break put inside the description would fail
    // this check.
    EXPECT_NE(set.find("0x01 long card codes, 0x10 mini memory (not both)"), std::string::npos)
        << set;
    EXPECT_NE(set.find("the transit memory; a change wipes the transits"), std::string::npos);
}

// The words of a --help text that name options or arguments.
std::vector<std::string> NamesIn(const std::string& help) {
    std::vector<std::string> names;
    std::istringstream in(help);
    // Stays true from the heading of the global options on, so the rest of the text adds no names.
    bool global = false;
    for (std::string line; std::getline(in, line);) {
        global = global || line.rfind("Global options", 0) == 0;
        // Names stand on lines indented by at least two spaces; headings and the usage line start
        // further left and are passed over.
        if (global || line.rfind("  ", 0) != 0)
            continue;
        std::istringstream words(line);
        std::string first;
        words >> first;
        for (std::size_t from = 0; from < first.size();) {
            const std::size_t comma = first.find(',', from);
            // At the last name comma is npos; the count is then larger than what is left, and
            // substr stops at the end of the word.
            const std::string name = first.substr(from, comma - from);
            // An argument's name is capital letters alone, such as FIRST. The test for empty is
            // needed because all_of is true for an empty name.
            const bool positional =
                !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
                    // isupper is undefined for a negative char, which a byte above 127 can be,
                    // hence the cast.
                    return std::isupper(static_cast<unsigned char>(c)) != 0;
                });
            if (name != "-h" && name != "--help" && (name.rfind("--", 0) == 0 || positional))
                names.push_back(name);
            // After a closing comma, as in "-h,", this lands on the end of the word and the loop
            // stops without an empty name.
            from = comma == std::string::npos ? first.size() : comma + 1;
        }
    }
    return names;
}

TEST(Options, TheManPageListsEveryOptionThatHelpLists) {
    const std::string man = px3700::cli::ManPage();
    // The empty path stands for the program's own help. A command added to the program needs a row
    // here to be compared with the man page.
    const std::vector<Strings> paths = {
        {},
        {"poll"},
        {"cards", "list"},
        {"cards", "add"},
        {"cards", "delete"},
        {"cards", "delete-entry"},
        {"cards", "clear"},
        {"memory", "show"},
        {"memory", "set"},
        {"clock", "set"},
        {"clock", "reset"},
        {"band", "get"},
        {"band", "set"},
        {"params", "set"},
        {"periods", "set"},
        {"prefix", "get"},
        {"messages", "personal"},
        {"messages", "system"},
        {"raw"},
    };
    std::set<std::string> seen;
    for (const Strings& path : paths) {
        Strings args = path;
        args.push_back("--help");
        const std::string help = Parse(args).output;
        std::string title;
        for (const std::string& word : path)
            title += (title.empty() ? "" : " ") + word;
        // The search goes on two characters further, past the backslash and the hyphen just
        // written. From at + 1 it would find the same hyphen again and not end: delete-entry has
        // its hyphen at 6, then at 7 once escaped, and the search resumes at 8.
        for (std::size_t at = title.find('-'); at != std::string::npos;
             at = title.find('-', at + 2))
            title.replace(at, 1, "\\-");
        // The program's own help has an empty title, so no section is looked up for it.
        if (!title.empty()) {
            EXPECT_NE(man.find(".SS " + title + "\n"), std::string::npos) << title;
        }
        for (std::string name : NamesIn(help)) {
            // The name is noted before its hyphens are escaped, because the check after the loop
            // looks for the plain spelling.
            seen.insert(name);
            // roff writes a hyphen of an option as \-.
            for (std::size_t at = name.find('-'); at != std::string::npos;
                 at = name.find('-', at + 2))
                name.replace(at, 1, "\\-");
            EXPECT_NE(man.find(".B " + name), std::string::npos) << title << ": " << name;
        }
    }
    // If NamesIn found nothing, the loop above would pass without comparing a single name. These
    // samples, both options and arguments, prove that it did find some.
    for (const char* name : {"--port", "--CDA", "FIRST", "--yes", "VALUES", "--weekday"})
        EXPECT_EQ(seen.count(name), 1u) << name << ": the help texts were read";
}

} // namespace
