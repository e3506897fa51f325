// Price profiles over a rolling block of candles.
#include "tavelo/profiles/price_profiles.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

namespace {

// An optional row of K values into `row`, NaN when absent.
template <std::size_t K>
void put_row(const std::optional<std::array<double, K>>& v, std::span<double> row) {
    // The qualified name reaches the pointer-taking helper outside this unnamed namespace; without
    // it the overloads here would hide that one.
    tavelo::put_row(row.data(), v);
}
void put_row(const OptDouble& v, std::span<double> row) { row[0] = v ? *v : MISSING; }

}  // namespace

// ------------------------------------------------------------ ValueArea, CompositeProfile

template <bool Centres>
Result<ValueAreaProfile<Centres>> ValueAreaProfile<Centres>::create(std::uint64_t period,
                                                                    std::uint64_t bin_count,
                                                                    double value_area_pct) {
    if (auto r = check_profile_sizes(period, bin_count); !r) return fail(r.error());
    // The share must lie above 0 and may be exactly 1; the negated form turns away NaN along with
    // the rest. The two variants report the same message under different error kinds.
    if (!(std::isfinite(value_area_pct) && value_area_pct > 0.0 && value_area_pct <= 1.0))
        return fail(Centres ? CoreError::invalid_parameter(VALUE_AREA_PCT_MESSAGE)
                            : CoreError::invalid_period(VALUE_AREA_PCT_MESSAGE));
    return ValueAreaProfile(period, bin_count, value_area_pct);
}

// Rebuilds the histogram from the whole window on each bar and returns the point of control, the
// upper edge and the lower edge, in that order. Both update and batch come through here, so last_
// follows either of them.
template <bool Centres>
[[gnu::always_inline]] inline std::optional<std::array<double, 3>> ValueAreaProfile<Centres>::step(
    const Candle& c) {
    if (!window_.push(c)) return std::nullopt;
    const PriceHistogram h = window_.histogram(bin_count_, BinRule::Volume);
    // When all candles sit at one price the bins have no width to place a level in, so all three
    // results stay at that price.
    std::array<double, 3> r{h.price_low, h.price_low, h.price_low};
    if (!h.zero_range) {
        const std::uint64_t p = point_of_control(h.bins);
        const BinSpan s = expand_value_area(h.bins, p, value_area_pct_);
        r[0] = h.bin_centre(p);
        // Centres decides how the edges are reported. With a low of 100 and bins 2 wide, a span of
        // bins 1 to 3 gives 107 and 103 as centres, or 108 and 102 as outer boundaries.
        if constexpr (Centres) {
            r[1] = h.bin_centre(s.upper);
            r[2] = h.bin_centre(s.lower);
        } else {
            // The top boundary of a bin is the bottom of the next one, hence the added 1; the
            // lower edge needs no such shift.
            r[1] = h.level(static_cast<double>(s.upper) + 1.0);
            r[2] = h.level(static_cast<double>(s.lower));
        }
    }
    last_ = r;
    return r;
}

template <bool Centres>
std::optional<std::array<double, 3>> ValueAreaProfile<Centres>::update(const Candle& c) {
    return step(c);
}

// The batch is flattened: the driver, the step and the histogram it builds run
// as one body, the driver's columns and rows held in registers, with no call
// per bar but the allocation of the bins. (A flattened update is cheaper too,
// but its batch then costs more per bar than it, so update keeps its calls.)
template <bool Centres>
[[gnu::flatten]] Result<void> ValueAreaProfile<Centres>::batch(std::span<const double> high,
                                                               std::span<const double> low,
                                                               std::span<const double> volume,
                                                               std::span<double> out) {
    return midpoint_bar_rows([&](const Candle& c, std::span<double> row) { put_row(step(c), row); },
                             high, low, volume, 0.0, 3, out);
}

template <bool Centres>
void ValueAreaProfile<Centres>::reset() {
    window_.clear();
    last_.reset();
}

// The member templates are defined in this source file, so other files link against these two
// instantiations; a further variant would need its own line here.
template class ValueAreaProfile<false>;
template class ValueAreaProfile<true>;

// ------------------------------------------------------------ VolumeProfile, TpoProfile

template <BinRule Rule>
Result<BinnedProfile<Rule>> BinnedProfile<Rule>::create(std::uint64_t period,
                                                        std::uint64_t bin_count) {
    if (auto r = check_profile_sizes(period, bin_count); !r) return fail(r.error());
    return BinnedProfile(period, bin_count);
}

