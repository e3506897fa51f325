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
// and low and high >= low can fail.
Result<void> aroon_batch(AroonState& s, std::span<const double> high,
                         std::span<const double> low, double* rows, double* osc,
                         std::size_t& fed) {
    const double* h = high.data();
    const double* l = low.data();
    fed = 0;
    const std::uint64_t n = s.period;
    Result<void> r = hlc_runs(high, low, low, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t i = i0; i < i1; ++i) {
            if (rows) rows[2 * i] = rows[2 * i + 1] = MISSING;
            if (osc) osc[i] = MISSING;
        }
        s.window.push_columns(h, l, i0, i1,
                              [&](std::size_t i, double, double, std::uint64_t ha,
                                  std::uint64_t la) {
                                  const std::array<double, 2> v = aroon_lines(n, ha, la);
                                  if (rows) {
                                      rows[2 * i] = v[0];
                                      rows[2 * i + 1] = v[1];
                                  }
                                  if (osc) osc[i] = v[0] - v[1];
                              });
        fed = i1;
    });
    s.window.end_columns(h, l, fed);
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

std::optional<double> AroonOscillator::update(const Candle& c) {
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
