// The RSI kernel, and the choice of body for the exact RSI batch's steady loop.
#include "tavelo/fast/rsi.hpp"

#include "tavelo/fast/framework.hpp"

#include "levels.hpp"

namespace tavelo {

void rsi_batch_fast(RsiState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::size_t n = s.period;
    // The inputs of the seed are scanned here, the others block by block in
    // the body.
    if (s.has_prev || s.seeded || len <= n || !s.seed_gains.empty() ||
        !fast_input_ok(x.first(n + 1))) {
        rsi_batch_exact(s, x, out);
        return;
    }
    // Outputs 0 .. n and the seed lists, exactly as the exact batch.
    const RsiPrefix pre = rsi_batch_fresh(s, x, out);
    double avg[2] = {pre.avg_gain, pre.avg_loss};
    if (len > n + 1) {
        const double alpha = s.inv_period;
        const double beta = s.period_minus_one * s.inv_period;
        const auto body =
            fast::body_for_level(cpu_level(), fast::portable::rsi_body, fast::avx2::rsi_body);
        if (!body(x.data(), out.data(), n + 1, len, avg, alpha, beta)) {
            // Fresh again (the prefix filled only the seed lists), then the
            // exact road writes every output anew.
            s.seed_gains.clear();
            s.seed_losses.clear();
            rsi_batch_exact(s, x, out);
            return;
        }
    }
    s.prev = x[len - 1];
    s.avg_gain = avg[0];
    s.avg_loss = avg[1];
    s.has_prev = true;
    s.seeded = true;
    s.value = out[len - 1];
}

bool rsi_exact_steady_fma(const double* x, double* out, std::size_t begin, std::size_t end,
                          RsiCarry& c, double period_minus_one, double inv_period) {
#if TAVELO_FAST_X86
    if (cpu_level() == 0) panic("the fused-multiply-add RSI loop needs processor level 1 or 2");
    double carry[3] = {c.prev, c.avg_gain, c.avg_loss};
    if (!fast::avx2::rsi_exact_steady(x, out, begin, end, carry, period_minus_one, inv_period))
        return false;
    c = RsiCarry{carry[0], carry[1], carry[2]};
    return true;
#else
    (void)x, (void)out, (void)begin, (void)end, (void)c, (void)period_minus_one, (void)inv_period;
    panic("the fused-multiply-add RSI loop needs processor level 1 or 2");
#endif
}

}  // namespace tavelo
