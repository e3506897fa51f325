#include "tavelo/macd_roc_dmi/vortex.hpp"

#include <cmath>
#include <cstring>
#include <type_traits>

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

// The terms of bars i0 .. i1 - 1 (bar i0 against the previous bar
// (ph, pl, pc), every later one against the columns one place back): vm[k]
// = (VM+, VM-) and tr[k] the true range of bar i0 + k, two bars at a time,
// with the checks of hlc_bars_after beside them, whose answer it answers
// (the terms are then vortex_entry's: checked prices give no NaN, so the
// larger-of is plain).
[[gnu::always_inline]] inline bool vortex_terms(const double* h, const double* l,
                                                const double* c, std::size_t i0,
                                                std::size_t i1, double ph, double pl, double pc,
                                                detail::f64x2* vm, double* tr) {
    using namespace detail;
    return hlc_bars_after(h, l, c, i0, i1, ph, pl, pc,
                          [&](auto k, auto hi, auto lo, auto, auto p_h, auto p_l, auto p_c) {
                              const auto up = lanes_abs(hi - p_l);
                              const auto down = lanes_abs(lo - p_h);
                              const auto range = lanes_max(lanes_max(hi - lo, lanes_abs(hi - p_c)),
                                                           lanes_abs(lo - p_c));
                              const std::size_t j = index_of(k);
                              if constexpr (std::is_same_v<decltype(up), const double>) {
                                  vm[j] = f64x2{up, down};
                                  tr[j] = range;
                              } else {
                                  vm[j] = __builtin_shuffle(up, down, m64x2{0, 2});
                                  vm[j + 1] = __builtin_shuffle(up, down, m64x2{1, 3});
                                  lanes_store(tr + j, range);
                              }
                          });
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

// Each chunk of bars first tries the short step: with the window full, no
// huge term held and the previous bar small, every bar's terms with the
// candle checks beside them (columns read once), then the steps over them,
// the VM+ and VM- sums side by side in two lanes and the TR sum beside a
// spare lane, one test a step for the rare cases. A chunk that cannot (or
// fails those checks) goes through the checks and update's steps with the
// previous bar, the window's indices and the sums in locals.
Result<void> Vortex::batch(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    using detail::f64x2;
    f64x2 vm[BAR_CHUNK];
    double tr[BAR_CHUNK];
    const auto short_steps = [&](std::size_t i0, std::size_t i1) {
        if (!s_.prev_candle || !s_.window.full()) return false;
        const double ph = s_.prev_candle->high, pl = s_.prev_candle->low,
                     pc = s_.prev_candle->close;
        if (!(std::fabs(ph) <= SMALL_INPUT && std::fabs(pl) <= SMALL_INPUT &&
              std::fabs(pc) <= SMALL_INPUT))
            return false;
        GuardedSumsLocal<3> sums(s_.sums);
        if (!GuardedLanes<3>::applies(sums)) return false;
        if (!vortex_terms(h, l, c, i0, i1, ph, pl, pc, vm, tr)) return false;
        std::array<double, 3>* const buf = s_.window.data();
        const std::size_t cap = s_.window.capacity();
        std::size_t head = s_.window.head();
        const f64x2 zero = {0.0, 0.0};
        GuardedLaneSet<3> lanes(sums);
        double* const op = o + 2 * i0;
        const std::size_t m = i1 - i0;
        for (std::size_t k = 0; k < m; ++k) {
            std::array<double, 3>& slot = buf[head];
            const f64x2 old[2] = {{slot[0], slot[1]}, {slot[2], 0.0}};
            const f64x2 t = vm[k];
            slot = {t[0], t[1], tr[k]};
            head = head + 1 == cap ? 0 : head + 1;
            const auto rare =
                lanes.remove_add(0, old[0], t) | lanes.remove_add(1, old[1], f64x2{tr[k], 0.0});
            if (GuardedLaneSet<3>::any_rare(rare)) [[unlikely]] {
                const auto resum = [&](std::size_t col) {
                    s_.window.set_indices(head, cap);
                    return vortex_column_sum(s_, col);
                };
                lanes.settle_rare(old, resum);
            }
            const double range = lanes.sum[1][0];
            const f64x2 v = range == 0.0 ? zero : lanes.sum[0] / range;
            std::memcpy(op + 2 * k, &v, sizeof v);
        }
        lanes.store(sums);
        sums.store(s_.sums);
        s_.window.set_indices(head, cap);
        s_.prev_candle = hlc_candle(h[i1 - 1], l[i1 - 1], c[i1 - 1]);
        s_.last_value = std::array<double, 2>{o[2 * i1 - 2], o[2 * i1 - 1]};
        return true;
    };
    return hlc_runs_fast(high, low, close, short_steps, [&](std::size_t i0, std::size_t i1) {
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
