// The allow list: what it admits, and every fault named with its line.
#include <gtest/gtest.h>

#include <functional>

#include "CardFile.h"
#include "px3700/service/AllowList.h"
#include "px3700/service/StoreCommands.h"
#include "px3700/service/Values.h"

namespace {

using px3700::service::AllowList;
using px3700::service::UsageError;

TEST(AllowList, AdmitsTheListedCardsWithTheirVerdict) {
    const AllowList list = AllowList::Parse("\xEF\xBB\xBF"
                                            "Card, TPR, PNR, Message\r\n"
                                            "# staff\r\n"
                                            "\r\n"
                                            "4711, 5, 3, Bienvenido \r\n"
                                            "-12,0,-1,\"Hola \"\"amigo\"\"\"\r\n"
                                            "2147483647,1,2,Buenos d\xC3\xAD"
                                            "as\r\n",
                                            "allow.csv");
    EXPECT_EQ(list.Size(), 3u);
    const px3700::service::Admission* a = list.Find(4711);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->TPR, 5);
    EXPECT_EQ(a->PNR, 3);
    EXPECT_EQ(a->message, "Bienvenido");
    EXPECT_EQ(a->line, 4);
    EXPECT_EQ(list.Find(2147483647)->message, "Buenos d\xED"
                                              "as");
    EXPECT_EQ(list.Find(815), nullptr);
    EXPECT_EQ(list.Find(-12)->message, "Hola \"amigo\"");
    EXPECT_EQ(list.Find(12), nullptr);
}

TEST(AllowList, AHeaderIsOnlyTakenOnTheFirstLine) {
    EXPECT_THROW(AllowList::Parse("4711,5,3,Hi\ncard,TPR,PNR,message\n", "allow.csv"), UsageError);
}

struct BadList {
    const char* name;
    std::string text;
    std::string message;
};

