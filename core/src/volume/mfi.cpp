#include "tavelo/volume/mfi.hpp"

#include "tavelo/blocks/candle_columns.hpp"
#include "tavelo/moving_averages/price_transforms.hpp"

namespace tavelo {

Result<Mfi> Mfi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Mfi(period);
}

std::optional<double> Mfi::update(const Candle& c) {
    const double tp = typical_price(c.high, c.low, c.close);
    if (!prev_tp_) {
        prev_tp_ = tp;
        return std::nullopt;
    }
    const double raw = tp * c.volume;
    const double prev = *prev_tp_;
    const double positive = tp > prev ? raw : 0.0;
    const double negative = tp < prev ? raw : 0.0;
    flows_.push({positive, negative});
    prev_tp_ = tp;
    if (!flows_.full()) return std::nullopt;
    const double p = flows_.sum(0);
    const double n = flows_.sum(1);
    if (n == 0.0) return p == 0.0 ? 50.0 : 100.0;
    return 100.0 - 100.0 / (1.0 + p / n);
}

// The steps of update over the columns, each run of checked bars with the
// previous typical price and the flow window's state in locals.
Result<void> Mfi::batch(std::span<const double> high, std::span<const double> low,
                        std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return hlcv_runs(high, low, close, volume, [&](std::size_t i0, std::size_t i1) {
        std::size_t i = i0;
        if (!prev_tp_ && i < i1) {
            prev_tp_ = typical_price(h[i], l[i], c[i]);
            o[i++] = MISSING;
        }
        if (i == i1) return;
        ResummedLocal<2> flows(flows_);
        double prev = *prev_tp_;
        for (; i < i1; ++i) {
            const double tp = typical_price(h[i], l[i], c[i]);
            const double raw = tp * v[i];
            const double positive = tp > prev ? raw : 0.0;
            const double negative = tp < prev ? raw : 0.0;
            flows.push({positive, negative});
            prev = tp;
            if (!flows.full()) {
                o[i] = MISSING;
                continue;
            }
            const double p = flows.sum(0);
            const double n = flows.sum(1);
            o[i] = n == 0.0 ? (p == 0.0 ? 50.0 : 100.0) : 100.0 - 100.0 / (1.0 + p / n);
        }
        flows.store();
        prev_tp_ = prev;
    });
}

}  // namespace tavelo
