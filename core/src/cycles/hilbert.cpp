#include "tavelo/cycles/hilbert.hpp"

#include <cmath>
#include <utility>
#include <vector>

namespace tavelo {

std::optional<Pair> HtPhasor::update(double x) {
    if (!finite(x)) return std::nullopt;
    const HilbertStep r = core_.step(x);
    if (!r.bar) return std::nullopt;
    ready_ = true;
    return Pair{r.i1, r.q1};
}

void HtPhasor::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(2 * x.size(), out.size());
    // The update step until the core is steady, then its own loop.
    std::size_t i = 0;
    for (; i < x.size() && !core_.steady(); ++i) {
        const auto r = update(x[i]);
        out[2 * i] = r ? (*r)[0] : MISSING;
        out[2 * i + 1] = r ? (*r)[1] : MISSING;
    }
    if (i == x.size()) return;
    double* o = out.data();
    bool bar = false;
    hilbert_core_run(
        core_, x.data(), i, x.size(),
        [&](std::size_t k, double, double i1, double q1, double) {
            o[2 * k] = i1;
            o[2 * k + 1] = q1;
            bar = true;
        },
        [&](std::size_t k) {
            o[2 * k] = MISSING;
            o[2 * k + 1] = MISSING;
        });
    if (bar) ready_ = true;
}

void DominantCycleState::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    // The update step until the core is steady, then its own loop.
    std::size_t i = 0;
    for (; i < x.size() && !core.steady(); ++i) {
        const auto r = finite(x[i]) ? step(x[i]) : std::nullopt;
        out[i] = r ? *r : MISSING;
    }
    if (i == x.size()) return;
    double* o = out.data();
    std::uint64_t n = count;
    double sp = smoothed_period;
    bool bar = false;
    hilbert_core_run(
        core, x.data(), i, x.size(),
        [&](std::size_t k, double, double, double, double period) {
            ++n;
            sp = smooth_period(period, sp);
            o[k] = n < 50 ? MISSING : sp;
            bar = true;
        },
        [&](std::size_t k) { o[k] = MISSING; });
    count = n;
    smoothed_period = sp;
    if (bar && n >= 50) last = sp;
}

OptDouble DominantCycleState::step(double x) {
    ++count;
    const HilbertStep r = core.step(x);
    if (!r.bar) return std::nullopt;
    smoothed_period = smooth_period(r.period, smoothed_period);
    if (count < 50) return std::nullopt;
    last = smoothed_period;
    return last;
}

OptDouble AdaptiveCycle::step(double x) {
    const auto d = s_.step(x);
    if (!d) return std::nullopt;
    const double t = *d * 0.5;
    // Nearest whole number, halves away from zero.
    const double r = std::trunc(t + std::copysign(0.49999999999999994, t));
    double length = r;
    if (length < 3.0) length = 3.0;
    if (length > 25.0) length = 25.0;
    last_ = length;
    return length;
}

