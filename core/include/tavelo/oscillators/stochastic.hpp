// Stochastic: the classic stochastic oscillator on candles. %K places the close
// inside the range of the last `k_period` candles (0 to 100); %D is the simple
// average of %K over `d_period` values. The window extremes come from two
// monotonic queues of candle indices, so an update costs amortised O(1) whatever
// the window length.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

struct StochasticState {
    // A double-ended queue of candle indices with a fixed capacity, allocated once.
    class IndexDeque {
    public:
        explicit IndexDeque(std::size_t cap = 1) : buf_(cap) {}

        bool empty() const { return len_ == 0; }
        std::uint64_t front() const { return buf_[head_]; }
        std::uint64_t back() const { return buf_[slot(len_ - 1)]; }
        void pop_front() {
            head_ = (head_ + 1 == buf_.size()) ? 0 : head_ + 1;
            --len_;
        }
        void pop_back() { --len_; }
        // The deque must not be full.
        void push_back(std::uint64_t i) {
            buf_[slot(len_)] = i;
            ++len_;
        }
        void clear() { head_ = len_ = 0; }

    private:
        std::size_t slot(std::size_t i) const {
            const std::size_t j = head_ + i;
            return j >= buf_.size() ? j - buf_.size() : j;
        }

        std::vector<std::uint64_t> buf_;
        std::size_t head_ = 0;
        std::size_t len_ = 0;
    };

    FixedRing<Candle> candles;  // the last `k_period` candles, oldest first
    IndexDeque max_queue;       // indices whose highs strictly decrease front to back
    IndexDeque min_queue;       // indices whose lows strictly increase front to back
    SmaState d_sma;             // %D, fed with every %K
    std::uint64_t k_period;
    std::uint64_t d_period;
    std::uint64_t count = 0;    // candles pushed since build or reset: the next index

    StochasticState(std::uint64_t k, std::uint64_t d)
        : candles(k), max_queue(k), min_queue(k), d_sma(d), k_period(k), d_period(d) {}
};

// Adds one candle to the window and the two queues.
void stochastic_push(StochasticState& s, const Candle& c);
// (highest high, lowest low) of a full window.
std::pair<double, double> stochastic_extremes(const StochasticState& s);

class Stochastic {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close must be equal length";

    static Result<Stochastic> create(std::uint64_t k_period, std::uint64_t d_period);

    // (%K, %D) once both exist. The candle is validated by the caller.
    std::optional<std::array<double, 2>> update(const Candle& c);
    // Rows (%K, %D) written row-major into `out` (n * 2 values), NaN rows where
    // there is no pair; the first bad bar ends the call with InvalidCandle after
    // the bars before it were fed and written.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset();
    const char* name() const { return "Stochastic"; }
    bool is_ready() const { return s_.d_sma.full(); }
    std::uint64_t warmup_period() const { return s_.k_period + s_.d_period - 1; }

    std::pair<std::uint64_t, std::uint64_t> periods() const { return {s_.k_period, s_.d_period}; }
    std::uint64_t k_period() const { return s_.k_period; }
    std::uint64_t d_period() const { return s_.d_period; }

private:
    Stochastic(std::uint64_t k, std::uint64_t d) : s_(k, d) {}
    StochasticState s_;
};

}  // namespace tavelo
