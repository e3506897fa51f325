#include "tavelo/volume/klinger.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cmath>

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/blocks/stretch_sums.hpp"
#include "tavelo/blocks/sum3_columns.hpp"
#include "tavelo/fast/exact.hpp"

namespace tavelo {

Result<Kvo> Kvo::create(std::uint64_t fast, std::uint64_t slow) {
    if (fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period(ORDER_MESSAGE));
    if (slow > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Kvo(fast, slow);
}

void Kvo::reset() {
    prev_range_.reset();
    fast_ema_.reset();
    slow_ema_.reset();
    prev_key_ = {};
    cumulative_range_ = 0.0;
    trend_ = 0;
}

OptDouble Kvo::update(const Candle& c) {
    const double dm = c.high - c.low;
    const Sum3Key key = sum3_key(c.high, c.low, c.close);
    if (!prev_range_) {
        prev_range_ = dm;
        prev_key_ = key;
        return std::nullopt;
    }
    const int order = sum3_order(key, prev_key_);
    prev_key_ = key;
    return step(dm, order, c.volume);
}

// A bar after the first, its range dm, the order of its h + l + c against the
// bar before's and its volume.
[[gnu::always_inline]] inline OptDouble Kvo::step(double dm, int order, double volume) {
    // Without a branch on the trend: a turn is as likely as not, and a tie
    // (a bar repeating the one before) keeps it.
    const std::int8_t trend = static_cast<std::int8_t>(order + (order == 0) * trend_);
    const bool run = (trend == trend_) & (trend_ != 0);
    const double runs_on = cumulative_range_ + dm, starts = *prev_range_ + dm;
    cumulative_range_ = std::bit_cast<double>(
        (std::bit_cast<std::uint64_t>(runs_on) & -std::uint64_t{run}) |
        (std::bit_cast<std::uint64_t>(starts) & (std::uint64_t{run} - 1)));
    trend_ = trend;
    double vf = 0.0;
    if (cumulative_range_ != 0.0) {
        double q = dm / cumulative_range_;
        q = q + (-1.0);
        q = q + q;
        vf = (static_cast<double>(trend) * (std::fabs(q) * volume)) * 100.0;
    }
    prev_range_ = dm;
    if (!std::isfinite(vf)) return std::nullopt;
    const auto f = ema_stage_update(fast_ema_, vf);
    const auto s = ema_stage_update(slow_ema_, vf);
    if (f && s) return *f - *s;
    return std::nullopt;
}

// Each run of checked bars in two passes: the orders of the bars' h + l + c
// (two bars at a time by sum3_differences where every bar of the run passes
// sum3_certain, else bar by bar through sum3_order), then update's step bar
// by bar in a local copy. The same operations on each bar as update, so the
// same bits.
Result<void> Kvo::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return hlcv_runs(high, low, close, volume, [&](std::size_t i0, std::size_t i1) {
        Kvo k = *this;
        std::size_t i = i0;
        if (!k.prev_range_) {
            k.prev_range_ = h[i] - l[i];
            k.prev_key_ = sum3_key(h[i], l[i], c[i]);
            o[i++] = MISSING;
        }
        if (i == i1) {
            *this = k;
            return;
        }
        const std::size_t m = i1 - i;  // at most BAR_CHUNK
        double sums[BAR_CHUNK], diffs[BAR_CHUNK];
        std::int8_t orders[BAR_CHUNK];
        const double *hh = h + i, *ll = l + i, *cc = c + i;
        if (sum3_differences(hh, ll, cc, m, k.prev_key_, sums, nullptr, diffs)) {
            for (std::size_t j = 0; j < m; ++j)
                orders[j] = static_cast<std::int8_t>((diffs[j] > 0.0) - (diffs[j] < 0.0));
        } else {
            Sum3Key prev = k.prev_key_;
            for (std::size_t j = 0; j < m; ++j) {
                const Sum3Key key = sum3_key(hh[j], ll[j], cc[j]);
                orders[j] = static_cast<std::int8_t>(sum3_order(key, prev));
                prev = key;
            }
        }
        k.prev_key_ = sum3_key(hh[m - 1], ll[m - 1], cc[m - 1]);
        double* const oo = o + i;
        const double* const vv = v + i;
        for (std::size_t j = 0; j < m; ++j) {
            const OptDouble r = k.step(hh[j] - ll[j], orders[j], vv[j]);
            oo[j] = r ? *r : MISSING;
        }
        *this = k;
    });
}

Result<DemandIndex> DemandIndex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return DemandIndex(period);
}

