#include "tavelo/macd_roc_dmi/macd.hpp"

namespace tavelo {

Result<Macd> Macd::create(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
    if (auto ok = macd_check_periods(fast, slow, signal); !ok) return fail(ok.error());
    return Macd(MacdState(fast, slow, signal));
}

Result<MacdFix> MacdFix::create(std::uint64_t signal) {
    if (auto ok = check_period(signal); !ok) return fail(ok.error());
    MacdState s(FAST_PERIOD, SLOW_PERIOD, signal);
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
    batch_driver(*this, x, out);
}

}  // namespace tavelo
