#include "tavelo/risk/trade_stats.hpp"

#include <limits>

namespace tavelo {

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();

// Appends x, dropping the oldest value first when the ring is full; answers
// whether a value left and, in `left`, which.
bool push_trade(FixedRing<double>& ring, double x, double& left) {
    const bool evicts = ring.full();
    if (evicts) {
        left = ring.front();
        ring.pop_front();
    }
    ring.push_back(x);
    return evicts;
}

// The magnitudes of the held losses summed oldest first from 0.0.
double loss_sum_of(const FixedRing<double>& ring) {
    double s = 0.0;
    ring.for_each([&](double v) {
        if (v < 0.0) s = s - v;
    });
    return s;
}

// Ends a step of the loss total that shares a ratio with the net sum `net`:
// when `net` has just been summed afresh from the window (its once-per-lap
// rebuild), the loss total is rebuilt at the same moment, so the two sides of
// the ratio always describe the same window with the same rounding history.
//
// The other way round as well: when a loss that dwarfed the loss total (or
// overflowed it) has left and the total is rebuilt, the net sum, which held
// the same loss, is summed afresh with it.
void settle_losses(GuardedSum& losses, PeriodicWindowSum& net, const FixedRing<double>& ring) {
    if (losses.due() && net.sum.nonzero != 0) net.sum.sum = window_sum_from_zero(ring);
    losses.settle([&] { return loss_sum_of(ring); }, net.since_exact == 0);
}

// One pass over the ring: win and loss counts, gross gains and gross losses.
struct Tally {
    std::uint64_t wins = 0, losses = 0;
    double gains = 0.0, losses_total = 0.0;
};

Tally tally(const FixedRing<double>& ring) {
    Tally t;
    ring.for_each([&](double x) {
        if (x > 0.0) {
            t.wins += 1;
            t.gains = t.gains + x;
        } else if (x < 0.0) {
            t.losses += 1;
            t.losses_total = t.losses_total - x;
        }
    });
    return t;
}

}  // namespace

#define TAVELO_TRADE_CREATE(Cls)                                   \
    Result<Cls> Cls::create(std::uint64_t period) {               \
        if (auto r = check_period(period); !r) return fail(r.error()); \
        return Cls(period);                                        \
    }

TAVELO_TRADE_CREATE(WinRate)
TAVELO_TRADE_CREATE(Expectancy)
TAVELO_TRADE_CREATE(ProfitFactor)
TAVELO_TRADE_CREATE(GainLossRatio)
TAVELO_TRADE_CREATE(KellyCriterion)
TAVELO_TRADE_CREATE(GainToPainRatio)

#undef TAVELO_TRADE_CREATE

OptDouble WinRate::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    if (push_trade(ring_, x, left) && left > 0.0) win_count_ -= 1;
    if (x > 0.0) win_count_ += 1;
    if (!ring_.full()) return std::nullopt;
    return static_cast<double>(win_count_) / static_cast<double>(ring_.capacity());
}

TAVELO_RISK_SERIES_BATCH(WinRate)

OptDouble Expectancy::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    const bool evicts = push_trade(ring_, x, left);
    sum_.push(ring_, evicts ? &left : nullptr, x, false);
    if (evicts && left < 0.0) {
        loss_sum_.remove_nonnegative(-left);
        loss_count_ -= 1;
    }
    if (x < 0.0) {
        loss_sum_.add(-x);
        loss_count_ += 1;
    }
    settle_losses(loss_sum_, sum_, ring_);
    if (!ring_.full()) return std::nullopt;
    if (loss_count_ == 0) return 0.0;
    return (sum_.value() / static_cast<double>(ring_.capacity())) /
           (loss_sum_.sum / static_cast<double>(loss_count_));
}

TAVELO_RISK_SERIES_BATCH(Expectancy)

OptDouble ProfitFactor::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    push_trade(ring_, x, left);
    if (!ring_.full()) return std::nullopt;
    const Tally t = tally(ring_);
    if (t.losses_total != 0.0) return t.gains / t.losses_total;
    return t.gains != 0.0 ? INF : 1.0;
}

TAVELO_RISK_SERIES_BATCH(ProfitFactor)

OptDouble GainLossRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    push_trade(ring_, x, left);
    if (!ring_.full()) return std::nullopt;
    const Tally t = tally(ring_);
    if (t.losses == 0) return t.wins > 0 ? INF : 1.0;
    const double avg_win = t.wins > 0 ? t.gains / static_cast<double>(t.wins) : 0.0;
    const double avg_loss = t.losses_total / static_cast<double>(t.losses);
    return avg_win / avg_loss;
}

TAVELO_RISK_SERIES_BATCH(GainLossRatio)

OptDouble KellyCriterion::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    push_trade(ring_, x, left);
    if (!ring_.full()) return std::nullopt;
    const Tally t = tally(ring_);
    const double w = static_cast<double>(t.wins) / static_cast<double>(ring_.capacity());
    if (t.losses == 0) return w;
    if (t.wins == 0) return -1.0;
    const double r = (t.gains / static_cast<double>(t.wins)) /
                     (t.losses_total / static_cast<double>(t.losses));
    return w - (1.0 - w) / r;
}

TAVELO_RISK_SERIES_BATCH(KellyCriterion)

OptDouble GainToPainRatio::update(double x) {
    if (!finite(x)) return std::nullopt;
    double left = 0.0;
    const bool evicts = push_trade(ring_, x, left);
    sum_.push(ring_, evicts ? &left : nullptr, x, false);
    if (evicts && left < 0.0) pain_.remove_nonnegative(-left);
    if (x < 0.0) pain_.add(-x);
    settle_losses(pain_, sum_, ring_);
    if (!ring_.full()) return std::nullopt;
    if (pain_.sum > 0.0) return sum_.value() / pain_.sum;
    return 0.0;
}

TAVELO_RISK_SERIES_BATCH(GainToPainRatio)

}  // namespace tavelo