// Leaves the profile in last_ and returns only whether there is one. That lets update hand out a
// copy while step_row reads the values in place.
template <BinRule Rule>
bool BinnedProfile<Rule>::step(const Candle& c) {
    if (!window_.push(c)) return false;
    PriceHistogram h = window_.histogram(bin_count_, Rule);
    if (h.zero_range) {
        // Every candle at one price: all the weight in bin 0.
        double w = 0.0;
        // The weight follows the rule: the volumes are added up for Volume, while Count takes one
        // per candle, so 20 candles at one price put 20 into bin 0.
        if constexpr (Rule == BinRule::Volume)
            window_.ring.for_each([&](const Candle& k) { w = w + k.volume; });
        else
            w = static_cast<double>(window_.ring.size());
        h.bins[0] = w;
    }
    // The snapshot is created on the first full window and refilled afterwards; a reset empties it
    // again.
    if (!last_) last_.emplace();
    last_->price_low = h.price_low;
    last_->price_high = h.price_high;
    // The bins are moved rather than copied, which is why h is not const here as it is in the
    // other steps. Nothing may read h.bins after this.
    last_->bins = std::move(h.bins);
    return true;
}

template <BinRule Rule>
std::optional<ProfileSnapshot> BinnedProfile<Rule>::update(const Candle& c) {
    if (!step(c)) return std::nullopt;
    // This is a copy, so a result the caller keeps is not changed by the next candle.
    return last_;
}

// The batch form of update: it writes straight into the output row and so avoids copying a
// snapshot for each bar.
template <BinRule Rule>
void BinnedProfile<Rule>::step_row(const Candle& c, std::span<double> row) {
    if (!step(c)) {
        for (double& v : row) v = MISSING;
        return;
    }
    // The layout is low, high, then the bins from the lowest price up. The row must hold two cells
    // more than there are bins, as the loop does not check.
    row[0] = last_->price_low;
    row[1] = last_->price_high;
    for (std::size_t k = 0; k < last_->bins.size(); ++k) row[2 + k] = last_->bins[k];
}

// The requires clauses give each rule its own signature: the volume variant takes a volume column,
// the count variant does without one.
template <BinRule Rule>
Result<void> BinnedProfile<Rule>::batch(std::span<const double> high, std::span<const double> low,
                                        std::span<const double> volume, std::span<double> out)
    requires(Rule == BinRule::Volume)
{
    return midpoint_bar_rows([&](const Candle& c, std::span<double> row) { step_row(c, row); },
                             high, low, volume, 0.0, batch_width(), out);
}

template <BinRule Rule>
Result<void> BinnedProfile<Rule>::batch(std::span<const double> high, std::span<const double> low,
                                        std::span<double> out)
    requires(Rule == BinRule::Count)
{
    return midpoint_bar_rows([&](const Candle& c, std::span<double> row) { step_row(c, row); },
                             high, low, {}, 1.0, batch_width(), out);
}

template <BinRule Rule>
void BinnedProfile<Rule>::reset() {
    window_.clear();
    last_.reset();
}

template class BinnedProfile<BinRule::Volume>;
template class BinnedProfile<BinRule::Count>;

// ------------------------------------------------------------ HighLowVolumeNodes

Result<HighLowVolumeNodes> HighLowVolumeNodes::create(std::uint64_t period,
                                                      std::uint64_t bin_count) {
    if (auto r = check_profile_sizes(period, bin_count); !r) return fail(r.error());
    return HighLowVolumeNodes(period, bin_count);
}

// Returns the centre of the fullest bin and then that of the least filled bin which still holds
// volume, both taken from a histogram built afresh for this bar.
[[gnu::always_inline]] inline std::optional<std::array<double, 2>> HighLowVolumeNodes::step(
    const Candle& c) {
    if (!window_.push(c)) return std::nullopt;
    const PriceHistogram h = window_.histogram(bin_count_, BinRule::Volume);
    std::array<double, 2> r{h.price_low, h.price_low};
    if (!h.zero_range) {
        const std::uint64_t hv = point_of_control(h.bins);
        // Empty bins are passed over, as they would otherwise win whenever the range has a gap.
        // The strict comparison keeps the lower-priced bin on a tie: bins 5, 0, 2, 2 give index 2.
        std::optional<std::uint64_t> lv;
        for (std::uint64_t k = 0; k < h.bins.size(); ++k)
            if (h.bins[k] > 0.0 && (!lv || h.bins[k] < h.bins[*lv])) lv = k;
        r[0] = h.bin_centre(hv);
        // If no bin holds volume above zero, lv stays empty and both results name the same bin.
        r[1] = h.bin_centre(lv ? *lv : hv);
    }
    last_ = r;
    return r;
}

