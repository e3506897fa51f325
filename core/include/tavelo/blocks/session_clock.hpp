// The session clock of the timestamped classes: a candle's Unix-millisecond
// timestamp, moved by a fixed offset from UTC, turned into the local day, the
// calendar date, the weekday and the time of day. A session is one local
// calendar day: a bar of any other date than the session in progress (earlier
// or later) opens a new one.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>

namespace tavelo {

// Floor division for a positive divisor (rounds toward minus infinity).
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    const std::int64_t q = a / b;
    return (a % b != 0 && a < 0) ? q - 1 : q;
}

// The local calendar date in the proleptic Gregorian calendar.
struct SessionDate {
    std::int64_t year = 0;
    std::uint32_t month = 1;  // 1..12
    std::uint32_t day = 1;    // 1..31
    friend bool operator==(const SessionDate&, const SessionDate&) = default;
};

// The date of local day d (1970-01-01 is day 0), counting years from 1 March
// so that the leap day ends a year.
inline SessionDate civil_date(std::int64_t d) {
    const std::int64_t z = d + 719468;
    const std::int64_t era = floor_div(z, 146097);
    const std::int64_t doe = z - era * 146097;
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const std::int64_t mp = (5 * doy + 2) / 153;
    const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    const std::int64_t year = yoe + 400 * era + (month <= 2 ? 1 : 0);
    return SessionDate{year, static_cast<std::uint32_t>(month), static_cast<std::uint32_t>(day)};
}

inline bool is_leap_year(std::int64_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

inline std::uint32_t days_in_month(std::int64_t year, std::uint32_t month) {
    static constexpr std::uint32_t DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && is_leap_year(year)) return 29;
    return DAYS[month - 1];
}

// Local clock values of one timestamp (milliseconds, UTC) under an offset in
// minutes. No step can overflow: |t / 1000| < 2^54 and |offset x 60| < 2^38.
struct LocalClock {
    std::int64_t local_seconds;
    std::int64_t local_day;
    std::int64_t second_of_day;  // 0..86399

    LocalClock(std::int64_t timestamp, std::int32_t utc_offset_minutes)
        : local_seconds(floor_div(timestamp, 1000) +
                        static_cast<std::int64_t>(utc_offset_minutes) * 60),
          local_day(floor_div(local_seconds, 86400)),
          second_of_day(local_seconds - 86400 * local_day) {}

    std::uint32_t hour_of_day() const { return static_cast<std::uint32_t>(second_of_day / 3600); }
    std::uint32_t minute_of_day() const {
        return hour_of_day() * 60 + static_cast<std::uint32_t>((second_of_day % 3600) / 60);
    }
    // Monday 0 .. Sunday 6 (1970-01-01 was a Thursday).
    std::uint32_t weekday() const {
        const std::int64_t w = (local_day + 3) % 7;
        return static_cast<std::uint32_t>(w < 0 ? w + 7 : w);
    }
    // The time-of-day slot among `buckets` equal slots (buckets >= 1, at most
    // MAX_PERIOD, so minute x buckets stays far below 2^64).
    std::uint64_t bucket_index(std::uint64_t buckets) const {
        const std::uint64_t b = (static_cast<std::uint64_t>(minute_of_day()) * buckets) / 1440;
        return std::min(buckets - 1, b);
    }
    SessionDate date() const { return civil_date(local_day); }
};

// The session rule: remembers the date of the session in progress only.
struct SessionTracker {
    std::optional<SessionDate> session;

    // Whether a bar of `date` opens a new session; the date becomes the session's.
    bool opens(const SessionDate& date) {
        if (session && *session == date) return false;
        session = date;
        return true;
    }
    void reset() { session.reset(); }
};

// The return from `from` to `to`: 0.0 when from is zero, else to / from - 1.
inline double simple_return(double from, double to) {
    if (from == 0.0) return 0.0;
    return to / from - 1.0;
}

}  // namespace tavelo
