#include "tavelo/macd_roc_dmi/vortex.hpp"

#include <cmath>
#include <cstring>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/guarded_lanes.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

namespace {

// A column of the window summed oldest first, from 0.0.
[[gnu::noinline]] double vortex_column_sum(const VortexState& s, std::size_t k) {
    double t = 0.0;
    s.window.for_each([&](const std::array<double, 3>& e) { t = t + e[k]; });
    return t;
}

// (VM+, VM-, TR) of a bar against the previous one.
inline std::array<double, 3> vortex_entry(double h, double l, double ph, double pl, double pc) {
    return {std::fabs(h - pl), std::fabs(l - ph), true_range(h, l, pc)};
}

}  // namespace

std::optional<std::array<double, 2>> vortex_update(VortexState& s, const Candle& c) {
    if (!s.prev_candle) {
        s.prev_candle = c;
        return std::nullopt;
    }
    const Candle& p = *s.prev_candle;
    const std::array<double, 3> entry = vortex_entry(c.high, c.low, p.high, p.low, p.close);
    s.prev_candle = c;
    if (s.window.full()) {
        const std::array<double, 3> old = s.window.front();
        s.window.pop_front();
        for (std::size_t k = 0; k < 3; ++k) s.sums[k].remove_nonnegative(old[k]);
    }
    s.window.push_back(entry);
    for (std::size_t k = 0; k < 3; ++k) s.sums[k].add(entry[k]);
    // An all-zero column sums to exactly 0.0; an overflowed or rounding-eroded
    // sum is rebuilt from the window, oldest first, and the three sums of the
    // two ratios rebuild together.
    const bool rebuild = GuardedSum::any_due(s.sums[0], s.sums[1], s.sums[2]);
    for (std::size_t k = 0; k < 3; ++k)
        s.sums[k].settle([&] { return vortex_column_sum(s, k); }, rebuild);
    if (!s.window.full()) return std::nullopt;
    const double tr = s.sums[2].sum;
    const std::array<double, 2> v = tr == 0.0
                                        ? std::array<double, 2>{0.0, 0.0}
                                        : std::array<double, 2>{s.sums[0].sum / tr,
                                                                s.sums[1].sum / tr};
    s.last_value = v;
    return v;
}

Result<Vortex> Vortex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Vortex(period);
}

// update's steps with the previous bar, the window's indices and the sums in
// locals over each run of checked bars.
Result<void> Vortex::batch(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        std::size_t i = i0;
        if (!s_.prev_candle && i < i1) {
            s_.prev_candle = hlc_candle(h[i], l[i], c[i]);
            o[2 * i] = o[2 * i + 1] = MISSING;
            ++i;
        }
        if (i == i1) return;
        double ph = s_.prev_candle->high, pl = s_.prev_candle->low, pc = s_.prev_candle->close;
        std::array<double, 3>* const buf = s_.window.data();
        const std::size_t cap = s_.window.capacity();
        std::size_t head = s_.window.head(), len = s_.window.size();
        GuardedSumsLocal<3> sums(s_.sums);
        std::optional<std::array<double, 2>> last = s_.last_value;
        const auto small = [&](auto at) {
            return (bar_col(h, at) <= SMALL_INPUT) & (bar_col(l, at) >= -SMALL_INPUT);
        };
        if (len == cap && GuardedLanes<3>::applies(sums) && std::fabs(ph) <= SMALL_INPUT &&
            std::fabs(pl) <= SMALL_INPUT && std::fabs(pc) <= SMALL_INPUT &&
            bars_pass(i, i1, small)) {
            // The window full and every bar small: the short step, the VM+
            // and VM- sums side by side in two lanes, the TR sum beside a
            // spare lane, one test a step for the rare cases.
            using detail::f64x2;
            const f64x2 zero = {0.0, 0.0};
            GuardedLaneSet<3> lanes(sums);
            const double *const hp = h, *const lp = l, *const cp = c;
            double* const op = o;
            for (; i < i1; ++i) {
                const std::array<double, 3> entry = vortex_entry(hp[i], lp[i], ph, pl, pc);
                ph = hp[i];
                pl = lp[i];
                pc = cp[i];
                std::array<double, 3>& slot = buf[head];
                const f64x2 old[2] = {{slot[0], slot[1]}, {slot[2], 0.0}};
                slot = entry;
                head = head + 1 == cap ? 0 : head + 1;
                const auto rare = lanes.remove_add(0, old[0], f64x2{entry[0], entry[1]}) |
                                  lanes.remove_add(1, old[1], f64x2{entry[2], 0.0});
                if (GuardedLaneSet<3>::any_rare(rare)) [[unlikely]] {
                    const auto resum = [&](std::size_t k) {
                        s_.window.set_indices(head, len);
                        return vortex_column_sum(s_, k);
                    };
                    lanes.settle_rare(old, resum);
                }
                const double tr = lanes.sum[1][0];
                const f64x2 v = tr == 0.0 ? zero : lanes.sum[0] / tr;
                std::memcpy(op + 2 * i, &v, sizeof v);
            }
            lanes.store(sums);
            last = std::array<double, 2>{o[2 * i1 - 2], o[2 * i1 - 1]};
        }
        for (; i < i1; ++i) {
            const std::array<double, 3> entry = vortex_entry(h[i], l[i], ph, pl, pc);
            ph = h[i];
            pl = l[i];
            pc = c[i];
            std::array<double, 3> old{};
            if (ring_push_local(buf, cap, head, len, entry, old))
                #pragma GCC unroll 4
                for (std::size_t k = 0; k < 3; ++k) sums.remove_nonnegative(k, old[k]);
            #pragma GCC unroll 4
            for (std::size_t k = 0; k < 3; ++k) sums.add(k, entry[k]);
            sums.settle_all([&](std::size_t k) {
                s_.window.set_indices(head, len);
                return vortex_column_sum(s_, k);
            });
            if (len != cap) {
                o[2 * i] = o[2 * i + 1] = MISSING;
                continue;
            }
            const double tr = sums.sum[2];
            o[2 * i] = tr == 0.0 ? 0.0 : sums.sum[0] / tr;
            o[2 * i + 1] = tr == 0.0 ? 0.0 : sums.sum[1] / tr;
            last = std::array<double, 2>{o[2 * i], o[2 * i + 1]};
        }
        s_.prev_candle = hlc_candle(ph, pl, pc);
        s_.window.set_indices(head, len);
        sums.store(s_.sums);
        s_.last_value = last;
    });
}

}  // namespace tavelo
