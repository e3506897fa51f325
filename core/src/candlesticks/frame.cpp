/*
 * Keeps the latest few candles in a fixed array, oldest first, shifting them down by one once
 * every slot is in use.
 */
#include "tavelo/candlesticks/frame.hpp"

namespace tavelo {

CandleHistory::CandleHistory(std::size_t slots) : slots_(slots) {
    if (slots > MAX_SLOTS) panic("candle history holds at most four bars");
}

void CandleHistory::push(const Candle& c) {
    if (slots_ == 0) return;
    if (filled_ < slots_) {
        bars_[filled_++] = c;
        return;
    }
    for (std::size_t i = 1; i < slots_; ++i) bars_[i - 1] = bars_[i];
    bars_[slots_ - 1] = c;
}

}  // namespace tavelo
