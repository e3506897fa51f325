/*
 * Feeds the midpoint of each candle's high and low to three smoothed averages and reports them
 * either as they are or as two signed spreads. Both classes share one state type: alligator_new
 * checks the periods and builds it, and alligator_update advances it by one candle. Nothing is
 * reported until the state is seeded, so both start on the same candle for the same periods.
 */
#include "tavelo/stops/alligator.hpp"

#include <cmath>

#include "tavelo/blocks/column_rows.hpp"
#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

Result<AlligatorState> alligator_new(std::uint64_t jaw, std::uint64_t teeth, std::uint64_t lips) {
    if (jaw == 0 || teeth == 0 || lips == 0) return fail(CoreError::period_zero());
    if (jaw > MAX_PERIOD || teeth > MAX_PERIOD || lips > MAX_PERIOD)
        return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    return AlligatorState{SmmaState(jaw), SmmaState(teeth), SmmaState(lips), jaw, teeth, lips};
}

std::optional<std::array<double, 3>> alligator_update(AlligatorState& s, double high, double low) {
    const double m = safe_midpoint(high, low);
    // All three lines advance before the seeded test, so none misses a candle while another is
    // still warming up.
    smma_update(s.jaw_line, m);
    smma_update(s.teeth_line, m);
    smma_update(s.lips_line, m);
    if (!s.seeded()) return std::nullopt;
    return std::array<double, 3>{*s.jaw_line.value, *s.teeth_line.value, *s.lips_line.value};
}

Result<Alligator> Alligator::create(std::uint64_t jaw, std::uint64_t teeth, std::uint64_t lips) {
    auto s = alligator_new(jaw, teeth, lips);
    if (!s) return fail(s.error());
    return Alligator(std::move(*s));
}

Result<void> Alligator::batch(std::span<const double> high, std::span<const double> low,
                              std::span<double> out) {
    // Works on s_ itself, so a batch moves the object's state forward.
    return hl_batch_rows<3>([&](double h, double l) { return alligator_update(s_, h, l); }, high,
                            low, out);
}

Result<GatorOscillator> GatorOscillator::create(std::uint64_t jaw_period,
                                                std::uint64_t teeth_period,
                                                std::uint64_t lips_period) {
    auto s = alligator_new(jaw_period, teeth_period, lips_period);
    if (!s) return fail(s.error());
    return GatorOscillator(std::move(*s));
}

std::optional<std::array<double, 2>> GatorOscillator::update(const Candle& c) {
    const auto v = alligator_update(s_, c.high, c.low);
    if (!v) return std::nullopt;
    const double upper = std::fabs((*v)[0] - (*v)[1]);
    // copysign forces the sign to minus, whichever line is higher, so this bar mirrors the
    // positive one. Lines at 10, 8 and 9 give 2 and -1, and equal teeth and lips give -0.0.
    const double lower = std::copysign((*v)[1] - (*v)[2], -1.0);
    return std::array<double, 2>{upper, lower};
}

Result<void> GatorOscillator::batch(std::span<const double> high, std::span<const double> low,
                                    std::span<const double> close, std::span<double> out) {
    return hlc_batch_rows<2>([&](const Candle& c) { return update(c); }, high, low, close, out);
}

}  // namespace tavelo
