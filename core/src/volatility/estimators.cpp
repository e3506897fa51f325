#include "tavelo/volatility/estimators.hpp"

#include <cmath>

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

OptDouble RealizedVolatility::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    if (window_.full()) {
        const double o = window_.front();
        // A square that dwarfs the window (a bad print's return, a level
        // move's) leaves behind the squares added beside it rounded to its
        // scale: the settle weighs it against the squares held.
        sum_.remove_nonnegative_watched(o * o);
        window_.pop_front();
    }
    window_.push_back(*r);
    sum_.add(*r * *r);
    const auto resum = [&] {
        double s = 0.0;
        window_.for_each([&](double v) { s += v * v; });
        return s;
    };
    updates_since_resum_ += 1;
    if (updates_since_resum_ == period_) {
        sum_.take(resum());
        updates_since_resum_ = 0;
    }
    sum_.settle(resum);
    if (!window_.full()) return std::nullopt;
    const double v = std::sqrt(non_negative(sum_.sum));
    last_ = v;
    return v;
}

void RealizedVolatility::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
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

double BipowerVariation::pair_sum() const {
    double s = 0.0;
    for (std::size_t i = 0; i + 1 < window_.size(); ++i) s += std::fabs(window_[i] * window_[i + 1]);
    return s;
}

OptDouble BipowerVariation::update(double x) {
    if (!ReturnChain::accepted(x)) return std::nullopt;
    const OptDouble r = chain_.next(x);
    if (!r) return std::nullopt;
    if (!window_.empty()) {
        sum_.add(std::fabs(window_.back() * *r));
        updates_since_resum_ += 1;
    }
    window_.push_back(*r);
    if (window_.size() > period_) {
        const double a = window_.front();
        window_.pop_front();
        // Weighed against the products held by the settle, as a square is in
        // RealizedVolatility.
        sum_.remove_nonnegative_watched(std::fabs(a * window_.front()));
        if (updates_since_resum_ >= period_) {
            sum_.take(pair_sum());
            updates_since_resum_ = 0;
        }
    }
    sum_.settle([&] { return pair_sum(); });
    if (window_.size() < period_) return std::nullopt;
    const double v = non_negative(sum_.sum) * 1.5707963267948966;
    last_ = v;
    return v;
}

void BipowerVariation::batch(std::span<const double> x, std::span<double> out) {
    batch_driver(*this, x, out);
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
