#include "tavelo/volatility/estimators.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sample_deviation.hpp"

namespace tavelo {

namespace {

// (sqrt(trading_periods) * sigma) * 100: an annualised volatility in percent.
inline double annualised_percent(std::uint64_t trading_periods, double sigma) {
    return (std::sqrt(static_cast<double>(trading_periods)) * sigma) * 100.0;
}

inline double non_negative(double v) { return v > 0.0 ? v : 0.0; }

}  // namespace

// ---------------------------------------------------------------- range-based

Result<void> check_range_estimator(std::uint64_t period, std::uint64_t trading_periods) {
    if (period == 0 || trading_periods == 0) return fail(CoreError::period_zero());
    // The window is allocated whole: bounded like every other window.
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

double parkinson_term(double high, double low) {
    const double b = std::log(high / low);
    return b * b;
}

double garman_klass_term(const Candle& c) {
    const double b = std::log(c.high / c.low);
    const double d = std::log(c.close / c.open);
    return ((-0.3862943611198906 * d) * d) + ((0.5 * b) * b);
}

double rogers_satchell_term(double open, double high, double low, double close) {
    return std::fma(std::log(high / close), std::log(high / open),
                    std::log(low / close) * std::log(low / open));
}

OptDouble RangeEstimatorState::push(double t, double scale, bool scaled) {
    if (window.full()) {
        sum.remove(window.front());
        window.pop_front();
    }
    window.push_back(t);
    sum.add(t);
    updates_since_resum += 1;
    if (updates_since_resum == period) {
        sum.sum = ring_sum(window);
        updates_since_resum = 0;
    }
    // Exactly 0 over zero terms; rebuilt once a non-finite term has left.
    sum.settle([&] { return ring_sum(window); });
    if (!window.full()) return std::nullopt;
    const double n = static_cast<double>(period);
    const double variance = non_negative(scaled ? (sum.sum * scale) / n : sum.sum / n);
    const double v = (std::sqrt(static_cast<double>(trading_periods)) * std::sqrt(variance)) * 100.0;
    last = v;
    return v;
}

Result<ParkinsonVolatility> ParkinsonVolatility::create(std::uint64_t period,
                                                        std::uint64_t trading_periods) {
    if (auto ok = check_range_estimator(period, trading_periods); !ok) return fail(ok.error());
    return ParkinsonVolatility(period, trading_periods);
}

Result<void> ParkinsonVolatility::batch(std::span<const double> high, std::span<const double> low,
                                        std::span<double> out) {
    return hl_column_batch([&](double h, double l) { return step(h, l); }, high, low, out);
}

Result<GarmanKlassVolatility> GarmanKlassVolatility::create(std::uint64_t period,
                                                            std::uint64_t trading_periods) {
    if (auto ok = check_range_estimator(period, trading_periods); !ok) return fail(ok.error());
    return GarmanKlassVolatility(period, trading_periods);
}

Result<void> GarmanKlassVolatility::batch(std::span<const double> open,
                                          std::span<const double> high,
                                          std::span<const double> low,
                                          std::span<const double> close, std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

Result<RogersSatchellVolatility> RogersSatchellVolatility::create(std::uint64_t period,
                                                                  std::uint64_t trading_periods) {
    if (auto ok = check_range_estimator(period, trading_periods); !ok) return fail(ok.error());
    return RogersSatchellVolatility(period, trading_periods);
}

Result<void> RogersSatchellVolatility::batch(std::span<const double> open,
                                             std::span<const double> high,
                                             std::span<const double> low,
                                             std::span<const double> close,
                                             std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

Result<YangZhangVolatility> YangZhangVolatility::create(std::uint64_t period,
                                                        std::uint64_t trading_periods) {
    if (period == 0) return fail(CoreError::period_zero());
    if (trading_periods == 0) return fail(CoreError::period_zero());
    if (period == 1) return fail(CoreError::invalid_period("Yang-Zhang period must be >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return YangZhangVolatility(period, trading_periods);
}

YangZhangVolatility::YangZhangVolatility(std::uint64_t n, std::uint64_t tp)
    : overnight_(n), open_close_(n), rs_window_(n), period_(n), trading_periods_(tp) {
    const double nn = static_cast<double>(n);
    k_ = 0.34 / (((1.0 + nn) / (nn - 1.0)) + 1.34);
}

void YangZhangVolatility::reset() {
    prev_close_.reset();
    last_.reset();
    overnight_.clear();
    open_close_.clear();
    rs_window_.clear();
    overnight_sums_.reset();
    open_close_sums_.reset();
    rs_sum_.reset();
}

OptDouble YangZhangVolatility::update(const Candle& c) {
    // Skipped before anything changes: its close would also be the next bar's
    // previous close.
    if (!log_prices_positive(c.low)) return std::nullopt;
    if (!prev_close_) {
        prev_close_ = c.close;
        return std::nullopt;
    }
    const double p = *prev_close_;
    prev_close_ = c.close;
    const double o = std::log(c.open / p);
    const double oc = std::log(c.close / c.open);
    const double r = rogers_satchell_term(c.open, c.high, c.low, c.close);

    // Both shifted windows fill and re-centre in step (their counts agree).
    recentered_push<2>(overnight_sums_, overnight_, o);
    recentered_push<2>(open_close_sums_, open_close_, oc);
    if (rs_window_.full()) {
        rs_sum_.remove(rs_window_.front());
        rs_window_.pop_front();
    }
    rs_window_.push_back(r);
    rs_sum_.add(r);
    rs_sum_.settle([&] { return ring_sum(rs_window_); });

    if (!overnight_.full()) return std::nullopt;
    const double n = static_cast<double>(period_);
    const double var_o = sample_variance(overnight_sums_, n);
    const double var_c = sample_variance(open_close_sums_, n);
    const double var_rs = non_negative(rs_sum_.sum / n);
    const double total = non_negative(((1.0 - k_) * var_rs) + ((var_c * k_) + var_o));
    const double v = (std::sqrt(static_cast<double>(trading_periods_)) * std::sqrt(total)) * 100.0;
    last_ = v;
    return v;
}

Result<void> YangZhangVolatility::batch(std::span<const double> open, std::span<const double> high,
                                        std::span<const double> low,
                                        std::span<const double> close, std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
}

// ------------------------------------------------------------ close-to-close

OptDouble ReturnChain::next(double x) {
    if (!prev) {
        prev = x;
        return std::nullopt;
    }
    const double r = std::log(x / *prev);
    prev = x;
    return r;
}

Result<HistoricalVolatility> HistoricalVolatility::create(std::uint64_t period,
                                                          std::uint64_t trading_periods) {
    if (period == 0) return fail(CoreError::period_zero());
    if (trading_periods == 0) return fail(CoreError::period_zero());
    if (period == 1)
        return fail(CoreError::invalid_period("historical volatility period must be >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return HistoricalVolatility(period, trading_periods);
}

OptDouble HistoricalVolatility::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    recentered_push<2>(sums_, window_, *r);
    if (!window_.full() || sums_.lost) return std::nullopt;
    const double sd = std::sqrt(sample_variance(sums_, static_cast<double>(period_)));
    const double v = annualised_percent(trading_periods_, sd);
    last_ = v;
    return v;
}

void HistoricalVolatility::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

void HistoricalVolatility::reset() {
    chain_.reset();
    last_.reset();
    window_.clear();
    sums_.reset();
}

Result<RealizedVolatility> RealizedVolatility::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return RealizedVolatility(period);
}

namespace {

// A window of returns and the GuardedSum of its terms, with the ring's
// indices, the sum and the steps since its last re-sum in locals (registers,
// once a batch loop inlines the steps; update takes them for one step), and
// written back by store(). The departing term reaches the settle as a value
// (GuardedSumsLocal::settle_left): the step carries no flags.
struct ReturnWindowLocal {
    FixedRing<double>& ring;
    double* buf;
    std::size_t cap, head, len;
    GuardedSumsLocal<1> g;
    std::uint64_t since;
    double c;  // the ring's capacity plus one: at least the terms held plus one

    ReturnWindowLocal(FixedRing<double>& w, const GuardedSum& s, std::uint64_t since_resum)
        : ring(w), buf(w.data()), cap(w.capacity()), head(w.head()), len(w.size()),
          g(std::array<GuardedSum, 1>{s}), since(since_resum),
          c(static_cast<double>(w.capacity()) + 1.0) {}
    void store(GuardedSum& s, std::uint64_t& since_resum) {
        ring.set_indices(head, len);
        // The step's flags are clear between steps, as the settle leaves them.
        s.sum = g.sum[0];
        s.nonzero = g.nonzero[0];
        s.huge = g.huge[0];
        s.magnitude = g.magnitude[0];
        since_resum = since;
    }
    // The i-th held return, 0 the oldest.
    double at(std::size_t i) const {
        const std::size_t j = head + i;
        return buf[j >= cap ? j - cap : j];
    }
    // The held returns' squares added oldest first from 0.0 (by value: the
    // locals stay in registers).
    [[gnu::noinline]] static double squares(const double* buf, std::size_t cap,
                                            std::size_t head, std::size_t len) {
        double s = 0.0;
        ring_for_each(buf, cap, head, len, [&](double v) { s += v * v; });
        return s;
    }
    double squares() const { return squares(buf, cap, head, len); }
    // The held adjacent pairs' |products| added oldest first from 0.0.
    [[gnu::noinline]] static double pairs(const double* buf, std::size_t cap, std::size_t head,
                                          std::size_t len) {
        double s = 0.0;
        for (std::size_t i = 0; i + 1 < len; ++i) {
            const std::size_t j = head + i, k = j + 1;
            s += std::fabs(buf[j >= cap ? j - cap : j] * buf[k >= cap ? k - cap : k]);
        }
        return s;
    }
    double pairs() const { return pairs(buf, cap, head, len); }
    // RealizedVolatility's step for the return r; true with the answer in v
    // once the window is full.
    [[gnu::always_inline]] bool squares_step(double r, std::uint64_t n, double& v) {
        // A square that dwarfs the window (a bad print's return, a level
        // move's) leaves behind the squares added beside it rounded to its
        // scale: the settle weighs the square that left against the squares
        // held.
        double old = 0.0, left = 0.0;
        const bool took = ring_push_local(buf, cap, head, len, r, old);
        if (took) {
            left = old * old;
            g.remove(0, left);
        }
        g.add(0, r * r);
        since += 1;
        if (since == n) [[unlikely]] {
            g.take(0, squares());
            since = 0;
        }
        g.settle_left(took, left, c, [&] { return squares(); });
        if (len != cap) return false;
        v = std::sqrt(non_negative(g.sum[0]));
        return true;
    }

    // BipowerVariation's step for the return r (the ring holds n + 1); true
    // with the answer in v once n returns are held.
    [[gnu::always_inline]] bool pairs_step(double r, std::uint64_t n, double& v) {
        if (len != 0) {
            g.add(0, std::fabs(at(len - 1) * r));
            since += 1;
        }
        const std::size_t j = head + len;
        buf[j >= cap ? j - cap : j] = r;
        len += 1;
        double left = 0.0;
        const bool took = len > n;
        if (took) {
            const double a = buf[head];
            head = head + 1 == cap ? 0 : head + 1;
            len -= 1;
            // Weighed against the products held by the settle, as a square
            // is in RealizedVolatility.
            left = std::fabs(a * buf[head]);
            g.remove(0, left);
            if (since >= n) [[unlikely]] {
                g.take(0, pairs());
                since = 0;
            }
        }
        g.settle_left(took, left, c, [&] { return pairs(); });
        if (len < n) return false;
        v = non_negative(g.sum[0]) * 1.5707963267948966;
        return true;
    }
};

// The batch of the return-window classes: the window's Step per return,
// the window in locals across the column, the chain of closes and the last
// answer too. The returns of a chunk of inputs are taken first (NaN where an
// input makes none: no return is NaN), so that the steps run between no
// calls of the logarithm and keep their state in registers.
template <auto Step>
[[gnu::always_inline]] inline void return_window_batch(ReturnChain& chain, OptDouble& last,
                                                       FixedRing<double>& window, GuardedSum& sum,
                                                       std::uint64_t& since, std::uint64_t n,
                                                       std::span<const double> x,
                                                       std::span<double> out) {
    ReturnWindowLocal w(window, sum, since);
    check_batch_lengths(x.size(), out.size());
    bool has_prev = chain.prev.has_value();
    double prev = chain.prev.value_or(0.0);
    bool answered = false;
    double answer = 0.0;
    const double* const xp = x.data();
    double* const o = out.data();
    constexpr std::size_t CHUNK = 512;
    double r[CHUNK], q[CHUNK];
    std::size_t moved[CHUNK];
    for (std::size_t c0 = 0; c0 < x.size(); c0 += CHUNK) {
        const std::size_t m = std::min(CHUNK, x.size() - c0);
        // A close that repeats the one before has the return log(1), +0: it
        // is answered so, and the logarithm is taken afterwards of the other
        // ratios only, listed without a branch (the logarithm's own test for
        // exactly 1, or one here, would go one way or the other as often as
        // closes repeat).
        std::size_t logs = 0;
        for (std::size_t k = 0; k < m; ++k) {
            const double v = xp[c0 + k];
            r[k] = MISSING;
            if (!ReturnChain::accepted(v)) continue;
            if (has_prev) {
                q[k] = v / prev;
                r[k] = 0.0;
                moved[logs] = k;
                logs += q[k] != 1.0;
            }
            has_prev = true;
            prev = v;
        }
        for (std::size_t j = 0; j < logs; ++j) r[moved[j]] = std::log(q[moved[j]]);
        for (std::size_t k = 0; k < m; ++k) {
            double a = MISSING;
            if (r[k] == r[k] && (w.*Step)(r[k], n, a)) {
                answer = a;
                answered = true;
            }
            o[c0 + k] = a;
        }
    }
    if (has_prev) chain.prev = prev;
    if (answered) last = answer;
    w.store(sum, since);
}

// update of the return-window classes: the return of x, if any, through the
// window's Step, the window in locals for it.
template <auto Step>
OptDouble return_window_update(ReturnChain& chain, OptDouble& last, FixedRing<double>& window,
                               GuardedSum& sum, std::uint64_t& since, std::uint64_t n, double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain.next(x);
    if (!r) return std::nullopt;
    ReturnWindowLocal w(window, sum, since);
    double v;
    const bool out = (w.*Step)(*r, n, v);
    w.store(sum, since);
    if (!out) return std::nullopt;
    last = v;
    return v;
}

}  // namespace

OptDouble RealizedVolatility::update(double x) {
    return return_window_update<&ReturnWindowLocal::squares_step>(chain_, last_, window_, sum_,
                                                          updates_since_resum_, period_, x);
}

void RealizedVolatility::batch(std::span<const double> x, std::span<double> out) {
    return_window_batch<&ReturnWindowLocal::squares_step>(chain_, last_, window_, sum_,
                                                  updates_since_resum_, period_, x, out);
}

void RealizedVolatility::reset() {
    chain_.reset();
    last_.reset();
    window_.clear();
    sum_.reset();
    updates_since_resum_ = 0;
}

Result<BipowerVariation> BipowerVariation::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (period == 1) return fail(CoreError::invalid_period("bipower variation period must be >= 2"));
    return BipowerVariation(period);
}

OptDouble BipowerVariation::update(double x) {
    return return_window_update<&ReturnWindowLocal::pairs_step>(chain_, last_, window_, sum_,
                                                          updates_since_resum_, period_, x);
}

void BipowerVariation::batch(std::span<const double> x, std::span<double> out) {
    return_window_batch<&ReturnWindowLocal::pairs_step>(chain_, last_, window_, sum_,
                                                  updates_since_resum_, period_, x, out);
}

void BipowerVariation::reset() {
    chain_.reset();
    last_.reset();
    window_.clear();
    sum_.reset();
    updates_since_resum_ = 0;
}

Result<JumpIndicator> JumpIndicator::create(std::uint64_t period, double threshold) {
    if (period < 2) return fail(CoreError::invalid_period("jump indicator needs period >= 2"));
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (!(std::isfinite(threshold) && threshold > 0.0))
        return fail(CoreError::invalid_parameter(
            "jump indicator threshold must be finite and positive"));
    return JumpIndicator(period, threshold);
}

OptDouble JumpIndicator::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    if (!window_.full()) {
        // Filling: counted toward the first re-centring, which comes with the
        // first test.
        window_.push_back(*r);
        recentered_add<2>(sums_, *r);
        sums_.updates_since_recentre += 1;
        return std::nullopt;
    }
    // The test against the n returns before r.
    const double n = static_cast<double>(period_);
    const double var = sample_variance(sums_, n);
    double signal = 0.0;
    if (var != 0.0) {
        const double mean = (sums_.s1 / n) + sums_.reference;
        const double e = *r - mean;
        const double s = std::sqrt(var);
        if (e > s * threshold_)
            signal = 1.0;
        else if (e < s * (-threshold_))
            signal = -1.0;
    }
    recentered_push<2>(sums_, window_, *r);
    last_ = signal;
    return signal;
}

void JumpIndicator::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
}

void JumpIndicator::reset() {
    chain_.reset();
    last_.reset();
    window_.clear();
    sums_.reset();
}

}  // namespace tavelo