DemandIndex::DemandIndex(std::uint64_t n)
    : volumes_(n), ranges_(n), buying_(1), selling_(1), period_(n) {
    // Seeded by the first input (period field 1), smoothed with the
    // indicator's own alpha afterwards.
    const double alpha = 2.0 / (static_cast<double>(n) + 1.0);
    for (EmaState* e : {&buying_, &selling_}) {
        e->alpha = alpha;
        e->one_minus_alpha = 1.0 - alpha;
    }
}

void DemandIndex::reset() {
    prev_.reset();
    volumes_.clear();
    ranges_.clear();
    buying_.reset();
    selling_.reset();
    volume_sum_.reset();
    range_sum_.reset();
    last_ = 0.0;
    ready_ = false;
}

namespace {

double demand_price(const Candle& c) { return ((c.close + c.close) + (c.high + c.low)) * 0.25; }

// Whether two valid bars' c + c + h + l tie as their quotes do: within 4 units
// in the last place of the largest of their prices in magnitude (the doubled
// close is off its quote's double by up to a unit, the high and the low by
// half a unit each, on each bar). r is their relative price change as the
// demand prices give it: where no price is negative, two bars that tie have
// one of at most 2^-48 in magnitude (the largest price is at most 4 times a
// demand price, and the demand prices lie within 2.5 units of it apart).
bool tied_demand_prices(const Candle& c, const Candle& prev, double r) {
    if (!(std::fabs(r) <= 0x1p-47) & (c.low >= 0.0) & (prev.low >= 0.0)) [[likely]]
        return false;
    // The close of a valid bar lies between its low and its high.
    const double a = std::fabs(c.high), b = std::fabs(c.low);
    const double pa = std::fabs(prev.high), pb = std::fabs(prev.low);
    const double x = a > b ? a : b, px = pa > pb ? pa : pb;
    const double units = sum3_band(x > px ? x : px) / 3.0;
    return sum3_within(c.close + c.close, c.high, c.low, prev.close + prev.close, prev.high,
                       prev.low, units * 4.0);
}
}  // namespace

