// Wilder's directional movement family: PLUS_DM and MINUS_DM (the smoothed
// upward and downward movement), PLUS_DI and MINUS_DI (smoothed movement as a
// percentage of the smoothed true range) and DX (the directional movement
// index). Constant state per object: the previous candle and the smoothings.
#pragma once

#include <optional>
#include <span>

#include "tavelo/blocks/directional.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Turns candles, one at a time, into directional movement values for a chosen side, or into the DX
// that draws on both. In the two templates a candle is paired with the stored previous one to form
// a bar of movements and true range, the terms needed are pushed into Wilder sums, and the answer
// is read from the smoothed slots. The side is a template argument, so the choice between plus and
// minus is fixed at compile time. Dx hands the same work to dx_update over a DxState. Candles must
// arrive in time order, since an answer depends on the ones before it.
enum class DmSide : std::uint8_t { Plus, Minus };

inline constexpr const char* DM_LENGTH_MESSAGE = "high, low, close must be equal length";

// PLUS_DM / MINUS_DM: the Wilder sum smoothing of one side's movement.
template <DmSide S>
class DirectionalMovementSmoothed {
public:
    static constexpr const char* LENGTH_MESSAGE = DM_LENGTH_MESSAGE;

    static Result<DirectionalMovementSmoothed> create(std::uint64_t period) {
        // The constructor is private, so a period reaches the sums through here only after
        // check_period has accepted it; its error is passed on unchanged.
        if (auto ok = check_period(period); !ok) return fail(ok.error());
        return DirectionalMovementSmoothed(period);
    }

    // The candle is validated by the caller.
    OptDouble update(const Candle& c) {
        // Without a bar the function returns before the push, so the sums don't count this candle.
        const std::optional<DirectionalBar> b = directional_bar(prev_candle_, c);
        if (!b) return std::nullopt;
        if (!sums_.push({S == DmSide::Plus ? b->plus_dm : b->minus_dm})) return std::nullopt;
        return sums_.smoothed[0];
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        // Both parts go together: with the old candle kept, the first bar of a new series would be
        // measured against the end of the previous one.
        prev_candle_.reset();
        sums_.reset();
    }
    const char* name() const { return S == DmSide::Plus ? "PLUS_DM" : "MINUS_DM"; }
    bool is_ready() const { return sums_.seeded; }
    // One candle more than the period, because movement needs a predecessor: period 14 gives 15.
    std::uint64_t warmup_period() const { return sums_.period + 1; }

    std::uint64_t period() const { return sums_.period; }

private:
    explicit DirectionalMovementSmoothed(std::uint64_t n) : sums_(n) {}
    std::optional<Candle> prev_candle_;
    WilderSums<1> sums_;
};

// PLUS_DI / MINUS_DI: one side's smoothed movement over the smoothed true range.
template <DmSide S>
class DirectionalIndicator {
public:
    static constexpr const char* LENGTH_MESSAGE = DM_LENGTH_MESSAGE;

    static Result<DirectionalIndicator> create(std::uint64_t period) {
        if (auto ok = check_period(period); !ok) return fail(ok.error());
        return DirectionalIndicator(period);
    }

    OptDouble update(const Candle& c) {
        const std::optional<DirectionalBar> b = directional_bar(prev_candle_, c);
        if (!b) return std::nullopt;
        // The order of the terms fixes the slots: movement in 0, true range in 1, as the division
        // below reads them.
        if (!sums_.push({S == DmSide::Plus ? b->plus_dm : b->minus_dm, b->tr}))
            return std::nullopt;
        return directional_indicator(sums_.smoothed[0], sums_.smoothed[1]);
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() {
        prev_candle_.reset();
        sums_.reset();
    }
    const char* name() const { return S == DmSide::Plus ? "PLUS_DI" : "MINUS_DI"; }
    bool is_ready() const { return sums_.seeded; }
    std::uint64_t warmup_period() const { return sums_.period + 1; }

    std::uint64_t period() const { return sums_.period; }

private:
    explicit DirectionalIndicator(std::uint64_t n) : sums_(n) {}
    std::optional<Candle> prev_candle_;
    WilderSums<2> sums_;  // the side's DM, TR
};

using PlusDm = DirectionalMovementSmoothed<DmSide::Plus>;
using MinusDm = DirectionalMovementSmoothed<DmSide::Minus>;
using PlusDi = DirectionalIndicator<DmSide::Plus>;
using MinusDi = DirectionalIndicator<DmSide::Minus>;

// Including sources don't instantiate these members themselves; exactly one source must supply the
// explicit instantiations, batch bodies included.
extern template class DirectionalMovementSmoothed<DmSide::Plus>;
extern template class DirectionalMovementSmoothed<DmSide::Minus>;
extern template class DirectionalIndicator<DmSide::Plus>;
extern template class DirectionalIndicator<DmSide::Minus>;

// DX: the directional movement index of the bar.
class Dx {
public:
    static constexpr const char* LENGTH_MESSAGE = DM_LENGTH_MESSAGE;

    static Result<Dx> create(std::uint64_t period);

    OptDouble update(const Candle& c) {
        const std::optional<DxValues> v = dx_update(s_, c);
        if (!v) return std::nullopt;
        // Only the index is passed on from the values dx_update answers.
        return v->dx;
    }
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "DX"; }
    // Readiness follows the seeding of the sums, as no last answer is stored.
    bool is_ready() const { return s_.sums.seeded; }
    std::uint64_t warmup_period() const { return s_.period() + 1; }

    std::uint64_t period() const { return s_.period(); }

private:
    explicit Dx(std::uint64_t n) : s_(n) {}
    DxState s_;
};

}  // namespace tavelo
