// Session and seasonality studies over timestamped candles.
#include "tavelo/profiles/sessions.hpp"

#include <cmath>
#include <limits>

#include "tavelo/indicator.hpp"

namespace tavelo {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// These overloads let run_rows accept whatever a study's update returns: a plain value, an
// optional one, or a fixed array of either kind.
void write_row(double v, std::span<double> row) { row[0] = v; }
void write_row(const OptDouble& v, std::span<double> row) {
    row[0] = v ? *v : MISSING;
}
template <std::size_t N>
void write_row(const std::array<double, N>& v, std::span<double> row) {
    for (std::size_t k = 0; k < N; ++k) row[k] = v[k];
}
template <std::size_t N>
void write_row(const std::optional<std::array<double, N>>& v, std::span<double> row) {
    put_row(row.data(), v);
}

// Feeds validated bars through `update`, one row of batch_width() values each.
template <class S>
void run_rows(S& s, std::span<const Candle> bars, std::span<double> out) {
    // The study sets the row width. With 3 values per bar and 5 bars, out must hold 15 cells and
    // the last row starts at cell 12.
    const std::size_t w = s.batch_width();
    check_batch_lengths(bars.size() * w, out.size());
    for (std::size_t i = 0; i < bars.size(); ++i) write_row(s.update(bars[i]), out.subspan(i * w, w));
}

// Feeds validated bars through a slot profile's step, writing each profile
// straight into its row.
template <class Step>
void run_profile_rows(const SlotProfile& p, Step&& step, std::span<const Candle> bars,
                      std::span<double> out) {
    const std::size_t w = p.slots();
    check_batch_lengths(bars.size() * w, out.size());
    for (std::size_t i = 0; i < bars.size(); ++i) {
        const std::span<double> row = out.subspan(i * w, w);
        // The step must change the same profile that p refers to, because the row is read from p
        // straight afterwards and has to include this bar.
        if (step(bars[i]))
            p.write(row);
        else
            for (double& v : row) v = MISSING;
    }
}

}  // namespace

// ------------------------------------------------------------ SessionVwap

Result<SessionVwap> SessionVwap::create(std::int32_t utc_offset_minutes) {
    SessionVwap s;
    s.offset_ = utc_offset_minutes;
    return s;
}

double SessionVwap::update(const Candle& c) {
    // The sums are cleared before the bar is added, so the first bar of a local date already
    // counts towards its own session. The offset decides where that date begins.
    if (tracker_.opens(LocalClock(c.timestamp, offset_).date())) {
        pv_sum_ = 0.0;
        volume_sum_ = 0.0;
    }
    const double tp = (c.high + c.low + c.close) / 3.0;
    pv_sum_ = c.volume * tp + pv_sum_;
    volume_sum_ = c.volume + volume_sum_;
    ready_ = true;
    // Until the session has some volume the typical price is returned instead of dividing by zero.
    // Prices 10 and 13 with volumes 1 and 2 give 36 / 3 = 12.
    return volume_sum_ > 0.0 ? pv_sum_ / volume_sum_ : tp;
}

void SessionVwap::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void SessionVwap::reset() {
    tracker_.reset();
    pv_sum_ = volume_sum_ = 0.0;
    ready_ = false;
}

// ------------------------------------------------------------ SessionHighLow

Result<SessionHighLow> SessionHighLow::create(std::int32_t utc_offset_minutes) {
    SessionHighLow s;
    s.offset_ = utc_offset_minutes;
    return s;
}

std::array<double, 2> SessionHighLow::update(const Candle& c) {
    if (tracker_.opens(LocalClock(c.timestamp, offset_).date())) {
        // The first bar of a date replaces both extremes outright, so nothing carries over from
        // the day before.
        session_high_ = c.high;
        session_low_ = c.low;
    } else {
        if (c.high > session_high_) session_high_ = c.high;
        if (c.low < session_low_) session_low_ = c.low;
    }
    ready_ = true;
    return {session_high_, session_low_};
}

void SessionHighLow::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void SessionHighLow::reset() {
    tracker_.reset();
    // These zeros are only placeholders: with the tracker reset, the next bar opens a session and
    // overwrites them.
    session_high_ = session_low_ = 0.0;
    ready_ = false;
}

// ------------------------------------------------------------ SessionRange

Result<SessionRange> SessionRange::create(std::int32_t utc_offset_minutes) {
    SessionRange s;
    s.offset_ = utc_offset_minutes;
    // The blocks must start out inverted, or the first comparisons in update would run against
    // values that no bar has set.
    s.clear_blocks();
    return s;
}

// A high below the low marks a block that has seen no bar yet; update relies on this to tell an
// empty block from one without a range.
void SessionRange::clear_blocks() {
    high_.fill(-INF);
    low_.fill(INF);
}

