// The four-bar vectors of the volume indexes' passes never cross a call
// boundary of baseline code (map_bars_wide inlines everything it calls), so
// the warning about their argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/volume/cumulative_lines.hpp"

#include <bit>
#include <cstdint>

#include "tavelo/blocks/bar_quads.hpp"
#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/fast/volume_lines.hpp"

namespace tavelo {

template <bool PriceWeighted>
double VolumeLine<PriceWeighted>::step(double c, double v) {
    if constexpr (PriceWeighted) {
        seen_ = true;
        if (prev_close_) {
            const double p = *prev_close_;
            const double ratio = (p != 0.0) ? (c - p) / p : 0.0;
            line_ = v * ratio + line_;
        }
        prev_close_ = c;
    } else {
        if (prev_close_) {
            const double p = *prev_close_;
            if (c > p)
                line_ = v + line_;
            else if (c < p)
                line_ = line_ - v;
        }
        prev_close_ = c;
        seen_ = true;
    }
    return line_;
}

// update's steps; once there is a previous close, a chunk in one pass with
// the checks beside the terms, the columns read once, and only a chunk with a
// bad bar through the checks first. The VPT's chunk in the body of the
// processor level (vpt_chunk: its v * ratio + line as it stands); the OBV's
// here, two bars at a time: each pair's terms, then the line's two additions
// (the terms' work overlaps the line's chain), its step as one addition:
// v + line = line + v, line - v = line + (-v), and an unchanged line is
// line + (-0.0), exactly.
template <bool PriceWeighted>
Result<void> VolumeLine<PriceWeighted>::batch(std::span<const double> close,
                                              std::span<const double> volume,
                                              std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *c = close.data(), *v = volume.data();
    double* const o = out.data();
    // The OBV's term of a bar (or two) after the previous close p, and the test.
    const auto term = [](auto cl, auto p, auto vo) {
        using namespace detail;
        const auto d = lanes_pick(lanes_lt(p, cl), vo,
                                  lanes_pick(lanes_lt(cl, p), -vo, lanes_const(vo, -0.0)));
        return std::pair{d, close_volume_passes(cl, vo)};
    };
    return close_volume_runs_fast(
        close, volume,
        [&](std::size_t i0, std::size_t i1) {
            using namespace detail;
            if (!prev_close_) return false;
            const double prev = i0 == 0 ? *prev_close_ : c[i0 - 1];
            if constexpr (PriceWeighted) {
                if (!vpt_chunk(c + i0, v + i0, o + i0, i1 - i0, prev, &line_)) return false;
            } else {
                const auto [d0, ok0] = term(c[i0], prev, v[i0]);
                bool good = ok0;
                double line = line_ + d0;
                o[i0] = line;
                std::size_t i = i0 + 1;
                lane_mask pass = lanes_all();
                for (; i1 - i >= 2; i += 2) {
                    const auto [d, ok] = term(bar_col(c, BarPair{i}), bar_col(c, BarPair{i - 1}),
                                              bar_col(v, BarPair{i}));
                    pass = lanes_and(pass, ok);
                    const double first = line + d[0];
                    line = first + d[1];
                    lanes_store(o + i, f64x2{first, line});
                }
                good &= lanes_pass(pass);
                if (i < i1) {
                    const auto [d, ok] = term(c[i], c[i - 1], v[i]);
                    good &= static_cast<bool>(ok);
                    line = line + d;
                    o[i] = line;
                }
                if (!good) return false;
                line_ = line;
            }
            prev_close_ = c[i1 - 1];
            seen_ = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            VolumeLine s = *this;
            for (std::size_t i = i0; i < i1; ++i) o[i] = s.step(c[i], v[i]);
            *this = s;
        });
}

template class VolumeLine<false>;
template class VolumeLine<true>;

namespace {

// A double whose bits are all set: a mask word (never used as a number).
const double ALL_BITS = std::bit_cast<double>(~std::uint64_t{0});

// index = r[k] * index + index where moves[k] has all bits set, else index
// unchanged, for k = 0 .. m - 1; r[k] becomes the index after bar k. The
// choice through the mask's bits, so no branch follows the data.
double index_steps(double* r, const double* moves, std::size_t m, double index) {
#if defined(__SSE2__)
    __m128d x = _mm_set_sd(index);
    for (std::size_t k = 0; k < m; ++k) {
        const __m128d next = _mm_add_sd(_mm_mul_sd(_mm_set_sd(r[k]), x), x);
        const __m128d mask = _mm_set_sd(moves[k]);
        x = _mm_or_pd(_mm_and_pd(mask, next), _mm_andnot_pd(mask, x));
        r[k] = _mm_cvtsd_f64(x);
    }
    return _mm_cvtsd_f64(x);
#else
    for (std::size_t k = 0; k < m; ++k) {
        if (std::bit_cast<std::uint64_t>(moves[k]) != 0) index = r[k] * index + index;
        r[k] = index;
    }
    return index;
#endif
}

}  // namespace

template <bool Positive>
double VolumeIndex<Positive>::step(double c, double v) {
    if (prev_close_ && prev_volume_) {
        const double p = *prev_close_;
        const double q = *prev_volume_;
        const bool moved = Positive ? (v > q) : (v < q);
        if (p != 0.0 && moved) index_ = ((c - p) / p) * index_ + index_;
    }
    prev_close_ = c;
    prev_volume_ = v;
    seen_ = true;
    return index_;
}

// As VolumeLine's batch: once there is a previous bar, each bar's ratio and
// whether it moves the index two bars at a time with the checks beside them,
// then the index bar by bar, the choice made with a bit mask (no branch).
template <bool Positive>
Result<void> VolumeIndex<Positive>::batch(std::span<const double> close,
                                          std::span<const double> volume, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return close_volume_runs_fast(
        close, volume,
        [&](std::size_t i0, std::size_t i1) {
            if (!prev_close_ || !prev_volume_) return false;
            // moves[k]: all bits set where bar i0 + k moves the index, else 0.
            double moves[BAR_CHUNK];
            const auto ratio = [](auto cl, auto p, auto vo) {
                return std::pair{(cl - p) / p, close_volume_passes(cl, vo)};
            };
            const auto moving = [](auto cl, auto p, auto vo, auto q) {
                using namespace detail;
                const auto moved = Positive ? lanes_lt(q, vo) : lanes_lt(vo, q);
                return std::pair{lanes_keep(lanes_and(lanes_ne(p, 0.0), moved),
                                            lanes_const(vo, ALL_BITS)),
                                 close_volume_passes(cl, vo)};
            };
            double* const r = o + i0;  // the ratios, then the index in their place
            std::size_t i = i0;
            bool good = true;
            if (i == 0) {
                const double p = *prev_close_, q = *prev_volume_;
                r[0] = ratio(c[0], p, v[0]).first;
                moves[0] = moving(c[0], p, v[0], q).first;
                good = close_volume_passes(c[0], v[0]);
                ++i;
            }
            const std::size_t k0 = i - i0;
            good &= map_bars_at_level(0, i1 - i, r + k0, ratio, c + i, c + i - 1, v + i);
            map_bars_at_level(0, i1 - i, moves + k0, moving, c + i, c + i - 1, v + i, v + i - 1);
            if (!good) return false;
            index_ = index_steps(r, moves, i1 - i0, index_);
            prev_close_ = c[i1 - 1];
            prev_volume_ = v[i1 - 1];
            seen_ = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            VolumeIndex s = *this;
            for (std::size_t i = i0; i < i1; ++i) o[i] = s.step(c[i], v[i]);
            *this = s;
        });
}

template class VolumeIndex<false>;
template class VolumeIndex<true>;

}  // namespace tavelo
