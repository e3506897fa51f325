/*
 * Builds three MACD variants, refusing bad periods before any state exists, and reduces the shared
 * MACD batch to its histogram column.
 */
#include "tavelo/macd_roc_dmi/macd.hpp"

#include <algorithm>

namespace tavelo {

Result<Macd> Macd::create(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
    if (auto ok = macd_check_periods(fast, slow, signal); !ok) return fail(ok.error());
    return Macd(MacdState(fast, slow, signal));
}

Result<MacdFix> MacdFix::create(std::uint64_t signal) {
    // Only the signal period comes from the caller; the other two are constants.
    if (auto ok = check_period(signal); !ok) return fail(ok.error());
    MacdState s(FAST_PERIOD, SLOW_PERIOD, signal);
    // Overwrites the weights held since construction, so this must follow it; each pair sums to 1,
    // as 0.15 + 0.85.
    s.fast.alpha = 0.15;
    s.fast.one_minus_alpha = 0.85;
    s.slow.alpha = 0.075;
    s.slow.one_minus_alpha = 0.925;
    return MacdFix(s);
}

Result<MacdHistogram> MacdHistogram::create(std::uint64_t fast, std::uint64_t slow,
                                            std::uint64_t signal) {
    if (auto ok = macd_check_periods(fast, slow, signal); !ok) return fail(ok.error());
    return MacdHistogram(MacdState(fast, slow, signal));
}

void MacdHistogram::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    // The MACD batch a block at a time, keeping each row's histogram.
    constexpr std::size_t BLOCK = 1024;
    double rows[3 * BLOCK];
    // s_ carries over between blocks, so they must run in order; 2500 inputs go as 1024, 1024 and
    // 452.
    for (std::size_t at = 0; at < x.size(); at += BLOCK) {
        const std::size_t m = std::min(BLOCK, x.size() - at);
        batch_macd(s_, x.subspan(at, m), std::span<double>(rows, 3 * m));
        // Rows hold three values with the histogram last, so bar 2 reads rows[8].
        for (std::size_t i = 0; i < m; ++i) out[at + i] = rows[3 * i + 2];
    }
}

}  // namespace tavelo
