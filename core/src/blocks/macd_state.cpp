#include "tavelo/blocks/macd_state.hpp"

#include <cmath>

#include "tavelo/fast/exact.hpp"
#include "tavelo/fast/framework.hpp"

namespace tavelo {

Result<void> macd_check_periods(std::uint64_t fast, std::uint64_t slow, std::uint64_t signal) {
    if (fast == 0 || slow == 0 || signal == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("fast period must be strictly less than slow period"));
    if (fast > MAX_PERIOD || slow > MAX_PERIOD || signal > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

std::optional<std::array<double, 3>> macd_update(MacdState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const auto f = ema_stage_update(s.fast, x);
    const auto sl = ema_stage_update(s.slow, x);
    if (!sl) return std::nullopt;
    if (!f) return std::nullopt;
    const double m = *f - *sl;
    if (!finite(m)) return std::nullopt;
    const auto g = ema_stage_update(s.signal, m);
    if (!g) return std::nullopt;
    const std::array<double, 3> row{m, *g, m - *g};
    s.last_output = row;
    return row;
}

namespace {

// Inputs this small keep every seed sum and line finite: no input is skipped
// and no line refused, so the streaming rules reduce to plain loops.
constexpr double EXACT_ABS_LIMIT = 1e300;

}  // namespace

void batch_macd(MacdState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 3 * x.size()) panic("batch_macd output must hold three values per input");
    const std::size_t n = x.size();
    const std::uint64_t fast_n = s.fast_period;
    const std::uint64_t slow_n = s.slow_period;
    const std::uint64_t signal_n = s.signal_period;
    if (!(s.fresh() && n >= s.warmup() && input_within(x, EXACT_ABS_LIMIT))) {
        step_rows<3>([&](double v) { return macd_update(s, v); }, x, out);
        return;
    }
    const std::size_t first_row = slow_n + signal_n - 2;
    for (std::size_t i = 0; i < 3 * first_row; ++i) out[i] = MISSING;

    const double af = s.fast.alpha, bf = s.fast.one_minus_alpha;
    const double as = s.slow.alpha, bs = s.slow.one_minus_alpha;
    const double ag = s.signal.alpha, bg = s.signal.one_minus_alpha;

    double fast_sum = -0.0;
    for (std::size_t i = 0; i < fast_n; ++i) fast_sum = fast_sum + x[i];
    double f = fast_sum / static_cast<double>(fast_n);
    for (std::size_t i = fast_n; i < slow_n; ++i) f = std::fma(af, x[i], bf * f);

    double slow_sum = -0.0;
    for (std::size_t i = 0; i < slow_n; ++i) slow_sum = slow_sum + x[i];
    double sl = slow_sum / static_cast<double>(slow_n);

    // The signal's seed sum, started from -0.0 like every seed.
    double g = -0.0 + (f - sl);
    for (std::size_t j = 0; j + 1 < signal_n; ++j) {
        const double y = x[slow_n + j];
        f = std::fma(af, y, bf * f);
        sl = std::fma(as, y, bs * sl);
        g = g + (f - sl);
    }
    const double signal_sum = g;
    g = g / static_cast<double>(signal_n);
    double m = f - sl;
    out[3 * first_row] = m;
    out[3 * first_row + 1] = g;
    out[3 * first_row + 2] = m - g;
    if (first_row + 1 < n) {
        double avg[3] = {f, sl, g};
        const double coef[6] = {af, bf, as, bs, ag, bg};
        macd_exact_steady(x.data(), out.data(), first_row + 1, n, avg, coef);
        f = avg[0];
        sl = avg[1];
        g = avg[2];
        m = f - sl;
    }

    // The averages end as the same updates would leave them.
    s.fast.seed_sum = fast_sum;
    s.fast.seed_count = fast_n;
    s.fast.value = f;
    s.fast.seeded = true;
    s.slow.seed_sum = slow_sum;
    s.slow.seed_count = slow_n;
    s.slow.value = sl;
    s.slow.seeded = true;
    s.signal.seed_sum = signal_sum;
    s.signal.seed_count = signal_n;
    s.signal.value = g;
    s.signal.seeded = true;
    s.last_output = std::array<double, 3>{m, g, m - g};
}

}  // namespace tavelo