OptDouble DemandIndex::update(const Candle& c) {
    // Neither window sum is re-summed on a schedule; the guards keep a window of
    // zero terms at exactly 0.0 and rebuild a sum that rounding or an overflow
    // spoilt, or that a term which dwarfed it left its rounding in.
    // The windows' length plus one: at least the non-zero terms held plus one.
    const double terms = static_cast<double>(static_cast<std::int64_t>(period_)) + 1.0;
    const bool volume_left = volumes_.full();
    const double old_volume = volume_left ? volumes_.front() : 0.0;
    if (volume_left) {
        volume_sum_.remove(old_volume);
        volumes_.pop_front();
    }
    volumes_.push_back(c.volume);
    volume_sum_.add(c.volume);
    if (volume_left) volume_sum_.weigh_nonnegative(old_volume, terms);
    volume_sum_.settle([&] { return ring_sum(volumes_); });
    const std::optional<Candle> prev = prev_;
    prev_ = c;
    if (!prev) return std::nullopt;
    const double th = std::max(c.high, prev->high);
    const double tl = std::min(c.low, prev->low);
    const double range = th - tl;
    const bool range_left = ranges_.full();
    const double old_range = range_left ? ranges_.front() : 0.0;
    if (range_left) {
        range_sum_.remove(old_range);
        ranges_.pop_front();
    }
    ranges_.push_back(range);
    range_sum_.add(range);
    if (range_left) range_sum_.weigh_nonnegative(old_range, terms);
    range_sum_.settle([&] { return ring_sum(ranges_); });
    if (!ranges_.full()) return std::nullopt;
    const double p = demand_price(c);
    const double pp = demand_price(*prev);
    const double n = static_cast<double>(period_);
    const double ar = range_sum_.sum / n;
    const double av = volume_sum_.sum / n;
    if (p == 0.0 || pp == 0.0 || ar == 0.0 || av == 0.0) {
        ready_ = true;
        return last_;
    }
    // Two bars whose prices tie as quoted tie: the price change is 0, though
    // the doubles' sums differ in the last place (tied_demand_prices).
    double r = (p - pp) / std::min(p, pp);
    if (tied_demand_prices(c, *prev, r)) r = 0.0;
    const double vr = c.volume / av;
    const double k = (p * 3.0) / ar;
    double x = std::fabs(r) * k;
    if (!(x <= 88.0)) x = 88.0;
    const double q = vr / std::exp(x);
    double bp = r > 0.0 ? vr : q;
    double sp = r > 0.0 ? q : vr;
    if (std::isfinite(bp)) bp = *ema_stage_update(buying_, bp);
    if (std::isfinite(sp)) sp = *ema_stage_update(selling_, sp);
    double value = 0.0;
    if (bp > sp)
        value = (1.0 - sp / bp) * 100.0;
    else if (sp > bp)
        value = (1.0 - bp / sp) * -100.0;
    last_ = value;
    ready_ = true;
    return value;
}

Result<void> DemandIndex::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<const double> volume,
                                std::span<double> out) {
    return hlcv_batch_of(*this, high, low, close, volume, out);
}

Result<EaseOfMovement> EaseOfMovement::create(std::uint64_t period, double divisor) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!(std::isfinite(divisor) && divisor > 0.0))
        return fail(CoreError::non_positive_multiplier());
    return EaseOfMovement(period, divisor);
}

OptDouble EaseOfMovement::update(const Candle& c) {
    const double m = safe_midpoint(c.low, c.high);
    if (!prev_mid_) {
        prev_mid_ = m;
        return std::nullopt;
    }
    const double raw =
        c.volume != 0.0 ? (((m - *prev_mid_) * (c.high - c.low)) * divisor_) / c.volume : 0.0;
    prev_mid_ = m;
    window_.push({raw});
    if (!window_.full()) return std::nullopt;
    return window_.sum(0) / static_cast<double>(period_);
}

namespace {

// The longest window whose stretches between re-sums can run side by side
// within a chunk of bars.
constexpr std::size_t STRETCH_WINDOW = BAR_CHUNK / 2;

// A full window's pushes of raw[0 .. m) when no held or pushed term is zero
// or beyond GuardedSum::HUGE_TERM and the sum is far from overflow (so the
// guarded sum's counts change nothing): the window's values and the terms in
// one column, the sums side by side (stretch_sums), raw[k] the sum after
// push k and the window left as the pushes leave it. False (nothing done)
// for any other window or chunk.
bool emv_stretch_sums(ResummedWindow<1>& w, double* raw, std::size_t m) {
    const std::size_t n = w.period;
    GuardedSum& g = w.sums[0];
    if (n > STRETCH_WINDOW || !w.full() || g.huge != 0 || !(std::fabs(g.sum) <= 1e306))
        return false;
    double col[STRETCH_WINDOW + BAR_CHUNK], sums[STRETCH_WINDOW + BAR_CHUNK];
    for (std::size_t j = 0; j < n; ++j) col[j] = w.ring[j][0];
    std::copy_n(raw, m, col + n);
    if (!nonzero_within({col, n + m}, GuardedSum::HUGE_TERM)) return false;
    double sum = g.sum;
    std::uint64_t since = w.counter;
    stretch_sums<StretchOrder::remove_then_add>(col, sums, n, n + m, n, sum, since);
    std::copy_n(sums + n, m, raw);
    std::array<double, 1>* const ring = w.ring.data();
    for (std::size_t j = 0; j < n; ++j) ring[j][0] = col[m + j];
    w.ring.set_indices(0, n);
    g.sum = sum;
    g.nonzero = n;
    w.counter = since;
    return true;
}

}  // namespace