std::array<double, 3> SessionRange::update(const Candle& c) {
    const LocalClock clock(c.timestamp, offset_);
    if (tracker_.opens(clock.date())) clear_blocks();
    // The local day falls into three blocks of eight hours: 0 to 7, 8 to 15 and 16 to 23. Hour 13
    // gives 13 / 8 = 1, the middle block.
    const std::size_t k = clock.hour_of_day() / 8;
    if (c.high > high_[k]) high_[k] = c.high;
    if (c.low < low_[k]) low_[k] = c.low;
    std::array<double, 3> r{};
    // An empty block still holds its infinities and reports 0; without the test the difference
    // would be minus infinity. Blocks already finished keep their range until the date changes.
    for (std::size_t j = 0; j < 3; ++j) r[j] = low_[j] <= high_[j] ? high_[j] - low_[j] : 0.0;
    ready_ = true;
    return r;
}

void SessionRange::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void SessionRange::reset() {
    tracker_.reset();
    clear_blocks();
    ready_ = false;
}

// ------------------------------------------------------------ OvernightGap

Result<OvernightGap> OvernightGap::create(std::int32_t utc_offset_minutes) {
    OvernightGap s;
    s.offset_ = utc_offset_minutes;
    return s;
}

OptDouble OvernightGap::update(const Candle& c) {
    // The order of the two tests matters: opens also moves the tracker to the new date, so it has
    // to run even when there is no previous close yet.
    if (tracker_.opens(LocalClock(c.timestamp, offset_).date()) && prev_close_)
        gap_ = simple_return(*prev_close_, c.open);
    // The close is replaced after the gap is taken, so on a new date the gap runs from the last
    // close of the old one: 100 to an open of 103 gives 0.03. That value is then repeated until
    // the next date.
    prev_close_ = c.close;
    return gap_;
}

void OvernightGap::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void OvernightGap::reset() {
    tracker_.reset();
    prev_close_.reset();
    gap_.reset();
}

// ------------------------------------------------------------ OvernightIntradayReturn

Result<OvernightIntradayReturn> OvernightIntradayReturn::create(std::int32_t utc_offset_minutes) {
    OvernightIntradayReturn s;
    s.offset_ = utc_offset_minutes;
    return s;
}

std::optional<std::array<double, 2>> OvernightIntradayReturn::update(const Candle& c) {
    if (tracker_.opens(LocalClock(c.timestamp, offset_).date())) {
        // At this point prev_close_ is still the last close of the date before, as it is
        // overwritten only further down.
        if (prev_close_) overnight_ = simple_return(*prev_close_, c.open);
        session_open_ = c.open;
    }
    prev_close_ = c.close;
    // The first session has no night before it, so results begin with the second date.
    if (!overnight_) return std::nullopt;
    // The overnight part is fixed for the whole session, while the intraday part is worked out
    // again for each bar from the session's open to the latest close.
    return std::array<double, 2>{*overnight_, simple_return(session_open_, c.close)};
}

void OvernightIntradayReturn::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void OvernightIntradayReturn::reset() {
    tracker_.reset();
    prev_close_.reset();
    session_open_ = 0.0;
    overnight_.reset();
}

// ------------------------------------------------------------ AverageDailyRange

Result<AverageDailyRange> AverageDailyRange::create(std::uint64_t period,
                                                    std::int32_t utc_offset_minutes) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return AverageDailyRange(period, utc_offset_minutes);
}

OptDouble AverageDailyRange::update(const Candle& c) {
    // Must be read before opens, which records the new date; afterwards the very first bar could
    // not be told from a later change of date.
    const bool had_session = tracker_.session.has_value();
    if (!tracker_.opens(LocalClock(c.timestamp, offset_).date())) {
        if (c.high > session_high_) session_high_ = c.high;
        if (c.low < session_low_) session_low_ = c.low;
    } else {
        if (had_session) {
            // The session in progress is complete: its range enters the window.
            const double r = session_high_ - session_low_;
            // The oldest range leaves both the sum and the ring before the new one enters, so the
            // two describe the same sessions when the sum is settled.
            if (ranges_.full()) {
                range_sum_.remove_nonnegative(ranges_.front());
                ranges_.pop_front();
            }
            ranges_.push_back(r);
            range_sum_.add(r);
            range_sum_.settle([&] { return ring_sum(ranges_); });
        }
        // The bar that opened the session starts the new extremes; it has no share in the range
        // just stored.
        session_high_ = c.high;
        session_low_ = c.low;
    }
    // The mean covers the completed sessions held so far and does not wait for a full window: with
    // period 14 and two finished ranges of 4 and 6 it is already 5. The session in progress is
    // left out.
    if (ranges_.empty()) return std::nullopt;
    return range_sum_.sum / static_cast<double>(ranges_.size());
}

