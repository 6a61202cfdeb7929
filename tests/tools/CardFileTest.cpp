// Card-memory entries in CSV: what the list writes, the add reads back.
#include <gtest/gtest.h>

#include "CardFile.h"
#include "px3700/service/Values.h"

namespace {

using px3700::cli::CardsCsv;
using px3700::cli::ParseCards;
using px3700::service::UsageError;

bool Same(const px3700::cli::Card& a, const px3700::cli::Card& b) {
    return px3700::cli::CardValues(a) == px3700::cli::CardValues(b);
}

TEST(CardFile, WhatTheListWritesReadsBackTheSame) {
    const std::vector<px3700::cli::Card> cards = {
        {9, 1, 1200, 1234, 0, 0, 0, 0, 0, 0, 0, 0},
        {-1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, -2147483647 - 1}};
    const std::string text = CardsCsv(cards);
    EXPECT_EQ(text, "FLG,TYP,CDA,PIN,GIS,MES,ANS,ORS,MIS,SES,REV,CRD\n"
                    "9,1,1200,1234,0,0,0,0,0,0,0,0\n"
                    "-1,2,3,4,5,6,7,8,9,10,11,-2147483648\n");
    const auto rows = ParseCards(text, "cards.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(Same(rows[0].card, cards[0]));
    EXPECT_TRUE(Same(rows[1].card, cards[1]));
    EXPECT_EQ(rows[0].line, 2);
    EXPECT_EQ(rows[1].line, 3);
}

TEST(CardFile, SomeColumnsInAnyOrderTheRestZero) {
    const auto rows = ParseCards("CDA, FLG\n4711, 9\n# gone\n815,6\n", "cards.csv");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(Same(rows[0].card, px3700::cli::Card{9, 0, 4711, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(rows[1].line, 4);
}

TEST(CardFile, WithoutAHeaderEveryRowHoldsTwelveValues) {
    const auto rows = ParseCards("1,2,3,4,5,6,7,8,9,10,11,12\n", "cards.csv");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_TRUE(Same(rows[0].card, px3700::cli::Card{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    EXPECT_THROW(ParseCards("1,2,3\n", "cards.csv"), UsageError);
}

TEST(CardFile, FaultsAreNamedWithFileAndLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"CDA,PINX\n1,2\n", "cards.csv:1: unknown column \"PINX\""},
        {"FLG,TYP\n1,2\n", "cards.csv:1: no CDA column"},
        {"CDA,FLG,CDA\n1,2,3\n", "cards.csv:1: column CDA named twice"},
        {"CDA,FLG\n1,2\n3,4,5\n", "cards.csv:3: expected 2 fields, found 3"},
        {"CDA,FLG\n1,2\n3,2147483648\n", "cards.csv:3: FLG \"2147483648\" is not a whole number"},
        {"CDA\n\n\n12x\n", "cards.csv:4: CDA \"12x\" is not a whole number"},
        {"CDA,FLG,TYP,PIN,GIS,MES\n-2000000000,-2000000000,-2000000000,-2000000000,-2000000000,"
         "-2000000000\n",
         "cards.csv:2: entry too long for one command: the command text would be"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseCards(text, "cards.csv");
            ADD_FAILURE() << text << ": accepted";
        } catch (const UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }
}

TEST(CardFile, TheAddCommandIsTheTerminalsOwn) {
    EXPECT_EQ(
        px3700::service::AddCommand(px3700::cli::Card{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}).text,
        "A,1,2,3,4,5,6,7,8,9,10,11,12");
}

} // namespace