// update's steps over each run of checked bars in three passes: the
// midpoints and the raw values two bars at a time; the window's sums (side by
// side where emv_stretch_sums can take them, else in locals bar by bar); the
// averages two bars at a time. The same operations on each bar as update, so
// the same bits.
Result<void> EaseOfMovement::batch(std::span<const double> high, std::span<const double> low,
                                   std::span<const double> volume, std::span<double> out) {
    const auto bars = hlv_bars(high, low, volume);
    check_batch_lengths(high.size(), out.size());
    const double *h = high.data(), *l = low.data(), *v = volume.data();
    double* const o = out.data();
    const double n = static_cast<double>(period_);
    const double divisor = divisor_;
    return candle_runs(high.size(), bars, [&](std::size_t i0, std::size_t i1) {
        std::size_t i = i0;
        if (!prev_mid_ && i < i1) {
            prev_mid_ = safe_midpoint(l[i], h[i]);
            o[i++] = MISSING;
        }
        if (i == i1) return;
        const std::size_t m = i1 - i;  // at most BAR_CHUNK
        // mid[k + 1] the midpoint of bar i + k, mid[0] the one before.
        double mid[BAR_CHUNK + 1], raw[BAR_CHUNK];
        mid[0] = *prev_mid_;
        const double *hh = h + i, *ll = l + i, *vv = v + i;
        // safe_midpoint of each bar, two at a time (the choice made lane by lane).
        each_bar_pair(m, [&](auto k) {
            using namespace detail;
            constexpr double HALF_MAX = 8.988465674311579e307;
            const auto lo = bar_col(ll, k), hi = bar_col(hh, k);
            const auto within = lanes_and(lanes_abs_le(lo, HALF_MAX), lanes_abs_le(hi, HALF_MAX));
            lanes_store(mid + 1 + index_of(k),
                        lanes_pick(within, (lo + hi) * 0.5, lo * 0.5 + hi * 0.5));
        });
        each_bar_pair(m, [&](auto k) {
            using namespace detail;
            const auto hi = bar_col(hh, k), lo = bar_col(ll, k), vo = bar_col(vv, k);
            const auto move = bar_col(mid + 1, k) - bar_col(mid, k);
            lanes_store(raw + index_of(k),
                        lanes_keep(lanes_ne(vo, 0.0), ((move * (hi - lo)) * divisor) / vo));
        });
        // The window, bar by bar; raw becomes the window's sum after each bar
        // from the first bar with a full window (full stays full).
        std::size_t full_from = m;
        if (!emv_stretch_sums(window_, raw, m)) {
            ResummedLocal<1> window(window_);
            for (std::size_t k = 0; k < m; ++k) {
                window.push({raw[k]});
                if (window.full()) {
                    if (full_from == m) full_from = k;
                    raw[k] = window.sum(0);
                }
            }
            window.store();
        } else {
            full_from = 0;
        }
        prev_mid_ = mid[m];
        double* const oo = o + i;
        for (std::size_t k = 0; k < full_from; ++k) oo[k] = MISSING;
        const std::size_t f = full_from;
        each_bar_pair(m - f, [&](auto k) {
            detail::lanes_store(oo + f + index_of(k), bar_col(raw + f, k) / n);
        });
    });
}

}  // namespace tavelo
