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

// The steps of update over the columns, each run of checked bars in three
// passes: the typical prices and the flows two bars at a time, the flow
// window in locals bar by bar (recording its sums), then the index two bars
// at a time from the recorded sums. The same operations on each bar as
// update, so the same bits.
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
        const std::size_t m = i1 - i;  // at most BAR_CHUNK
        // tp[k + 1] the typical price of bar i + k, tp[0] the one before.
        double tp[BAR_CHUNK + 1], pos[BAR_CHUNK], neg[BAR_CHUNK];
        tp[0] = *prev_tp_;
        const double *hh = h + i, *ll = l + i, *cc = c + i, *vv = v + i;
        each_bar_pair(m, [&](auto k) {
            const auto t = typical_price(bar_col(hh, k), bar_col(ll, k), bar_col(cc, k));
            detail::lanes_store(tp + 1 + index_of(k), t);
        });
        each_bar_pair(m, [&](auto k) {
            using namespace detail;
            const auto t = bar_col(tp + 1, k);
            const auto prev = bar_col(tp, k);
            const auto raw = t * bar_col(vv, k);
            lanes_store(pos + index_of(k), lanes_keep(lanes_lt(prev, t), raw));
            lanes_store(neg + index_of(k), lanes_keep(lanes_lt(t, prev), raw));
        });
        // The window, bar by bar; pos and neg become the window's sums after
        // each bar, from the first bar with a full window (full stays full).
        ResummedLocal<2> flows(flows_);
        std::size_t full_from = m;
        for (std::size_t k = 0; k < m; ++k) {
            flows.push({pos[k], neg[k]});
            if (flows.full()) {
                if (full_from == m) full_from = k;
                pos[k] = flows.sum(0);
                neg[k] = flows.sum(1);
            }
        }
        flows.store();
        prev_tp_ = tp[m];
        double* const oo = o + i;
        for (std::size_t k = 0; k < full_from; ++k) oo[k] = MISSING;
        const std::size_t f = full_from;
        each_bar_pair(m - f, [&](auto k) {
            using namespace detail;
            const auto p = bar_col(pos + f, k);
            const auto n = bar_col(neg + f, k);
            const auto ratio = 100.0 - 100.0 / (1.0 + p / n);
            const auto none =
                lanes_pick(lanes_eq(p, 0.0), lanes_const(p, 50.0), lanes_const(p, 100.0));
            lanes_store(oo + f + index_of(k), lanes_pick(lanes_eq(n, 0.0), none, ratio));
        });
    });
}

}  // namespace tavelo
