// The HMA and TRIMA kernels: entry checks, scratch, body by processor level,
// warm-up and the state left behind.
#include <algorithm>

#include "tavelo/fast/framework.hpp"
#include "tavelo/fast/moving_averages.hpp"

#include "levels.hpp"

namespace tavelo {

void hma_batch_fast(HmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::size_t n = s.period;
    const std::size_t h = s.half_wma.period;
    const std::size_t r = s.sqrt_wma.period;
    const std::size_t warm = n + r - 1;
    if (len < warm || !s.half_wma.empty() || !s.full_wma.empty() || !s.sqrt_wma.empty() ||
        !fast_input_ok(x)) {
        hma_batch_exact(s, x, out);
        return;
    }
    {
        ScratchBuffer::Borrow scratch(len);
        const auto body =
            fast::body_for_level(cpu_level(), fast::portable::hma_body, fast::avx2::hma_body);
        body(x.data(), out.data(), scratch.data(), len, n, h, r);
    }
    std::fill_n(out.data(), warm - 1, MISSING);
    // A reset object fed the last n + r - 1 inputs by the update step.
    s.reset();
    for (std::size_t j = len - warm; j < len; ++j) hma_update(s, x[j]);
}

namespace {

// The per-input rule of TRIMA.batch.
void trima_exact_loop(TrimaState& s, std::span<const double> x, std::span<double> out) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto v = trima_update(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
}

}  // namespace

void trima_batch_fast(TrimaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::size_t p1 = s.first_sma.period;
    const std::size_t p2 = s.second_sma.period;
    const std::size_t warm = p1 + p2 - 1;
    if (s.first_sma.filled != 0 || s.first_sma.since_resum != 0 || s.second_sma.filled != 0 ||
        len < warm || s.second_sma.since_resum != 0 || !fast_input_ok(x.first(p1 - 1))) {
        trima_exact_loop(s, x, out);
        return;
    }
    // The inputs before the first average are scanned above, the others lap
    // by lap in the body.
    // The first averages slide through a buffer of p1 + cap values: room for
    // what one lap of each pass needs, twice over, a few thousand at least.
    bool scanned;
    {
        const std::size_t reach = 17 * p2 + 16 * p1 + 16;
        const std::size_t cap = std::min(len, std::max<std::size_t>(4096, 2 * reach));
        ScratchBuffer::Borrow scratch(p1 + cap);
        const auto body =
            fast::body_for_level(cpu_level(), fast::portable::trima_body, fast::avx2::trima_body);
        scanned = body(x.data(), out.data(), scratch.data(), len, p1, p2, cap);
    }
    if (!scanned) {
        trima_exact_loop(s, x, out);
        return;
    }
    std::fill_n(out.data(), warm - 1, MISSING);
    // A reset object fed the last n inputs by the update step.
    s.reset();
    for (std::size_t j = len - warm; j < len; ++j) trima_update(s, x[j]);
}

}  // namespace tavelo
