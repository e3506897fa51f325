// The market-breadth cross-section: one member per instrument at one tick,
// built from parallel columns, validated, and reduced to the tallies every
// breadth measure is built from.
//
// A cross-section is a view over the caller's columns, made for one update (or
// one tick of a batch) and dropped once the class's step has read it; no class
// keeps members.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/error.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

struct CrossSectionMember {
    double change = 0.0;
    double volume = 0.0;
    bool new_high = false;
    bool new_low = false;
    bool above_ma = false;       // filled only by build_cross_section_with_above_ma
    bool on_buy_signal = false;  // filled only by build_cross_section_with_buy_signal
};

// Counts of one cross-section, and the advancers' and decliners' volume sums
// (added in member order from -0.0, so a sum without a term is -0.0).
struct BreadthTallies {
    std::uint64_t members = 0;
    std::uint64_t advancers = 0;  // change > 0
    std::uint64_t decliners = 0;  // change < 0; zero changes count in neither
    double up_volume = -0.0;
    double down_volume = -0.0;
    std::uint64_t new_highs = 0;
    std::uint64_t new_lows = 0;
    std::uint64_t above_ma = 0;
    std::uint64_t on_buy_signal = 0;
};

class CrossSection {
public:
    std::size_t size() const { return change_.size(); }
    CrossSectionMember operator[](std::size_t i) const {
        return {change_[i], volume_[i], new_high_[i], new_low_[i],
                above_ma_.empty() ? false : above_ma_[i],
                on_buy_signal_.empty() ? false : on_buy_signal_[i]};
    }
    // Every tally in one pass over the members, in their order.
    BreadthTallies tallies() const;

private:
    friend Result<CrossSection> build_members(std::span<const double>, std::span<const double>,
                                              std::span<const bool>, std::span<const bool>,
                                              std::span<const bool>, std::span<const bool>);
    std::span<const double> change_;
    std::span<const double> volume_;
    std::span<const bool> new_high_;
    std::span<const bool> new_low_;
    std::span<const bool> above_ma_;       // empty: false for every member
    std::span<const bool> on_buy_signal_;  // empty: false for every member
};

inline constexpr const char* EMPTY_CROSS_SECTION_MESSAGE =
    "cross-section must contain at least one member";
inline constexpr const char* MEMBER_CHANGE_MESSAGE = "member change must be finite";
inline constexpr const char* MEMBER_VOLUME_MESSAGE = "member volume must be finite and non-negative";

// The shared steps of the three builders. The columns must already have one
// length (unequal lengths are the caller's shape error); an empty cross-section,
// then the first member with a non-finite change or a non-finite or negative
// volume (change checked before volume), refuses the build.
Result<CrossSection> build_members(std::span<const double> change, std::span<const double> volume,
                                   std::span<const bool> new_high, std::span<const bool> new_low,
                                   std::span<const bool> above_ma,
                                   std::span<const bool> on_buy_signal);

inline Result<CrossSection> build_cross_section(std::span<const double> change,
                                                std::span<const double> volume,
                                                std::span<const bool> new_high,
                                                std::span<const bool> new_low) {
    return build_members(change, volume, new_high, new_low, {}, {});
}
inline Result<CrossSection> build_cross_section_with_above_ma(
    std::span<const double> change, std::span<const double> volume,
    std::span<const bool> new_high, std::span<const bool> new_low,
    std::span<const bool> above_ma) {
    return build_members(change, volume, new_high, new_low, above_ma, {});
}
inline Result<CrossSection> build_cross_section_with_buy_signal(
    std::span<const double> change, std::span<const double> volume,
    std::span<const bool> new_high, std::span<const bool> new_low,
    std::span<const bool> on_buy_signal) {
    return build_members(change, volume, new_high, new_low, {}, on_buy_signal);
}

// A count as float64, a zero count replaced by 1 first (the divisors of the
// breadth ratios).
inline double count_or_one(std::uint64_t c) { return static_cast<double>(c == 0 ? 1 : c); }

namespace detail {
inline double breadth_slot(double v) { return v; }
inline double breadth_slot(const OptDouble& v) { return v ? *v : MISSING; }
}  // namespace detail

// Ticks in order through `update`; out[t] is the answer for tick t (NaN for none).
template <class Ind>
void cross_section_batch(Ind& ind, std::span<const CrossSection> ticks, std::span<double> out) {
    check_batch_lengths(ticks.size(), out.size());
    for (std::size_t t = 0; t < ticks.size(); ++t) out[t] = detail::breadth_slot(ind.update(ticks[t]));
}

}  // namespace tavelo