// Update and batch are both flattened, the histogram built inside each: the
// step's body compiled once per caller, neither dearer for the other's copy.
[[gnu::flatten]] std::optional<std::array<double, 2>> HighLowVolumeNodes::update(
    const Candle& c) {
    return step(c);
}

[[gnu::flatten]] Result<void> HighLowVolumeNodes::batch(std::span<const double> high,
                                                        std::span<const double> low,
                                                        std::span<const double> volume,
                                                        std::span<double> out) {
    return midpoint_bar_rows([&](const Candle& c, std::span<double> row) { put_row(step(c), row); },
                             high, low, volume, 0.0, 2, out);
}

void HighLowVolumeNodes::reset() {
    window_.clear();
    last_.reset();
}

// ------------------------------------------------------------ ProfileShape

Result<ProfileShape> ProfileShape::create(std::uint64_t period, std::uint64_t bin_count) {
    if (auto r = check_period(period); !r) return fail(r.error());
    // With fewer than three bins a third would round down to 0; neither outer test in step could
    // then be true, and the shape would be 0 for every window.
    if (bin_count < 3) return fail(CoreError::invalid_period("profile shape needs bins >= 3"));
    if (bin_count > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ProfileShape(period, bin_count);
}

// Classifies the window by where its point of control lies: 1 in the upper third of the bins, -1
// in the lower third, 0 between them.
[[gnu::always_inline]] inline OptDouble ProfileShape::step(const Candle& c) {
    if (!window_.push(c)) return std::nullopt;
    const PriceHistogram h = window_.histogram(bin_count_, BinRule::Volume);
    const std::uint64_t p = point_of_control(h.bins);
    // The division rounds down and the remainder goes to the middle. Ten bins give a third of 3:
    // bins 0 to 2 count as low, 3 to 6 as middle and 7 to 9 as high.
    const std::uint64_t third = bin_count_ / 3;
    double shape = 0.0;
    if (p >= bin_count_ - third)
        shape = 1.0;
    else if (p < third)
        shape = -1.0;
    last_ = shape;
    return shape;
}

OptDouble ProfileShape::update(const Candle& c) { return step(c); }

Result<void> ProfileShape::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> volume, std::span<double> out) {
    return midpoint_bar_rows([&](const Candle& c, std::span<double> row) { put_row(step(c), row); },
                             high, low, volume, 0.0, 1, out);
}

void ProfileShape::reset() {
    window_.clear();
    last_.reset();
}

// ------------------------------------------------------------ SinglePrints

Result<SinglePrints> SinglePrints::create(std::uint64_t period, std::uint64_t bin_count) {
    if (auto r = check_profile_sizes(period, bin_count); !r) return fail(r.error());
    return SinglePrints(period, bin_count);
}

// Counts the bins that exactly one candle of the window passes through; volume plays no part.
[[gnu::always_inline]] inline OptDouble SinglePrints::step(const Candle& c) {
    if (!window_.push(c)) return std::nullopt;
    // The range and width of the histogram; the counts are kept as integers.
    const PriceHistogram h = window_.frame(bin_count_);
    std::uint64_t singles = 0;
    if (!h.zero_range) {
        std::vector<std::uint32_t>& counts = counts_;
        // The buffer is kept between bars to save an allocation, so the counts of the previous bar
        // must be wiped before the new tally.
        std::fill(counts.begin(), counts.end(), 0);
        window_.ring.for_each([&](const Candle& k) {
            // Both end bins are included, so even a candle without a range marks one bin. Two
            // candles over bins 0 to 2 and 2 to 4 leave bin 2 with a count of 2 and the other four
            // as singles.
            const std::uint64_t hi = h.bin_index(k.high);
            for (std::uint64_t b = h.bin_index(k.low); b <= hi; ++b) counts[b] += 1;
        });
        for (std::uint32_t n : counts) singles += (n == 1);
    }
    // The count is stored as an integer and converted only for the return. A window at a single
    // price skips the tally and gives 0.
    last_ = singles;
    return static_cast<double>(singles);
}

