/*
 * Compares each close with the one lookback bars earlier and derives three indicators from the
 * runs of lower or higher closes. td_earlier_close supplies the earlier close and yields nothing
 * until enough bars are held; counts_.apply then updates the run counts. TdSetup returns the
 * signed count, TdLines turns the extreme of a run that reaches the target into a resistance or
 * support level, and TdRiskLevel offsets such an extreme by the true range of its bar. Levels once
 * set stay until a later run replaces them or reset clears them.
 */
#include "tavelo/demark/td_setup.hpp"

#include "tavelo/blocks/atr_state.hpp"
#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<void> td_setup_check(std::uint64_t lookback, std::uint64_t target) {
    // Zero is refused first and has its own error; the upper limit applies to lookback alone.
    if (lookback == 0 || target == 0) return fail(CoreError::period_zero());
    if (lookback > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return {};
}

OptDouble td_earlier_close(FixedRing<double>& closes, std::uint64_t lookback,
                                       double c) {
    // The ring may hold lookback + 1 closes between calls, and the surplus one is dropped here so
    // that the front is exactly lookback bars back. With lookback 4, the first four calls only
    // store, the fifth returns close 1 and leaves five held, and the sixth drops close 1 and
    // returns close 2.
    if (closes.size() > lookback) closes.pop_front();
    if (closes.size() < lookback) {
        closes.push_back(c);
        return std::nullopt;
    }
    const double e = closes.front();
    closes.push_back(c);
    return e;
}

// ---- TDSetup

Result<TdSetup> TdSetup::create(std::uint64_t lookback, std::uint64_t target) {
    if (auto ok = td_setup_check(lookback, target); !ok) return fail(ok.error());
    return TdSetup(lookback, target);
}

OptDouble TdSetup::step(double close) {
    const OptDouble e = td_earlier_close(closes_, lookback_, close);
    // During warm-up neither the counts nor value_ are touched.
    if (!e) return std::nullopt;
    counts_.apply(close, *e, target_);
    value_ = counts_.signed_value();
    return value_;
}

Result<void> TdSetup::batch(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
    return hlc_batch([&](const Candle& c) { return step(c.close); }, high, low, close, out);
}

void TdSetup::reset() {
    closes_.clear();
    counts_.reset();
    value_.reset();
}

// ---- TDLines

Result<TdLines> TdLines::create(std::uint64_t lookback, std::uint64_t target) {
    if (auto ok = td_setup_check(lookback, target); !ok) return fail(ok.error());
    return TdLines(lookback, target);
}

std::optional<std::array<double, 2>> TdLines::update(const Candle& c) {
    const OptDouble e = td_earlier_close(closes_, lookback_, c.close);
    if (!e) return std::nullopt;
    // The extreme is updated before apply because a count of 0 is what marks the first bar of a
    // run. Highs of 12, 14 and 13 in one buy run give 12, 14 and 14. The opposite extreme is put
    // back to its infinity, and an equal close does that to both.
    if (*e > c.close) {
        // A buy bar: the run's highest high, restarted on the run's first bar.
        setup_high_ = (counts_.buy == 0 || c.high > setup_high_) ? c.high : setup_high_;
        counts_.apply(c.close, *e, target_);
        setup_low_ = INFINITY;
        if (counts_.buy == target_) resistance_ = setup_high_;
    } else if (*e < c.close) {
        setup_low_ = (counts_.sell == 0 || c.low < setup_low_) ? c.low : setup_low_;
        counts_.apply(c.close, *e, target_);
        setup_high_ = -INFINITY;
        if (counts_.sell == target_) support_ = setup_low_;
    } else {
        counts_.apply(c.close, *e, target_);
        setup_high_ = -INFINITY;
        setup_low_ = INFINITY;
    }
    // One level is enough for a row; the side without a level yet is reported as MISSING.
    if (!resistance_ && !support_) return std::nullopt;
    ready_ = true;
    return std::array<double, 2>{resistance_.value_or(MISSING), support_.value_or(MISSING)};
}

Result<void> TdLines::batch(std::span<const double> high, std::span<const double> low,
                            std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

void TdLines::reset() {
    resistance_.reset();
    support_.reset();
    closes_.clear();
    counts_.reset();
    setup_high_ = -INFINITY;
    setup_low_ = INFINITY;
    ready_ = false;
}

// ---- TDRiskLevel

Result<TdRiskLevel> TdRiskLevel::create(std::uint64_t lookback, std::uint64_t target) {
    if (auto ok = td_setup_check(lookback, target); !ok) return fail(ok.error());
    return TdRiskLevel(lookback, target);
}

std::optional<std::array<double, 2>> TdRiskLevel::update(const Candle& c) {
    // Must be read before prev_close_ is overwritten below. That write happens during warm-up too,
    // so the first bar counted already has a previous close for its true range.
    const double tr = prev_close_ ? true_range(c.high, c.low, *prev_close_) : c.high - c.low;
    const OptDouble e = td_earlier_close(closes_, lookback_, c.close);
    prev_close_ = c.close;
    if (!e) return std::nullopt;
    if (*e > c.close) {
        // Ties keep the earlier bar, and with it that bar's true range.
        if (!buy_extreme_ || c.low < buy_extreme_->price) buy_extreme_ = Extreme{c.low, tr};
        counts_.apply(c.close, *e, target_);
        sell_extreme_.reset();
        // The extreme is always set here, since the line that opens this branch fills an empty
        // one. Lows of 10, 9 and 9 with true ranges 2, 3 and 5 give 9 - 3 = 6, because the tie
        // keeps the earlier bar.
        if (counts_.buy == target_) buy_risk_ = buy_extreme_->price - buy_extreme_->true_range;
    } else if (*e < c.close) {
        if (!sell_extreme_ || c.high > sell_extreme_->price) sell_extreme_ = Extreme{c.high, tr};
        counts_.apply(c.close, *e, target_);
        buy_extreme_.reset();
        if (counts_.sell == target_)
            sell_risk_ = sell_extreme_->price + sell_extreme_->true_range;
    } else {
        counts_.apply(c.close, *e, target_);
        buy_extreme_.reset();
        sell_extreme_.reset();
    }
    if (!buy_risk_ && !sell_risk_) return std::nullopt;
    ready_ = true;
    return std::array<double, 2>{buy_risk_.value_or(MISSING), sell_risk_.value_or(MISSING)};
}

Result<void> TdRiskLevel::batch(std::span<const double> high, std::span<const double> low,
                                std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

void TdRiskLevel::reset() {
    prev_close_.reset();
    buy_extreme_.reset();
    sell_extreme_.reset();
    buy_risk_.reset();
    sell_risk_.reset();
    closes_.clear();
    counts_.reset();
    ready_ = false;
}

}  // namespace tavelo
