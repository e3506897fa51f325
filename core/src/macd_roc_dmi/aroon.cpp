#include "tavelo/macd_roc_dmi/aroon.hpp"

#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

std::optional<std::array<double, 2>> aroon_update(AroonState& s, const Candle& c) {
    if (s.window.full()) s.window.pop_front();
    s.window.push_back(c);
    if (!s.window.full()) return std::nullopt;
    double highest = -std::numeric_limits<double>::infinity();
    double lowest = std::numeric_limits<double>::infinity();
    std::uint64_t hi_pos = 0, lo_pos = 0, pos = 0;
    s.window.for_each([&](const Candle& k) {
        if (k.high >= highest) {
            highest = k.high;
            hi_pos = pos;
        }
        if (k.low <= lowest) {
            lowest = k.low;
            lo_pos = pos;
        }
        ++pos;
    });
    const double n = static_cast<double>(s.period);
    return std::array<double, 2>{(static_cast<double>(hi_pos) * 100.0) / n,
                                 (static_cast<double>(lo_pos) * 100.0) / n};
}

Result<Aroon> Aroon::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Aroon(period);
}

// The low column stands in for open and close: only the finiteness of high
// and low and high >= low can fail.
Result<void> Aroon::batch(std::span<const double> high, std::span<const double> low,
                          std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return aroon_update(s_, c); }, high, low, low,
                             out);
}

Result<AroonOscillator> AroonOscillator::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return AroonOscillator(period);
}

std::optional<double> AroonOscillator::update(const Candle& c) {
    const std::optional<std::array<double, 2>> v = aroon_update(s_, c);
    if (!v) return std::nullopt;
    last_value_ = (*v)[0] - (*v)[1];
    return last_value_;
}

Result<void> AroonOscillator::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return update(c); }, high, low, low, out);
}

}  // namespace tavelo
