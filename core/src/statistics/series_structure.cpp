/*
 * Four rolling statistics over the last `period` values: entropy of a histogram, entropy of
 * repeated patterns, a rescaled-range slope and a lagged self-correlation. Each create checks its
 * parameters first, so update can divide and index without testing them again. update pushes one
 * value into the window, gives nothing until the window is full, then recomputes from the stored
 * values, so no rounding error builds up from one result to the next. The last two also feed a run
 * counter with each accepted value, and it must stay in step with the window to recognise
 * stretches of equal values.
 */
#include "tavelo/statistics/series_structure.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/finite_window.hpp"

namespace tavelo {

// ---------------------------------------------------------------- SHANNONENT

Result<ShannonEntropy> ShannonEntropy::create(std::uint64_t period, std::uint64_t bins) {
    if (period == 0) return fail(CoreError::period_zero());
    // Zero bins reports the same error as a zero period. A single bin gets its own message, since
    // every window would then have entropy 0.
    if (bins == 0) return fail(CoreError::period_zero());
    if (bins == 1) return fail(CoreError::invalid_period("Shannon entropy needs bins >= 2"));
    if (bins > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // The window is allocated for `period` values: bounded like every window.
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return ShannonEntropy(period, bins);
}

OptDouble ShannonEntropy::update(double x) {
    // A refused value gives no output even when the window is already full, and value_ keeps the
    // last result.
    if (!push_finite(window_, x) || !window_.full()) return std::nullopt;
    const auto [lo, hi, sc] = window_range(window_);
    // A flat window lies in one bin, so its entropy is 0 and no bin width is needed.
    if (hi <= lo) {
        value_ = 0.0;
        return 0.0;
    }
    std::vector<std::uint64_t>& counts = counts_;
    // The tallies are reused from one update to the next, so the previous window's counts must be
    // cleared first.
    std::fill(counts.begin(), counts.end(), 0);
    const double nbins = static_cast<double>(bins_);
    // Measured at the range's scale: the values still spread over the bins when
    // hi - lo overflows.
    const double width = (hi * sc - lo * sc) / nbins;
    const std::uint64_t last = bins_ - 1;
    window_.for_each([&](double v) {
        // Position in bins above lo. With lo 0, hi 10, 5 bins and a scale of 1, width is 2: the
        // value 3 gives 1.5 and lands in bin 1, while 10 gives 5 and is moved back to bin 4.
        const double q = (v * sc - lo * sc) / width;
        // Truncation toward zero that saturates: NaN counts as 0, and a q that
        // rounding (or an underflowed width) puts at `bins` or beyond goes to the
        // last bin.
        std::uint64_t k = 0;
        // The conversion to an integer is reached only for 0 < q < nbins, because converting NaN
        // or an out-of-range double is undefined behaviour.
        if (q >= nbins)
            k = last;
        else if (q > 0.0)
            k = static_cast<std::uint64_t>(q);
        counts[k < last ? k : last] += 1;
    });
    const double n = static_cast<double>(period_);
    double h = 0.0;
    for (std::uint64_t c : counts) {
        // log2(0) is minus infinity and its product with 0 is NaN, so empty bins must be skipped.
        if (c == 0) continue;
        const double p = static_cast<double>(c) / n;
        // The result is in bits. Counts of 2, 1 and 1 in a period of 4 add 0.5 each, giving 1.5.
        h = h - std::log2(p) * p;
    }
    value_ = h;
    return h;
}

void ShannonEntropy::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- SAMPLEENT

Result<SampleEntropy> SampleEntropy::create(std::uint64_t period, std::uint64_t m,
                                            double r_factor) {
    if (period == 0) return fail(CoreError::period_zero());
    if (m == 0) return fail(CoreError::period_zero());
    // period < m + 2, without forming m + 2.
    if (period < 2 || m > period - 2)
        return fail(CoreError::invalid_period("sample entropy needs period >= m + 2"));
    if (!(std::isfinite(r_factor) && r_factor > 0.0))
        return fail(CoreError::invalid_parameter(
            "sample entropy r_factor must be finite and positive"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return SampleEntropy(period, m, r_factor);
}

SampleEntropy::SampleEntropy(std::uint64_t period, std::uint64_t m, double r_factor)
    : window_(period), period_(period), m_(m), r_factor_(r_factor) {
    // Reserved once at full length, so refilling it on each update does not reallocate.
    scratch_.reserve(period);
}

// Needs a full window, since it reads period_ values from scratch_. The work grows with the square
// of the period, as each pair of templates is compared.
double SampleEntropy::sample_entropy_value() {
    scratch_.clear();
    window_.for_each([&](double v) { scratch_.push_back(v); });
    const double* s = scratch_.data();
    const std::uint64_t n = period_;
    const double dn = static_cast<double>(n);

    double sum = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) sum += s[i];
    const double mean = sum / dn;
    double ss = 0.0;
    for (std::uint64_t i = 0; i < n; ++i) {
        const double d = s[i] - mean;
        ss += d * d;
    }
    double variance = ss / dn;
    // Written as a negated test so that NaN would also become 0. A window without spread then
    // returns 0 before a zero tolerance is used.
    if (!(variance > 0.0)) variance = 0.0;
    if (variance == 0.0) return 0.0;
    // The tolerance is a multiple of the window's own population deviation, so rescaling the
    // series leaves the matches unchanged, rounding aside.
    const double r = std::sqrt(variance) * r_factor_;

    // Templates start at 0 .. n - m - 1 for both lengths; every unordered pair
    // once, no template against itself.
    const std::uint64_t starts = n - m_;
    // b counts pairs that agree over m_ values, a those that also agree on the next one, so a <= b
    // and the result is never negative. create guarantees at least two starts, hence at least one
    // pair.
    std::uint64_t a = 0, b = 0;
    for (std::uint64_t j = 0; j < starts; ++j) {
        for (std::uint64_t l = j + 1; l < starts; ++l) {
            bool match = true;
            for (std::uint64_t i = 0; i < m_; ++i) {
                // Two templates match when no position differs by more than r, so the first miss
                // settles the pair.
                if (!(std::fabs(s[j + i] - s[l + i]) <= r)) {
                    match = false;
                    break;
                }
            }
            if (!match) continue;
            b += 1;
            // Stays in range because l < n - m_, which is why the last start is left out for the
            // shorter length too.
            if (std::fabs(s[j + m_] - s[l + m_]) <= r) a += 1;
        }
    }
    if (b == 0) return 0.0;
    // Without a longer match the ratio would be 0 and its logarithm infinite. log(b) is what a = 1
    // would give: b = 6 yields 1.79, against 0.69 for a = 3.
    if (a == 0) return std::log(static_cast<double>(b));
    return -std::log(static_cast<double>(a) / static_cast<double>(b));
}

OptDouble SampleEntropy::update(double x) {
    if (!push_finite(window_, x) || !window_.full()) return std::nullopt;
    value_ = sample_entropy_value();
    return value_;
}

void SampleEntropy::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- HurstExponent

Result<HurstExponent> HurstExponent::create(std::uint64_t period, std::uint64_t chunks) {
    // The slope needs at least two sub-window sizes, and the period check below keeps the shortest
    // one at two values or more.
    if (chunks < 2) return fail(CoreError::invalid_period("Hurst chunks must be >= 2"));
    if (chunks > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    // chunks <= MAX_PERIOD here, so 2 * chunks cannot wrap.
    if (period < 2 * chunks)
        return fail(CoreError::invalid_period("Hurst period must be >= 2 * chunks"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return HurstExponent(period, chunks);
}

HurstExponent::HurstExponent(std::uint64_t period, std::uint64_t chunks)
    : window_(period), runs_(period), period_(period), chunks_(chunks) {
    scratch_.reserve(period);
}

OptDouble HurstExponent::update(double x) {
    if (!push_finite(window_, x)) return std::nullopt;
    // runs_ moves in step with window_, including during warm-up, so the same index in both refers
    // to the same value.
    if (runs_.full()) runs_.pop_front();
    runs_.push_back(run_.push(x));
    if (!window_.full()) return std::nullopt;
    scratch_.clear();
    window_.for_each([&](double v) { scratch_.push_back(v); });
    const double* s = scratch_.data();

    double sx = 0.0, sy = 0.0, sxy = 0.0, sxx = 0.0;
    std::uint64_t points = 0;
    for (std::uint64_t k = 1; k <= chunks_; ++k) {
        // Integer division: period 8 with 4 chunks gives sizes 8, 4, 2 and 2. For k = 3 only the
        // first 6 values are used and the remaining 2 are left out.
        const std::uint64_t w = period_ / k;
        const double dw = static_cast<double>(w);
        double total = 0.0;
        std::uint64_t count = 0;
        // The run length stored at a sub-window's last value covers the whole sub-window when it
        // reaches w, so flatness is found without comparing floating-point sums.
        for (std::uint64_t j = 0; j < k; ++j) {
            // Equal values throughout have R = 0 and S^2 = 0, rounding aside:
            // the sub-window does not count.
            if (runs_[j * w + w - 1] >= w) continue;
            const double* sub = s + j * w;
            double sum = 0.0;
            for (std::uint64_t i = 0; i < w; ++i) sum += sub[i];
            const double mean = sum / dw;
            double y = 0.0, d2 = 0.0;
            // Extremes of the running total after each value (not its start at 0).
            double y_max = -INFINITY, y_min = INFINITY;
            for (std::uint64_t i = 0; i < w; ++i) {
                const double d = sub[i] - mean;
                y = y + d;
                y_max = std::fmax(y_max, y);
                y_min = std::fmin(y_min, y);
                d2 += d * d;
            }
            // For the values 1, 1, 3, 3 the running total goes -1, -2, -1, 0, so the range is 2,
            // the variance 1 and the rescaled range 2.
            const double range = y_max - y_min;
            const double var = d2 / dw;
            // Either zero would break the division or the logarithm below. A size whose
            // sub-windows are all skipped adds no point to the fit.
            if (range != 0.0 && var != 0.0) {
                total += range / std::sqrt(var);
                count += 1;
            }
        }
        if (count > 0) {
            const double px = std::log(dw);
            const double py = std::log(total / static_cast<double>(count));
            sx += px;
            sy += py;
            sxy += px * py;
            sxx += px * px;
            points += 1;
        }
    }
    // No line can be fitted through fewer than two points, as with a flat window, so the neutral
    // exponent 0.5 is returned.
    if (points < 2) return 0.5;
    const double n = static_cast<double>(points);
    // Least-squares slope of log(R/S) against log(w), then clamped to 0..1. fmax ignores a NaN
    // operand, so a NaN slope would come out as 0.
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    return std::fmin(1.0, std::fmax(0.0, slope));
}

void HurstExponent::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

// ---------------------------------------------------------------- Autocorrelation

Result<Autocorrelation> Autocorrelation::create(std::uint64_t period, std::uint64_t lag) {
    if (lag == 0) return fail(CoreError::invalid_period("autocorrelation lag must be >= 1"));
    // A period above the lag leaves at least one pair to multiply.
    if (period <= lag) return fail(CoreError::invalid_period("autocorrelation needs period > lag"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return Autocorrelation(period, lag);
}

OptDouble Autocorrelation::update(double x) {
    if (!push_finite(window_, x)) return std::nullopt;
    // A window of equal values has no spread: den is 0, rounding aside.
    run_.push(x);
    // Without this exit, three values of 0.1 have a mean that rounds slightly off, and lag 1 would
    // report about 2/3 from rounding error alone.
    if (run_.covers(period_)) return 0.0;
    if (!window_.full()) return std::nullopt;
    const std::uint64_t n = period_;
    double sum = 0.0;
    window_.for_each([&](double v) { sum += v; });
    const double mean = sum / static_cast<double>(n);
    double den = 0.0;
    window_.for_each([&](double v) {
        const double d = v - mean;
        den += d * d;
    });
    double num = 0.0;
    // Sums n - lag_ products while den has n squares, with no correction for the difference. For
    // 1, 2, 3, 4 at lag 1, num is 1.25 and den is 5, giving 0.25.
    for (std::uint64_t i = 0; i + lag_ < n; ++i)
        num += (window_[i + lag_] - mean) * (window_[i] - mean);
    // Still needed after the run check: unequal values can have squared deviations that underflow
    // to 0.
    if (den == 0.0) return 0.0;
    return num / den;
}

void Autocorrelation::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

}  // namespace tavelo
