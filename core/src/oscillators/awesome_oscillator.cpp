// The four-bar vectors of the medians' checked pass never cross a call
// boundary of baseline code (map_bars_wide inlines everything it calls), so
// the warning about their argument passing does not apply.
#pragma GCC diagnostic ignored "-Wpsabi"

#include "tavelo/oscillators/awesome_oscillator.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "tavelo/blocks/bar_quads.hpp"
#include "tavelo/blocks/hl_batch.hpp"
#include "tavelo/blocks/midpoints.hpp"
#include "tavelo/blocks/segment_lanes.hpp"
#include "tavelo/blocks/sorted_window.hpp"
#include "tavelo/blocks/term_chunks.hpp"
#include "tavelo/fast/framework.hpp"

namespace tavelo {

Result<AwesomeOscillatorState> awesome_oscillator_new(std::uint64_t fast, std::uint64_t slow) {
    if (fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period("AO fast period must be strictly less than slow"));
    if (slow > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return AwesomeOscillatorState{SmaState(fast), SmaState(slow), fast, slow};
}

OptDouble awesome_oscillator_step(AwesomeOscillatorState& s, double m) {
    const OptDouble f = sma_update(s.fast_sma, m);
    const OptDouble sl = sma_update(s.slow_sma, m);
    if (!f || !sl) return std::nullopt;
    return *f - *sl;
}

namespace {

inline double median_price(double high, double low) { return safe_midpoint(high, low); }

// The high/low batch of the family: each valid bar enters as its median price.
template <class Step>
Result<void> hl_batch(Step&& step, std::span<const double> high, std::span<const double> low,
                      std::span<double> out) {
    return hl_column_batch([&](double h, double l) { return step(median_price(h, l)); }, high, low,
                           out);
}

// The bar checks of high/low bars i0 .. i1 - 1 (hl_bar_passes) with their
// midpoints beside them, each column read once: out[i - i0] = (high + low) *
// 0.5, four bars at a time at processor level 1 and up. Answers whether every
// bar passes and lies within half the float range (the midpoints are
// safe_midpoint's only then; a chunk answered false goes through the checks
// and midpoints).
bool checked_midpoints(const double* high, const double* low, std::size_t i0, std::size_t i1,
                       double* out) {
    return map_bars_at_level(
        i0, i1, out - i0,
        [](auto h, auto l) {
            using namespace detail;
            const auto small = lanes_and(lanes_le(h, lanes_const(h, MIDPOINT_HALF_MAX)),
                                         lanes_ge(l, -MIDPOINT_HALF_MAX));
            struct {
                decltype(h) value;
                decltype(small) passes;
            } r{(h + l) * 0.5, lanes_and(hl_bar_passes(h, l), small)};
            return r;
        },
        high, low);
}

// The chunk length of the family's batches: long enough that the averages'
// exact batches step most of a chunk in their side-by-side stretches between
// re-summations (segment_lanes.hpp), which need RESUM_LAPS periods of inputs
// after the first re-summation of a chunk, short enough to stay in the cache.
constexpr std::size_t AO_CHUNK = 16384;

// The chunk length for a batch of n bars: a short batch allocates no more
// than it takes.
std::size_t chunk_length(std::size_t n) {
    return std::max<std::size_t>(1, std::min(AO_CHUNK, n));
}

// The checked bars' medians, a chunk at a time: chunk(i, m) gets the medians
// m of bars i .. i + m.size() - 1 (at most buf.size(), gathered in buf), in
// order, up to the first bad bar. A chunk of bars is checked as its medians
// are formed (high and low read once); one that fails those checks goes
// through the bar checks and then the guarded medians.
template <class Chunk>
Result<void> median_chunks(std::span<const double> high, std::span<const double> low,
                           std::span<double> out, std::span<double> buf, Chunk&& chunk) {
    check_batch_lengths(high.size(), out.size());
    check_batch_lengths(low.size(), out.size());
    const double *const h = high.data(), *const l = low.data();
    TermGather<Chunk> gather(buf, chunk);
    Result<void> r = hl_runs_fast(
        high, low,
        [&](std::size_t i0, std::size_t i1) {
            return gather.run_checked(i0, i1, [&](std::size_t i, double* t, std::size_t m) {
                return checked_midpoints(h, l, i, i + m, t);
            });
        },
        [&](std::size_t i0, std::size_t i1) {
            gather.run_block(i0, i1, [&](std::size_t i, double* t, std::size_t take) {
                midpoints(h + i, l + i, take, t);
            });
        });
    gather.flush();
    return r;
}

// AO over a chunk of medians, as awesome_oscillator_step answers it, into `ao`:
// each average through its own exact batch (the two take the same inputs and
// share no state, so the order between them does not matter), the slow one's
// taking its difference from the fast one's as it goes. An average of finite
// inputs is never NaN, so NaN marks the bars before the slow one is full (the
// fast one, shorter, is full by then). `fast` is scratch of m's length.
void awesome_oscillator_chunk(AwesomeOscillatorState& s, std::span<const double> m,
                              std::span<double> ao, std::span<double> fast) {
    sma_batch_exact(s.fast_sma, m, fast);
    sma_batch_exact_less(s.slow_sma, m, fast, ao);
}

}  // namespace

// ---- AwesomeOscillator ----

Result<AwesomeOscillator> AwesomeOscillator::create(std::uint64_t fast, std::uint64_t slow) {
    auto s = awesome_oscillator_new(fast, slow);
    if (!s) return fail(s.error());
    return AwesomeOscillator(std::move(*s));
}

OptDouble AwesomeOscillator::update(const Candle& c) {
    return awesome_oscillator_step(s_, median_price(c.high, c.low));
}

// The family's chunks live in the thread's scratch buffer, kept from one call
// to the next: buffers of this size taken afresh each call come from the
// system and go back to it, and every call paid for their pages again (about
// three quarters of a 20,000-bar call).
Result<void> AwesomeOscillator::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<double> out) {
    const std::size_t len = chunk_length(out.size());
    ScratchBuffer::Borrow scratch(2 * len);
    double* const medians = scratch.data();
    double* const fast = medians + len;
    return median_chunks(high, low, out, {medians, len},
                         [&](std::size_t i, std::span<const double> m) {
                             awesome_oscillator_chunk(s_, m, out.subspan(i, m.size()),
                                                      {fast, m.size()});
                         });
}

// ---- AcceleratorOscillator ----

Result<AcceleratorOscillator> AcceleratorOscillator::create(std::uint64_t ao_fast,
                                                            std::uint64_t ao_slow,
                                                            std::uint64_t signal_period) {
    auto ao = awesome_oscillator_new(ao_fast, ao_slow);
    if (!ao) return fail(ao.error());
    if (auto ok = check_period(signal_period); !ok) return fail(ok.error());
    return AcceleratorOscillator(std::move(*ao), signal_period);
}

namespace {

OptDouble accelerator_step(AwesomeOscillatorState& ao, SmaState& signal, double m) {
    const OptDouble v = awesome_oscillator_step(ao, m);
    if (!v) return std::nullopt;
    const OptDouble s = sma_update(signal, *v);
    if (!s) return std::nullopt;
    return *v - *s;
}

}  // namespace

OptDouble AcceleratorOscillator::update(const Candle& c) {
    return accelerator_step(ao_, signal_sma_, median_price(c.high, c.low));
}

Result<void> AcceleratorOscillator::batch(std::span<const double> high,
                                          std::span<const double> low, std::span<double> out) {
    // The signal average skips a missing or non-finite AO without a change of
    // state, as accelerator_step never feeds it one; its value is never NaN
    // when present, and then the AO it took was finite.
    const std::size_t len = chunk_length(out.size());
    ScratchBuffer::Borrow scratch(3 * len);
    double* const medians = scratch.data();
    double* const ao = medians + len;
    double* const fast = ao + len;
    return median_chunks(high, low, out, {medians, len},
                         [&](std::size_t i, std::span<const double> m) {
                             const std::span<double> a(ao, m.size());
                             awesome_oscillator_chunk(ao_, m, a, {fast, m.size()});
                             const std::span<double> o = out.subspan(i, m.size());
                             sma_batch_exact_less(signal_sma_, a, a, o);
                         });
}

void AcceleratorOscillator::reset() {
    ao_.reset();
    signal_sma_.reset();
}

// ---- AwesomeOscillatorHistogram ----

Result<AwesomeOscillatorHistogram> AwesomeOscillatorHistogram::create(std::uint64_t fast,
                                                                      std::uint64_t slow,
                                                                      std::uint64_t sma_period) {
    if (fast == 0 || slow == 0 || sma_period == 0) return fail(CoreError::period_zero());
    if (fast >= slow)
        return fail(CoreError::invalid_period(
            "AwesomeOscillatorHistogram fast must be strictly less than slow"));
    auto ao = awesome_oscillator_new(fast, slow);
    if (!ao) return fail(ao.error());
    // The history ring is allocated whole for sma_period + 1 values, so it obeys
    // the same bound as the other periods of the family.
    if (sma_period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return AwesomeOscillatorHistogram(std::move(*ao), sma_period);
}

OptDouble AwesomeOscillatorHistogram::step(double m) {
    const OptDouble v = awesome_oscillator_step(ao_, m);
    if (!v) return std::nullopt;
    history_.push_back(*v);
    if (history_.size() <= sma_period_) return std::nullopt;
    const double earlier = history_.front();
    history_.pop_front();
    ready_ = true;
    return *v - earlier;
}

OptDouble AwesomeOscillatorHistogram::update(const Candle& c) {
    return step(median_price(c.high, c.low));
}

Result<void> AwesomeOscillatorHistogram::batch(std::span<const double> high,
                                               std::span<const double> low,
                                               std::span<double> out) {
    return hl_batch([&](double m) { return step(m); }, high, low, out);
}

void AwesomeOscillatorHistogram::reset() {
    history_.clear();
    ao_.reset();
    ready_ = false;
}

}  // namespace tavelo
