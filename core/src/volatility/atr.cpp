#include "tavelo/volatility/atr.hpp"

#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/hlc_columns.hpp"
#include "tavelo/fast/candle_exact.hpp"
#include "tavelo/blocks/bar_quads.hpp"


namespace tavelo {

// update's steps over each run of checked bars, the previous close a flag and
// a value in locals; once there is a previous close, a chunk runs unchecked
// with the checks beside the true ranges (the columns read once), and only a
// chunk with a bad bar goes through the checks first.
Result<void> TrueRange::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs_fast(
        high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            if (!prev_close_) return false;
            // Bar i against the close before it: the previous close for bar
            // 0, else column c one place back. Finite values give no NaN, so
            // max_of is the plain larger-of there.
            std::size_t i = i0;
            bool good = true;
            if (i == 0) {
                good = hlc_bar_passes(h[0], l[0], c[0]);
                o[0] = true_range(h[0], l[0], *prev_close_);
                ++i;
            }
            good &= map_bars_at_level(
                0, i1 - i, o + i,
                [](auto hi, auto lo, auto cl, auto pc) {
                    using namespace detail;
                    const auto tr = lanes_max(lanes_max(hi - lo, lanes_abs(hi - pc)), lanes_abs(lo - pc));
                    return std::pair{tr, hlc_bar_passes(hi, lo, cl)};
                },
                h + i, l + i, c + i, c + i - 1);
            if (!good) return false;
            prev_close_ = c[i1 - 1];
            has_output_ = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            bool has_prev = prev_close_.has_value();
            double prev = has_prev ? *prev_close_ : 0.0;
            for (std::size_t i = i0; i < i1; ++i) {
                o[i] = has_prev ? true_range(h[i], l[i], prev) : h[i] - l[i];
                prev = c[i];
                has_prev = true;
            }
            if (has_prev) prev_close_ = prev;
            has_output_ = has_output_ || i1 > i0;
        });
}

Result<Atr> Atr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Atr(period);
}

bool Atr::columns_valid(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close) {
    return hlc_columns_valid(high, low, close);
}

namespace {

// Bars i0 .. i1 - 1 (checked) through the ATR rule on the state s: bar by bar
// until seeded, then the steady loop of the processor's level (the average
// in a register; out[i] the average, or with Natr the NATR value). *last
// gets the last NATR value when there was one.
template <bool Natr>
void atr_run(AtrState& s, const double* h, const double* l, const double* c, double* o,
             std::size_t i0, std::size_t i1, OptDouble* last = nullptr) {
    std::size_t i = i0;
    for (; i < i1 && !s.seeded; ++i) {
        const OptDouble v = s.update(h[i], l[i], c[i]);
        if (!v) {
            o[i] = MISSING;
            continue;
        }
        if constexpr (Natr) {
            o[i] = c[i] == 0.0 ? 0.0 : (*v * 100.0) / c[i];
            *last = o[i];
        } else {
            o[i] = *v;
        }
    }
    if (i == i1) return;
    const auto steady = Natr ? natr_exact_steady : atr_exact_steady;
    s.atr = steady(h, l, c, o, i, i1, *s.prev_close, s.atr, s.period_minus_one, s.inv_period,
                   nullptr);
    s.prev_close = c[i1 - 1];
    if constexpr (Natr) *last = o[i1 - 1];
}

// A chunk i0 .. i1 - 1 of a seeded state, unchecked, through the steady loop
// that checks the bars as it goes: false (s untouched) when a bar failed.
template <bool Natr>
bool atr_run_unchecked(AtrState& s, const double* h, const double* l, const double* c,
                       double* o, std::size_t i0, std::size_t i1,
                       OptDouble* last = nullptr) {
    if (!s.seeded) return false;
    bool ok = false;
    const auto steady = Natr ? natr_exact_steady : atr_exact_steady;
    const double atr = steady(h, l, c, o, i0, i1, *s.prev_close, s.atr, s.period_minus_one,
                              s.inv_period, &ok);
    if (!ok) return false;
    s.atr = atr;
    s.prev_close = c[i1 - 1];
    if constexpr (Natr) *last = o[i1 - 1];
    return true;
}

}  // namespace

// A chunk at a time: a seeded state runs the steady loop that checks the bars
// as it goes (the columns read once), a warming one checks the chunk first;
// the state runs in a copy that is kept only when every bar passed.
Result<void> Atr::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    const std::size_t n = out.size();
    if (high.size() != n || low.size() != n || close.size() != n)
        panic("high, low, close and the output must be equal length");
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    AtrState s = s_;
    for (std::size_t i0 = 0; i0 < n; i0 += BAR_CHUNK) {
        const std::size_t i1 = n - i0 > BAR_CHUNK ? i0 + BAR_CHUNK : n;
        if (atr_run_unchecked<false>(s, h, l, c, o, i0, i1)) continue;
        if (!bars_pass(i0, i1, [&](auto at) {
                return hlc_bar_passes(bar_col(h, at), bar_col(l, at), bar_col(c, at));
            }))
            return fail(CoreError::input_refused(COLUMNS_MESSAGE));
        atr_run<false>(s, h, l, c, o, i0, i1);
    }
    s_ = s;
    return {};
}

Result<Natr> Natr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Natr(period);
}

// update's steps over the checked bars: the ATR state in a local copy, the
// seeded bars through the steady loop of the processor's level (checking them
// as it goes).
Result<void> Natr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs_fast(
        high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            return atr_run_unchecked<true>(s_, h, l, c, o, i0, i1, &last_value_);
        },
        [&](std::size_t i0, std::size_t i1) {
            AtrState s = s_;
            atr_run<true>(s, h, l, c, o, i0, i1, &last_value_);
            s_ = s;
        });
}

}  // namespace tavelo
