// Time zones: the zone database's files read on their own (TZif, RFC 8536),
// so that one process can keep the site's zone beside the host's without
// touching TZ, which every thread's clock reads.
#include "px3700/store/TimeZone.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <vector>

namespace px3700::store {

namespace {

using std::chrono::seconds;

constexpr std::int64_t kDay = 86400;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

CivilTime CivilFromSeconds(std::int64_t secs) {
    std::int64_t days = secs / kDay;
    std::int64_t rest = secs % kDay;
    if (rest < 0) {
        rest += kDay;
        --days;
    }
    const std::int64_t z = days + 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    CivilTime c;
    c.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    c.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    c.year = static_cast<int>(yoe + era * 400 + (c.month <= 2));
    c.hour = static_cast<int>(rest / 3600);
    c.minute = static_cast<int>(rest / 60 % 60);
    c.second = static_cast<int>(rest % 60);
    const std::int64_t wd = (days % 7 + 7 + 3) % 7; // 1970-01-01 was a Thursday: 0 Monday
    c.weekday = static_cast<int>(wd) + 1;
    return c;
}

std::int64_t SecondsOfCivil(const CivilTime& c) {
    return DaysFromCivil(c.year, c.month, c.day) * kDay + c.hour * 3600LL + c.minute * 60LL +
           c.second;
}

std::int64_t SecondsOf(Time t) {
    return std::chrono::floor<seconds>(t.time_since_epoch()).count();
}

bool IsLeap(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int DaysInMonth(std::int64_t y, int m) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// One end of daylight time in a POSIX TZ rule: "Mm.w.d", "Jn" or "n", and
// the local time of day it happens at.
struct RuleDate {
    enum class Kind { julianNoLeap, zeroBased, monthWeekDay } kind = Kind::monthWeekDay;
    int day = 0, week = 0, month = 0;
    std::int64_t time = 7200; // seconds after local midnight; "/time", default 02:00
};

// The rule a zone follows after its last listed change: the POSIX TZ text at
// the end of a TZif file, "CET-1CEST,M3.5.0,M10.5.0/3".
struct PosixRule {
    std::int64_t stdOffset = 0; // seconds east of UTC
    bool hasDst = false;
    std::int64_t dstOffset = 0;
    RuleDate start, end;
};

class TextReader {
public:
    explicit TextReader(const std::string& text) : text_(text) {}
    bool AtEnd() const { return pos_ == text_.size(); }
    char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
    bool Take(char c) {
        if (Peek() != c)
            return false;
        ++pos_;
        return true;
    }
    bool Number(std::int64_t& value, int most) {
        const std::size_t from = pos_;
        value = 0;
        while (!AtEnd() && std::isdigit(static_cast<unsigned char>(Peek())) && pos_ - from < 9)
            value = value * 10 + (text_[pos_++] - '0');
        return pos_ > from && value <= most;
    }
    // A zone's abbreviation: letters, or anything between '<' and '>'.
    bool Abbreviation() {
        if (Take('<')) {
            while (!AtEnd() && Peek() != '>')
                ++pos_;
            return Take('>');
        }
        const std::size_t from = pos_;
        while (!AtEnd() && std::isalpha(static_cast<unsigned char>(Peek())))
            ++pos_;
        return pos_ - from >= 3;
    }
    // [+-]hh[:mm[:ss]], hours up to `mostHours`.
    bool Clock(std::int64_t& secs, int mostHours) {
        int sign = 1;
        if (Take('-'))
            sign = -1;
        else
            Take('+');
        std::int64_t h = 0, m = 0, s = 0;
        if (!Number(h, mostHours))
            return false;
        if (Take(':') && (!Number(m, 59) || (Take(':') && !Number(s, 59))))
            return false;
        secs = sign * (h * 3600 + m * 60 + s);
        return true;
    }

private:
    const std::string& text_;
    std::size_t pos_ = 0;
};

bool ParseRuleDate(TextReader& r, RuleDate& d) {
    std::int64_t a = 0, b = 0, c = 0;
    if (r.Take('M')) {
        if (!(r.Number(a, 12) && a >= 1 && r.Take('.') && r.Number(b, 5) && b >= 1 && r.Take('.') &&
              r.Number(c, 6)))
            return false;
        d = {RuleDate::Kind::monthWeekDay, static_cast<int>(c), static_cast<int>(b),
             static_cast<int>(a)};
    } else if (r.Take('J')) {
        if (!(r.Number(a, 365) && a >= 1))
            return false;
        d = {RuleDate::Kind::julianNoLeap, static_cast<int>(a), 0, 0};
    } else {
        if (!r.Number(a, 365))
            return false;
        d = {RuleDate::Kind::zeroBased, static_cast<int>(a), 0, 0};
    }
    d.time = 7200;
    return !r.Take('/') || r.Clock(d.time, 167);
}

// Parses the rule; false for a text that is none (an empty footer is none).
bool ParsePosixRule(const std::string& text, PosixRule& rule) {
    TextReader r(text);
    std::int64_t west = 0;
    if (!(r.Abbreviation() && r.Clock(west, 24)))
        return false;
    rule.stdOffset = -west; // POSIX counts hours west of Greenwich
    if (r.AtEnd())
        return true;
    if (!r.Abbreviation())
        return false;
    rule.hasDst = true;
    rule.dstOffset = rule.stdOffset + 3600;
    if (r.Peek() != ',' && !r.AtEnd()) {
        if (!r.Clock(west, 24))
            return false;
        rule.dstOffset = -west;
    }
    if (r.AtEnd()) { // no dates: the United States' rule of 2007, as the C library takes it
        rule.start = {RuleDate::Kind::monthWeekDay, 0, 2, 3};
        rule.end = {RuleDate::Kind::monthWeekDay, 0, 1, 11};
        return true;
    }
    return r.Take(',') && ParseRuleDate(r, rule.start) && r.Take(',') &&
           ParseRuleDate(r, rule.end) && r.AtEnd();
}

// Seconds since the epoch, in local time of the offset `offset`, at which the
// date `d` happens in year `y`, as UTC.
std::int64_t RuleInstant(const RuleDate& d, std::int64_t y, std::int64_t offset) {
    std::int64_t days = DaysFromCivil(y, 1, 1);
    switch (d.kind) {
    case RuleDate::Kind::julianNoLeap:
        days += d.day - 1 + (IsLeap(y) && d.day >= 60 ? 1 : 0);
        break;
    case RuleDate::Kind::zeroBased:
        days += d.day;
        break;
    case RuleDate::Kind::monthWeekDay: {
        const std::int64_t first = DaysFromCivil(y, d.month, 1);
        const int firstWeekday = static_cast<int>((first % 7 + 7 + 4) % 7); // 0 Sunday
        int day = 1 + (d.day - firstWeekday + 7) % 7 + 7 * (d.week - 1);
        while (day > DaysInMonth(y, d.month))
            day -= 7;
        days = first + day - 1;
        break;
    }
    }
    return days * kDay + d.time - offset;
}

std::int64_t RuleOffset(const PosixRule& rule, std::int64_t t) {
    if (!rule.hasDst)
        return rule.stdOffset;
    const std::int64_t y = CivilFromSeconds(t + rule.stdOffset).year;
    const std::int64_t start = RuleInstant(rule.start, y, rule.stdOffset);
    const std::int64_t end = RuleInstant(rule.end, y, rule.dstOffset);
    const bool dst = start < end ? (t >= start && t < end) : !(t >= end && t < start);
    return dst ? rule.dstOffset : rule.stdOffset;
}

// Big-endian integers of a TZif file.
std::int64_t BigEndian(const unsigned char* p, int bytes) {
    std::uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = (v << 8) | p[i];
    if (bytes == 4)
        return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
}

} // namespace

struct TimeZone::Rules {
    std::vector<std::int64_t> changes;    // instants of the changes of offset, ascending
    std::vector<std::int64_t> offsetFrom; // the offset from each change on
    std::int64_t firstOffset = 0;         // before the first change
    std::optional<PosixRule> after;       // past the last change

