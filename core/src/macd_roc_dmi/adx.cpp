#include "tavelo/macd_roc_dmi/adx.hpp"

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

namespace {

// One bar of the ADX with the DX record and the average held apart, so a batch
// can keep both in locals.
[[gnu::always_inline]] inline std::optional<std::array<double, 3>> adx_advance(
    DxState& dx, std::optional<double>& adx, std::vector<double>& dx_seed, const Candle& c) {
    const std::optional<DxValues> v = dx_update(dx, c);
    if (!v) return std::nullopt;
    const double n = static_cast<double>(dx.period());
    if (adx) {
        adx = (v->dx + (n - 1.0) * *adx) / n;
    } else {
        dx_seed.push_back(v->dx);
        if (dx_seed.size() < dx.period()) return std::nullopt;
        double sum = 0.0;
        for (double d : dx_seed) sum = sum + d;
        adx = sum / n;
    }
    return std::array<double, 3>{v->plus_di, v->minus_di, *adx};
}

}  // namespace

std::optional<std::array<double, 3>> adx_update(AdxState& s, const Candle& c) {
    return adx_advance(s.dx, s.adx, s.dx_seed, c);
}

Result<Adx> Adx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Adx(period);
}

// The DX record and the average in locals over each run of checked bars.
Result<void> Adx::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    check_batch_lengths(3 * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        DxState dx = s_.dx;
        std::optional<double> adx = s_.adx;
        for (std::size_t i = i0; i < i1; ++i) {
            const std::optional<std::array<double, 3>> v =
                adx_advance(dx, adx, s_.dx_seed, hlc_candle(h[i], l[i], c[i]));
            double* row = o + 3 * i;
            for (std::size_t k = 0; k < 3; ++k) row[k] = v ? (*v)[k] : MISSING;
        }
        s_.dx = dx;
        s_.adx = adx;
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
    last_value_ = safe_midpoint(a, adx_window_.front());
    return last_value_;
}

// update's steps with the DX record, the average and the window's indices in
// locals over each run of checked bars.
Result<void> Adxr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        DxState dx = adx_.dx;
        std::optional<double> adx = adx_.adx;
        std::optional<double> last = last_value_;
        double* const buf = adx_window_.data();
        const std::size_t cap = adx_window_.capacity();
        std::size_t head = adx_window_.head(), len = adx_window_.size();
        for (std::size_t i = i0; i < i1; ++i) {
            const std::optional<std::array<double, 3>> v =
                adx_advance(dx, adx, adx_.dx_seed, hlc_candle(h[i], l[i], c[i]));
            o[i] = MISSING;
            if (!v) continue;
            const double a = (*v)[2];
            double dropped = 0.0;
            ring_push_local(buf, cap, head, len, a, dropped);
            if (len != cap) continue;
            last = safe_midpoint(a, buf[head]);
            o[i] = *last;
        }
        adx_.dx = dx;
        adx_.adx = adx;
        last_value_ = last;
        adx_window_.set_indices(head, len);
    });
}

}  // namespace tavelo
