#include "tavelo/blocks/sma_state.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/fast/exact.hpp"
#include "tavelo/fast/framework.hpp"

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

namespace {

// The longest run of the exact batch's test-free loop.
constexpr std::uint64_t QUICK_RUN = 512;

// Whether the next run of inputs x may take the test-free loop: a full window
// with nothing pending, every input and every value the run pushes out non-zero
// (the inputs) or merely bounded (the values), and a sum far from overflow.
bool quick_run_ok(const SmaState& s, std::span<const double> x) {
    const std::uint64_t n = s.period;
    const std::uint64_t leaving = std::min<std::uint64_t>(x.size(), n);
    const std::uint64_t first = std::min<std::uint64_t>(leaving, n - s.head);
    const double* w = s.window.data();
    return std::fabs(s.sum) <= 1e306 && nonzero_within(x, 1e300) &&
           input_within({w + s.head, first}, 1e300) && input_within({w, leaving - first}, 1e300);
}

}  // namespace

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
        // A run whose inputs are all non-zero with |v| <= 1e300, whose leaving
        // values are as small, from a sum far from overflow: no step can end
        // with an all-zero window or a non-finite sum, so the run needs
        // neither test (nor the one for non-finite inputs).
        const std::uint64_t room0 = resum_at - 1 - s.since_resum;
        const std::size_t quick = static_cast<std::size_t>(
            std::min<std::uint64_t>({room0, len - i, QUICK_RUN}));
        if (quick_run_ok(s, x.subspan(i, quick))) {
            const std::uint64_t head = s.head;
            const std::size_t leaving = static_cast<std::size_t>(std::min<std::uint64_t>(quick, n));
            const std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(leaving, n - head));
            const std::size_t held_nonzero = count_nonzero({w + head, first}) +
                                             count_nonzero({w, leaving - first});
            double sum = s.sum;
            std::size_t j = head;
            for (std::size_t left = quick; left != 0;) {
                const std::size_t seg = std::min<std::size_t>(left, n - j);
                for (const std::size_t end = j + seg; j < end; ++j, ++i) {
                    const double v = x[i];
                    sum = (sum - w[j]) + v;
                    w[j] = v;
                    out[i] = sum / dn;
                }
                if (j == n) j = 0;
                left -= seg;
            }
            s.sum = sum;
            s.head = j;
            s.nonzero = s.nonzero - held_nonzero + leaving;
            s.since_resum += quick;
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
