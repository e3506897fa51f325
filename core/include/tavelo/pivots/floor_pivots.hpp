// Floor pivots: level sets computed from one bar alone (the bar of the period
// before the one the levels are for). Classic, Fibonacci, Camarilla, Woodie and
// the central pivot range read high, low and close; DeMark also reads the open.
// The classes keep no history: only a flag telling whether a bar has been seen.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/quarter_scale.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// FloorPivots<Rule>: Rule gives NAME, COLUMNS and levels(const Candle&).
template <class Rule>
class FloorPivots {
public:
    static constexpr std::size_t K = Rule::COLUMNS;
    static constexpr const char* LENGTH_MESSAGE = Rule::LENGTH_MESSAGE;

    static Result<FloorPivots> create() { return FloorPivots(); }

    // The level set of a validated candle; never none. A bar whose levels
    // overflow on the way is worked out at a quarter scale.
    std::array<double, K> update(const Candle& c) {
        ready_ = true;
        return levels_at_quarter_scale_if_needed<K>(&Rule::levels, c);
    }
    // One row of levels per bar; the first bad bar ends the call with
    // InvalidCandle after the bars before it were processed.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out)
        requires(!Rule::READS_OPEN);
    // The same over open, high, low and close, for the family that reads the open.
    Result<void> batch_ohlc(std::span<const double> open, std::span<const double> high,
                            std::span<const double> low, std::span<const double> close,
                            std::span<double> out)
        requires(Rule::READS_OPEN);

    void reset() { ready_ = false; }
    const char* name() const { return Rule::NAME; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    FloorPivots() = default;
    bool ready_ = false;
};

inline constexpr const char* HLC_LENGTH_MESSAGE = "high, low, close must be equal length";

struct ClassicPivotsRule {
    static constexpr std::size_t COLUMNS = 7;
    static constexpr const char* NAME = "ClassicPivots";
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static constexpr bool READS_OPEN = false;
    static std::array<double, 7> levels(const Candle& c);
};
struct FibonacciPivotsRule {
    static constexpr std::size_t COLUMNS = 7;
    static constexpr const char* NAME = "FibonacciPivots";
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static constexpr bool READS_OPEN = false;
    static std::array<double, 7> levels(const Candle& c);
};
struct CamarillaRule {
    static constexpr std::size_t COLUMNS = 9;
    static constexpr const char* NAME = "Camarilla";
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static constexpr bool READS_OPEN = false;
    static std::array<double, 9> levels(const Candle& c);
};
struct WoodiePivotsRule {
    static constexpr std::size_t COLUMNS = 5;
    static constexpr const char* NAME = "WoodiePivots";
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static constexpr bool READS_OPEN = false;
    static std::array<double, 5> levels(const Candle& c);
};
struct CentralPivotRangeRule {
    static constexpr std::size_t COLUMNS = 3;
    static constexpr const char* NAME = "CentralPivotRange";
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static constexpr bool READS_OPEN = false;
    static std::array<double, 3> levels(const Candle& c);
};
// The one family that reads the open: its batch takes open, high, low, close.
struct DemarkPivotsRule {
    static constexpr std::size_t COLUMNS = 3;
    static constexpr const char* NAME = "DemarkPivots";
    static constexpr const char* LENGTH_MESSAGE = "open, high, low, close must be equal length";
    static constexpr bool READS_OPEN = true;
    static std::array<double, 3> levels(const Candle& c);
};

using ClassicPivots = FloorPivots<ClassicPivotsRule>;
using FibonacciPivots = FloorPivots<FibonacciPivotsRule>;
using Camarilla = FloorPivots<CamarillaRule>;
using WoodiePivots = FloorPivots<WoodiePivotsRule>;
using CentralPivotRange = FloorPivots<CentralPivotRangeRule>;
using DemarkPivots = FloorPivots<DemarkPivotsRule>;

extern template class FloorPivots<ClassicPivotsRule>;
extern template class FloorPivots<FibonacciPivotsRule>;
extern template class FloorPivots<CamarillaRule>;
extern template class FloorPivots<WoodiePivotsRule>;
extern template class FloorPivots<CentralPivotRangeRule>;
extern template class FloorPivots<DemarkPivotsRule>;

}  // namespace tavelo
