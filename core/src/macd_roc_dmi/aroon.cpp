#include "tavelo/macd_roc_dmi/aroon.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// (up, down) of a full window from the ages of its extremes.
inline std::array<double, 2> aroon_lines(std::uint64_t n, std::uint64_t hi_age,
                                         std::uint64_t lo_age) {
    const double d = static_cast<double>(n);
    return {(static_cast<double>(n - hi_age) * 100.0) / d,
            (static_cast<double>(n - lo_age) * 100.0) / d};
}

}  // namespace

std::optional<std::array<double, 2>> aroon_update(AroonState& s, const Candle& c) {
    s.window.push(c.high, c.low);
    if (!s.window.full()) return std::nullopt;
    return aroon_lines(s.period, s.window.highest_age(), s.window.lowest_age());
}

// The low column stands in for open and close: only the finiteness of high
// and low and high >= low can fail. The window gives the offsets of the
// extremes from its oldest bar, n - age.
Result<void> aroon_batch(AroonState& s, std::span<const double> high,
                         std::span<const double> low, double* rows, double* osc,
                         std::size_t& fed) {
    fed = 0;
    const double d = static_cast<double>(s.period);
    Result<void> r = s.window.blocks_over_runs<true>(
        high.data(), low.data(),
        [&](auto&& feed) {
            return hlc_runs(high, low, low, [&](std::size_t i0, std::size_t i1) {
                feed(i0, i1);
                fed = i1;
            });
        },
        [&](std::size_t i, std::size_t m, const double*, const double*, const double* ha,
            const double* la) {
            using detail::f64x2;
            if (rows) {
                // A row's (up, down) in one vector.
                for (std::size_t k = 0; k < m; ++k)
                    detail::lanes_store(rows + 2 * (i + k), (f64x2{ha[k], la[k]} * 100.0) / d);
            }
            if (osc) {
                lanes_map(m, osc + i, [ha, la, d](auto at) {
                    const auto hundred = detail::lanes_const(bar_col(ha, at), 100.0);
                    const auto n = detail::lanes_const(hundred, d);
                    return (bar_col(ha, at) * hundred) / n - (bar_col(la, at) * hundred) / n;
                });
            }
        },
        [&](std::size_t i) {
            if (rows) rows[2 * i] = rows[2 * i + 1] = MISSING;
            if (osc) osc[i] = MISSING;
        });
    return r;
}

Result<Aroon> Aroon::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Aroon(period);
}

Result<void> Aroon::batch(std::span<const double> high, std::span<const double> low,
                          std::span<double> out) {
    check_batch_lengths(2 * low.size(), out.size());
    std::size_t fed = 0;
    return aroon_batch(s_, high, low, out.data(), nullptr, fed);
}

Result<AroonOscillator> AroonOscillator::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return AroonOscillator(period);
}

OptDouble AroonOscillator::update(const Candle& c) {
    const std::optional<std::array<double, 2>> v = aroon_update(s_, c);
    if (!v) return std::nullopt;
    last_value_ = (*v)[0] - (*v)[1];
    return last_value_;
}

Result<void> AroonOscillator::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<double> out) {
    check_batch_lengths(low.size(), out.size());
    std::size_t fed = 0;
    Result<void> r = aroon_batch(s_, high, low, nullptr, out.data(), fed);
    // The last value, as the same run of updates leaves it.
    if (fed > 0 && s_.window.full()) last_value_ = out[fed - 1];
    return r;
}

}  // namespace tavelo