void AverageDailyRange::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void AverageDailyRange::reset() {
    tracker_.reset();
    session_high_ = session_low_ = 0.0;
    ranges_.clear();
    range_sum_.reset();
}

// ------------------------------------------------------------ SeasonalZScore

Result<SeasonalZScore> SeasonalZScore::create(std::int32_t utc_offset_minutes) {
    SeasonalZScore s;
    s.offset_ = utc_offset_minutes;
    return s;
}

// Scores each return against the earlier returns of the same local hour, and only then adds it to
// that hour's statistics.
OptDouble SeasonalZScore::update(const Candle& c) {
    // The first bar only supplies a close to measure from; no slot is touched.
    if (!prev_close_) {
        prev_close_ = c.close;
        return std::nullopt;
    }
    const double ret = simple_return(*prev_close_, c.close);
    Slot& s = slots_[LocalClock(c.timestamp, offset_).hour_of_day()];
    // Count and mean are saved as they were before this bar, so a return is not part of the
    // baseline it is judged by.
    const std::uint64_t n = s.count;
    const double m = s.mean;
    double z = 0.0;
    // The sample variance divides by n - 1 and so needs two earlier returns. Earlier returns
    // without any spread give a score of 0 instead of a division by zero.
    if (n >= 2) {
        const double v = s.m2 / static_cast<double>(n - 1);
        z = v > 0.0 ? (ret - m) / std::sqrt(v) : 0.0;
    }
    s.count = n + 1;
    s.mean = m + (ret - m) / static_cast<double>(n + 1);
    // Welford's update takes one deviation from the new mean and one from the old. Returns 0.01
    // and then 0.03 move the mean to 0.02 and add 0.01 * 0.02 = 0.0002.
    s.m2 = s.m2 + (ret - s.mean) * (ret - m);
    prev_close_ = c.close;
    // This tests the count before the bar, so the third return in an hour is the first to get a
    // score. The earlier ones have still been stored above.
    if (n < 2) return std::nullopt;
    ready_ = true;
    return z;
}

void SeasonalZScore::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void SeasonalZScore::reset() {
    prev_close_.reset();
    slots_.fill(Slot{});
    ready_ = false;
}

// ------------------------------------------------------------ slot profiles

bool SlotProfile::step(std::uint64_t s, const Candle& c) {
    // Volume needs no earlier close, so this statistic has a profile from the first bar on,
    // whereas the return statistics spend their first bar on setting prev_close_.
    if (stat_ == SlotStat::MeanVolume) {
        sums_[s] = sums_[s] + c.volume;
        counts_[s] += 1;
        has_profile_ = true;
        return true;
    }
    if (!has_prev_close_) {
        prev_close_ = c.close;
        has_prev_close_ = true;
        return false;
    }
    const double r = simple_return(prev_close_, c.close);
    if (stat_ == SlotStat::MeanReturn) {
        sums_[s] = sums_[s] + r;
        counts_[s] += 1;
    } else {
        // Welford's update of the slot's mean (kept in sums_) and squared deviations.
        const double m = sums_[s];
        // The count goes up first because the new mean is divided by a count that includes this
        // return.
        counts_[s] += 1;
        sums_[s] = m + (r - m) / static_cast<double>(counts_[s]);
        m2_[s] = m2_[s] + (r - m) * (r - sums_[s]);
    }
    has_profile_ = true;
    // One previous close serves all slots: a return belongs to the slot of the bar that completes
    // it, even when the bar before fell into another.
    prev_close_ = c.close;
    return true;
}

// Needs one cell per slot in out. A slot with too little data is written as 0, so a 0 can mean
// either no data or a true zero.
void SlotProfile::write(std::span<double> out) const {
    for (std::size_t i = 0; i < counts_.size(); ++i) {
        const std::uint64_t n = counts_[i];
        // In this mode sums_ holds a mean, not a total, and only m2_ is used. With m2_ at 0.0002
        // and two returns, the result is the root of 0.0002, about 0.0141.
        if (stat_ == SlotStat::StdDevReturn)
            out[i] = n >= 2 ? std::sqrt(m2_[i] / static_cast<double>(n - 1)) : 0.0;
        else
            out[i] = n > 0 ? sums_[i] / static_cast<double>(n) : 0.0;
    }
}

// Allocates a new vector for each call; the batch path writes into its rows directly to avoid
// that.
std::vector<double> SlotProfile::profile() const {
    std::vector<double> v(counts_.size());
    write(v);
    return v;
}

