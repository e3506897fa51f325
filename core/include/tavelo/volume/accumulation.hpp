// Where the close lies within the bar's range: ADL (the accumulation/
// distribution line, a running sum of money-flow volume), IntradayIntensity
// (one bar's volume-weighted intensity, not accumulated) and Wad (Williams'
// accumulation/distribution, a running sum of moves from the true low or true
// high; no volume).
#pragma once

#include <optional>
#include <span>

#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* HLCV_LENGTH_MESSAGE = "high, low, close, volume must be equal length";
inline constexpr const char* HLC_LENGTH_MESSAGE = "high, low, close must be equal length";

class Adl {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<Adl> create() { return Adl(); }

    double update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { *this = Adl(); }
    const char* name() const { return "ADL"; }
    bool is_ready() const { return seen_; }
    std::uint64_t warmup_period() const { return 1; }

    OptDouble value() const { return seen_ ? OptDouble(line_) : std::nullopt; }

private:
    double line_ = 0.0;
    bool seen_ = false;
};

class IntradayIntensity {
public:
    static constexpr const char* LENGTH_MESSAGE = HLCV_LENGTH_MESSAGE;
    static Result<IntradayIntensity> create() { return IntradayIntensity(); }

    double update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset() { last_.reset(); }
    const char* name() const { return "IntradayIntensity"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 1; }

private:
    OptDouble last_;
};

// Williams' accumulation/distribution line: the move of the close measured from
// the true low (up closes) or the true high (down closes), summed.
struct WadLine {
    OptDouble prev_close;
    double line = 0.0;

    // none for the first bar (it only records the close), else the line.
    OptDouble update(double high, double low, double close);
    void reset() { *this = WadLine(); }
};

class Wad {
public:
    static constexpr const char* LENGTH_MESSAGE = HLC_LENGTH_MESSAGE;
    static Result<Wad> create() { return Wad(); }

    OptDouble update(const Candle& c);
    // High, low and close columns; no volume column and no volume check.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out);
    void reset() { *this = Wad(); }
    const char* name() const { return "Wad"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 2; }

private:
    WadLine line_;
    OptDouble last_;
};

}  // namespace tavelo
