#include "tavelo/volatility/atr.hpp"

#include <cmath>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/hlc_columns.hpp"

namespace tavelo {

// update's steps over each run of checked bars, the previous close a flag and
// a value in locals.
Result<void> TrueRange::batch(std::span<const double> high, std::span<const double> low,
                              std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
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

Result<Natr> Natr::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Natr(period);
}

// update's steps over each run of checked bars with the ATR state in plain
// locals (optional fields kept as a flag and a value, so nothing goes through
// memory between bars).
Result<void> Natr::batch(std::span<const double> high, std::span<const double> low,
                         std::span<const double> close, std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close, [&](std::size_t i0, std::size_t i1) {
        AtrState& s = s_;
        bool has_prev = s.prev_close.has_value();
        double prev = has_prev ? *s.prev_close : 0.0;
        double seed_sum = s.seed_sum, atr = s.atr;
        std::uint64_t seed_count = s.seed_count;
        bool seeded = s.seeded;
        const double pm1 = s.period_minus_one, inv = s.inv_period;
        bool has_last = last_value_.has_value();
        double last = has_last ? *last_value_ : 0.0;
        for (std::size_t i = i0; i < i1; ++i) {
            // AtrState::update.
            const double tr = has_prev ? true_range(h[i], l[i], prev) : h[i] - l[i];
            prev = c[i];
            has_prev = true;
            if (seeded) {
                atr = std::fma(atr, pm1, tr) * inv;
            } else {
                seed_sum = tr + seed_sum;
                seed_count += 1;
                if (seed_count < s.period) {
                    o[i] = MISSING;
                    continue;
                }
                atr = seed_sum / static_cast<double>(seed_count);
                seeded = true;
            }
            last = c[i] == 0.0 ? 0.0 : (atr * 100.0) / c[i];
            has_last = true;
            o[i] = last;
        }
        if (has_prev) s.prev_close = prev;
        s.seed_sum = seed_sum;
        s.seed_count = seed_count;
        s.atr = atr;
        s.seeded = seeded;
        if (has_last) last_value_ = last;
    });
}

}  // namespace tavelo
