#include "tavelo/oscillators/cci.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// The window summed oldest first from -0.0.
double window_sum(const FixedRing<double>& w) {
    double s = -0.0;
    w.for_each([&](double v) { s = s + v; });
    return s;
}

}  // namespace

std::optional<double> cci_update(CciState& s, const Candle& c) {
    const double tp = ((c.high + c.low) + c.close) / 3.0;
    if (s.window.full()) {
        s.sum.remove(s.window.front());
        s.window.pop_front();
    }
    s.window.push_back(tp);
    s.sum.add(tp);
    s.since_resum += 1;
    if (s.since_resum >= s.period) {
        s.sum.sum = window_sum(s.window);
        s.since_resum = 0;
    }
    s.sum.settle([&] { return window_sum(s.window); });
    if (!s.window.full()) return std::nullopt;
    const double n = static_cast<double>(s.period);
    const double mean = s.sum.sum / n;
    double dev = -0.0;
    s.window.for_each([&](double x) { dev = dev + std::fabs(x - mean); });
    const double md = dev / n;
    if (md == 0.0) return 0.0;
    return (tp - mean) / (md * s.scale);
}

std::optional<double> stochastic_cci_update(StochasticCciState& s, const Candle& c) {
    const std::optional<double> v = cci_update(s.cci, c);
    if (!v) return std::nullopt;
    if (s.cci_window.full()) s.cci_window.pop_front();
    s.cci_window.push_back(*v);
    if (!s.cci_window.full()) return std::nullopt;
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    s.cci_window.for_each([&](double x) {
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    });
    if (hi - lo == 0.0) return 50.0;
    return ((*v - lo) / (hi - lo)) * 100.0;
}

Result<Cci> Cci::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Cci(period);
}

Result<void> Cci::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return cci_update(s_, c); }, high, low, close, out);
}

Result<StochasticCci> StochasticCci::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return StochasticCci(period);
}

Result<void> StochasticCci::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return stochastic_cci_update(s_, c); }, high, low,
                     close, out);
}

}  // namespace tavelo
