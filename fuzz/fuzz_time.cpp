// The store's times: what a person types (ParseUserTime) and what the store keeps
// (StoredTime, FromStoredTime), in UTC so that every input means one instant.
//
// Input: one byte choosing the reader (bit 0: a date alone means the end of its
// day; bit 1: the stored form is read instead), then the text.
//
// Checks: a text is taken only for a day that the calendar has; a time taken is
// the instant typed, to the second, its offset applied (worked out here with the
// civil-days algorithm, apart from the C library); a date alone is its midnight,
// or with the end of the day the next one; every time read (before the end of
// the year 9999, the last a stored time holds) is written in the stored form and
// read back to the same instant.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

#include "FuzzLine.h"
#include "px3700/store/Time.h"

namespace store = px3700::store;
using px3700::fuzz::Fail;

namespace {

// Days from 1970-01-01 to a date of the proleptic Gregorian calendar, and back
// (the civil-days algorithm): worked out here, apart from the C library's mktime
// and timegm that the parser uses.
long long DaysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const long long yoe = y - era * 400;
    const long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

std::string CivilText(long long seconds) {
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    const long long z = days + 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const long long doe = z - era * 146097;
    const long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long long mp = (5 * doy + 2) / 153;
    const long long d = doy - (153 * mp + 2) / 5 + 1;
    const long long m = mp < 10 ? mp + 3 : mp - 9;
    const long long y = yoe + era * 400 + (m <= 2);
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld", y, m, d,
                  rest / 3600, rest / 60 % 60, rest % 60);
    return text;
}

int DaysInMonth(int y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return m == 2 && leap ? 29 : kDays[m - 1];
}

int Number(const std::string& text, std::size_t at, std::size_t width) {
    return std::atoi(text.substr(at, width).c_str());
}

// What an accepted typed text means, in UTC (the target runs with TZ=UTC), as
// the stored form's first 19 characters; the text is known to be of the form
// the parser takes.
std::string Meant(const std::string& text, bool endOfDay, const std::string& input) {
    const int y = Number(text, 0, 4), m = Number(text, 5, 2), d = Number(text, 8, 2);
    if (m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m))
        Fail("a day that the calendar does not have was taken", input);
    std::size_t pos = 10;
    long long seconds = DaysFromCivil(y, m, d) * 86400;
    const bool dateOnly = pos == text.size() || (text[pos] != 'T' && text[pos] != ' ');
    if (!dateOnly) {
        seconds += Number(text, 11, 2) * 3600LL + Number(text, 14, 2) * 60LL;
        pos = 16;
        if (pos < text.size() && text[pos] == ':') {
            seconds += Number(text, 17, 2);
            pos = 19;
        }
    } else if (endOfDay) {
        seconds += 86400;
    }
    if (pos < text.size() && text[pos] != 'Z') {
        const int sign = text[pos] == '-' ? -1 : 1;
        const std::size_t minutes = text[pos + 3] == ':' ? pos + 4 : pos + 3;
        seconds -= sign * (Number(text, pos + 1, 2) * 3600LL + Number(text, minutes, 2) * 60LL);
    }
    return CivilText(seconds);
}

void CheckStoredBack(store::Time t, const std::string& input) {
    const std::string stored = store::StoredTime(t);
    const auto back = store::FromStoredTime(stored);
    if (!back || *back != t)
        Fail("the stored form " + stored + " does not read back", input);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("TZ", "UTC", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const bool endOfDay = (data[0] & 1) != 0;
    const std::string input = std::string((data[0] & 2) != 0 ? "stored" : "typed") +
                              (endOfDay ? ", end of day" : "") + ", text \"" + text + "\"";
    if ((data[0] & 2) != 0) {
        if (const auto t = store::FromStoredTime(text))
            CheckStoredBack(*t, input);
        return 0;
    }
    const auto t = store::ParseUserTime(text, endOfDay);
    if (!t)
        return 0;
    const std::string meant = Meant(text, endOfDay, input);
    // Past the last stored time (the end of 9999-12-31, or a time of that day
    // west of UTC) only the year 10000 may be meant; it has no stored form.
    if (*t >= store::kEndOfStoredTime) {
        if (meant.rfind("10000-", 0) != 0)
            Fail("taken as past the last stored time, meant " + meant, input);
        return 0;
    }
    CheckStoredBack(*t, input);
    const std::string stored = store::StoredTime(*t);
    if (stored.compare(0, meant.size(), meant) != 0)
        Fail("typed " + text + ", meant " + meant + ", kept " + stored, input);
    return 0;
}
