/*
 * Checks the columns describing the members of a market at one moment, then counts them into
 * breadth totals. build_members is the gate: it refuses bad data, so tallies can index the columns
 * by member without checks of its own.
 */
#include "tavelo/blocks/cross_section.hpp"

namespace tavelo {

Result<CrossSection> build_members(std::span<const double> change, std::span<const double> volume,
                                   std::span<const bool> new_high, std::span<const bool> new_low,
                                   std::span<const bool> above_ma,
                                   std::span<const bool> on_buy_signal) {
    const std::size_t n = change.size();
    // The last two columns are optional, with empty meaning not supplied. A length mismatch panics
    // as a caller's mistake, while bad values return an error.
    if (volume.size() != n || new_high.size() != n || new_low.size() != n ||
        (!above_ma.empty() && above_ma.size() != n) ||
        (!on_buy_signal.empty() && on_buy_signal.size() != n))
        panic("cross-section columns must be checked for equal length before the build");
    if (n == 0) return fail(CoreError::invalid_cross_section(EMPTY_CROSS_SECTION_MESSAGE));
    for (std::size_t i = 0; i < n; ++i) {
        if (!finite(change[i])) return fail(CoreError::invalid_cross_section(MEMBER_CHANGE_MESSAGE));
        // -0.0 passes.
        if (!(finite(volume[i]) && volume[i] >= 0.0))
            return fail(CoreError::invalid_cross_section(MEMBER_VOLUME_MESSAGE));
    }
    CrossSection s;
    s.change_ = change;
    s.volume_ = volume;
    s.new_high_ = new_high;
    s.new_low_ = new_low;
    s.above_ma_ = above_ma;
    s.on_buy_signal_ = on_buy_signal;
    return s;
}

BreadthTallies CrossSection::tallies() const {
    BreadthTallies t;
    const std::size_t n = size();
    t.members = n;
    for (std::size_t i = 0; i < n; ++i) {
        const double c = change_[i];
        // An unchanged member counts in members only, and its volume goes to neither side: changes
        // 1.5, 0, -2 with volumes 100, 50, 30 give up volume 100 and down volume 30.
        if (c > 0.0) {
            t.advancers += 1;
            t.up_volume = t.up_volume + volume_[i];
        } else if (c < 0.0) {
            t.decliners += 1;
            t.down_volume = t.down_volume + volume_[i];
        }
        t.new_highs += new_high_[i];
        t.new_lows += new_low_[i];
        if (!above_ma_.empty()) t.above_ma += above_ma_[i];
        if (!on_buy_signal_.empty()) t.on_buy_signal += on_buy_signal_[i];
    }
    return t;
}

}  // namespace tavelo
