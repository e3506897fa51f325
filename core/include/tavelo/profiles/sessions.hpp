// Session and seasonality studies over timestamped candles: a session is one
// local calendar day under a fixed offset from UTC (blocks/session_clock.hpp).
//
// Each class steps one validated candle at a time (`update`) and runs whole
// validated rows through the same step (`batch`, `batch_width()` values per row,
// NaN rows where the step answers none).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/session_clock.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// ------------------------------------------------------------ session statistics

class SessionVwap {
public:
    static Result<SessionVwap> create(std::int32_t utc_offset_minutes);
    double update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 1; }
    void reset();
    const char* name() const { return "SessionVwap"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    std::int32_t offset_ = 0;
    SessionTracker tracker_;
    double pv_sum_ = 0.0;
    double volume_sum_ = 0.0;
    bool ready_ = false;
};

class SessionHighLow {
public:
    static Result<SessionHighLow> create(std::int32_t utc_offset_minutes);
    std::array<double, 2> update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 2; }
    void reset();
    const char* name() const { return "SessionHighLow"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    std::int32_t offset_ = 0;
    SessionTracker tracker_;
    double session_high_ = 0.0;
    double session_low_ = 0.0;
    bool ready_ = false;
};

// Ranges of the three eight-hour blocks of the local day (hours 0-7, 8-15, 16-23).
class SessionRange {
public:
    static Result<SessionRange> create(std::int32_t utc_offset_minutes);
    std::array<double, 3> update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 3; }
    void reset();
    const char* name() const { return "SessionRange"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    void clear_blocks();
    std::int32_t offset_ = 0;
    SessionTracker tracker_;
    std::array<double, 3> high_{};
    std::array<double, 3> low_{};
    bool ready_ = false;
};

// The return from the last close of the previous session to the first open of this one.
class OvernightGap {
public:
    static Result<OvernightGap> create(std::int32_t utc_offset_minutes);
    OptDouble update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 1; }
    void reset();
    const char* name() const { return "OvernightGap"; }
    bool is_ready() const { return gap_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    std::int32_t offset_ = 0;
    SessionTracker tracker_;
    OptDouble prev_close_;
    OptDouble gap_;
};

// The overnight return with the return from the session's first open to the close.
class OvernightIntradayReturn {
public:
    static Result<OvernightIntradayReturn> create(std::int32_t utc_offset_minutes);
    std::optional<std::array<double, 2>> update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 2; }
    void reset();
    const char* name() const { return "OvernightIntradayReturn"; }
    bool is_ready() const { return overnight_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    std::int32_t offset_ = 0;
    SessionTracker tracker_;
    OptDouble prev_close_;
    double session_open_ = 0.0;
    OptDouble overnight_;
};

// ------------------------------------------------------------ daily range, seasonal z-score

// Mean high-low range of the last `period` completed sessions.
class AverageDailyRange {
public:
    static Result<AverageDailyRange> create(std::uint64_t period, std::int32_t utc_offset_minutes);
    OptDouble update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 1; }
    void reset();
    const char* name() const { return "AverageDailyRange"; }
    bool is_ready() const { return !ranges_.empty(); }
    std::uint64_t warmup_period() const { return period_; }
    std::tuple<std::uint64_t, std::int32_t> params() const { return {period_, offset_}; }
    std::uint64_t period() const { return period_; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    AverageDailyRange(std::uint64_t period, std::int32_t offset)
        : period_(period), offset_(offset), ranges_(static_cast<std::size_t>(period)) {}
    std::uint64_t period_;
    std::int32_t offset_;
    SessionTracker tracker_;
    double session_high_ = 0.0;
    double session_low_ = 0.0;
    FixedRing<double> ranges_;
    GuardedSum range_sum_;
};

// Each bar's close-to-close return scored against the earlier returns of its
// local hour (24 running mean-and-variance slots).
class SeasonalZScore {
public:
    static Result<SeasonalZScore> create(std::int32_t utc_offset_minutes);
    OptDouble update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 1; }
    void reset();
    const char* name() const { return "SeasonalZScore"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 2; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    struct Slot {
        std::uint64_t count = 0;
        double mean = 0.0;
        double m2 = 0.0;
    };
    std::int32_t offset_ = 0;
    OptDouble prev_close_;
    std::array<Slot, 24> slots_{};
    bool ready_ = false;
};

// ------------------------------------------------------------ time-of-day and weekday profiles

// What the four slot profiles keep per slot and answer.
enum class SlotStat : std::uint8_t {
    MeanReturn,    // mean close-to-close return
    StdDevReturn,  // sample standard deviation of the returns
    MeanVolume,    // mean volume (no priming bar)
};

