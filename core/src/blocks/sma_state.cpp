#include "tavelo/blocks/sma_state.hpp"

#include <algorithm>

namespace tavelo {

void SmaState::resum() {
    double s = -0.0;
    for (std::uint64_t i = head; i < period; ++i) s += window[i];
    for (std::uint64_t i = 0; i < head; ++i) s += window[i];
    sum = s;
    since_resum = 0;
}

std::optional<double> sma_update(SmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    const std::uint64_t n = s.period;
    if (s.filled == n) {
        const double oldest = s.window[s.head];
        s.sum = (s.sum - oldest) + x;
        s.window[s.head] = x;
    } else {
        s.window[s.head] = x;
        s.sum = s.sum + x;
        s.filled += 1;
    }
    s.head = (s.head + 1 == n) ? 0 : s.head + 1;
    s.since_resum += 1;
    if (s.since_resum >= RESUM_LAPS * n) s.resum();
    if (s.filled == n) return s.sum / static_cast<double>(n);
    return std::nullopt;
}

void sma_batch_exact(SmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    bool all_finite = true;
    for (double v : x) {
        if (!finite(v)) { all_finite = false; break; }
    }
    if (!(s.fresh() && all_finite)) {
        for (std::size_t i = 0; i < len; ++i) {
            auto v = sma_update(s, x[i]);
            out[i] = v ? *v : MISSING;
        }
        return;
    }
    // Lap loop: a fresh window fills from slot 0, so laps of n inputs end exactly
    // where the step wraps its head and re-sums.
    const std::uint64_t n = s.period;
    const double dn = static_cast<double>(n);
    double* w = s.window.data();
    double sum = s.sum;
    std::size_t i = 0;
    // First lap.
    const std::size_t first = std::min<std::size_t>(len, n);
    for (; i < first; ++i) {
        w[i] = x[i];
        sum = sum + x[i];
        out[i] = MISSING;
    }
    if (first == n) out[n - 1] = sum / dn;
    s.filled = first;
    s.since_resum = first;
    if (first == n && s.since_resum >= RESUM_LAPS * n) {
        s.head = 0;
        s.sum = sum;
        s.resum();
        sum = s.sum;
        out[n - 1] = sum / dn;
    }
    // Later laps.
    while (i < len) {
        const std::size_t lap = std::min<std::size_t>(len - i, n);
        for (std::size_t j = 0; j < lap; ++j, ++i) {
            const double v = x[i];
            sum = (sum - w[j]) + v;
            w[j] = v;
            out[i] = sum / dn;
        }
        s.since_resum += lap;
        if (s.since_resum >= RESUM_LAPS * n) {
            s.head = 0;
            s.sum = sum;
            s.resum();
            sum = s.sum;
            out[i - 1] = sum / dn;
        }
    }
    s.sum = sum;
    s.head = len % n;
}

}  // namespace tavelo
