// The frame of the DeMark countdown studies (sequential, countdown, combo): a
// ring of the last m + 1 bars (m the larger of the two lookbacks), the setup
// count on closes `setup_lookback` bars apart, and the arming of a countdown on
// the side whose setup stands at its target. The studies add their own
// countdown test between `begin` and `finish`.
#pragma once

#include <algorithm>
#include <cstdint>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/td_setup_count.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"

namespace tavelo {

struct TdCountdownFrame {
    enum class Side : std::uint8_t { None, Buy, Sell };

    FixedRing<Candle> bars;  // the bars before the current one, oldest first
    std::uint64_t setup_lookback;
    std::uint64_t setup_target;
    std::uint64_t countdown_lookback;
    std::uint64_t countdown_target;
    std::uint64_t history;  // m, the larger lookback
    TdSetupCount setup;
    std::uint64_t buy_countdown = 0;
    std::uint64_t sell_countdown = 0;
    Side direction = Side::None;
    bool ready = false;

    // Every parameter at least 1; each lookback at most MAX_PERIOD, which keeps
    // the ring of m + 1 bars within bounds.
    static Result<TdCountdownFrame> create(std::uint64_t setup_lookback,
                                           std::uint64_t setup_target,
                                           std::uint64_t countdown_lookback,
                                           std::uint64_t countdown_target) {
        if (setup_lookback == 0 || setup_target == 0 || countdown_lookback == 0 ||
            countdown_target == 0)
            return fail(CoreError::period_zero());
        if (setup_lookback > MAX_PERIOD || countdown_lookback > MAX_PERIOD)
            return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
        return TdCountdownFrame(setup_lookback, setup_target, countdown_lookback,
                                countdown_target);
    }

    std::uint64_t warmup_period() const { return history + 1; }

    // Steps shared by every countdown study, for the bar `b`: during the first m
    // bars `b` is only stored and the answer is false. Otherwise the setup count
    // moves and the countdown is armed; `rearmed` tells whether the countdown
    // counts were just cleared for a new side. The caller then runs its countdown
    // test and calls `finish(b)`.
    bool begin(const Candle& b, bool& rearmed) {
        rearmed = false;
        if (bars.size() == bars.capacity()) bars.pop_front();
        if (bars.size() < history) {
            bars.push_back(b);
            return false;
        }
        setup.apply(b.close, setup_bar().close, setup_target);
        if (setup.buy == setup_target) {
            rearmed = arm(Side::Buy);
        } else if (setup.sell == setup_target) {
            rearmed = arm(Side::Sell);
        }
        return true;
    }

    void finish(const Candle& b) {
        bars.push_back(b);
        ready = true;
    }

    // Between `begin` and `finish`: the bar `setup_lookback` bars before the
    // current one, the bar `countdown_lookback` bars before it and the bar just
    // before it.
    const Candle& setup_bar() const { return bars[history - setup_lookback]; }
    const Candle& countdown_bar() const { return bars[history - countdown_lookback]; }
    const Candle& previous_bar() const { return bars.back(); }

    // The signed countdown: buy count, minus the sell count (a sell count of 0
    // reads -0.0), 0.0 with no side; and the side as +1.0, -1.0 or 0.0.
    double signed_countdown() const {
        switch (direction) {
            case Side::Buy: return static_cast<double>(buy_countdown);
            case Side::Sell: return -static_cast<double>(sell_countdown);
            default: return 0.0;
        }
    }
    double direction_value() const {
        switch (direction) {
            case Side::Buy: return 1.0;
            case Side::Sell: return -1.0;
            default: return 0.0;
        }
    }

    void reset() {
        bars.clear();
        setup.reset();
        buy_countdown = sell_countdown = 0;
        direction = Side::None;
        ready = false;
    }

private:
    TdCountdownFrame(std::uint64_t sl, std::uint64_t st, std::uint64_t cl, std::uint64_t ct)
        : bars(static_cast<std::size_t>(std::max(sl, cl)) + 1),
          setup_lookback(sl),
          setup_target(st),
          countdown_lookback(cl),
          countdown_target(ct),
          history(std::max(sl, cl)) {}

    // A setup at its target arms its side; a side already armed goes on.
    bool arm(Side side) {
        const bool fresh = direction != side;
        if (fresh) buy_countdown = sell_countdown = 0;
        direction = side;
        return fresh;
    }
};

}  // namespace tavelo