namespace {

// The sum of n values get(0), ..., get(n - 1), rounded once to the nearest
// (ties to even): the exact sum is kept as non-overlapping partials, smallest
// first, then added from the largest. Its sign is the exact sum's.
template <class Get>
double exact_sum(std::size_t n, Get get) {
    std::vector<double> parts;
    for (std::size_t i = 0; i < n; ++i) {
        double x = get(i);
        std::size_t kept = 0;
        for (std::size_t j = 0; j < parts.size(); ++j) {
            double y = parts[j];
            if (std::fabs(x) < std::fabs(y)) std::swap(x, y);
            const double hi = x + y;
            const double lo = y - (hi - x);
            if (lo != 0.0) parts[kept++] = lo;
            x = hi;
        }
        parts.resize(kept);
        parts.push_back(x);
    }
    std::size_t k = parts.size();
    if (k == 0) return 0.0;
    double hi = parts[--k], lo = 0.0;
    while (k > 0) {
        const double x = hi, y = parts[--k];
        hi = x + y;
        lo = y - (hi - x);
        if (lo != 0.0) break;
    }
    // A total half-way between two floats: the partials below break the tie.
    if (k > 0 && ((lo < 0.0 && parts[k - 1] < 0.0) || (lo > 0.0 && parts[k - 1] > 0.0))) {
        const double y = lo * 2.0, x = hi + y;
        if (y == x - hi) hi = x;
    }
    return hi;
}

// The sums of the sines and of the cosines of each phasor-table row, exact
// and rounded once. The rounded sines of a row do not cancel in general (row
// 6's sum to about +4.6e-16), nor do the cosines of most rows.
struct RowSums {
    double sin = 0.0, cos = 0.0;
};

const RowSums& row_sums(std::size_t n) {
    static const std::array<RowSums, 51> sums = [] {
        std::array<RowSums, 51> t{};
        for (std::size_t m = 1; m < t.size(); ++m) {
            const auto row = phasor_table_row(m);
            t[m].sin = exact_sum(m, [&](std::size_t k) { return row[k].first; });
            t[m].cos = exact_sum(m, [&](std::size_t k) { return row[k].second; });
        }
        return t;
    }();
    return sums[n];
}

// Whether the exact product of a and b is negative.
bool negative_product(double a, double b) {
    return a != 0.0 && b != 0.0 && (a < 0.0) != (b < 0.0);
}

// The phase of dc_phase where the sine sum runs over equal smoothed prices.
// s[0] enters that sum with the weight sin 0 = 0, so it runs over s[1] ..
// s[N - 1]: when these are equal to v (`before`, the run of equal smoothed
// prices that ended at s[1], covers them), the exact sine sum is v times the
// row's exact sum, and the exact cosine sum is (s[0] - v) plus v times the
// row's (s[0] - v is exact near v). The signs that steps 8 and 10 test are
// taken from the factors where the product alone decides them, so that no
// underflow can change them. For row n >= 2 with s[1] .. s[n - 1] equal;
// where an infinity is about, dc_phase's own `phase`.
[[gnu::noinline]] double flat_dc_phase(const RecentWindow<50>& s, double sp, std::size_t n,
                                       double phase) {
    const double v = s[1], d = s[0] - v;
    if (!(std::isfinite(v) && std::isfinite(d))) return phase;
    const RowSums& sums = row_sums(n);
    const double real = v * sums.sin;
    const double imag = d + v * sums.cos;
    const bool real_negative = negative_product(v, sums.sin);
    const bool imag_negative = d == 0.0 ? negative_product(v, sums.cos) : imag < 0.0;
    double p;
    if (std::fabs(imag) > 0.001) {
        p = std::atan(real / imag) * 57.29577951308232 + 90.0;
    } else {
        p = real_negative ? 0.0 : 180.0;
    }
    p = 360.0 / sp + p;
    if (imag_negative) p = p + 180.0;
    if (p > 315.0) p = p - 360.0;
    return p;
}

// The phase of dc_phase over the smooth history s, exact where `before` (the
// run of equal smoothed prices that ended at s[1]) covers the sine sum. n_out,
// where given, receives dc_phase's row N.
inline double exact_dc_phase(const RecentWindow<50>& s, double sp, std::uint64_t before,
                             std::size_t* n_out = nullptr) {
    std::size_t n = 1;
    const double phase = dc_phase(s, sp, &n);
    if (n_out) *n_out = n;
    if (n < 2 || before < n - 1) return phase;  // row 1's sine sum is s[0] * 0 already
    return flat_dc_phase(s, sp, n, phase);
}

}  // namespace

OptDouble DcPhaseState::step(double x) {
    ++count;
    const HilbertStep r = core.step(x);
    std::uint64_t before = 0;  // the run of equal smoothed prices before this one
    if (r.smoothed) {
        smooth_history.push(r.smooth);
        before = run.count;
        run.push(r.smooth);
    }
    if (!r.bar) return std::nullopt;
    smoothed_period = smooth_period(r.period, smoothed_period);
    if (count < 50) return std::nullopt;
    last = exact_dc_phase(smooth_history, smoothed_period, before);
    return last;
}

OptDouble SineWave::step(double x) {
    const auto phase = s_.step(x);
    if (!phase) return std::nullopt;
    const double r = *phase * 0.017453292519943295;
    last_ = std::sin(r);
    lead_ = std::sin(r + 0.7853981633974483);
    return last_;
}

