// Times as stored and as typed, and locations as printed.
#include <gtest/gtest.h>

#include "px3700/store/Time.h"

namespace px3700::store {
namespace {

using namespace std::chrono_literals;

TEST(StoredTime, RoundTripsToTheMicrosecondAndSortsAsText) {
    const Time t = std::chrono::system_clock::from_time_t(1797081600) + 42us;
    EXPECT_EQ(StoredTime(t), "2026-12-12T13:20:00.000042Z");
    EXPECT_EQ(FromStoredTime(StoredTime(t)), t);
    EXPECT_LT(StoredTime(t + 999999us), StoredTime(t + 1s));
    for (const char* bad : {"", "2026-12-12T13:20:00Z", "2026-13-12T13:20:00.000000Z",
                            "2026-12-12T13:20:00.000042Z ", "2026-12-12 13:20:00.000042Z"})
        EXPECT_FALSE(FromStoredTime(bad)) << bad;
}

TEST(UserTime, FormsPeopleWrite) {
    const Time base = std::chrono::system_clock::from_time_t(1797081600); // 13:20:00 UTC
    struct Case {
        const char* text;
        bool endOfDay;
        std::optional<Time> expected;
    };
    const Case cases[] = {
        {"2026-12-12T13:20:00Z", false, base},
        {"2026-12-12T13:20Z", false, base},
        {"2026-12-12 14:20:00+01:00", false, base},
        {"2026-12-12T08:20-0500", false, base},
        {"2026-12-12Z", false, base - 13h - 20min},
        {"2026-12-12Z", true, base + 10h + 40min},
        {"2026-12-31Z", true, std::chrono::system_clock::from_time_t(1798761600)},
        {"2026-02-30Z", false, std::nullopt},
        {"2026-12-12T24:00Z", false, std::nullopt},
        {"2026-12-12T13:20:00+25:00", false, std::nullopt},
        {"12/12/2026", false, std::nullopt},
        {"2026-12-12T13", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUserTime(c.text, c.endOfDay), c.expected) << c.text;
}

TEST(UserTime, EveryYearFromOneToNineThousandNineHundredNinetyNineIsExact) {
    using std::chrono::seconds;
    struct Case {
        const char* text;
        bool endOfDay;
        std::optional<Time> expected;
    };
    const Case cases[] = {
        {"0001-01-01Z", false, Time(seconds(-62135596800))},
        {"0001-01-01T00:00+01:00", false, Time(seconds(-62135600400))},
        {"1677-09-21Z", false, Time(seconds(-9223372800))},
        {"2262-04-12Z", true, Time(seconds(9223459200))},
        {"9999-12-31T23:59:59Z", false, Time(seconds(253402300799))},
        {"9999-12-31Z", true, kEndOfStoredTime},
        {"9999-12-31T23:00-05:00", false, kEndOfStoredTime + std::chrono::hours(4)},
        {"0000-12-31Z", false, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseUserTime(c.text, c.endOfDay), c.expected) << c.text;

    // Stored, read back and sorted as texts, and written for a person with
    // four digits of year.
    const Time first = *ParseUserTime("0001-01-01T00:00:00Z");
    const Time last = kEndOfStoredTime - 1us;
    EXPECT_EQ(StoredTime(first), "0001-01-01T00:00:00.000000Z");
    EXPECT_EQ(StoredTime(last), "9999-12-31T23:59:59.999999Z");
    EXPECT_EQ(FromStoredTime(StoredTime(first)), first);
    EXPECT_EQ(FromStoredTime(StoredTime(last)), last);
    EXPECT_LT(StoredTime(first), StoredTime(*ParseUserTime("2026-12-20Z")));
    EXPECT_LT(StoredTime(*ParseUserTime("2026-12-20Z")), StoredTime(last));
    for (const char* local : {"0001-01-01T00:00", "9999-12-31T23:59"})
        EXPECT_EQ(LocalText(*ParseUserTime(local)).substr(0, 16), local);

    // An end past every time kept is no end; one before it is kept as it is.
    EXPECT_FALSE(StoredUpperBound(kEndOfStoredTime));
    EXPECT_EQ(StoredUpperBound(last), last);
    EXPECT_FALSE(StoredUpperBound(std::nullopt));
}

TEST(UserTime, WithoutAnOffsetIsTheHostsLocalTime) {
    const auto t = ParseUserTime("2026-07-01T12:00");
    ASSERT_TRUE(t);
    EXPECT_EQ(LocalText(*t).substr(0, 19), "2026-07-01T12:00:00");
    EXPECT_EQ(StartOfLocalDay(*t), *ParseUserTime("2026-07-01"));
}

TEST(Location, APasswordIsNeverPrinted) {
    struct Case {
        const char* location;
        const char* printed;
    };
    const Case cases[] = {
        {"postgresql://door:s3cret@db.site/px3700", "postgresql://door:***@db.site/px3700"},
        {"postgres://door:p@ss@db/px", "postgres://door:***@db/px"},
        {"postgresql://door@db/px3700?password=s3cret&sslmode=require",
         "postgresql://door@db/px3700?password=***&sslmode=require"},
        {"postgresql:///px3700?host=/run/pg&password=x",
         "postgresql:///px3700?host=/run/pg&password=***"},
        {"postgresql://db/px3700", "postgresql://db/px3700"},
        {"/var/lib/px3700/px3700.db", "/var/lib/px3700/px3700.db"},
        {"POSTGRESQL://door:s3cret@db/px", "POSTGRESQL://door:***@db/px"},
        {"PostgreS://door:s3cret@db/px", "PostgreS://door:***@db/px"},
        {"postgresql://door@db/px?%70assword=s3cret", "postgresql://door@db/px?%70assword=***"},
        {"host=db user=door password=s3cret dbname=px", "host=db user=door password=*** dbname=px"},
        {"  host = db password = s3cret", "  host = db password = ***"},
        {"host=db password='s3 cr\\'et' dbname=px", "host=db password=*** dbname=px"},
        {"password=s3\\ cret", "password=***"},
        {"dbname=px password=", "dbname=px password=***"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Printable(c.location), c.printed) << c.location;
    for (const char* postgresql :
         {"PostgreSQL://x/y", "POSTGRES://x/y", "host=db password=x", " dbname = px"})
        EXPECT_TRUE(IsPostgresql(postgresql)) << postgresql;
    for (const char* sqlite : {"postgresql.db", "./host=db", "/var/lib/a=b.db", "=x", "px3700.db"})
        EXPECT_FALSE(IsPostgresql(sqlite)) << sqlite;
}

// libpq's messages quote what it read: the password decoded or unquoted, or
// the whole location.
TEST(Location, EveryTextThatMayHoldThePasswordIsMasked) {
    struct Case {
        const char* location;
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"postgresql://door:s3%40cret@db/px", "password \"s3@cret\" refused",
         "password \"***\" refused"},
        {"POSTGRESQL://door:s3cret@db/px",
         "FATAL: database \"POSTGRESQL://door:s3cret@db/px\" does not exist",
         "FATAL: database \"POSTGRESQL://door:***@db/px\" does not exist"},
        {"host=db password='s3 cret'", "store host=db password='s3 cret': cannot reach s3 cret",
         "store host=db password=***: cannot reach ***"},
        {"postgresql:///px?password=x", "postgresql:///px?password=x: box x",
         "postgresql:///px?password=***: bo*** ***"},
        {"/var/lib/px3700/px3700.db", "store /var/lib/px3700/px3700.db: disk full",
         "store /var/lib/px3700/px3700.db: disk full"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Masked(c.text, c.location), c.masked) << c.location;
}

TEST(Location, AUrlWhosePasswordLibpqWouldCutIsRefusedMasked) {
    try {
        Open("postgresql://door:p@ss@/px3700?host=/nonexistent-socket-folder");
        FAIL() << "taken";
    } catch (const Failure& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.find("p@ss"), std::string::npos) << what;
        EXPECT_EQ(what.find("ss@"), std::string::npos) << what;
        EXPECT_NE(what.find("%40"), std::string::npos) << what;
    }
}

TEST(Location, AFailedConnectionNamesTheServerButNotThePassword) {
    try {
        Open("postgresql://door:s3cret@/px3700?host=/nonexistent-socket-folder");
        FAIL() << "connected to nothing";
    } catch (const Failure& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
        EXPECT_NE(what.find("door:***@"), std::string::npos) << what;
    }
}

} // namespace
} // namespace px3700::store
