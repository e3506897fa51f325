#include "tavelo/blocks/wma_state.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/fast/exact.hpp"
#include "tavelo/fast/framework.hpp"

namespace tavelo {

std::uint64_t WmaState::recompute() {
    const std::uint64_t n = period;
    const std::uint64_t held = filled;
    // Oldest first: from head once full, from slot 0 while filling.
    const std::uint64_t start = (held == n) ? head : 0;
    std::uint64_t at = held;  // first position at which either sum overflowed
    double s = -0.0;
    for (std::uint64_t k = 0; k < held; ++k) {
        std::uint64_t j = start + k;
        if (j >= n) j -= n;
        s += window[j];
        if (at == held && !finite(s)) at = k;
    }
    double w = -0.0;
    for (std::uint64_t k = 0; k < held; ++k) {
        std::uint64_t j = start + k;
        if (j >= n) j -= n;
        w += static_cast<double>(k + 1) * window[j];
        if (k < at && !finite(w)) at = k;
    }
    sum = s;
    weighted_sum = w;
    return at;
}

std::optional<double> wma_update(WmaState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (s.filled == s.period) return wma_full_step(s, x);
    const std::uint64_t n = s.period;
    s.window[s.head] = x;
    s.head = (s.head + 1 == n) ? 0 : s.head + 1;
    s.sum = x + s.sum;
    s.filled += 1;
    s.nonzero += (x != 0.0);
    if (s.filled == n) {
        // head is 0 now, so slot k holds the (k + 1)-th oldest value.
        double w = -0.0;
        for (std::uint64_t k = 0; k < n; ++k) {
            std::uint64_t j = s.head + k;
            if (j >= n) j -= n;
            w += static_cast<double>(k + 1) * s.window[j];
        }
        s.weighted_sum = w;
        s.settle();
        return s.weighted_sum / s.divisor;
    }
    s.settle();
    return std::nullopt;
}

namespace {

// The longest run of the exact batch's test-free loop.
constexpr std::uint64_t QUICK_RUN = 512;

// Whether the next m values to leave the full window all have |v| <= limit.
bool leaving_within(const WmaState& s, std::size_t m, double limit) {
    const std::uint64_t n = s.period;
    const std::uint64_t leaving = std::min<std::uint64_t>(m, n);
    const std::uint64_t first = std::min<std::uint64_t>(leaving, n - s.head);
    const double* w = s.window.data();
    return input_within({w + s.head, first}, limit) && input_within({w, leaving - first}, limit);
}

}  // namespace

void wma_batch_exact(WmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !s.full(); ++i) {
        auto v = wma_update(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    // Steady loop: the window stays full. The steps of wma_full_step with the
    // sums in locals, slot by slot to the end of the ring's lap; the state is
    // written back around the rare parts (the lap count at a wrap of the
    // head, non-finite inputs and settle's repairs).
    const std::uint64_t n = s.period;
    const double dn = static_cast<double>(n);
    const double divisor = s.divisor;
    double* w = s.window.data();
    while (i < len) {
        // A run of bounded non-zero inputs pushing out bounded values, from
        // sums far from overflow and short of the next re-summation: every
        // step ends with non-zero, finite sums, so the run needs no test.
        const std::uint64_t to_resum = (n - s.head) + (RESUM_LAPS - 1 - s.laps) * n;
        const std::size_t quick = static_cast<std::size_t>(
            std::min<std::uint64_t>({to_resum - 1, len - i, QUICK_RUN}));
        if (quick != 0 && s.stale == 0 && std::fabs(s.sum) <= 1e290 &&
            std::fabs(s.weighted_sum) <= 1e300 && leaving_within(s, quick, 1e280) &&
            nonzero_within(x.subspan(i, quick), 1e280)) {
            const std::size_t leaving = static_cast<std::size_t>(std::min<std::uint64_t>(quick, n));
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(leaving, n - s.head));
            const std::size_t held_nonzero =
                count_nonzero({w + s.head, first}) + count_nonzero({w, leaving - first});
            double sum = s.sum;
            double weighted = s.weighted_sum;
            std::size_t j = s.head;
            for (std::size_t left = quick; left != 0;) {
                const std::size_t seg = std::min<std::size_t>(left, n - j);
                for (const std::size_t end = j + seg; j < end; ++j, ++i) {
                    const double v = x[i];
                    const double oldest = w[j];
                    w[j] = v;
                    const double old_sum = sum;
                    weighted = (dn * v) + (weighted - old_sum);
                    sum = v + (old_sum - oldest);
                    out[i] = weighted / divisor;
                }
                if (j == n) {
                    j = 0;
                    s.laps += 1;  // never reaching RESUM_LAPS inside the run
                }
                left -= seg;
            }
            s.sum = sum;
            s.weighted_sum = weighted;
            s.head = j;
            s.nonzero = s.nonzero - held_nonzero + leaving;
            continue;
        }
        const std::uint64_t head = s.head;
        const std::size_t stop = head + static_cast<std::size_t>(
                                            std::min<std::uint64_t>(n - head, len - i));
        double sum = s.sum;
        double weighted = s.weighted_sum;
        std::uint64_t nonzero = s.nonzero;
        const bool quiet = s.stale == 0;
        std::size_t j = head;
        bool rare = false;
        for (; j < stop; ++j, ++i) {
            const double v = x[i];
            if (!finite(v)) break;
            const double oldest = w[j];
            w[j] = v;
            const double old_sum = sum;
            weighted = (dn * v) + (weighted - old_sum);
            sum = v + (old_sum - oldest);
            nonzero = nonzero - (oldest != 0.0) + (v != 0.0);
            if (!quiet || nonzero == 0 || !finite(sum) || !finite(weighted) || j + 1 == n) {
                rare = true;
                ++j;
                break;
            }
            out[i] = weighted / divisor;
        }
        s.sum = sum;
        s.weighted_sum = weighted;
        s.nonzero = nonzero;
        s.head = (j == n) ? 0 : j;
        if (rare) {
            if (j == n && ++s.laps == RESUM_LAPS) {
                s.recompute();
                s.laps = 0;
            }
            s.settle();
            out[i] = s.weighted_sum / divisor;
            ++i;
        } else if (j < stop) {
            out[i] = MISSING;  // a non-finite input changes nothing
            ++i;
        }
    }
}

}  // namespace tavelo
