#include "tavelo/oscillators/candle_body.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/term_chunks.hpp"
#include "tavelo/blocks/bar_quads.hpp"

#include <algorithm>
#include <vector>


namespace tavelo {

namespace {

inline double balance_of_power(double open, double high, double low, double close) {
    const double r = high - low;
    if (r == 0.0) return 0.0;
    return (close - open) / r;
}

// The same for one bar (doubles) or two (vectors): the quotient where the
// range is not 0, else +0.0, with the bar checks.
template <class V>
inline auto balance_of_power_checked(V open, V high, V low, V close) {
    using namespace detail;
    const V r = high - low;
    return std::pair{lanes_keep(lanes_ne(r, 0.0), (close - open) / r),
                     ohlc_bar_passes(open, high, low, close)};
}

}  // namespace

double BalanceOfPower::update(const Candle& c) {
    seen_ = true;
    return balance_of_power(c.open, c.high, c.low, c.close);
}

// Every bar of a chunk two at a time, the checks beside it; a chunk with a
// bad bar goes through the checks first.
Result<void> BalanceOfPower::batch(std::span<const double> open, std::span<const double> high,
                                   std::span<const double> low, std::span<const double> close,
                                   std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    double* const o = out.data();
    const auto cols = [&](std::size_t i0, std::size_t i1) {
        return map_bars_at_level(
            i0, i1, o, [](auto op, auto h, auto l, auto c) { return balance_of_power_checked(op, h, l, c); },
            open.data(), high.data(), low.data(), close.data());
    };
    return ohlc_runs_fast(
        open, high, low, close,
        [&](std::size_t i0, std::size_t i1) {
            if (!cols(i0, i1)) return false;
            seen_ = true;
            return true;
        },
        [&](std::size_t i0, std::size_t i1) {
            cols(i0, i1);
            seen_ = seen_ || i1 > i0;
        });
}

// The chunk length of Qstick's batch: long enough that the average's exact
// batch steps most of a chunk in its side-by-side stretches between
// re-summations (which start at the chunk's first re-summation), short enough
// to stay in the cache.
constexpr std::size_t QSTICK_CHUNK = 16384;

Result<Qstick> Qstick::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Qstick(period);
}

// The bodies of a chunk of bars, two at a time, with a finiteness test
// beside them, through the average's batch. A finite body needs a finite
// open and close, so only a chunk with a body that is not finite (a bad
// price, or a body too large for a double) looks at the prices themselves.
Result<void> Qstick::batch(std::span<const double> open, std::span<const double> close,
                           std::span<double> out) {
    check_batch_lengths(open.size(), out.size());
    check_batch_lengths(close.size(), out.size());
    using namespace detail;
    // The synthesised high and low pass the ordering checks by construction.
    const double* o = open.data();
    const double* c = close.data();
    const std::size_t n = out.size();
    const std::size_t chunk = std::min(QSTICK_CHUNK, n);
    std::vector<double> bodies(chunk);
    double* const t = bodies.data();
    for (std::size_t i = 0; i < n;) {
        const std::size_t len = n - i < chunk ? n - i : chunk;
        lane_mask finite_pairs = lanes_all();
        std::size_t k = 0;
        for (; len - k >= 2; k += 2) {
            const f64x2 body = bar_col(c, BarPair{i + k}) - bar_col(o, BarPair{i + k});
            lanes_store(t + k, body);
            finite_pairs = lanes_and(finite_pairs, lanes_finite(body));
        }
        bool all_finite = lanes_pass(finite_pairs);
        for (; k < len; ++k) {
            t[k] = c[i + k] - o[i + k];
            all_finite &= lanes_finite(t[k]);
        }
        if (!all_finite) {
            std::size_t bad = i;
            while (bad < i + len && lanes_finite(o[bad]) && lanes_finite(c[bad])) ++bad;
            if (bad < i + len) {
                // The bars before the bad one are fed.
                sma_batch_exact(sma_, {t, bad - i}, out.subspan(i, bad - i));
                return fail(CoreError::invalid_candle(CANDLE_NOT_FINITE));
            }
        }
        sma_batch_exact(sma_, {t, len}, out.subspan(i, len));
        i += len;
    }
    return {};
}

}  // namespace tavelo
