#include "tavelo/candlesticks/lines.hpp"

namespace tavelo {

template <bool LONG>
OptDouble RangeLine<LONG>::update(const Candle& c) {
    const double r = candle_range(c);
    if (!ranges_.full()) {
        ranges_.push_back(r);
        return std::nullopt;
    }
    ready_ = true;
    // Re-summed from the window every bar (oldest first), so an overflowed
    // range never lingers once it has left the window.
    const double s = ring_sum(ranges_);
    ranges_.pop_front();
    ranges_.push_back(r);
    const double a = s / static_cast<double>(LOOKBACK);
    const bool beyond = LONG ? r > a : r < a;
    if (beyond && candle_body(c) >= 0.5 * r) return body_sign(c);
    return PATTERN_ABSENT;
}

template class RangeLine<true>;
template class RangeLine<false>;

}  // namespace tavelo
