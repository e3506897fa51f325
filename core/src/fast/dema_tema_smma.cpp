// The DEMA, TEMA and SMMA kernels: entry checks, the exact per-input loops,
// warm-up, body by processor level and the stage values left behind.
#include <algorithm>

#include "tavelo/fast/framework.hpp"
#include "tavelo/fast/moving_averages.hpp"

#include "levels.hpp"

namespace tavelo {

namespace {

// The per-input rule of the class's batch.
template <class State, class Step>
void exact_loop(State& s, std::span<const double> x, std::span<double> out, Step step) {
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto v = step(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
}

}  // namespace

void dema_batch_fast(DemaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::size_t n = s.period;
    if (s.stage1.seed_count != 0 || s.stage1.seeded || s.stage2.seeded ||
        s.stage2.seed_count != 0 || len < 2 * n - 1 || !fast_input_ok(x.first(2 * n - 1))) {
        dema_batch_exact(s, x, out);
        return;
    }
    const double a = s.stage1.alpha;
    const double b = 1.0 - a;
    const auto body =
        fast::body_for_level(cpu_level(), fast::portable::dema_body, fast::avx2::dema_body);
    std::fill_n(out.data(), 2 * n - 2, MISSING);
    double last[2];
    // The seed's inputs are scanned above, the others block by block in the body.
    if (!body(x.data(), out.data(), len, n, a, b, last)) {
        dema_batch_exact(s, x, out);
        return;
    }
    // The stages go on from their last values; their seed sums and counts
    // are not read again once seeded, and stay as they were.
    s.stage1.value = last[0];
    s.stage1.seeded = true;
    s.stage2.value = last[1];
    s.stage2.seeded = true;
}

void tema_batch_fast(TemaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::size_t n = s.period;
    if (!s.stage1.fresh() || !s.stage2.fresh() || !s.stage3.fresh() || len < 3 * n - 2 ||
        !fast_input_ok(x.first(3 * n - 2))) {
        tema_batch_exact(s, x, out);
        return;
    }
    const double a = s.stage1.alpha;
    const double b = 1.0 - a;
    const auto body =
        fast::body_for_level(cpu_level(), fast::portable::tema_body, fast::avx2::tema_body);
    std::fill_n(out.data(), 3 * n - 3, MISSING);
    double last[3];
    if (!body(x.data(), out.data(), len, n, a, b, last)) {
        tema_batch_exact(s, x, out);
        return;
    }
    s.stage1.value = last[0];
    s.stage1.seeded = true;
    s.stage2.value = last[1];
    s.stage2.seeded = true;
    s.stage3.value = last[2];
    s.stage3.seeded = true;
}

void smma_batch_fast(SmmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::size_t n = s.period;
    if (s.seed_count != 0 || len < n || s.value || !fast_input_ok(x.first(n))) {
        exact_loop(s, x, out, smma_update);
        return;
    }
    const auto body =
        fast::body_for_level(cpu_level(), fast::portable::ema_body, fast::avx2::ema_body);
    const double dn = static_cast<double>(n);
    // The seed exactly as the update step takes it.
    double sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) sum = x[i] + sum;
    std::fill_n(out.data(), n - 1, MISSING);
    double v = sum / dn;
    out[n - 1] = v;
    const double alpha = 1.0 / dn;
    const double beta = (dn - 1.0) / dn;
    // The seed's inputs are scanned above, the others as the body loads them.
    if (!body(x.data(), out.data(), n, len, &v, alpha, beta)) {
        exact_loop(s, x, out, smma_update);
        return;
    }
    s.seed_count = n;
    s.seed_sum = sum;
    s.value = v;
}

}  // namespace tavelo
