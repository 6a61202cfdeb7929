// The allow list's file with validity windows, and the exports' formats.
#include <gtest/gtest.h>

#include "px3700/service/StoreCommands.h"
#include "px3700/service/Values.h"
#include "px3700/store/Time.h"

namespace px3700::service {
namespace {

using store::ParseUserTime;

TEST(AllowCsv, TakesValidityAndNotes) {
    // The header is passed over and rows of different lengths are mixed: the first stops after the
    // message, the second has all seven fields with spaces around some and a quoted comma in the
    // note, the third leaves message, valid_from and note empty.
    const auto cards = ParseAllowCsv("card,TPR,PNR,message,valid_from,valid_until,note\n"
                                     "4711,5,3,Bienvenido\n"
                                     "4712, 1, 2, Hola Ana ,2026-12-01,2026-12-31,\"temp, desk\"\n"
                                     "4713,0,0,,,2027-01-01T08:00Z,\n",
                                     "allow.csv");
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_FALSE(cards[0].validFrom);
    EXPECT_FALSE(cards[0].validUntil);
    EXPECT_EQ(cards[1].message, "Hola Ana");
    // Both sides go through ParseUserTime, so a date written without a zone compares equal in
    // whatever zone the test runs.
    EXPECT_EQ(cards[1].validFrom, ParseUserTime("2026-12-01"));
    // A date alone as the end keeps its whole day.
    EXPECT_EQ(cards[1].validUntil, ParseUserTime("2027-01-01"));
    EXPECT_EQ(cards[1].note, "temp, desk");
    EXPECT_FALSE(cards[2].validFrom);
    EXPECT_EQ(cards[2].validUntil, ParseUserTime("2027-01-01T08:00Z"));
}

TEST(AllowCsv, RefusesAFaultyRowNamingItsLine) {
    struct Case {
        const char* name;
        // A std::string because one case holds a NUL and must give its length: 11 bytes are 47,
        // the NUL, 11 and ",5,3,x", without the newline. Its literal is split in two since \0
        // followed by 11 would be read as the single octal escape \011.
        std::string text;
        // Only the start of the message expected; what follows it is not compared.
        const char* message;
    };
    const Case cases[] = {
        {"too few fields", "4711,5,3\n", "allow.csv:1: expected 4 to 7 fields"},
        {"a NUL in a number",
         std::string("47\0"
                     "11,5,3,x\n",
                     11),
         "allow.csv:1: card code \"47\\x0011\" is not a whole number from -2147483648 to "
         "2147483647"},
        {"an escape sequence in a date", "1,0,0,x,\x1B[2J\n",
         "allow.csv:1: valid_from \"\\x1B[2J\" is not a date"},
        {"card beyond 32 bits", "4294972007,5,3,x\n",
         "allow.csv:1: card code \"4294972007\" is not a whole number"},
        {"bad date", "1,0,0,x,2026-13-01\n",
         "allow.csv:1: valid_from \"2026-13-01\" is not a date"},
        {"window reversed", "1,0,0,x,2026-12-31,2026-12-01\n",
         "allow.csv:1: valid_until is not after valid_from"},
        {"message not Latin-1", "1,0,0,\xE2\x82\xAC\n",
         "allow.csv:1: the message is not UTF-8 text of Latin-1"},
        {"message too long",
         "1,0,0,"
         "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\n",
         "allow.csv:1: message too long"},
        {"card twice", "1,0,0,a\n\n1,0,0,b\n", "allow.csv:3: card 1 is already listed on line 1"},
    };
    for (const Case& c : cases) {
        try {
            ParseAllowCsv(c.text, "allow.csv");
            // Not fatal, so the cases after a row wrongly taken still run.
            ADD_FAILURE() << c.name << ": taken";
        } catch (const px3700::service::UsageError& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << c.name << ": " << e.what();
        }
    }
}

TEST(TransitExport, CsvAndJsonLinesCarryEveryColumn) {
    store::TransitRow row;
    row.id = 12;
    row.host = "gate-1";
    row.line = "front, north";
    row.terminal = 3;
    row.fields = {"8", "1", "4711", "1", "201226", "101500", "5"};
    // The 250 microseconds must come out as the six digits .000250, with their leading zeros.
    row.received = *ParseUserTime("2026-12-20T10:15:01Z") + std::chrono::microseconds(250);
    row.possibleRepeat = true;
    const std::string csv = TransitCsv(row);
    // The line name holds a comma and so must be quoted; the seven terminal fields follow the
    // terminal number in their own order.
    EXPECT_EQ(csv.rfind("12,gate-1,\"front, north\",3,8,1,4711,1,201226,101500,5,", 0), 0u) << csv;
    // The possible repeat is the last column, written as 1, and the row carries no newline of its
    // own.
    EXPECT_EQ(csv.substr(csv.size() - 2), ",1");
    EXPECT_NE(csv.find(".000250"), std::string::npos) << csv;

    const auto j = nlohmann::json::parse(TransitJsonLine(row));
    EXPECT_EQ(j["id"], 12);
    EXPECT_EQ(j["line"], "front, north");
    EXPECT_EQ(j["CDT"], "4711");
    EXPECT_EQ(j["possible_repeat"], true);
    // Cuts the fraction out: the first 19 characters are the date and time to the second, the next
    // 7 are ".000250", and the zone follows from position 26. What is left must be the whole
    // second again.
    const auto back = ParseUserTime(j["received"].get<std::string>().substr(0, 19) +
                                    j["received"].get<std::string>().substr(26));
    EXPECT_EQ(back, *ParseUserTime("2026-12-20T10:15:01Z")) << j["received"];
}

} // namespace
} // namespace px3700::service
