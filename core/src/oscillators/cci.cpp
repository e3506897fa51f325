#include "tavelo/oscillators/cci.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/segment_lanes.hpp"
#include "tavelo/blocks/sum3_columns.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavelo {

namespace {

// The window summed oldest first from -0.0, with the sum of its magnitudes.
GuardedSum::Exact window_sum(const FixedRing<double>& w) {
    GuardedSum::Exact e{-0.0, 0.0};
    w.for_each([&](double v) {
        e.sum = e.sum + v;
        e.magnitude = e.magnitude + std::fabs(v);
    });
    return e;
}

}  // namespace

namespace {

inline double typical_price(double high, double low, double close) {
    return ((high + low) + close) / 3.0;
}

// A price that leaves outweighing DWARFED times the magnitude of the prices
// held: every step it was held rounded the sum at its scale, a residue the
// mean would carry until the next lap, divided by a deviation of the prices
// held, far below it.
constexpr double DWARFED = 2.0;

// tp enters the window, its sum (re-summed at every lap and as soon as a
// price that dwarfed the window has left, repaired by the guard) and the run
// of equal prices: the steps of cci_update before its answer, beside the
// bar's entry into the run of equal exact sums.
inline void cci_push(CciState& s, double tp) {
    double left = 0.0;
    if (s.window.full()) {
        left = s.window.front();
        s.sum.remove(left);
        s.window.pop_front();
    }
    s.window.push_back(tp);
    s.sum.add(tp);
    s.run.push(tp);
    s.since_resum += 1;
    if (s.since_resum >= s.period) {
        s.sum.take(window_sum(s.window));
        s.since_resum = 0;
    } else if (std::fabs(left) > DWARFED * s.sum.magnitude) [[unlikely]] {
        s.sum.take(window_sum(s.window));
    }
    s.sum.settle([&] { return window_sum(s.window); });
}

}  // namespace

OptDouble cci_update(CciState& s, const Candle& c) {
    const double tp = typical_price(c.high, c.low, c.close);
    cci_push(s, tp);
    s.bars.push(c.high, c.low, c.close);
    if (!s.window.full()) return std::nullopt;
    if (s.flat_as_quoted()) return 0.0;
    const double n = static_cast<double>(s.period);
    const double mean = s.mean(tp);
    double dev = -0.0;
    s.window.for_each([&](double x) { dev = dev + std::fabs(x - mean); });
    const double md = dev / n;
    if (md == 0.0) return 0.0;
    return (tp - mean) / (md * s.scale);
}

OptDouble stochastic_cci_update(StochasticCciState& s, const Candle& c) {
    const OptDouble v = cci_update(s.cci, c);
    if (!v) return std::nullopt;
    if (s.cci_window.full()) s.cci_window.pop_front();
    s.cci_window.push_back(*v);
    if (!s.cci_window.full()) return std::nullopt;
    double lo = std::numeric_limits<double>::max();
    double hi = -std::numeric_limits<double>::max();
    s.cci_window.for_each([&](double x) {
        if (x < lo) lo = x;
        if (x > hi) hi = x;
    });
    if (hi - lo == 0.0) return 50.0;
    return ((*v - lo) / (hi - lo)) * 100.0;
}

Result<Cci> Cci::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Cci(period);
}

// The windows' sums step bar by bar as in cci_update; the typical prices go
// to a chunk buffer behind the window's earlier values, so that each bar's
// window is a run of the buffer, and the mean absolute deviations of eight
// neighbouring windows are summed at once, each lane in its window's order
// (window_lanes.hpp), then the answers two at a time; the few bars whose
// window may be flat as its quotes see it are then tested, and those that are
// answer 0, as in cci_update.
// The longest window whose batch takes the buffered lanes.
constexpr std::size_t LANE_WINDOW = 4096;

