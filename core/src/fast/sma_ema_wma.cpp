// The SMA, EMA and WMA kernels: entry checks, warm-up, body by processor
// level and the state left behind; and the shared passes.
#include <algorithm>

#include "tavelo/fast/framework.hpp"
#include "tavelo/fast/moving_averages.hpp"
#include "tavelo/fast/passes.hpp"

#include "levels.hpp"

namespace tavelo {

void rolling_sum_pass(std::span<const double> x, std::span<double> out, std::size_t n, double s) {
    check_batch_lengths(x.size(), out.size());
    if (n == 0 || n > MAX_PERIOD || x.size() < n) {
        panic("rolling_sum_pass needs a window of 1 to MAX_PERIOD values, within the input");
    }
    const auto body = fast::body_for_level(cpu_level(), fast::portable::rolling_sum_pass,
                                           fast::avx2::rolling_sum_pass);
    body(x.data(), out.data(), x.size(), n, s);
}

void weighted_sum_pass(std::span<const double> x, std::span<double> out, std::size_t n) {
    check_batch_lengths(x.size(), out.size());
    if (n == 0 || n > MAX_PERIOD || x.size() < n) {
        panic("weighted_sum_pass needs a window of 1 to MAX_PERIOD values, within the input");
    }
    const auto body = fast::body_for_level(cpu_level(), fast::portable::weighted_sum_pass,
                                           fast::avx2::weighted_sum_pass);
    body(x.data(), out.data(), x.size(), n);
}

double ema_block_scan(std::span<const double> x, std::span<double> out, std::size_t k, double y,
                      double alpha, double beta) {
    check_batch_lengths(x.size(), out.size());
    if (k > x.size()) panic("ema_block_scan starts past the end of its input");
    const auto body = fast::body_for_level(cpu_level(), fast::portable::ema_block_scan,
                                           fast::avx2::ema_block_scan);
    return body(x.data(), out.data(), k, x.size(), y, alpha, beta);
}

void sma_batch_fast(SmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t a = x.size();
    const std::size_t n = s.period;
    // The inputs before the first output are scanned here, the others lap by
    // lap in the body, right after it used them.
    if (a < n || s.filled != 0 || s.since_resum != 0 || !fast_input_ok(x.first(n - 1))) {
        sma_batch_exact(s, x, out);
        return;
    }
    const auto body =
        fast::body_for_level(cpu_level(), fast::portable::sma_body, fast::avx2::sma_body);
    std::fill_n(out.data(), n - 1, MISSING);
    if (!body(x.data(), out.data(), a, n, 1.0 / static_cast<double>(n))) {
        sma_batch_exact(s, x, out);
        return;
    }
    // The window of the last n inputs, input j in slot j mod n, summed afresh
    // from the oldest: the state right after one of the update step's own
    // re-summations. The sum is finite (every |x| <= FAST_ABS_LIMIT), and the
    // count of non-zero values is taken from the window.
    std::uint64_t nonzero = 0;
    for (std::size_t j = a - n; j < a; ++j) {
        s.window[j % n] = x[j];
        nonzero += (x[j] != 0.0);
    }
    s.head = a % n;
    s.filled = n;
    s.nonzero = nonzero;
    s.stale = 0;
    s.resum();
    s.settle();
}

void ema_batch_fast(EmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t a = x.size();
    const std::size_t n = s.period;
    // The seed's inputs are scanned here, the others chunk by chunk below.
    if (a < n || s.seeded || s.seed_count != 0 || !fast_input_ok(x.first(n))) {
        ema_batch_exact(s, x, out);
        return;
    }
    const auto body =
        fast::body_for_level(cpu_level(), fast::portable::ema_body, fast::avx2::ema_body);
    // The seed exactly as the exact batch takes it.
    double sum = -0.0;
    for (std::size_t i = 0; i < n; ++i) sum = sum + x[i];
    std::fill_n(out.data(), n - 1, MISSING);
    double y = sum / static_cast<double>(n);
    out[n - 1] = y;
    // ema_block_scan over n .. a - 1, each input scanned as the body loads it.
    if (!body(x.data(), out.data(), n, a, &y, s.alpha, s.one_minus_alpha)) {
        ema_batch_exact(s, x, out);
        return;
    }
    s.value = y;
    s.seeded = true;
    s.seed_sum = sum;
    s.seed_count = n;
}

void wma_batch_fast(WmaState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t a = x.size();
    const std::size_t n = s.period;
    // The inputs before the first output are scanned here, the others lap by
    // lap in the body.
    if (a < n || s.filled != 0 || !fast_input_ok(x.first(n - 1))) {
        wma_batch_exact(s, x, out);
        return;
    }
    const auto body = fast::body_for_level(cpu_level(), fast::portable::wma_body,
                                           fast::avx2::wma_body, fast::avx512::wma_body);
    std::fill_n(out.data(), n - 1, MISSING);
    if (!body(x.data(), out.data(), a, n)) {
        wma_batch_exact(s, x, out);
        return;
    }
    // A reset window fed the last n inputs by the update step.
    s.reset();
    for (std::size_t j = a - n; j < a; ++j) wma_update(s, x[j]);
}

}  // namespace tavelo
