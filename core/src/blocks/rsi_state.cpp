#include "tavelo/blocks/rsi_state.hpp"

#include <cmath>
#include <limits>

#include "tavelo/fast/framework.hpp"
#include "tavelo/fast/rsi.hpp"

namespace tavelo {


void RsiState::reset() {
    value.reset();
    seed_gains.clear();
    seed_losses.clear();
    prev = 0.0;
    avg_gain = 0.0;
    avg_loss = 0.0;
    has_prev = false;
    seeded = false;
}

Result<RsiState> rsi_new(std::uint64_t n) {
    if (auto ok = check_period(n); !ok) return fail(ok.error());
    RsiState s;
    s.seed_gains.reserve(n);
    s.seed_losses.reserve(n);
    s.period = n;
    s.period_minus_one = static_cast<double>(n - 1);
    s.inv_period = 1.0 / static_cast<double>(n);
    return s;
}

OptDouble rsi_update(RsiState& s, double x) {
    if (!finite(x)) return std::nullopt;
    if (!s.has_prev) {
        s.prev = x;
        s.has_prev = true;
        return std::nullopt;
    }
    const double d = x - s.prev;
    s.prev = x;
    const double gain = gain_of(d);
    const double loss = loss_of(d);
    if (s.seeded) {
        s.avg_gain = std::fma(s.avg_gain, s.period_minus_one, gain) * s.inv_period;
        s.avg_loss = std::fma(s.avg_loss, s.period_minus_one, loss) * s.inv_period;
    } else {
        s.seed_gains.push_back(gain);
        s.seed_losses.push_back(loss);
        if (s.seed_gains.size() < s.period) return std::nullopt;
        double sg = -0.0;
        double sl = -0.0;
        for (double g : s.seed_gains) sg = sg + g;
        for (double l : s.seed_losses) sl = sl + l;
        const double dn = static_cast<double>(s.period);
        s.avg_gain = sg / dn;
        s.avg_loss = sl / dn;
        s.seeded = true;
    }
    const double v = rsi_value(s.avg_gain, s.avg_loss);
    s.value = v;
    return v;
}

RsiPrefix rsi_batch_fresh(RsiState& s, std::span<const double> x, std::span<double> out) {
    const std::uint64_t n = s.period;
    if (!s.fresh()) panic("rsi_batch_fresh needs a fresh state");
    if (x.size() <= n || out.size() <= n) panic("rsi_batch_fresh needs more than period inputs");
    for (std::uint64_t i = 0; i < n; ++i) out[i] = MISSING;
    double p = x[0];
    double sg = 0.0;
    double sl = 0.0;
    for (std::uint64_t k = 1; k <= n; ++k) {
        const double d = x[k] - p;
        p = x[k];
        const double gain = gain_of(d);
        const double loss = loss_of(d);
        s.seed_gains.push_back(gain);
        s.seed_losses.push_back(loss);
        sg = sg + gain;
        sl = sl + loss;
    }
    const double dn = static_cast<double>(n);
    const double g = sg / dn;
    const double l = sl / dn;
    out[n] = rsi_value(g, l);
    return RsiPrefix{p, g, l};
}

void rsi_batch_exact(RsiState& s, std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    const std::uint64_t n = s.period;
    constexpr double LARGEST = std::numeric_limits<double>::max();
    std::size_t i = 0;
    // A fresh state with its warm-up inputs finite takes the warm-up prefix
    // at once and is seeded after it.
    if (s.fresh() && len > n && input_within(x.first(n + 1), LARGEST)) {
        const RsiPrefix pre = rsi_batch_fresh(s, x, out);
        s.prev = pre.prev;
        s.avg_gain = pre.avg_gain;
        s.avg_loss = pre.avg_loss;
        s.has_prev = true;
        s.seeded = true;
        s.value = out[n];
        i = n + 1;
    }
    // Then a chunk at a time: on a seeded state a chunk of finite inputs runs
    // the steady loop with the state in locals; any other chunk goes through
    // the step. The fused loop checks the inputs as it reads them (a chunk
    // with a non-finite one is then stepped from the state it started on);
    // the portable loop's chunk is checked just before, so the loop reads it
    // from cache.
    const double pm1 = s.period_minus_one;
    const double inv = s.inv_period;
    const bool fused = cpu_level() != 0;
    constexpr std::size_t CHUNK = 2048;
    while (i < len) {
        const std::size_t end = len - i > CHUNK ? i + CHUNK : len;
        RsiCarry c{s.prev, s.avg_gain, s.avg_loss};
        if (s.seeded && fused && rsi_exact_steady_fma(x.data(), out.data(), i, end, c, pm1, inv)) {
            // The same steps with the processor's fused multiply-add instruction.
            s.prev = c.prev;
            s.avg_gain = c.avg_gain;
            s.avg_loss = c.avg_loss;
            s.value = out[end - 1];
        } else if (s.seeded && !fused && input_within(x.subspan(i, end - i), LARGEST)) {
            double p = s.prev;
            double g = s.avg_gain;
            double l = s.avg_loss;
            for (std::size_t k = i; k < end; ++k) {
                const double d = x[k] - p;
                p = x[k];
                g = std::fma(g, pm1, gain_of(d)) * inv;
                l = std::fma(l, pm1, loss_of(d)) * inv;
                out[k] = rsi_value(g, l);
            }
            s.prev = p;
            s.avg_gain = g;
            s.avg_loss = l;
            s.value = out[end - 1];
        } else {
            for (std::size_t k = i; k < end; ++k) {
                const auto v = rsi_update(s, x[k]);
                out[k] = v ? *v : MISSING;
            }
        }
        i = end;
    }
}

}  // namespace tavelo
