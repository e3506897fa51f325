/*
 * Advances a buy or sell countdown bar by bar on top of the setup count, in two variants that
 * share TdCountdownFrame. Each update calls begin, applies its own counting rule for the frame's
 * current direction, then calls finish; when begin turns the bar down, nothing is returned and
 * finish is not called. The sequential rule keeps a qualifier close between bars and holds the
 * last count against it, while the combo rule compares the bar with the previous one instead.
 * TdCountdown wraps a TdSequential and passes on one column of its row.
 */
#include "tavelo/demark/td_sequential.hpp"

#include <cmath>
#include <utility>

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

// ---- TDSequential and TDCountdown

Result<TdSequential> TdSequential::create(std::uint64_t setup_lookback, std::uint64_t setup_target,
                                std::uint64_t countdown_lookback,
                                std::uint64_t countdown_target) {
    auto f = TdCountdownFrame::create(setup_lookback, setup_target, countdown_lookback,
                                      countdown_target);
    if (!f) return fail(f.error());
    return TdSequential(std::move(*f));
}

std::optional<std::array<double, 3>> TdSequential::update(const Candle& b) {
    bool rearmed = false;
    if (!f_.begin(b, rearmed)) return std::nullopt;
    // A mark left by the former countdown must not judge the last count of the rearmed one, so it
    // goes before the rules below read it.
    if (rearmed) qualifier_close_ = MISSING;
    const Candle& r = f_.countdown_bar();
    const std::uint64_t target = f_.countdown_target;
    // The count at which the qualifier close is taken; none for a target of 5 or less.
    const bool has_qualifier_mark = target > 5;
    if (f_.direction == TdCountdownFrame::Side::Buy) {
        const std::uint64_t n = f_.buy_countdown;
        // Counts before the last need only a close at or below the reference low. The one that
        // reaches the target also needs this bar's low at or below the qualifier close, unless no
        // mark is held. With target 13, n = 11 passes on the close alone and n = 12 is tested
        // against the mark; a bar that fails leaves the count where it was.
        if (b.close <= r.low && n < target &&
            (n + 1 < target || std::isnan(qualifier_close_) || b.low <= qualifier_close_)) {
            f_.buy_countdown = n + 1;
            // With target 13 the mark is the close of the bar that makes count 8. The flag also
            // keeps out targets under 5, where the unsigned target - 5 would wrap.
            if (has_qualifier_mark && n + 1 == target - 5) qualifier_close_ = b.close;
        }
    } else if (f_.direction == TdCountdownFrame::Side::Sell) {
        const std::uint64_t n = f_.sell_countdown;
        if (b.close >= r.high && n < target &&
            (n + 1 < target || std::isnan(qualifier_close_) || b.high >= qualifier_close_)) {
            f_.sell_countdown = n + 1;
            if (has_qualifier_mark && n + 1 == target - 5) qualifier_close_ = b.close;
        }
    }
    f_.finish(b);
    return std::array<double, 3>{f_.setup.signed_value(), f_.signed_countdown(),
                                 f_.direction_value()};
}

Result<void> TdSequential::batch(std::span<const double> high, std::span<const double> low,
                                 std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<3>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

void TdSequential::reset() {
    f_.reset();
    qualifier_close_ = MISSING;
}

Result<TdCountdown> TdCountdown::create(std::uint64_t setup_lookback, std::uint64_t setup_target,
                                        std::uint64_t countdown_lookback,
                                        std::uint64_t countdown_target) {
    auto s = TdSequential::create(setup_lookback, setup_target, countdown_lookback,
                                  countdown_target);
    if (!s) return fail(s.error());
    return TdCountdown(std::move(*s));
}

OptDouble TdCountdown::update(const Candle& c) {
    const auto row = s_.update(c);
    if (!row) return std::nullopt;
    // Index 1 is the signed countdown in the row built by TdSequential::update, so the two must
    // change together.
    return (*row)[1];
}

Result<void> TdCountdown::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

// ---- TDCombo

Result<TdCombo> TdCombo::create(std::uint64_t setup_lookback, std::uint64_t setup_target,
                                std::uint64_t countdown_lookback,
                                std::uint64_t countdown_target) {
    auto f = TdCountdownFrame::create(setup_lookback, setup_target, countdown_lookback,
                                      countdown_target);
    if (!f) return fail(f.error());
    return TdCombo(std::move(*f));
}

OptDouble TdCombo::update(const Candle& b) {
    bool rearmed = false;
    if (!f_.begin(b, rearmed)) return std::nullopt;
    const Candle& r = f_.countdown_bar();
    const Candle& p = f_.previous_bar();
    const std::uint64_t target = f_.countdown_target;
    if (f_.direction == TdCountdownFrame::Side::Buy) {
        // Only the comparison with the previous close is strict; equal lows still count. A close
        // of 9 after one of 10, with a reference low of 9.5, a low of 8.8 and a previous low of 9,
        // adds one.
        if (b.close < p.close && b.close <= r.low && b.low <= p.low && f_.buy_countdown < target)
            f_.buy_countdown += 1;
    } else if (f_.direction == TdCountdownFrame::Side::Sell) {
        if (b.close > p.close && b.close >= r.high && b.high >= p.high &&
            f_.sell_countdown < target)
            f_.sell_countdown += 1;
    }
    f_.finish(b);
    return f_.signed_countdown();
}

Result<void> TdCombo::batch(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
    return hlc_batch_of(*this, high, low, close, out);
}

}  // namespace tavelo
