/*
 * Produces five lines per bar: midpoints of the highest high and lowest low over a short and a
 * middle window, two delayed spans, and the delayed close. One pair of price rings serves all
 * three window lengths, and the delays come from further rings read at their oldest end. Both
 * update and batch go through step, so they advance the same state and a batch continues where
 * single updates stopped.
 */
#include "tavelo/stops/ichimoku.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

namespace {

// A full ring drops its oldest value before taking a new one.
void push_evict(FixedRing<double>& r, double x) {
    if (r.full()) r.pop_front();
    r.push_back(x);
}

// The delay rings hold plain doubles, so an absent span is stored as a NaN and becomes an empty
// optional again here.
OptDouble present(double x) {
    if (std::isnan(x)) return std::nullopt;
    return x;
}

}  // namespace

Result<Ichimoku> Ichimoku::create(std::uint64_t tenkan_period, std::uint64_t kijun_period,
                                  std::uint64_t senkou_b_period, std::uint64_t displacement) {
    if (tenkan_period == 0 || kijun_period == 0 || senkou_b_period == 0 || displacement == 0)
        return fail(CoreError::period_zero());
    // The strict order also makes senkou_b the longest window, so the limit check below need not
    // look at the other two.
    if (!(tenkan_period < kijun_period && kijun_period < senkou_b_period))
        return fail(CoreError::invalid_period(
            "Ichimoku periods must satisfy tenkan < kijun < senkou_b"));
    // The windows are allocated here: lengths beyond MAX_PERIOD are refused
    // rather than left to exhaust memory.
    if (senkou_b_period > MAX_PERIOD || displacement > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Ichimoku(tenkan_period, kijun_period, senkou_b_period, displacement);
}

// The caller must make sure that at least len bars are held, or the unsigned start index would
// wrap. With 26 bars held and len 9, indices 17 to 25 are read, the newest nine.
double Ichimoku::window_mid(std::uint64_t len) const {
    double hi = -std::numeric_limits<double>::infinity();
    double lo = std::numeric_limits<double>::infinity();
    for (std::size_t i = highs_.size() - len; i < highs_.size(); ++i) {
        if (highs_[i] > hi) hi = highs_[i];
        if (lows_[i] < lo) lo = lows_[i];
    }
    return safe_midpoint(hi, lo);
}

[[gnu::always_inline]] inline Ichimoku::Lines Ichimoku::step(double high, double low,
                                                             double close) {
    push_evict(highs_, high);
    push_evict(lows_, low);
    const std::uint64_t n = highs_.size();
    OptDouble tenkan, kijun;
    if (n >= tenkan_period_) tenkan = window_mid(tenkan_period_);
    if (n >= kijun_period_) kijun = window_mid(kijun_period_);
    const double span_b = n >= senkou_b_period_ ? window_mid(senkou_b_period_) : MISSING;
    // As tenkan is shorter than kijun, this span begins on the bar where kijun does.
    const double span_a = (tenkan && kijun) ? safe_midpoint(*tenkan, *kijun) : MISSING;

    // A span is pushed on each bar even when it is missing, so that places in the ring count bars.
    // Skipping the missing ones would let the first real values come out late.
    push_evict(pending_a_, span_a);
    push_evict(pending_b_, span_b);
    // The front is read after the push, so the current bar takes up one place of the delay: a full
    // ring of 3 gives the value pushed two bars ago.
    const OptDouble senkou_a =
        pending_a_.full() ? present(pending_a_.front()) : std::nullopt;
    const OptDouble senkou_b =
        pending_b_.full() ? present(pending_b_.front()) : std::nullopt;

    push_evict(closes_, close);
    const OptDouble chikou =
        closes_.full() ? OptDouble(closes_.front()) : std::nullopt;

    ready_ = true;
    return {tenkan, kijun, senkou_a, senkou_b, chikou};
}

Ichimoku::Lines Ichimoku::update(const Candle& c) { return step(c.high, c.low, c.close); }

Result<void> Ichimoku::batch(std::span<const double> high, std::span<const double> low,
                             std::span<const double> close, std::span<double> out) {
    const std::size_t n = close.size();
    // The row writes below go through a raw pointer, so the column and output lengths are compared
    // before the first of them.
    check_batch_lengths(high.size(), n);
    check_batch_lengths(low.size(), n);
    check_batch_lengths(5 * n, out.size());
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            const auto [t, k, a, b, ch] = step(high[i], low[i], close[i]);
            // Each bar owns five neighbouring slots, so bar 2 fills out[10] to out[14].
            double* row = &out[5 * i];
            row[0] = t ? *t : MISSING;
            row[1] = k ? *k : MISSING;
            row[2] = a ? *a : MISSING;
            row[3] = b ? *b : MISSING;
            row[4] = ch ? *ch : MISSING;
        }
    });
}

void Ichimoku::reset() {
    highs_.clear();
    lows_.clear();
    // The span rings must be emptied with the prices, or spans of the old series would surface
    // among the new one's results.
    pending_a_.clear();
    pending_b_.clear();
    closes_.clear();
    ready_ = false;
}

}  // namespace tavelo