    std::int64_t OffsetAt(std::int64_t t) const {
        if (changes.empty() || t >= changes.back()) {
            if (after)
                return RuleOffset(*after, t);
            return changes.empty() ? firstOffset : offsetFrom.back();
        }
        const auto at = std::upper_bound(changes.begin(), changes.end(), t);
        if (at == changes.begin())
            return firstOffset;
        return offsetFrom[static_cast<std::size_t>(at - changes.begin() - 1)];
    }
};

namespace {

// Reads a TZif file's content; empty when it is none (RFC 8536: version 1
// data with 32-bit times, then for version 2 and later the same with 64-bit
// times and the POSIX rule for the times after).
std::optional<TimeZone::Rules> ParseTzif(const std::string& data) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
    constexpr std::size_t kHeader = 44;
    auto counts = [&](std::size_t at, std::int64_t(&n)[6]) {
        if (data.size() < at + kHeader || data.compare(at, 4, "TZif") != 0)
            return false;
        for (int i = 0; i < 6; ++i)
            n[i] = BigEndian(bytes + at + 20 + 4 * i, 4);
        return std::all_of(std::begin(n), std::end(n),
                           [](std::int64_t v) { return v >= 0 && v < (1 << 20); });
    };
    std::int64_t n[6];
    if (!counts(0, n))
        return std::nullopt;
    const char version = data[4];
    int timeBytes = 4;
    std::size_t at = kHeader;
    auto blockSize = [&](const std::int64_t(&c)[6], int tb) {
        // isutcnt, isstdcnt, leapcnt, timecnt, typecnt, charcnt
        return static_cast<std::size_t>(c[3] * tb + c[3] + c[4] * 6 + c[5] + c[2] * (tb + 4) +
                                        c[1] + c[0]);
    };
    if (version >= '2') {
        at = kHeader + blockSize(n, 4);
        if (!counts(at, n))
            return std::nullopt;
        at += kHeader;
        timeBytes = 8;
    }
    const std::int64_t timecnt = n[3], typecnt = n[4];
    if (typecnt == 0 || data.size() < at + blockSize(n, timeBytes))
        return std::nullopt;
    const unsigned char* times = bytes + at;
    const unsigned char* indices = times + timecnt * timeBytes;
    const unsigned char* types = indices + timecnt;
    std::vector<std::int64_t> offsets;
    for (std::int64_t i = 0; i < typecnt; ++i)
        offsets.push_back(BigEndian(types + 6 * i, 4));
    TimeZone::Rules rules;
    rules.firstOffset = offsets[0];
    for (std::int64_t i = 0; i < timecnt; ++i) {
        const unsigned index = indices[i];
        if (index >= offsets.size())
            return std::nullopt;
        const std::int64_t when = BigEndian(times + i * timeBytes, timeBytes);
        if (!rules.changes.empty() && when <= rules.changes.back())
            return std::nullopt;
        rules.changes.push_back(when);
        rules.offsetFrom.push_back(offsets[index]);
    }
    if (version >= '2') {
        const std::size_t footer = at + blockSize(n, timeBytes);
        if (footer < data.size() && data[footer] == '\n') {
            const std::size_t endOfRule = data.find('\n', footer + 1);
            if (endOfRule == std::string::npos)
                return std::nullopt;
            PosixRule rule;
            const std::string text = data.substr(footer + 1, endOfRule - footer - 1);
            if (!text.empty()) {
                if (!ParsePosixRule(text, rule))
                    return std::nullopt;
                rules.after = rule;
            }
        }
    }
    return rules;
}

// A name of the zone database: parts of letters, digits, '_', '+' and '-'
// joined by '/', none of them "." or "..".
bool IsZoneName(const std::string& name) {
    if (name.empty() || name.size() > 255 || name.front() == '/' || name.back() == '/')
        return false;
    std::size_t partStart = 0;
    for (std::size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || name[i] == '/') {
            const std::string part = name.substr(partStart, i - partStart);
            if (part.empty() || part.front() == '.' || part.front() == '-')
                return false;
            partStart = i + 1;
            continue;
        }
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (!(std::isalnum(c) || c == '_' || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

} // namespace

TimeZone::TimeZone(std::string name, std::shared_ptr<const Rules> rules)
    : name_(std::move(name)), rules_(std::move(rules)) {}

TimeZone TimeZone::Host() {
    return TimeZone("", nullptr);
}

std::optional<TimeZone> TimeZone::Named(const std::string& name) {
    if (!IsZoneName(name))
        return std::nullopt;
    const char* dir = std::getenv("TZDIR");
    const std::string path =
        std::string(dir != nullptr && *dir != '\0' ? dir : "/usr/share/zoneinfo") + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // A zone's file is a few kilobytes; anything far larger is no zone.
    constexpr std::size_t kMostBytes = 1 << 20;
    std::string data(kMostBytes + 1, '\0');
    in.read(&data[0], static_cast<std::streamsize>(data.size()));
    data.resize(static_cast<std::size_t>(in.gcount()));
    if (data.size() > kMostBytes)
        return std::nullopt;
    auto rules = ParseTzif(data);
    if (!rules)
        return std::nullopt;
    return TimeZone(name, std::make_shared<const Rules>(std::move(*rules)));
}

std::string TimeZone::Description() const {
    return name_.empty() ? "the host's time zone" : name_;
}

std::chrono::seconds TimeZone::OffsetAt(Time t) const {
    const std::int64_t secs = SecondsOf(t);
    if (rules_)
        return seconds(rules_->OffsetAt(secs));
    const std::time_t whole = static_cast<std::time_t>(secs);
    std::tm local{};
    if (localtime_r(&whole, &local) == nullptr)
        return seconds(0);
    return seconds(local.tm_gmtoff);
}

CivilTime TimeZone::Civil(Time t) const {
    return CivilFromSeconds(SecondsOf(t) + OffsetAt(t).count());
}

Time TimeZone::FromCivil(const CivilTime& c, Time near) const {
    const std::int64_t wall = SecondsOfCivil(c);
    auto at = [](std::int64_t secs) { return Time(seconds(secs)); };
    // The offsets in force about the wall time; no zone changes twice in 18 hours.
    const std::int64_t before = OffsetAt(at(wall - 18 * 3600)).count();
    const std::int64_t after = OffsetAt(at(wall + 18 * 3600)).count();
    std::optional<std::int64_t> best;
    for (const std::int64_t offset : {before, after, OffsetAt(at(wall)).count()}) {
        const std::int64_t t = wall - offset;
        if (OffsetAt(at(t)).count() != offset)
            continue; // this offset does not show that wall time
        const std::int64_t near_ = SecondsOf(near);
        if (!best || std::llabs(t - near_) < std::llabs(*best - near_))
            best = t;
    }
    return at(best.value_or(wall - before));
}

Time TimeZone::StartOfDay(Time t) const {
    CivilTime c = Civil(t);
    c.hour = c.minute = c.second = 0;
    return FromCivil(c, t);
}

std::string TimeZone::Iso(Time t) const {
    const std::int64_t offset = OffsetAt(t).count();
    const CivilTime c = CivilFromSeconds(SecondsOf(t) + offset);
    const std::int64_t minutes = (offset < 0 ? -offset : offset) / 60;
    char text[96]; // room for any int the format could print
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02lld%02lld", c.year, c.month,
                  c.day, c.hour, c.minute, c.second, offset < 0 ? '-' : '+',
                  static_cast<long long>(minutes / 60), static_cast<long long>(minutes % 60));
    return text;
}

std::optional<Time> TerminalTime(const std::string& DTT, const std::string& CTT,
                                 const TimeZone& zone, Time received) {
    auto pairs = [](const std::string& text, int(&v)[3]) {
        if (text.size() != 6 || !std::all_of(text.begin(), text.end(), [](unsigned char ch) {
                return std::isdigit(ch) != 0;
            }))
            return false;
        for (int i = 0; i < 3; ++i)
            v[i] = (text[2 * i] - '0') * 10 + (text[2 * i + 1] - '0');
        return true;
    };
    int date[3], time[3];
    if (!pairs(DTT, date) || !pairs(CTT, time))
        return std::nullopt;
    CivilTime c;
    c.day = date[0];
    c.month = date[1];
    c.year = 2000 + date[2];
    c.hour = time[0];
    c.minute = time[1];
    c.second = time[2];
    if (c.month < 1 || c.month > 12 || c.day < 1 || c.day > DaysInMonth(c.year, c.month) ||
        c.hour > 23 || c.minute > 59 || c.second > 59)
        return std::nullopt;
    return zone.FromCivil(c, received);
}

} // namespace px3700::store