// A running per-slot statistic over the bars since construction: the common
// state of TimeOfDayReturnProfile, IntradayVolatilityProfile,
// VolumeByTimeProfile and DayOfWeekProfile.
class SlotProfile {
public:
    SlotProfile(std::uint64_t slots, SlotStat stat)
        : stat_(stat), sums_(slots), counts_(slots),
          m2_(stat == SlotStat::StdDevReturn ? slots : 0) {}
    // Feeds a bar into `slot`; false while the bar only primes the previous close.
    bool step(std::uint64_t slot, const Candle& c);
    // The profile, one value per slot.
    void write(std::span<double> out) const;
    std::vector<double> profile() const;
    void reset();
    std::size_t slots() const { return counts_.size(); }
    bool has_profile() const { return has_profile_; }

private:
    SlotStat stat_;
    std::vector<double> sums_;  // sums (means for the standard deviation)
    std::vector<std::uint64_t> counts_;
    std::vector<double> m2_;    // squared deviations (standard deviation only)
    bool has_prev_close_ = false;
    double prev_close_ = 0.0;
    bool has_profile_ = false;
};

// A profile over `buckets` equal time-of-day slots; the three classes differ
// only in their statistic and name.
template <SlotStat Stat>
class TimeOfDayProfile {
public:
    static Result<TimeOfDayProfile> create(std::uint64_t buckets, std::int32_t utc_offset_minutes) {
        if (auto r = check_period(buckets); !r) return fail(r.error());
        return TimeOfDayProfile(buckets, utc_offset_minutes);
    }
    std::optional<std::vector<double>> update(const Candle& c) {
        if (!step(c)) return std::nullopt;
        return profile_.profile();
    }
    void batch(std::span<const Candle> bars, std::span<double> out);
    std::size_t batch_width() const { return profile_.slots(); }
    void reset() { profile_.reset(); }
    const char* name() const;
    bool is_ready() const { return profile_.has_profile(); }
    std::uint64_t warmup_period() const { return Stat == SlotStat::MeanVolume ? 1 : 2; }
    std::tuple<std::uint64_t, std::int32_t> params() const { return {buckets_, offset_}; }
    std::uint64_t buckets() const { return buckets_; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    TimeOfDayProfile(std::uint64_t buckets, std::int32_t offset)
        : buckets_(buckets), offset_(offset), profile_(buckets, Stat) {}
    bool step(const Candle& c) {
        return profile_.step(LocalClock(c.timestamp, offset_).bucket_index(buckets_), c);
    }
    std::uint64_t buckets_;
    std::int32_t offset_;
    SlotProfile profile_;
};

using TimeOfDayReturnProfile = TimeOfDayProfile<SlotStat::MeanReturn>;
using IntradayVolatilityProfile = TimeOfDayProfile<SlotStat::StdDevReturn>;
using VolumeByTimeProfile = TimeOfDayProfile<SlotStat::MeanVolume>;

// Mean close-to-close return per local weekday (Monday 0 .. Sunday 6).
class DayOfWeekProfile {
public:
    static Result<DayOfWeekProfile> create(std::int32_t utc_offset_minutes);
    std::optional<std::vector<double>> update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 7; }
    void reset() { profile_.reset(); }
    const char* name() const { return "DayOfWeekProfile"; }
    bool is_ready() const { return profile_.has_profile(); }
    std::uint64_t warmup_period() const { return 2; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    explicit DayOfWeekProfile(std::int32_t offset) : offset_(offset), profile_(7, SlotStat::MeanReturn) {}
    std::int32_t offset_;
    SlotProfile profile_;
};

// ------------------------------------------------------------ turn of month

// Mean daily close-to-close return over the first `n_first` and last `n_last`
// calendar days of each month; a session's return is credited when a bar of
// another date arrives.
class TurnOfMonth {
public:
    static Result<TurnOfMonth> create(std::uint32_t n_first, std::uint32_t n_last,
                                      std::int32_t utc_offset_minutes);
    OptDouble update(const Candle& c);
    void batch(std::span<const Candle> bars, std::span<double> out);
    static constexpr std::size_t batch_width() { return 1; }
    void reset();
    const char* name() const { return "TurnOfMonth"; }
    bool is_ready() const { return return_count_ > 0; }
    std::uint64_t warmup_period() const { return 2; }
    std::tuple<std::uint32_t, std::uint32_t, std::int32_t> params() const {
        return {n_first_, n_last_, offset_};
    }
    std::uint32_t n_first() const { return n_first_; }
    std::uint32_t n_last() const { return n_last_; }
    std::int32_t utc_offset_minutes() const { return offset_; }

private:
    std::uint32_t n_first_ = 3;
    std::uint32_t n_last_ = 1;
    std::int32_t offset_ = 0;
    SessionTracker tracker_;
    double day_close_ = 0.0;
    bool has_prev_day_close_ = false;
    double prev_day_close_ = 0.0;
    double return_sum_ = 0.0;
    std::uint64_t return_count_ = 0;
};

}  // namespace tavelo
