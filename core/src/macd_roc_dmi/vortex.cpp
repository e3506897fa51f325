#include "tavelo/macd_roc_dmi/vortex.hpp"

#include <cmath>
#include <type_traits>

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/guarded_lanes.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/fast/ratio_steps.hpp"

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
// (ph, pl, pc), every later one against the columns one place back):
// terms[4 k .. 4 k + 3] = (VM+, VM-, TR, 0) of bar i0 + k, two bars at a time,
// with the checks of hlc_bars_after beside them, whose answer it answers
// (the terms are then vortex_entry's: checked prices give no NaN, so the
// larger-of is plain).
[[gnu::always_inline]] inline bool vortex_terms(const double* h, const double* l,
                                                const double* c, std::size_t i0,
                                                std::size_t i1, double ph, double pl, double pc,
                                                double* terms) {
    using namespace detail;
    return hlc_bars_after(h, l, c, i0, i1, ph, pl, pc,
                          [&](auto k, auto hi, auto lo, auto, auto p_h, auto p_l, auto p_c) {
                              const auto up = lanes_abs(hi - p_l);
                              const auto down = lanes_abs(lo - p_h);
                              const auto range = lanes_max(lanes_max(hi - lo, lanes_abs(hi - p_c)),
                                                           lanes_abs(lo - p_c));
                              double* const at = terms + 4 * index_of(k);
                              if constexpr (std::is_same_v<decltype(up), const double>) {
                                  lanes_store(at, f64x2{up, down});
                                  lanes_store(at + 2, f64x2{range, 0.0});
                              } else {
                                  const f64x2 zero = {0.0, 0.0};
                                  lanes_store(at, __builtin_shuffle(up, down, m64x2{0, 2}));
                                  lanes_store(at + 2, __builtin_shuffle(range, zero, m64x2{0, 2}));
                                  lanes_store(at + 4, __builtin_shuffle(up, down, m64x2{1, 3}));
                                  lanes_store(at + 6, __builtin_shuffle(range, zero, m64x2{1, 3}));
                              }
                          });
}

// A chunk of short steps: the full window as the chunk found it (its
// entries from slot head on, not written during the chunk) and the chunk's
// own terms.
struct VortexChunk {
    std::array<double, 3>* ring;
    std::size_t cap, head;
    const double* terms;  // (VM+, VM-, TR, 0) of each step
};
// vortex_steps reads the window's entries as three doubles each, one after another.
static_assert(sizeof(std::array<double, 3>) == 3 * sizeof(double));

// Column col of the window after step k of a chunk, summed oldest first
// from 0.0: the ring's entries still in it, then the chunk's up to k.
[[gnu::noinline]] double vortex_window_sum(const VortexChunk& ch, std::size_t k,
                                           std::size_t col) {
    double t = 0.0;
    for (std::size_t i = k + 1; i < ch.cap; ++i) {
        const std::size_t j = ch.head + i >= ch.cap ? ch.head + i - ch.cap : ch.head + i;
        t = t + ch.ring[j][col];
    }
    for (std::size_t i = k + 1 > ch.cap ? k + 1 - ch.cap : 0; i <= k; ++i)
        t = t + ch.terms[4 * i + col];
    return t;
}