OptDouble HtTrendMode::step(double x) {
    ++count_;
    prices_.push(x);
    const HilbertStep r = core_.step(x);
    std::uint64_t before = 0;  // the run of equal smoothed prices before this one
    if (r.smoothed) {
        smooth_history_.push(r.smooth);
        before = smooth_run_.count;
        smooth_run_.push(r.smooth);
    }
    if (!r.bar) return std::nullopt;
    const double s0 = r.smooth;
    sp_ = smooth_period(r.period, sp_);

    // The phase of HT_DCPHASE, its sums exact over equal smoothed prices.
    std::size_t n = 1;
    const double phase = exact_dc_phase(smooth_history_, sp_, before, &n);
    const double sine = std::sin((phase * 3.141592653589793) / 180.0);
    const double lead = std::sin(((45.0 + phase) * 3.141592653589793) / 180.0);

    // Instantaneous trend: the mean of the newest n prices, newest first.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + prices_[i];
    const double it = sum / static_cast<double>(n);
    const double trendline = ((2.0 * t2_ + (3.0 * t1_ + 4.0 * it)) + t3_) / 10.0;
    t3_ = t2_;
    t2_ = t1_;
    t1_ = it;

    double trend = 1.0;
    if ((sine > lead && prev_lead_ >= prev_sine_) || (sine < lead && prev_sine_ >= prev_lead_)) {
        days_in_trend_ = 0.0;
        trend = 0.0;
    }
    days_in_trend_ = days_in_trend_ + 1.0;
    if (days_in_trend_ < 0.5 * sp_) trend = 0.0;
    const double diff = phase - prev_phase_;
    if (sp_ != 0.0 && diff > 241.20000000000002 / sp_ && diff < 540.0 / sp_) trend = 0.0;
    if (trendline != 0.0 && std::fabs((s0 - trendline) / trendline) >= 0.015) trend = 1.0;
    prev_phase_ = phase;
    prev_sine_ = sine;
    prev_lead_ = lead;

    if (count_ < 50) return std::nullopt;
    last_ = trend;
    return trend;
}

Result<MamaState> MamaState::create(double fast_limit, double slow_limit) {
    const bool bad = slow_limit > fast_limit || slow_limit > 1.0 || slow_limit <= 0.0 ||
                     fast_limit > 1.0 || !(std::isfinite(fast_limit) && fast_limit > 0.0) ||
                     !std::isfinite(slow_limit);
    if (bad)
        return fail(CoreError::invalid_period(
            "fast_limit, slow_limit must satisfy 0 < slow_limit <= fast_limit <= 1"));
    MamaState s;
    s.fast_limit = fast_limit;
    s.slow_limit = slow_limit;
    return s;
}

namespace {

// The larger of a and b, a NaN b passed through.
double max_nan_through(double a, double b) {
    if (std::isnan(b)) return b;
    return b > a ? b : a;
}

}  // namespace

std::optional<Pair> MamaState::step(double x) {
    ++count;
    // The run of equal inputs that ended three inputs back.
    const std::uint64_t run_back3 = runs[2];
    runs[2] = runs[1];
    runs[1] = runs[0];
    runs[0] = run.push(x);
    const HilbertStep r = core.step(x);
    if (r.smoothed && !r.smooth_full) {
        // The 4th to the 9th input seed both averages with the smoothed price.
        mama = r.smooth;
        fama = r.smooth;
        return std::nullopt;
    }
    if (!r.bar) return std::nullopt;
    // I1 is the detrended value of three inputs back, a filter of the ten
    // inputs that ended there: over ten equal inputs it is exactly 0, and
    // what the core holds is its rounding residue, so the phase holds.
    double phase = prev_phase;
    if (run_back3 < 10 && std::fabs(r.i1) > 2.220446049250313e-16)
        phase = std::atan(r.q1 / r.i1) * 57.29577951308232;
    const double delta = prev_phase - phase;
    prev_phase = phase;
    double alpha = fast_limit / max_nan_through(1.0, delta);
    alpha = max_nan_through(slow_limit, alpha);
    mama = (1.0 - alpha) * mama + x * alpha;
    fama = (1.0 - 0.5 * alpha) * fama + (0.5 * alpha) * mama;
    if (count < 33) return std::nullopt;
    last = Pair{mama, fama};
    return last;
}

Result<Mama> Mama::create(double fast_limit, double slow_limit) {
    auto s = MamaState::create(fast_limit, slow_limit);
    if (!s) return fail(s.error());
    return Mama(*s);
}

void Mama::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<2>(*this, x, out);
}

Result<Fama> Fama::create(double fast_limit, double slow_limit) {
    auto s = MamaState::create(fast_limit, slow_limit);
    if (!s) return fail(s.error());
    return Fama(*s);
}

}  // namespace tavelo
