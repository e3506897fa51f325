#include "tavelo/macd_roc_dmi/adx.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"

namespace tavelo {

std::optional<std::array<double, 3>> adx_update(AdxState& s, const Candle& c) {
    const std::optional<DxValues> v = dx_update(s.dx, c);
    if (!v) return std::nullopt;
    const double n = static_cast<double>(s.period());
    if (s.adx) {
        s.adx = (v->dx + (n - 1.0) * *s.adx) / n;
    } else {
        s.dx_seed.push_back(v->dx);
        if (s.dx_seed.size() < s.period()) return std::nullopt;
        double sum = 0.0;
        for (double d : s.dx_seed) sum = sum + d;
        s.adx = sum / n;
    }
    return std::array<double, 3>{v->plus_di, v->minus_di, *s.adx};
}

Result<Adx> Adx::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Adx(period);
}

Result<void> Adx::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<3>([&](const Candle& c) { return adx_update(s_, c); }, high, low, close,
                             out);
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

Result<void> Adxr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
