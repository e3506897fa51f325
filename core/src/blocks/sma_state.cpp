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
    const std::uint64_t n = s.period;
    const double dn = static_cast<double>(n);
    const std::uint64_t resum_at = RESUM_LAPS * n;
    double* w = s.window.data();
    std::size_t i = 0;
    while (i < len) {
        if (s.filled != n || s.stale != 0 || s.since_resum + 1 >= resum_at) {
            // Warming up, a repair pending or a re-summation due: the general step.
            const auto v = sma_update(s, x[i]);
            out[i] = v ? *v : MISSING;
            ++i;
            continue;
        }
        // The common step of sma_update with the state in locals, slot by slot
        // to the end of the ring's lap, up to the input before the next
        // re-summation, the first non-finite input or the first repair
        // settle() makes.
        const std::uint64_t room = resum_at - 1 - s.since_resum;
        const std::uint64_t head = s.head;
        const std::size_t stop = head + static_cast<std::size_t>(
                                            std::min<std::uint64_t>({n - head, room, len - i}));
        double sum = s.sum;
        std::uint64_t nonzero = s.nonzero;
        std::size_t j = head;
        bool repair = false;
        for (; j < stop; ++j, ++i) {
            const double v = x[i];
            if (!finite(v)) break;
            const double oldest = w[j];
            sum = (sum - oldest) + v;
            w[j] = v;
            nonzero = nonzero - (oldest != 0.0) + (v != 0.0);
            if (nonzero == 0 || !finite(sum)) {
                repair = true;
                ++j;
                break;
            }
            out[i] = sum / dn;
        }
        s.sum = sum;
        s.head = (j == n) ? 0 : j;
        s.nonzero = nonzero;
        s.since_resum += j - head;
        if (repair) {
            s.settle();
            out[i] = s.sum / dn;
            ++i;
        } else if (j < stop) {
            out[i] = MISSING;  // a non-finite input changes nothing
            ++i;
        }
    }
}

}  // namespace tavelo