void SlotProfile::reset() {
    // Zeroing the contents keeps the number of slots, which write and profile take from counts_.
    std::fill(sums_.begin(), sums_.end(), 0.0);
    std::fill(counts_.begin(), counts_.end(), 0);
    std::fill(m2_.begin(), m2_.end(), 0.0);
    has_prev_close_ = false;
    prev_close_ = 0.0;
    has_profile_ = false;
}

template <SlotStat Stat>
void TimeOfDayProfile<Stat>::batch(std::span<const Candle> bars, std::span<double> out) {
    run_profile_rows(profile_, [&](const Candle& c) { return step(c); }, bars, out);
}

template <SlotStat Stat>
const char* TimeOfDayProfile<Stat>::name() const {
    // The choice is made at compile time; the volume statistic matches neither test and takes the
    // last return.
    if constexpr (Stat == SlotStat::MeanReturn) return "TimeOfDayReturnProfile";
    if constexpr (Stat == SlotStat::StdDevReturn) return "IntradayVolatilityProfile";
    return "VolumeByTimeProfile";
}

template class TimeOfDayProfile<SlotStat::MeanReturn>;
template class TimeOfDayProfile<SlotStat::StdDevReturn>;
template class TimeOfDayProfile<SlotStat::MeanVolume>;

Result<DayOfWeekProfile> DayOfWeekProfile::create(std::int32_t utc_offset_minutes) {
    return DayOfWeekProfile(utc_offset_minutes);
}

std::optional<std::vector<double>> DayOfWeekProfile::update(const Candle& c) {
    // The bar is filed under the weekday of its local date, so the offset can move bars near
    // midnight to a neighbouring day.
    if (!profile_.step(LocalClock(c.timestamp, offset_).weekday(), c)) return std::nullopt;
    return profile_.profile();
}

void DayOfWeekProfile::batch(std::span<const Candle> bars, std::span<double> out) {
    run_profile_rows(
        profile_,
        [&](const Candle& c) { return profile_.step(LocalClock(c.timestamp, offset_).weekday(), c); },
        bars, out);
}

// ------------------------------------------------------------ TurnOfMonth

Result<TurnOfMonth> TurnOfMonth::create(std::uint32_t n_first, std::uint32_t n_last,
                                        std::int32_t utc_offset_minutes) {
    // One of the two may be 0, which switches off that end of the month; with both at 0 no day
    // could ever qualify.
    if (n_first == 0 && n_last == 0) return fail(CoreError::period_zero());
    TurnOfMonth s;
    s.n_first_ = n_first;
    s.n_last_ = n_last;
    s.offset_ = utc_offset_minutes;
    return s;
}

// Averages the close-to-close returns of days near a month's start or end. A day is booked only
// when a bar of another date arrives, so the day in progress is not yet in the result.
OptDouble TurnOfMonth::update(const Candle& c) {
    const SessionDate date = LocalClock(c.timestamp, offset_).date();
    // Copied before opens replaces it, because the tests below need the date of the day that has
    // just finished.
    const std::optional<SessionDate> previous = tracker_.session;
    if (!tracker_.opens(date)) {
        day_close_ = c.close;
    } else {
        if (previous) {
            // A bar of another date finishes the session in progress.
            if (has_prev_day_close_) {
                const std::uint32_t d0 = previous->day;
                const std::uint32_t len = days_in_month(previous->year, previous->month);
                // Days after last_from are the final n_last_ days: a month of 31 days with n_last_
                // = 3 gives 28, so 29, 30 and 31 qualify. The comparison keeps the unsigned
                // subtraction from wrapping round when n_last_ exceeds the month.
                const std::uint32_t last_from = n_last_ >= len ? 0 : len - n_last_;
                // Calendar days are counted, so dates without bars still use up places. A day that
                // lies in both ranges is added once.
                if (d0 <= n_first_ || d0 > last_from) {
                    return_sum_ = return_sum_ + simple_return(prev_day_close_, day_close_);
                    return_count_ += 1;
                }
            }
            // The close moves on after each finished day, whether or not it qualified, so the next
            // return spans one step between days that have bars.
            prev_day_close_ = day_close_;
            has_prev_day_close_ = true;
        }
        day_close_ = c.close;
    }
    // Nothing is returned until a first qualifying day has finished; after that the mean is
    // repeated on each bar until another one is booked.
    if (return_count_ == 0) return std::nullopt;
    return return_sum_ / static_cast<double>(return_count_);
}

void TurnOfMonth::batch(std::span<const Candle> bars, std::span<double> out) {
    run_rows(*this, bars, out);
}

void TurnOfMonth::reset() {
    tracker_.reset();
    day_close_ = 0.0;
    has_prev_day_close_ = false;
    prev_day_close_ = 0.0;
    return_sum_ = 0.0;
    return_count_ = 0;
}

}  // namespace tavelo
