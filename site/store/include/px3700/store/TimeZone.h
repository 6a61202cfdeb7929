// The site's time zone: the wall time its terminals' clocks keep, by its IANA
// name ("Europe/Vienna") from the system's zone database, or the host's own.
// Used to set the terminals' clocks and to read the times they stamp.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "px3700/store/Store.h"

namespace px3700::store {

// A wall time as a clock shows it, with no zone.
struct CivilTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
    int weekday = 4; // 1 Monday to 7 Sunday; set by TimeZone::Civil, not read by FromCivil
};

class TimeZone {
public:
    // The host's zone, as the C library takes it (TZ, else /etc/localtime).
    // Thread safe.
    static TimeZone Host();

    // The zone of an IANA name from the zone database (the folder TZDIR
    // names, else /usr/share/zoneinfo). Empty for a name the database does not
    // hold, and for any name that is not a relative path of letters, digits
    // and "_+-" parts below that folder (no "..", no absolute path): the name
    // comes from a configuration and must not reach another file. Reads the
    // zone's file once; the zone it gives keeps no file open. Thread safe.
    static std::optional<TimeZone> Named(const std::string& name);

    // The IANA name, or empty for the host's zone.
    const std::string& Name() const noexcept { return name_; }
    // The IANA name, or "the host's time zone".
    std::string Description() const;

    // Seconds east of UTC at `t` (Vienna: 3600 in winter, 7200 in summer).
    std::chrono::seconds OffsetAt(Time t) const;
    // The wall time at `t`, to the second, with its weekday.
    CivilTime Civil(Time t) const;
    // The instant at which the wall time `c` is shown. A wall time shown twice
    // (the hour a clock goes back) is the one nearer to `near`; one never
    // shown (the hour a clock skips) is read with the offset before the skip.
    Time FromCivil(const CivilTime& c, Time near) const;
    // The start of the day of this zone that holds `t`.
    Time StartOfDay(Time t) const;

    // ISO 8601 to the second with the offset, as the program writes every
    // time: "2025-06-02T10:15:00+0200".
    std::string Iso(Time t) const;

    friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.name_ == b.name_; }
    friend bool operator!=(const TimeZone& a, const TimeZone& b) { return !(a == b); }

    struct Rules; // the zone's transitions and its rule past the last one

private:
    TimeZone(std::string name, std::shared_ptr<const Rules> rules);

    std::string name_;
    std::shared_ptr<const Rules> rules_; // null: the host's zone
};

// The instant a terminal stamped as DTT "ddmmyy" and CTT "hhmmss" (its clock's
// date and time, year 20yy) in zone `zone`; `received` resolves the hour shown
// twice. Empty when the texts are no such date and time.
std::optional<Time> TerminalTime(const std::string& DTT, const std::string& CTT,
                                 const TimeZone& zone, Time received);

} // namespace px3700::store
