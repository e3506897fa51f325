#include "tavelo/macd_roc_dmi/adx.hpp"

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

namespace {

// The average's step. Out of line so that update and every batch loop run the
// same instructions: once the average holds a NaN and a new DX is NaN too, the
// NaN that comes out depends on the order the compiler gives the addition's
// operands, and inlined copies may order them differently.
[[gnu::noinline]] double adx_step(double dx, double adx, double n) {
    return (dx + (n - 1.0) * adx) / n;
}

// ADXR's midpoint, out of line for the same reason (two NaN operands).
[[gnu::noinline]] double adxr_midpoint(double adx, double oldest) {
    return safe_midpoint(adx, oldest);
}

// The ADX rule for a bar after the first: its movement and true range enter
// the smoothings, then its DX the average (`adx`, meaningful once `seeded`),
// held apart so that a batch can keep them in locals.
[[gnu::always_inline]] inline std::optional<std::array<double, 3>> adx_advance(
    WilderSums<3>& sums, bool& seeded, double& adx, std::vector<double>& dx_seed,
    const DirectionalBar& b) {
    if (!sums.push({b.plus_dm, b.minus_dm, b.tr})) return std::nullopt;
    const DxValues v = dx_values(sums);
    const double n = static_cast<double>(sums.period);
    if (seeded) {
        adx = adx_step(v.dx, adx, n);
    } else {
        dx_seed.push_back(v.dx);
        if (dx_seed.size() < sums.period) return std::nullopt;
        double sum = 0.0;
        for (double d : dx_seed) sum = sum + d;
        adx = sum / n;
        seeded = true;
    }
    return std::array<double, 3>{v.plus_di, v.minus_di, adx};
}

// The bars of a run of checked columns through the ADX rule, the previous bar,
// the smoothings and the average in locals: emit(i, row) for each bar with an
// ADX, missing(i) for the others.
template <class Emit, class Missing>
[[gnu::always_inline]] inline void adx_bars(AdxState& s, const double* h, const double* l,
                                            const double* c, std::size_t i0, std::size_t i1,
                                            Emit&& emit, Missing&& missing) {
    WilderSums<3> sums = s.dx.sums;
    bool seeded = s.adx.has_value();
    double adx = seeded ? *s.adx : 0.0;
    directional_chunk(
        s.dx.prev_candle, h, l, c, i0, i1,
        [&](std::size_t i, const DirectionalBar& b) {
            if (const auto row = adx_advance(sums, seeded, adx, s.dx_seed, b))
                emit(i, *row);
            else
                missing(i);
        },
        missing);
    s.dx.sums = sums;
    if (seeded) s.adx = adx;
}

}  // namespace

std::optional<std::array<double, 3>> adx_update(AdxState& s, const Candle& c) {
    const std::optional<DirectionalBar> b = directional_bar(s.dx.prev_candle, c);
    if (!b) return std::nullopt;
    bool seeded = s.adx.has_value();
    double adx = seeded ? *s.adx : 0.0;
    const std::optional<std::array<double, 3>> row =
        adx_advance(s.dx.sums, seeded, adx, s.dx_seed, *b);
    if (seeded) s.adx = adx;
    return row;
}

Result<Adx> Adx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Adx(period);
}

// adx_bars over each run of checked bars.
Result<void> Adx::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    check_batch_lengths(3 * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        adx_bars(
            s_, h, l, c, i0, i1,
            [&](std::size_t i, const std::array<double, 3>& row) {
                o[3 * i] = row[0];
                o[3 * i + 1] = row[1];
                o[3 * i + 2] = row[2];
            },
            [&](std::size_t i) { o[3 * i] = o[3 * i + 1] = o[3 * i + 2] = MISSING; });
    });
}

Result<Adxr> Adxr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Adxr(period);
}

// The midpoint of the new ADX and the oldest one held (n - 1 bars earlier),
// once n ADX values are held.
std::optional<double> Adxr::update(const Candle& c) {
    const std::optional<std::array<double, 3>> v = adx_update(adx_, c);
    if (!v) return std::nullopt;
    const double a = (*v)[2];
    if (adx_window_.full()) adx_window_.pop_front();
    adx_window_.push_back(a);
    if (!adx_window_.full()) return std::nullopt;
    last_value_ = adxr_midpoint(a, adx_window_.front());
    return last_value_;
}

// update's steps over each run of checked bars: adx_bars, the window's
// indices and the last value in locals.
Result<void> Adxr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        std::optional<double> last = last_value_;
        double* const buf = adx_window_.data();
        const std::size_t cap = adx_window_.capacity();
        std::size_t head = adx_window_.head(), len = adx_window_.size();
        adx_bars(
            adx_, h, l, c, i0, i1,
            [&](std::size_t i, const std::array<double, 3>& row) {
                const double a = row[2];
                double dropped = 0.0;
                ring_push_local(buf, cap, head, len, a, dropped);
                if (len != cap) {
                    o[i] = MISSING;
                    return;
                }
                last = adxr_midpoint(a, buf[head]);
                o[i] = *last;
            },
            [&](std::size_t i) { o[i] = MISSING; });
        last_value_ = last;
        adx_window_.set_indices(head, len);
    });
}

}  // namespace tavelo
