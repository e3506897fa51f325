#include "tavelo/oscillators/awesome_oscillator.hpp"

#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

Result<AwesomeOscillatorState> awesome_oscillator_new(std::uint64_t fast, std::uint64_t slow) {
    if (fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("AO fast period must be strictly less than slow"));
    if (slow > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return AwesomeOscillatorState{SmaState(fast), SmaState(slow), fast, slow};
}

std::optional<double> awesome_oscillator_step(AwesomeOscillatorState& s, double m) {
    const std::optional<double> f = sma_update(s.fast_sma, m);
    const std::optional<double> sl = sma_update(s.slow_sma, m);
    if (!f || !sl) return std::nullopt;
    return *f - *sl;
}

namespace {

inline double median_price(double high, double low) { return safe_midpoint(high, low); }

// The high/low batch of the family: each valid bar enters as its median price.
template <class Step>
Result<void> hl_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                      std::span<double> out) {
    return hl_column_batch([&](double h, double l) { return step(median_price(h, l)); }, high, low,
                           out);
}

}  // namespace

// ---- AwesomeOscillator ----

Result<AwesomeOscillator> AwesomeOscillator::create(std::uint64_t fast, std::uint64_t slow) {
    auto s = awesome_oscillator_new(fast, slow);
    if (!s) return fail(s.error());
    return AwesomeOscillator(std::move(*s));
}

std::optional<double> AwesomeOscillator::update(const Candle& c) {
    return awesome_oscillator_step(s_, median_price(c.high, c.low));
}

Result<void> AwesomeOscillator::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<double> out) {
    return hl_batch([&](double m) { return awesome_oscillator_step(s_, m); }, high, low, out);
}

// ---- AcceleratorOscillator ----

Result<AcceleratorOscillator> AcceleratorOscillator::create(std::uint64_t ao_fast,
                                                            std::uint64_t ao_slow,
                                                            std::uint64_t signal_period) {
    auto ao = awesome_oscillator_new(ao_fast, ao_slow);
    if (!ao) return fail(ao.error());
    if (auto ok = check_period(signal_period); !ok) return fail(ok.error());
    return AcceleratorOscillator(std::move(*ao), signal_period);
}

namespace {

std::optional<double> accelerator_step(AwesomeOscillatorState& ao, SmaState& signal, double m) {
    const std::optional<double> v = awesome_oscillator_step(ao, m);
    if (!v) return std::nullopt;
    const std::optional<double> s = sma_update(signal, *v);
    if (!s) return std::nullopt;
    return *v - *s;
}

}  // namespace

std::optional<double> AcceleratorOscillator::update(const Candle& c) {
    return accelerator_step(ao_, signal_sma_, median_price(c.high, c.low));
}

Result<void> AcceleratorOscillator::batch(std::span<const double> high,
                                          std::span<const double> low, std::span<double> out) {
    return hl_batch([&](double m) { return accelerator_step(ao_, signal_sma_, m); }, high, low,
                    out);
}

void AcceleratorOscillator::reset() {
    ao_.reset();
    signal_sma_.reset();
}

// ---- AwesomeOscillatorHistogram ----

Result<AwesomeOscillatorHistogram> AwesomeOscillatorHistogram::create(std::uint64_t fast,
                                                                      std::uint64_t slow,
                                                                      std::uint64_t sma_period) {
    if (fast == 0 || slow == 0 || sma_period == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period(
            "AwesomeOscillatorHistogram fast must be strictly less than slow"));
    auto ao = awesome_oscillator_new(fast, slow);
    if (!ao) return fail(ao.error());
    // The history ring is allocated whole for sma_period + 1 values, so it obeys
    // the same bound as the other periods of the family.
    if (sma_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return AwesomeOscillatorHistogram(std::move(*ao), sma_period);
}

std::optional<double> AwesomeOscillatorHistogram::step(double m) {
    const std::optional<double> v = awesome_oscillator_step(ao_, m);
    if (!v) return std::nullopt;
    history_.push_back(*v);
    if (history_.size() <= sma_period_) return std::nullopt;
    const double earlier = history_.front();
    history_.pop_front();
    ready_ = true;
    return *v - earlier;
}

std::optional<double> AwesomeOscillatorHistogram::update(const Candle& c) {
    return step(median_price(c.high, c.low));
}

Result<void> AwesomeOscillatorHistogram::batch(std::span<const double> high,
                                               std::span<const double> low,
                                               std::span<double> out) {
    return hl_batch([&](double m) { return step(m); }, high, low, out);
}

void AwesomeOscillatorHistogram::reset() {
    history_.clear();
    ao_.reset();
    ready_ = false;
}

}  // namespace tavelo