TEST(AllowList, FaultsAreNamedWithFileAndLineAndNothingIsKept) {
    const BadList cases[] = {
        {"too few fields", "4711,5,3,Hi\n\n815,5,3\n",
         "allow.csv:3: expected 4 fields (card, TPR, PNR, message), found 3"},
        {"too many fields", "4711,5,3,Hi,there\n",
         "allow.csv:1: expected 4 fields (card, TPR, PNR, message), found 5"},
        {"card code not a number", "47a1,5,3,Hi\n",
         "allow.csv:1: card code \"47a1\" is not a whole number from -2147483648 to 2147483647"},
        {"card code beyond 32 bits", "4294967296,5,3,Hi\n",
         "allow.csv:1: card code \"4294967296\" is not a whole number"},
        {"TPR beyond 32 bits", "1,2147483648,3,Hi\n",
         "allow.csv:1: TPR \"2147483648\" is not a whole number"},
        {"PNR empty", "1,5,,Hi\n", "allow.csv:1: PNR \"\" is not a whole number"},
        {"card listed twice", "# x\n4711,5,3,Hi\n815,5,3,Hi\n4711,1,1,Again\n",
         "allow.csv:4: card 4711 is already listed on line 2"},
        {"message with a comma", "1,5,3,\"Hi, there\"\n",
         "allow.csv:1: message: a comma would split the text into two fields"},
        {"message beyond Latin-1", "1,5,3,\xE2\x82\xAC\n",
         "allow.csv:1: the message is not UTF-8 text of Latin-1 characters"},
        {"message too long for the verdict", "1,5,3," + std::string(61, 'm') + "\n",
         "allow.csv:1: message too long: the command text would be 69 characters, at most 68"},
        {"quote not closed", "1,5,3,\"Hi\n",
         "allow.csv:1: a quoted field is not closed on its line"},
        {"text after a quote", "1,5,3,\"Hi\"x\n",
         "allow.csv:1: text after the closing quote of a field"},
    };
    for (const BadList& c : cases) {
        try {
            AllowList::Parse(c.text, "allow.csv");
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
    }
}

TEST(AllowList, LongestMessageThatFitsIsTaken) {
    // "R, 5, 3," and 60 characters: 68.
    const AllowList list = AllowList::Parse("1,5,3," + std::string(60, 'm') + "\n", "allow.csv");
    EXPECT_EQ(list.Find(1)->message.size(), 60u);
}

TEST(RefusalMessage, IsCheckedAgainstTheRefusingVerdict) {
    EXPECT_EQ(px3700::service::RefusalMessage("No v\xC3\xA1lida", "--refuse-message"),
              "No v\xE1lida");
    // "C, 0," and 63 characters: 68.
    EXPECT_EQ(px3700::service::RefusalMessage(std::string(63, 'm'), "--refuse-message").size(),
              63u);
    EXPECT_THROW(px3700::service::RefusalMessage(std::string(64, 'm'), "--refuse-message"),
                 UsageError);
    EXPECT_THROW(px3700::service::RefusalMessage("a,b", "--refuse-message"), UsageError);
}

// The poll's decisions from the list: a listed card admitted with its verdict,
// any other refused with the refusal message, a code no 32-bit card can have
// refused too (it must not match a card cut to 32 bits).
TEST(AllowListDecider, AdmitsListedCardsAndRefusesTheRest) {
    auto list = std::make_shared<const AllowList>(
        AllowList::Parse("4711,5,3,Bienvenido\n-12,1,2,Hola\n", "allow.csv"));
    struct DecisionCase {
        const char* name;
        std::int64_t CDA;
        bool admit;
        int TPR, PNR;
        const char* message;
    };
    const DecisionCase cases[] = {
        {"listed", 4711, true, 5, 3, "Bienvenido"},
        {"listed, negative", -12, true, 1, 2, "Hola"},
        {"not listed", 815, false, 0, 0, "No pasa"},
        {"4711 beyond 32 bits", 4294972007LL, false, 0, 0, "No pasa"},
    };
    px3700::service::AllowListDecider decider(list, "No pasa");
    for (const DecisionCase& c : cases) {
        px3700::host::CardRequest request;
        request.terminal = 1;
        request.CDA = c.CDA;
        const px3700::host::Verdict v = decider.Decide(request);
        EXPECT_EQ(v.admit, c.admit) << c.name;
        EXPECT_EQ(v.TPR, c.TPR) << c.name;
        EXPECT_EQ(v.PNR, c.PNR) << c.name;
        EXPECT_EQ(v.message.view(), c.message) << c.name;
    }
    px3700::service::AllowListDecider none(nullptr, "No pasa");
    px3700::host::CardRequest request;
    request.CDA = 4711;
    EXPECT_FALSE(none.Decide(request).admit) << "without a list every card is refused";
}

// A file a spreadsheet wrote with another separator than the comma: each file
// the program reads says which one it saw, not only how many fields it found.
TEST(CsvFiles, AnotherSeparatorIsNamed) {
    struct Reader {
        const char* name;
        std::function<void(const std::string&)> read;
        const char* header; // what the file starts with, in its own separator
    };
    const Reader readers[] = {
        {"--allow", [](const std::string& t) { AllowList::Parse(t, "f.csv"); }, ""},
        {"cards add --csv", [](const std::string& t) { px3700::cli::ParseCards(t, "f.csv"); },
         "CDA;FLG\n"},
        {"allow import", [](const std::string& t) { px3700::service::ParseAllowCsv(t, "f.csv"); },
         ""},
    };
    const std::pair<char, const char*> separators[] = {
        {';', "f.csv:1: the line is separated by ';', not by commas"},
        {'\t', "f.csv:1: the line is separated by tabs, not by commas"},
        {'|', "f.csv:1: the line is separated by '|', not by commas"},
    };
    for (const Reader& r : readers)
        for (const auto& [separator, said] : separators) {
            std::string text = std::string(r.header) + "4711;5;3;Hola\n";
            for (char& c : text)
                c = c == ';' ? separator : c;
            SCOPED_TRACE(std::string(r.name) + ": " + text);
            try {
                r.read(text);
                ADD_FAILURE() << "accepted";
            } catch (const UsageError& e) {
                const std::string what = e.what();
                const std::string where(said, 8), note(said + 8);
                EXPECT_EQ(what.rfind(where, 0), 0u) << what;
                EXPECT_NE(what.find(note), std::string::npos) << what;
            }
        }
    // A comma-separated line with a semicolon in a field is only short.
    try {
        AllowList::Parse("4711,5;3,Hola\n", "f.csv");
        ADD_FAILURE() << "accepted";
    } catch (const UsageError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "f.csv:1: expected 4 fields (card, TPR, PNR, message), found 3");
    }
}

} // namespace
