#include "tavelo/blocks/sma_state.hpp"

#include <algorithm>

namespace tavelo {

std::uint64_t SmaState::resum() {
    double s = -0.0;
    std::uint64_t at = filled;  // position of the value that overflowed the sum
    std::uint64_t k = 0;
    const auto add = [&](double v) {
        s += v;
        if (at == filled && !finite(s)) at = k;
        ++k;
    };
    if (filled < period) {
        // Still filling: the held values are slots 0 .. filled - 1, oldest first.
        for (std::uint64_t i = 0; i < filled; ++i) add(window[i]);
    } else {
        for (std::uint64_t i = head; i < period; ++i) add(window[i]);
        for (std::uint64_t i = 0; i < head; ++i) add(window[i]);
    }
    sum = s;
    since_resum = 0;
    return at;
}

std::optional<double> sma_step(SmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const std::uint64_t n = s.period;
    if (s.filled == n) {
        const double oldest = s.window[s.head];
        s.sum = (s.sum - oldest) + x;
        s.window[s.head] = x;
        s.nonzero -= (oldest != 0.0);
    } else {
        s.window[s.head] = x;
        s.sum = s.sum + x;
        s.filled += 1;
    }
    s.nonzero += (x != 0.0);
    s.head = (s.head + 1 == n) ? 0 : s.head + 1;
    s.since_resum += 1;
    if (s.since_resum >= RESUM_LAPS * n) s.resum();
    s.settle();
    if (s.filled == n) return s.sum / static_cast<double>(n);
    return std::nullopt;
}

void sma_batch_exact(SmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    if (!(s.fresh() && all_finite(x))) {
        step_batch([&](double v) { return sma_update(s, v); }, x, out);
        return;
    }
    // Lap loop: a fresh window fills from slot 0, so laps of n inputs end exactly
    // where the step wraps its head and re-sums.
    const std::uint64_t n = s.period;
    const double dn = static_cast<double>(n);
    double* w = s.window.data();
    std::size_t i = 0;
    // First lap.
    const std::size_t first = std::min<std::size_t>(len, n);
    // First lap: the window fills from slot 0. The repairs of settle() run
    // only when their condition holds, exactly as in sma_update.
    for (; i < first; ++i) {
        w[i] = x[i];
        s.sum = s.sum + x[i];
        s.nonzero += (x[i] != 0.0);
        s.filled = i + 1;
        s.head = (i + 1 == n) ? 0 : i + 1;
        s.since_resum = i + 1;
        s.settle();
        out[i] = MISSING;
    }
    if (first == n) out[n - 1] = s.sum / dn;
    // Later laps: slot j holds the oldest value when the lap reaches it.
    while (i < len) {
        const std::size_t lap = std::min<std::size_t>(len - i, n);
        for (std::size_t j = 0; j < lap; ++j, ++i) {
            const double v = x[i];
            const double oldest = w[j];
            s.sum = (s.sum - oldest) + v;
            w[j] = v;
            s.nonzero += (v != 0.0);
            s.nonzero -= (oldest != 0.0);
            s.head = (j + 1 == n) ? 0 : j + 1;
            s.since_resum += 1;
            if (s.since_resum >= RESUM_LAPS * n) s.resum();
            if (s.nonzero == 0 || s.stale != 0 || !finite(s.sum)) s.settle();
            out[i] = s.sum / dn;
        }
    }
    s.head = len % n;
}

}  // namespace tavelo
