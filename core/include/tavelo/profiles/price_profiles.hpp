// Price profiles over a rolling block of candles (blocks/price_histogram.hpp):
// the value area, the whole volume and TPO histograms, the high- and low-volume
// nodes, the profile shape, the single prints and the naked point of control.
// Every answer rebuilds the histogram from the whole block.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

#include "tavelo/blocks/price_histogram.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

inline constexpr const char* VALUE_AREA_PCT_MESSAGE = "value_area_pct must be in (0, 1]";

// The point of control and value area of the last `period` candles, as
// (poc, vah, val). ValueArea puts vah and val at the outer edges of the value
// area's end bins; CompositeProfile (Centres) at their centres.
template <bool Centres>
class ValueAreaProfile {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";
    static Result<ValueAreaProfile> create(std::uint64_t period, std::uint64_t bin_count,
                                           double value_area_pct);
    std::optional<std::array<double, 3>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);
    void reset();
    const char* name() const { return Centres ? "CompositeProfile" : "ValueArea"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::tuple<std::uint64_t, std::uint64_t, double> params() const {
        return {period_, bin_count_, value_area_pct_};
    }
    std::uint64_t period() const { return period_; }
    std::uint64_t bin_count() const { return bin_count_; }
    double value_area_pct() const { return value_area_pct_; }

private:
    // One candle: the body of update, inlined into the batch loop.
    std::optional<std::array<double, 3>> step(const Candle& c);
    ValueAreaProfile(std::uint64_t period, std::uint64_t bin_count, double pct)
        : period_(period), bin_count_(bin_count), value_area_pct_(pct), window_(period) {}
    std::uint64_t period_;
    std::uint64_t bin_count_;
    double value_area_pct_;
    ProfileWindow window_;
    std::optional<std::array<double, 3>> last_;
};

using ValueArea = ValueAreaProfile<false>;
using CompositeProfile = ValueAreaProfile<true>;

// The whole histogram with its price range.
struct ProfileSnapshot {
    double price_low = 0.0;
    double price_high = 0.0;
    std::vector<double> bins;
};

// The histogram of the last `period` candles: VolumeProfile weighs each bin
// by volume, TpoProfile by the number of candles touching it.
template <BinRule Rule>
class BinnedProfile {
public:
    static constexpr const char* LENGTH_MESSAGE = Rule == BinRule::Volume
                                                      ? "high, low, volume must be equal length"
                                                      : "high, low must be equal length";
    static Result<BinnedProfile> create(std::uint64_t period, std::uint64_t bin_count);
    std::optional<ProfileSnapshot> update(const Candle& c);
    // Rows of bin_count + 2 values: price_low, price_high, the bins.
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out)
        requires(Rule == BinRule::Volume);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out)
        requires(Rule == BinRule::Count);
    std::size_t batch_width() const { return static_cast<std::size_t>(bin_count_) + 2; }
    void reset();
    const char* name() const { return Rule == BinRule::Volume ? "VolumeProfile" : "TpoProfile"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::tuple<std::uint64_t, std::uint64_t> params() const { return {period_, bin_count_}; }
    std::uint64_t period() const { return period_; }
    std::uint64_t bin_count() const { return bin_count_; }

private:
    BinnedProfile(std::uint64_t period, std::uint64_t bin_count)
        : period_(period), bin_count_(bin_count), window_(period) {}
    // Adds the candle; true when the window is full and last_ holds the new answer.
    bool step(const Candle& c);
    void step_row(const Candle& c, std::span<double> row);
    std::uint64_t period_;
    std::uint64_t bin_count_;
    ProfileWindow window_;
    std::optional<ProfileSnapshot> last_;
};

using VolumeProfile = BinnedProfile<BinRule::Volume>;
using TpoProfile = BinnedProfile<BinRule::Count>;

// Prices of the heaviest bin (hvn) and of the lightest bin holding any volume (lvn).
class HighLowVolumeNodes {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";
    static Result<HighLowVolumeNodes> create(std::uint64_t period, std::uint64_t bin_count);
    std::optional<std::array<double, 2>> update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);
    void reset();
    const char* name() const { return "HighLowVolumeNodes"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    std::uint64_t bin_count() const { return bin_count_; }

private:
    // One candle: the body of update, inlined into the batch loop.
    std::optional<std::array<double, 2>> step(const Candle& c);
    HighLowVolumeNodes(std::uint64_t period, std::uint64_t bin_count)
        : period_(period), bin_count_(bin_count), window_(period) {}
    std::uint64_t period_;
    std::uint64_t bin_count_;
    ProfileWindow window_;
    std::optional<std::array<double, 2>> last_;
};

// Where the point of control lies: +1 upper third, -1 lower third, 0 between.
class ProfileShape {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, volume must be equal length";
    static Result<ProfileShape> create(std::uint64_t period, std::uint64_t bin_count);
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> volume, std::span<double> out);
    void reset();
    const char* name() const { return "ProfileShape"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    std::uint64_t bin_count() const { return bin_count_; }

private:
    // One candle: the body of update, inlined into the batch loop.
    OptDouble step(const Candle& c);
    ProfileShape(std::uint64_t period, std::uint64_t bin_count)
        : period_(period), bin_count_(bin_count), window_(period) {}
    std::uint64_t period_;
    std::uint64_t bin_count_;
    ProfileWindow window_;
    OptDouble last_;
};

// The number of bins touched by exactly one candle of the window.
class SinglePrints {
public:
    static constexpr const char* LENGTH_MESSAGE = "high and low must be equal length";
    static Result<SinglePrints> create(std::uint64_t period, std::uint64_t bin_count);
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<double> out);
    void reset();
    const char* name() const { return "SinglePrints"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return period_; }
    std::uint64_t period() const { return period_; }
    std::uint64_t bin_count() const { return bin_count_; }

private:
    // One candle: the body of update, inlined into the batch loop.
    OptDouble step(const Candle& c);
    SinglePrints(std::uint64_t period, std::uint64_t bin_count)
        : period_(period), bin_count_(bin_count), window_(period), counts_(bin_count, 0) {}
    std::uint64_t period_;
    std::uint64_t bin_count_;
    ProfileWindow window_;
    std::optional<std::uint64_t> last_;
    std::vector<std::uint32_t> counts_;  // per-update histogram, allocated once
};

// The untouched points of control of past blocks of `session_len` candles,
// answered as the one nearest the latest close.
class NakedPoc {
public:
    static constexpr const char* LENGTH_MESSAGE = "high, low, close, volume must be equal length";
    static Result<NakedPoc> create(std::uint64_t session_len, std::uint64_t bin_count);
    OptDouble update(const Candle& c);
    Result<void> batch(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<const double> volume,
                       std::span<double> out);
    void reset();
    const char* name() const { return "NakedPoc"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return session_len_; }
    std::uint64_t session_len() const { return session_len_; }
    std::uint64_t bin_count() const { return bin_count_; }
    std::size_t naked_count() const { return naked_pocs_.size(); }

private:
    NakedPoc(std::uint64_t session_len, std::uint64_t bin_count);
    std::uint64_t session_len_;
    std::uint64_t bin_count_;
    std::vector<Candle> session_bars_;
    std::vector<double> naked_pocs_;
    double last_close_ = 0.0;
    bool poc_seen_ = false;
    OptDouble last_;
};

}  // namespace tavelo