// The rare end of step k (vortex_steps' RatioRare): GuardedLaneSet<3>'s
// settle_rare, old the entry that left (and the spare's 0).
void vortex_rare(const void* ctx, std::size_t k, RatioCarry& carry, const double* old) {
    const VortexChunk& ch = *static_cast<const VortexChunk*>(ctx);
    GuardedLaneSet<3> set(GuardedSumsLocal<3>(std::array<GuardedSum, 3>{}));
    for (std::size_t v = 0; v < 2; ++v) {
        set.sum[v] = detail::f64x2{carry.sum[2 * v], carry.sum[2 * v + 1]};
        set.nonzero_less_one[v] =
            detail::m64x2{carry.nonzero_less_one[2 * v], carry.nonzero_less_one[2 * v + 1]};
    }
    const detail::f64x2 left[2] = {{old[0], old[1]}, {old[2], old[3]}};
    auto resum = [&](std::size_t col) { return vortex_window_sum(ch, k, col); };
    set.settle_rare(left, resum);
    for (std::size_t v = 0; v < 2; ++v) {
        carry.sum[2 * v] = set.sum[v][0];
        carry.sum[2 * v + 1] = set.sum[v][1];
    }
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
        for (std::size_t k = 0; k < 3; ++k) s.sums[k].remove_nonnegative_watched(old[k]);
    }
    s.window.push_back(entry);
    for (std::size_t k = 0; k < 3; ++k) s.sums[k].add(entry[k]);
    // An all-zero column sums to exactly 0.0; an overflowed or rounding-eroded
    // sum, or the sums a term that dwarfed them left, are rebuilt from the
    // window, oldest first, and the three sums of the two ratios rebuild together.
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
// candle checks beside them (columns read once; four bars to a vector where
// the processor level has a body for it), then vortex_steps over them: the
// VM+, VM- and TR sums step in registers with one test a step for the rare
// cases, the rows a step behind. The entries leaving the window come from
// the window itself, then from the chunk's own terms; the window is written
// once, at the end, with the entries the steps would have left in it. A
// chunk that cannot (or fails those checks) goes through the checks and
// update's steps with the previous bar, the window's indices and the sums in
// locals.
Result<void> Vortex::batch(std::span<const double> high, std::span<const double> low,
                           std::span<const double> close, std::span<double> out) {
    check_batch_lengths(2 * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    // Each step's (VM+, VM-, TR, 0), and the (VM+, VM-, TR, spare) sums after it.
    double terms[4 * BAR_CHUNK], settled[4 * BAR_CHUNK];
    const VortexTermsBody wide_terms = vortex_terms_body();
    const auto short_steps = [&](std::size_t i0, std::size_t i1) {
        if (!s_.prev_candle || !s_.window.full()) return false;
        const double ph = s_.prev_candle->high, pl = s_.prev_candle->low,
                     pc = s_.prev_candle->close;
        if (!(std::fabs(ph) <= SMALL_INPUT && std::fabs(pl) <= SMALL_INPUT &&
              std::fabs(pc) <= SMALL_INPUT))
            return false;
        GuardedSumsLocal<3> sums(s_.sums);
        if (!GuardedLanes<3>::applies(sums)) return false;
        if (!(wide_terms ? wide_terms(h + i0, l + i0, c + i0, i1 - i0, ph, pl, pc, terms)
                         : vortex_terms(h, l, c, i0, i1, ph, pl, pc, terms)))
            return false;
        const std::size_t m = i1 - i0;
        const VortexChunk chunk{s_.window.data(), s_.window.capacity(), s_.window.head(), terms};
        // The leaving entries: the window's, from the head to the end of the
        // buffer and then from its start, then the chunk's cap steps back.
        RatioLeaving leaving{};
        leaving.ring_a[0] = chunk.ring[chunk.head].data();
        leaving.ring_b[0] = chunk.ring[0].data();
        leaving.ring_n[0] = std::min(chunk.cap, m);
        leaving.ring_a_n[0] = std::min(leaving.ring_n[0], chunk.cap - chunk.head);
        leaving.lag[0] = chunk.cap;
        RatioCarry carry{};
        for (std::size_t k = 0; k < 3; ++k) {
            carry.sum[k] = sums.sum[k];
            carry.nonzero_less_one[k] = static_cast<long long>(sums.nonzero[k]) - 1;
        }
        // The spare lane: the sum 1.0 with one non-zero term, never moving.
        carry.sum[3] = 1.0;
        carry.nonzero_less_one[3] = 0;
        for (double& w : carry.watch) w = GuardedLaneSet<3>::watch(chunk.cap);
        const std::size_t next = close.size() - i1 < BAR_CHUNK ? close.size() - i1 : BAR_CHUNK;
        vortex_steps(terms, m, leaving, carry, settled, o + 2 * i0, vortex_rare, &chunk,
                     RatioAhead{{h + i1, l + i1, c + i1}, next});
        // The window as the steps leave it: the entry of step k in the slot
        // of the one it replaced, the head m slots on.
        const std::size_t cap = chunk.cap;
        const std::size_t last = m < cap ? m : cap;
        std::size_t at = (chunk.head + (m - last)) % cap;
        for (std::size_t k = m - last; k < m; ++k) {
            chunk.ring[at] = {terms[4 * k], terms[4 * k + 1], terms[4 * k + 2]};
            at = at + 1 == cap ? 0 : at + 1;
        }
        s_.window.set_indices((chunk.head + m) % cap, cap);
        // Of non-negative terms, the magnitude held is the sum.
        for (std::size_t k = 0; k < 3; ++k) {
            sums.sum[k] = sums.magnitude[k] = carry.sum[k];
            sums.nonzero[k] = static_cast<std::uint64_t>(carry.nonzero_less_one[k] + 1);
        }
        sums.store(s_.sums);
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
                for (std::size_t k = 0; k < 3; ++k) sums.remove_nonnegative_watched(k, old[k]);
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
