/*
 * Measures how one-sided trading is, with four rolling statistics fed one trade at a time. Three
 * of them keep a window of trades: signed volume, products of neighbouring signs, and a count of
 * buys. Vpin instead cuts the traded volume into equal buckets and averages their imbalances, so
 * its window moves with volume and not with the number of trades. Each answers only once its
 * window is full.
 */
#include "tavelo/microstructure/trade_flow.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/min_period.hpp"

namespace tavelo {

// ---- TradeImbalance

Result<TradeImbalance> TradeImbalance::create(std::uint64_t window) {
    if (auto ok = check_period(window); !ok) return fail(ok.error());
    return TradeImbalance(window);
}

// Sums one column of the window afresh, 0 for buys and 1 for sells.
double TradeImbalance::exact(std::size_t k) const {
    double s = 0.0;
    entries_.for_each([&](const std::array<double, 2>& e) { s = s + e[k]; });
    return s;
}

OptDouble TradeImbalance::step(const Trade& t) {
    const std::array<double, 2> entry = t.is_buy ? std::array<double, 2>{t.size, 0.0}
                                                 : std::array<double, 2>{0.0, t.size};
    // The new entry is added before the oldest leaves.
    std::optional<std::array<double, 2>> left;
    if (entries_.full()) {
        left = entries_.front();
        entries_.pop_front();
    }
    entries_.push_back(entry);
    buy_.add(entry[0]);
    sell_.add(entry[1]);
    if (left) {
        buy_.remove_nonnegative((*left)[0]);
        sell_.remove_nonnegative((*left)[1]);
    }
    const bool rebuild = GuardedSum::any_due(buy_, sell_);  // one ratio: together
    // The ring must already hold the new window here, because exact reads it as it stands.
    buy_.settle([&] { return exact(0); }, rebuild);
    sell_.settle([&] { return exact(1); }, rebuild);
    if (!entries_.full()) return std::nullopt;
    const double total = buy_.sum + sell_.sum;
    // A window with no volume answers 0 instead of dividing by zero.
    if (total <= 0.0) return 0.0;
    return (buy_.sum - sell_.sum) / total;
}

void TradeImbalance::reset() {
    entries_.clear();
    buy_.reset();
    sell_.reset();
}

// ---- TradeSignAutocorrelation

Result<TradeSignAutocorrelation> TradeSignAutocorrelation::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 2, "trade-sign autocorrelation needs period >= 2"); !ok)
        return fail(ok.error());
    return TradeSignAutocorrelation(period);
}

OptDouble TradeSignAutocorrelation::step(const Trade& t) {
    if (signs_.full()) signs_.pop_front();
    signs_.push_back(t.sign());
    if (!signs_.full()) return std::nullopt;
    double s = 0.0;
    bool first = true;
    double before = 0.0;
    signs_.for_each([&](double v) {
        if (!first) s = s + before * v;
        first = false;
        before = v;
    });
    ready_ = true;
    // A window of n signs has n - 1 neighbouring pairs: signs 1, 1, -1, -1 give (1 - 1 + 1) / 3.
    return s / (static_cast<double>(signs_.capacity()) - 1.0);
}

// ---- Pin

Result<Pin> Pin::create(std::uint64_t window) {
    if (auto ok = check_period(window); !ok) return fail(ok.error());
    return Pin(window);
}

OptDouble Pin::step(const Trade& t) {
    // The flag that leaves is taken off the count first, so buys_ stays equal to the number of 1.0
    // flags in the ring.
    if (flags_.full()) {
        if (flags_.front() > 0.0) buys_ -= 1;
        flags_.pop_front();
    }
    if (t.is_buy) {
        flags_.push_back(1.0);
        buys_ += 1;
    } else {
        flags_.push_back(0.0);
    }
    if (!flags_.full()) return std::nullopt;
    const double b = static_cast<double>(buys_);
    const double n = static_cast<double>(flags_.capacity());
    ready_ = true;
    // This is |buys - sells| / n, as sells are n - b: 7 buys in 10 trades give |7 - 10 + 7| / 10 =
    // 0.4.
    return std::fabs((b - n) + b) / n;
}

// ---- Vpin

Result<Vpin> Vpin::create(double bucket_volume, std::uint64_t num_buckets) {
    if (auto ok = check_period(num_buckets); !ok) return fail(ok.error());
    if (!(std::isfinite(bucket_volume) && bucket_volume > 0.0))
        return fail(CoreError::invalid_parameter("VPIN bucket_volume must be finite and positive"));
    return Vpin(bucket_volume, num_buckets);
}

void Vpin::complete_bucket() {
    imbalances_.push({std::fabs(buy_ - sell_)});
    buy_ = sell_ = filled_ = 0.0;
}

OptDouble Vpin::step(const Trade& t) {
    const double v = bucket_;
    const double n = static_cast<double>(imbalances_.period);
    const double room = v - filled_;
    // With n = 2, v = 10 and room 6, a trade of 59 is cut to 3 + 26 = 29: it fills the open bucket
    // and two more, and leaves 3 over, as the full 59 would.
    double d = t.size;
    // One trade completes at most n + 1 buckets: the volume beyond that would
    // only push buckets through the window again.
    if (t.size > room && (t.size - room) / v > n) d = std::fmod(t.size - room, v) + (room + v * n);
    while (d > 0.0) {
        const double g = std::min(d, v - filled_);
        if (t.is_buy)
            buy_ = buy_ + g;
        else
            sell_ = sell_ + g;
        filled_ = filled_ + g;
        // Completing a bucket empties it, so the rest of the trade starts on a full v of room.
        if (filled_ >= v) complete_bucket();
        d = d - g;
    }
    if (!imbalances_.full()) return std::nullopt;
    return imbalances_.sum(0) / (n * v);
}

}  // namespace tavelo