Result<void> Cci::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const std::size_t n = s_.period;
    if (n > LANE_WINDOW)
        return hlc_batch([&](const Candle& c) { return cci_update(s_, c); }, high, low, close, out);
    constexpr std::size_t CHUNK = 512;
    std::vector<double> buf(n + CHUNK);  // the window's values before the chunk, then the chunk's
    double means[CHUNK];
    const double dn = static_cast<double>(n);
    const f64x2 dn2 = lanes::splat(dn);
    const f64x2 scale2 = lanes::splat(s_.scale);
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        for (std::size_t c0 = i0; c0 < i1; c0 += CHUNK) {
            const std::size_t m = std::min(CHUNK, i1 - c0);
            std::size_t held = 0;
            s_.window.for_each([&](double v) { buf[held++] = v; });
            const std::size_t base = held;  // buf[base + k] is bar c0 + k's price
            std::uint16_t flat[CHUNK];
            // Bar c0 + k's h + l + c, its band with the bar before, and its
            // difference from the bar before's against the band.
            double sums[CHUNK], bands[CHUNK], diffs[CHUNK];
            // The typical prices, and whether each bar lies near the one
            // before (sum3_near): from the sums and tails side by side where
            // every bar passes sum3_certain, else bar by bar.
            const double *hh = high.data() + c0, *ll = low.data() + c0, *cc = close.data() + c0;
            double* const tps = &buf[base];
            const bool lanes = sum3_differences(hh, ll, cc, m, s_.bars.last, sums, bands, diffs);
            if (!lanes) {
                // A band of 1 and a difference of 0 (near) or 8 (not).
                Sum3Key prev = s_.bars.last;
                for (std::size_t k = 0; k < m; ++k) {
                    const Sum3Key key = sum3_key(hh[k], ll[k], cc[k]);
                    bands[k] = 1.0;
                    diffs[k] = sum3_near(key, prev) ? 0.0 : 8.0;
                    prev = key;
                }
            }
            std::size_t k2 = 0;
            for (; m - k2 >= 2; k2 += 2) {
                lanes::store(tps + k2, tps + k2 + 1, load2(sums + k2) / lanes::splat(3.0));
            }
            if (k2 < m) tps[k2] = sums[k2] / 3.0;
            // flat[0 .. flats): the bars whose window may be flat.
            std::size_t flats = 0;
            Sum3Window& bars = s_.bars;
            const Sum3Key before = bars.last;
            const std::uint64_t near_before = bars.near;
            const std::size_t held_bars = bars.bars.size();
            for (std::size_t k = 0; k < m; ++k) {
                const double tp = tps[k];
                cci_push(s_, tp);
                means[k] = s_.mean(tp);
                bars.extend((bars.near != 0) & (std::fabs(diffs[k]) <= bands[k] * 4.0));
                flat[flats] = static_cast<std::uint16_t>(k);
                flats += static_cast<std::size_t>((bars.near >= n) & !s_.run.covers(n));
            }
            // The flat windows among those that may be: a window's bars
            // before the chunk are those the run kept, or the bar before
            // the chunk alone where the run was one bar long.
            const auto bar_at = [&](std::size_t k, std::size_t j) -> std::array<double, 3> {
                // Bar j of the window that ends at bar c0 + k.
                const std::size_t g = k + 1 + j;  // counted from n before bar c0
                if (g >= n) return {hh[g - n], ll[g - n], cc[g - n]};
                if (held_bars == 0) return {before.hi, before.lo, before.cl};
                return bars.bars[held_bars + g - n];
            };
            std::size_t flat_windows = 0;
            for (std::size_t f = 0; f < flats; ++f) {
                const std::size_t k = flat[f];
                flat[flat_windows] = static_cast<std::uint16_t>(k);
                flat_windows += static_cast<std::size_t>(
                    sum3_flat(n, [&](std::size_t j) { return bar_at(k, j); }));
            }
            bars.keep_chunk(hh, ll, cc, m, before, near_before);
            bars.last = sum3_key(hh[m - 1], ll[m - 1], cc[m - 1]);
            // Bars k < q came before the window filled.
            const std::size_t q = held + 1 >= n ? 0 : std::min(m, n - 1 - held);
            for (std::size_t j = 0; j < q; ++j) o[c0 + j] = MISSING;
            const auto answer = [&](f64x2 dev, std::size_t j) {
                const f64x2 md = dev / dn2;
                const f64x2 tp = load2(&buf[base + j]);
                const f64x2 mean = load2(&means[j]);
                const f64x2 r = (tp - mean) / (md * scale2);
                lanes::store(o + c0 + j, o + c0 + j + 1,
                             lanes::select(lanes::equal(md, lanes::splat(0.0)), lanes::splat(0.0), r));
            };
            std::size_t j = q;
            for (; j + 8 <= m; j += 8) {
                const double* b = &buf[base + j + 1 - n];
                const f64x2 m0 = load2(&means[j]), m1 = load2(&means[j + 2]);
                const f64x2 m2 = load2(&means[j + 4]), m3 = load2(&means[j + 6]);
                f64x2 a0 = lanes::splat(-0.0), a1 = a0, a2 = a0, a3 = a0;
                for (std::size_t t = 0; t < n; ++t) {
                    a0 = a0 + lanes::vabs(load2(b + t) - m0);
                    a1 = a1 + lanes::vabs(load2(b + t + 2) - m1);
                    a2 = a2 + lanes::vabs(load2(b + t + 4) - m2);
                    a3 = a3 + lanes::vabs(load2(b + t + 6) - m3);
                }
                answer(a0, j);
                answer(a1, j + 2);
                answer(a2, j + 4);
                answer(a3, j + 6);
            }
            for (; j < m; ++j) {
                const double* b = &buf[base + j + 1 - n];
                const double mean = means[j];
                double dev = -0.0;
                for (std::size_t t = 0; t < n; ++t) dev = dev + std::fabs(b[t] - mean);
                const double md = dev / dn;
                o[c0 + j] = md == 0.0 ? 0.0 : (buf[base + j] - mean) / (md * s_.scale);
            }
            for (std::size_t f = 0; f < flat_windows; ++f) o[c0 + flat[f]] = 0.0;
        }
    });
}

Result<StochasticCci> StochasticCci::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return StochasticCci(period);
}

Result<void> StochasticCci::batch(std::span<const double> high, std::span<const double> low,
                                  std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return stochastic_cci_update(s_, c); }, high, low,
                     close, out);
}

}  // namespace tavelo
