#include "tavelo/blocks/macd_state.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/stream_rows.hpp"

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
constexpr double EXACT_ABS_LIMIT = MACD_STEADY_INPUT_LIMIT;
// Seeded averages this small, fed inputs within EXACT_ABS_LIMIT, keep every
// average below about 1.01e302, every line and histogram below 5e302: finite.
constexpr double STATE_ABS_LIMIT = 1e302;
// Inputs the steady loop takes at a time between looks at the averages.
constexpr std::size_t STEADY_CHUNK = 4096;
// Inputs stepped one at a time while the averages are too large to check.
constexpr std::size_t LARGE_STATE_STEP = 64;

void step_span(MacdState& s, std::span<const double> x, std::span<double> out, std::size_t begin,
               std::size_t end) {
    step_rows<3>([&](double v) { return macd_update(s, v); }, x.subspan(begin, end - begin),
                 out.subspan(3 * begin, 3 * (end - begin)));
}

// All three averages seeded and small enough for the steady loop.
bool steady_state(const MacdState& s) {
    return s.signal.seeded && std::fabs(s.fast.value) <= STATE_ABS_LIMIT &&
           std::fabs(s.slow.value) <= STATE_ABS_LIMIT &&
           std::fabs(s.signal.value) <= STATE_ABS_LIMIT;
}

// A fresh state over x[0 .. warmup), every |x| <= EXACT_ABS_LIMIT: the NaN
// rows, the seeds and the first row, in the update step's order, without its
// tests; the state ends as those updates leave it.
void seed_fresh(MacdState& s, std::span<const double> x, std::span<double> out) {
    const std::uint64_t fast_n = s.fast_period;
    const std::uint64_t slow_n = s.slow_period;
    const std::uint64_t signal_n = s.signal_period;
    const std::size_t first_row = slow_n + signal_n - 2;
    for (std::size_t i = 0; i < 3 * first_row; ++i) out[i] = MISSING;

    const double af = s.fast.alpha, bf = s.fast.one_minus_alpha;
    const double as = s.slow.alpha, bs = s.slow.one_minus_alpha;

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
    const double m = f - sl;
    out[3 * first_row] = m;
    out[3 * first_row + 1] = g;
    out[3 * first_row + 2] = m - g;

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

// Rows begin .. end of a state whose three averages are seeded: each run of
// inputs within EXACT_ABS_LIMIT on small averages takes the steady loop (one
// fused multiply-add per average; it tests each input as it reads it and
// stops before the first that is not within), every other input the update
// step.
// With stream the steady loop's rows are streamed (the caller fences them);
// the last row is then taken from the averages, not read back.
void run_seeded(MacdState& s, std::span<const double> x, std::span<double> out,
                std::size_t begin, bool stream) {
    const std::size_t n = x.size();
    const double coef[6] = {s.fast.alpha, s.fast.one_minus_alpha, s.slow.alpha,
                            s.slow.one_minus_alpha, s.signal.alpha, s.signal.one_minus_alpha};
    std::size_t i = begin;
    while (i < n) {
        if (!steady_state(s)) {
            const std::size_t e = std::min(n, i + LARGE_STATE_STEP);
            step_span(s, x, out, i, e);
            i = e;
            continue;
        }
        const std::size_t e = std::min(n, i + STEADY_CHUNK);
        double avg[3] = {s.fast.value, s.slow.value, s.signal.value};
        std::size_t stop =
            macd_exact_steady(x.data(), out.data(), i, e, avg, coef, stream, EXACT_ABS_LIMIT);
        if (stop > i) s.take_averages(avg);
        if (stop < e) {
            step_span(s, x, out, stop, stop + 1);
            ++stop;
        }
        i = stop;
    }
}

}  // namespace

bool macd_steady(const MacdState& s) { return steady_state(s); }

void batch_macd(MacdState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 3 * x.size()) panic("batch_macd output must hold three values per input");
    const std::size_t n = x.size();
    std::size_t i = 0;
    if (s.fresh() && n >= s.warmup() && input_within(x.first(s.warmup()), EXACT_ABS_LIMIT)) {
        seed_fresh(s, x, out);
        i = s.warmup();
    } else {
        // Seeding under way (or unusual inputs): the update step until the
        // signal is seeded, at most the warm-up's finite inputs.
        for (; i < n && !s.signal.seeded; ++i) step_span(s, x, out, i, i + 1);
    }
    const bool stream = streams_rows(out.data(), out.size());
    run_seeded(s, x, out, i, stream);
    if (stream) stream_rows_fence();
}

}  // namespace tavelo
