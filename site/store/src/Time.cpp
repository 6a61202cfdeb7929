// Stored and written times: fixed-width UTC texts, and the forms people type.
#include "px3700/store/Time.h"

#include <cctype>
#include <cstdio>
#include <ctime>

namespace px3700::store {

namespace {

using std::chrono::duration_cast;
using std::chrono::microseconds;
using std::chrono::seconds;

// Reads exactly `width` digits at `pos`, moving it on.
bool Digits(std::string_view text, std::size_t& pos, int width, int& value) {
    value = 0;
    for (int i = 0; i < width; ++i, ++pos) {
        if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos])))
            return false;
        value = value * 10 + (text[pos] - '0');
    }
    return true;
}

bool Take(std::string_view text, std::size_t& pos, char c) {
    if (pos < text.size() && text[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

struct Fields {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    long micros = 0;
};

bool Valid(const Fields& f) {
    return f.month >= 1 && f.month <= 12 && f.day >= 1 && f.day <= 31 && f.hour <= 23 &&
           f.minute <= 59 && f.second <= 60;
}

std::tm ToTm(const Fields& f) {
    std::tm tm{};
    tm.tm_year = f.year - 1900;
    tm.tm_mon = f.month - 1;
    tm.tm_mday = f.day;
    tm.tm_hour = f.hour;
    tm.tm_min = f.minute;
    tm.tm_sec = f.second;
    tm.tm_isdst = -1;
    return tm;
}

// The day of a normalized tm must be the one written: 2026-02-30 is no date.
bool SameDay(const std::tm& tm, const Fields& f) {
    return tm.tm_year == f.year - 1900 && tm.tm_mon == f.month - 1 && tm.tm_mday == f.day;
}

// The host's local time of `tm` as seconds since the epoch; empty when it has
// none. mktime's -1 is also a second (1969-12-31T23:59:59Z), so its failure is
// told by a tm_wday it did not set.
std::optional<std::time_t> LocalSeconds(std::tm& tm) {
    tm.tm_wday = -1;
    const std::time_t secs = std::mktime(&tm);
    if (secs == static_cast<std::time_t>(-1) && tm.tm_wday == -1)
        return std::nullopt;
    return secs;
}

Time FromSeconds(std::time_t secs) {
    return Time(seconds(secs)); // in microseconds: no overflow for any year of four digits
}

std::time_t SecondsOf(Time t) {
    return static_cast<std::time_t>(std::chrono::floor<seconds>(t.time_since_epoch()).count());
}

} // namespace

std::string StoredTime(Time t) {
    const auto since = duration_cast<microseconds>(t.time_since_epoch()).count();
    long long secs = since / 1000000;
    long long micros = since % 1000000;
    if (micros < 0) {
        micros += 1000000;
        --secs;
    }
    const std::time_t whole = static_cast<std::time_t>(secs);
    std::tm tm{};
    gmtime_r(&whole, &tm);
    char text[96]; // room for any int the format could print
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06lldZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
    return text;
}

std::optional<Time> FromStoredTime(std::string_view text) {
    Fields f;
    std::size_t pos = 0;
    int micros = 0;
    if (!(Digits(text, pos, 4, f.year) && Take(text, pos, '-') && Digits(text, pos, 2, f.month) &&
          Take(text, pos, '-') && Digits(text, pos, 2, f.day) && Take(text, pos, 'T') &&
          Digits(text, pos, 2, f.hour) && Take(text, pos, ':') && Digits(text, pos, 2, f.minute) &&
          Take(text, pos, ':') && Digits(text, pos, 2, f.second) && Take(text, pos, '.') &&
          Digits(text, pos, 6, micros) && Take(text, pos, 'Z') && pos == text.size()) ||
        !Valid(f))
        return std::nullopt;
    std::tm tm = ToTm(f);
    return FromSeconds(timegm(&tm)) + microseconds(micros);
}

std::optional<Time> ParseUserTime(std::string_view text, bool endOfDay) {
    Fields f;
    std::size_t pos = 0;
    if (!(Digits(text, pos, 4, f.year) && Take(text, pos, '-') && Digits(text, pos, 2, f.month) &&
          Take(text, pos, '-') && Digits(text, pos, 2, f.day)))
        return std::nullopt;
    const bool dateOnly = !(Take(text, pos, 'T') || Take(text, pos, ' '));
    if (!dateOnly) {
        if (!(Digits(text, pos, 2, f.hour) && Take(text, pos, ':') &&
              Digits(text, pos, 2, f.minute)))
            return std::nullopt;
        if (Take(text, pos, ':') && !Digits(text, pos, 2, f.second))
            return std::nullopt;
    }
    std::optional<long> offsetSeconds;
    if (Take(text, pos, 'Z')) {
        offsetSeconds = 0;
    } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        int hours = 0, minutes = 0;
        if (!Digits(text, pos, 2, hours))
            return std::nullopt;
        Take(text, pos, ':');
        if (!Digits(text, pos, 2, minutes) || hours > 23 || minutes > 59)
            return std::nullopt;
        offsetSeconds = sign * (hours * 3600L + minutes * 60L);
    }
    // Year 0 is no year people write.
    if (pos != text.size() || !Valid(f) || f.year == 0)
        return std::nullopt;
    // The seconds of `g`: UTC less the offset given, or the host's local time.
    auto secondsOf = [&](const Fields& g) -> std::optional<std::time_t> {
        std::tm tm = ToTm(g);
        std::optional<std::time_t> secs;
        if (offsetSeconds)
            secs = timegm(&tm) - *offsetSeconds;
        else
            secs = LocalSeconds(tm);
        if (!secs || !SameDay(tm, g))
            return std::nullopt;
        return secs;
    };
    const auto secs = secondsOf(f);
    if (!secs)
        return std::nullopt;
    if (!(dateOnly && endOfDay))
        return FromSeconds(*secs);
    // The next midnight, which is not always 24 hours on (local time) and may
    // be in the next month or year.
    std::tm next = ToTm(f);
    next.tm_mday += 1;
    const std::optional<std::time_t> n =
        offsetSeconds ? std::optional<std::time_t>(timegm(&next) - *offsetSeconds)
                      : LocalSeconds(next);
    if (!n)
        return std::nullopt;
    return FromSeconds(*n);
}

std::optional<Time> StoredUpperBound(std::optional<Time> until) {
    if (until && *until >= kEndOfStoredTime)
        return std::nullopt;
    return until;
}

std::string LocalText(Time t) {
    const std::time_t secs = SecondsOf(t);
    std::tm local{};
    localtime_r(&secs, &local);
    // %Y would write year 1 as "1": the year is written with four digits here.
    char offset[16];
    std::strftime(offset, sizeof offset, "%z", &local);
    char text[96]; // room for any int the format could print
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", local.tm_year + 1900,
                  local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                  offset);
    return text;
}

Time StartOfLocalDay(Time t) {
    const std::time_t secs = SecondsOf(t);
    std::tm local{};
    localtime_r(&secs, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    local.tm_isdst = -1;
    return FromSeconds(LocalSeconds(local).value_or(secs));
}

} // namespace px3700::store
