/*
 * Computes volume-based oscillators bar by bar. Each type is built through create, which turns bad
 * periods into errors before an object exists. step advances the running state by one bar and
 * gives no value until enough bars have been seen; the types that compare with the previous bar
 * spend their first bar just storing it. batch feeds whole columns through the same members, so it
 * carries on from whatever earlier calls left. Bars must therefore arrive in time order.
 */
#include "tavelo/volume/volume_oscillators.hpp"

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/candle_columns.hpp"

namespace tavelo {

Result<VolumeOscillator> VolumeOscillator::create(std::uint64_t fast, std::uint64_t slow) {
    // Zero is tested before the order, so create(0, 0) reports a zero period and not a wrong
    // order.
    if (fast == 0 || slow == 0) return fail(CoreError::period_zero());
    if (fast >= slow) return fail(CoreError::invalid_period(ORDER_MESSAGE));
    if (auto ok = check_period(fast); !ok) return fail(ok.error());
    if (auto ok = check_period(slow); !ok) return fail(ok.error());
    return VolumeOscillator(fast, slow);
}

OptDouble VolumeOscillator::step(double v) {
    // Both averages take the bar before either is tested. Returning as soon as one is empty would
    // leave the two on different bars.
    const auto f = sma_update(fast_, v);
    const auto s = sma_update(slow_, v);
    if (!f || !s) return std::nullopt;
    // A fast average of 120 over a slow one of 100 gives 20. A slow average of zero gives 0.0
    // instead of a division by zero.
    if (*s != 0.0) return ((*f - *s) * 100.0) / *s;
    return 0.0;
}

Result<void> VolumeOscillator::batch(std::span<const double> volume, std::span<double> out) {
    return volume_batch([&](const Candle& k) { return step(k.volume); }, volume, out);
}

Result<VolumeRsi> VolumeRsi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return VolumeRsi(period);
}

OptDouble VolumeRsi::step(double v) {
    if (!prev_volume_) {
        prev_volume_ = v;
        return std::nullopt;
    }
    const double change = v - *prev_volume_;
    prev_volume_ = v;
    // A rise from 100 to 130 gives gain 30 and loss 0; an unchanged volume feeds zero to both
    // averages.
    const double gain = change > 0.0 ? change : 0.0;
    const double loss = change < 0.0 ? -change : 0.0;
    // Volumes are finite and non-negative, so gain and loss are finite: both
    // averages take every change and seed on the same one.
    const auto avg_gain = smma_update(avg_gain_, gain);
    const auto avg_loss = smma_update(avg_loss_, loss);
    if (!avg_gain || !avg_loss) return std::nullopt;
    const double total = *avg_loss + *avg_gain;
    // Averages of 3 for gain and 1 for loss give 75. With no loss the result is 100, and with
    // neither the neutral 50 avoids 0 / 0.
    const double value = total == 0.0 ? 50.0 : (*avg_gain / total) * 100.0;
    last_ = value;
    return value;
}

Result<void> VolumeRsi::batch(std::span<const double> close, std::span<const double> volume,
                              std::span<double> out) {
    // The close column goes to the batch helper, but the step reads just the volume.
    return close_volume_batch([&](const Candle& k) { return step(k.volume); }, close, volume, out);
}

Result<Vzo> Vzo::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Vzo(period);
}

OptDouble Vzo::step(double c, double v) {
    if (!prev_close_) {
        prev_close_ = c;
        return std::nullopt;
    }
    const double p = *prev_close_;
    // An unchanged close counts as zero here while its volume still enters the other average,
    // which pulls the result towards 0.
    const double signed_volume = c > p ? v : (c < p ? -v : 0.0);
    prev_close_ = c;
    const auto sv = ema_stage_update(signed_, signed_volume);
    const auto av = ema_stage_update(volume_, v);
    if (!sv || !av) return std::nullopt;
    if (*av != 0.0) return (*sv * 100.0) / *av;
    return 0.0;
}

Result<void> Vzo::batch(std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    return close_volume_batch([&](const Candle& k) { return step(k.close, k.volume); }, close,
                              volume, out);
}

Result<Tsv> Tsv::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Tsv(period);
}

OptDouble Tsv::step(double c, double v) {
    if (!prev_close_) {
        prev_close_ = c;
        return std::nullopt;
    }
    // A close going from 10 to 10.5 on volume 200 gives a term of 100.
    const double term = v * (c - *prev_close_);
    prev_close_ = c;
    // The oldest term leaves the window and the sum together, before the new one enters, so both
    // cover the same terms.
    if (window_.full()) {
        sum_.remove_watched(window_.front());
        window_.pop_front();
    }
    window_.push_back(term);
    sum_.add(term);
    // The sum is never re-summed on a schedule; the guard keeps it exactly 0.0
    // for a window of zero terms, rebuilds it once an overflowing term left, and
    // when a term that left dwarfs the terms held (its rounding would show).
    sum_.settle([&] { return window_exact(); });
    // The first bar yields no term, so a window of n terms first answers on bar n + 1.
    if (!window_.full()) return std::nullopt;
    return sum_.sum;
}

GuardedSum::Exact Tsv::window_exact() const {
    // Adds up the terms held in the window, independent of the running sum it may replace.
    return GuardedSum::exact_of([&](auto f) { window_.for_each(f); });
}

// step's work over each run of checked bars with the ring's indices, the
// previous close and the sum in locals (in registers, not reloaded from the
// object at every bar).
Result<void> Tsv::batch(std::span<const double> close, std::span<const double> volume,
                        std::span<double> out) {
    check_batch_lengths(close.size(), out.size());
    const double *c = close.data(), *v = volume.data();
    double* const o = out.data();
    return candle_runs(close.size(), close_volume_bars(close, volume), [&](std::size_t i0,
                                                                           std::size_t i1) {
        double* const buf = window_.data();
        const std::size_t cap = window_.capacity();
        std::size_t head = window_.head(), len = window_.size();
        std::size_t i = i0;
        // Same as the first call of step: the bar is stored and marked missing. Later runs find
        // prev_close_ set and skip this.
        if (!prev_close_ && i < i1) {
            prev_close_ = c[i];
            o[i++] = MISSING;
        }
        if (i == i1) return;
        double prev = *prev_close_;
        std::array<GuardedSum, 1> held{sum_};
        GuardedSumsLocal<1> sum(held);
        for (; i < i1; ++i) {
            const double term = v[i] * (c[i] - prev);
            prev = c[i];
            double old = 0.0;
            if (ring_push_local(buf, cap, head, len, term, old)) sum.remove_watched(0, old);
            sum.add(0, term);
            sum.settle_all([&](std::size_t) {
                // window_exact reads through window_, so the local indices must be written back
                // first, or it would add up the wrong slots.
                window_.set_indices(head, len);
                return window_exact();
            });
            o[i] = len == cap ? sum.sum[0] : MISSING;
        }
        // The next run or step call starts from the members, so indices, previous close and sum
        // all go back.
        window_.set_indices(head, len);
        prev_close_ = prev;
        sum.store(held);
        sum_ = held[0];
    });
}

}  // namespace tavelo