// Update and batch are both flattened: with the step in two callers, the
// compiler would otherwise keep the window's walks (the frame, the counting)
// out of line in both.
[[gnu::flatten]] OptDouble SinglePrints::update(const Candle& c) { return step(c); }

[[gnu::flatten]] Result<void> SinglePrints::batch(std::span<const double> high,
                                                  std::span<const double> low,
                                                  std::span<double> out) {
    return midpoint_bar_rows([&](const Candle& c, std::span<double> row) { put_row(step(c), row); },
                             high, low, {}, 0.0, 1, out);
}

// The tally buffer needs no clearing here, because step zeroes it before each use.
void SinglePrints::reset() {
    window_.clear();
    last_.reset();
}

// ------------------------------------------------------------ NakedPoc

Result<NakedPoc> NakedPoc::create(std::uint64_t session_len, std::uint64_t bin_count) {
    if (auto r = check_profile_sizes(session_len, bin_count); !r) return fail(r.error());
    return NakedPoc(session_len, bin_count);
}

NakedPoc::NakedPoc(std::uint64_t session_len, std::uint64_t bin_count)
    : session_len_(session_len), bin_count_(bin_count) {
    // Room for a full session is set aside once. Clearing a vector keeps its capacity, so the
    // pushes in update need not allocate again.
    session_bars_.reserve(static_cast<std::size_t>(session_len));
}

// Returns the untouched session level nearest to the close. The touch test comes before a new
// level is stored, so the candle that ends a session cannot strike out the level it has just
// helped to form.
OptDouble NakedPoc::update(const Candle& c) {
    // Touch test: prices inside this candle's range are no longer naked.
    std::size_t kept = 0;
    // The survivors are packed to the front of the same vector. The write position never passes
    // the read position, so each level is read before it can be overwritten, and the older ones
    // stay in front. A level equal to the high or the low counts as touched.
    for (double p : naked_pocs_)
        if (!(c.low <= p && p <= c.high)) naked_pocs_[kept++] = p;
    naked_pocs_.resize(kept);
    last_close_ = c.close;
    session_bars_.push_back(c);
    // A session here is a fixed number of candles, not a calendar day; timestamps are not
    // consulted.
    if (session_bars_.size() == session_len_) {
        // The callback walks the stored bars in place, so the histogram needs no second container
        // of candles.
        const PriceHistogram h = build_histogram(
            [&](auto&& f) {
                for (const Candle& k : session_bars_) f(k);
            },
            bin_count_, BinRule::Volume);
        naked_pocs_.push_back(h.zero_range ? h.price_low : h.bin_centre(point_of_control(h.bins)));
        session_bars_.clear();
        // Once set, this stays true until a reset, so from the end of the first session each
        // candle gets an answer even if the levels have all been touched.
        poc_seen_ = true;
    }
    if (!poc_seen_) return std::nullopt;
    // With no level left the close itself is returned, which puts the distance to it at zero.
    double answer = last_close_;
    if (!naked_pocs_.empty()) {
        answer = naked_pocs_[0];
        double best = std::fabs(answer - last_close_);
        for (std::size_t i = 1; i < naked_pocs_.size(); ++i) {
            const double d = std::fabs(naked_pocs_[i] - last_close_);
            // The strict comparison favours the older level on a tie: with a close of 100 and
            // levels 98 and then 102, the answer is 98.
            if (d < best) {
                best = d;
                answer = naked_pocs_[i];
            }
        }
    }
    last_ = answer;
    return answer;
}

Result<void> NakedPoc::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<const double> volume,
                             std::span<double> out) {
    const std::size_t n = close.size();
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(volume.size(), n);
    check_batch_lengths(n, out.size());
    return hlcv_runs(high, low, close, volume, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            // There are no open or time columns, so the close stands in for the open and the
            // timestamp is 0; update itself reads neither field.
            const OptDouble v =
                update(Candle{close[i], high[i], low[i], close[i], volume[i], 0});
            out[i] = v ? *v : MISSING;
        }
    });
}

void NakedPoc::reset() {
    session_bars_.clear();
    naked_pocs_.clear();
    last_close_ = 0.0;
    poc_seen_ = false;
    last_.reset();
}

}  // namespace tavelo
