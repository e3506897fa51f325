/*
 * Computes pivot levels from single bars, one row per bar. The batch methods walk the runs of bars
 * handed to them by the shared helpers and pass each bar to its rule, whose levels depend on that
 * bar alone. The only state they touch is ready_, set once a run arrives. Rules that need the open
 * go through batch_ohlc, the others through batch, and the requires clauses keep them apart.
 */
#include "tavelo/pivots/floor_pivots.hpp"

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/blocks/sorted_window.hpp"  // safe_midpoint

namespace tavelo {

namespace {

// The rule's levels of a checked bar written to its row, as update works them
// out, with the rule's levels called directly so that they inline here.
template <class Rule>
[[gnu::always_inline]] inline void put_levels(const Candle& c, double* row) {
    const auto v = levels_at_quarter_scale_if_needed<Rule::COLUMNS>(
        [](const Candle& x) { return Rule::levels(x); }, c);
    for (std::size_t k = 0; k < Rule::COLUMNS; ++k) row[k] = v[k];
}

}  // namespace

template <class Rule>
Result<void> FloorPivots<Rule>::batch(std::span<const double> high, std::span<const double> low,
                                      std::span<const double> close, std::span<double> out)
    requires(!Rule::READS_OPEN)
{
    // The output is row by row with K columns, so it must hold K values per bar.
    check_batch_lengths(K * close.size(), out.size());
    const double *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return hlc_runs(high, low, close,
                    [&](std::size_t i0, std::size_t i1) __attribute__((flatten)) {
                        ready_ = true;
                        for (std::size_t i = i0; i < i1; ++i)
                            put_levels<Rule>(hlc_candle(h[i], l[i], c[i]), o + K * i);
                    });
}

template <class Rule>
Result<void> FloorPivots<Rule>::batch_ohlc(std::span<const double> open,
                                           std::span<const double> high,
                                           std::span<const double> low,
                                           std::span<const double> close, std::span<double> out)
    requires(Rule::READS_OPEN)
{
    check_batch_lengths(K * close.size(), out.size());
    const double *op = open.data(), *h = high.data(), *l = low.data(), *c = close.data();
    double* const o = out.data();
    return ohlc_runs_fast(open, high, low, close, no_fast_road,
                          [&](std::size_t i0, std::size_t i1) __attribute__((flatten)) {
                              // Set inside the callback, so a call that delivers no run leaves it
                              // unchanged.
                              ready_ = true;
                              for (std::size_t i = i0; i < i1; ++i)
                                  put_levels<Rule>(Candle{op[i], h[i], l[i], c[i], 0.0, 0},
                                                   o + K * i);
                          });
}

namespace {

// The mean of high, low and close every family but Woodie and DeMark pivots on.
inline double floor_pivot(const Candle& c) { return ((c.high + c.low) + c.close) / 3.0; }

}  // namespace

// Order is the pivot, three levels above, three below. For high 110, low 100 and close 105 the
// pivot is 105, the upper levels 110, 115, 120 and the lower ones 100, 95, 90.
std::array<double, 7> ClassicPivotsRule::levels(const Candle& c) {
    const double h = c.high, l = c.low;
    const double pp = floor_pivot(c);
    return {pp,
            (pp + pp) - l,
            pp + (h - l),
            2.0 * (pp - l) + h,
            (pp + pp) - h,
            pp - (h - l),
            l - 2.0 * (h - pp)};
}

// Offsets the pivot by fractions of the range, three up and then three down: high 110, low 100,
// close 105 gives 108.82, 111.18 and 115 above.
std::array<double, 7> FibonacciPivotsRule::levels(const Candle& c) {
    const double pp = floor_pivot(c);
    const double range = c.high - c.low;
    return {pp,
            pp + 0.382 * range,
            pp + 0.618 * range,
            pp + range,
            pp - 0.382 * range,
            pp - 0.618 * range,
            pp - range};
}

// The levels are spread around the close, not around the pivot in the first column. High 110, low
// 100 and close 105 make d = 11, so the outermost levels are 110.5 and 99.5.
std::array<double, 9> CamarillaRule::levels(const Candle& c) {
    const double pp = floor_pivot(c);
    const double d = (c.high - c.low) * 1.1;
    const double cl = c.close;
    return {pp,           cl + d / 12.0, cl + d / 6.0, cl + d * 0.25, cl + d * 0.5,
            cl - d / 12.0, cl - d / 6.0, cl - d * 0.25, cl - d * 0.5};
}

// The close counts twice in the mean of four: high 110, low 100 and close 108 give 426 / 4 =
// 106.5.
std::array<double, 5> WoodiePivotsRule::levels(const Candle& c) {
    const double h = c.high, l = c.low;
    const double pp = ((c.close + c.close) + (h + l)) * 0.25;
    return {pp, (pp + pp) - l, pp + (h - l), (pp + pp) - h, pp - (h - l)};
}

std::array<double, 3> CentralPivotRangeRule::levels(const Candle& c) {
    const double pivot = floor_pivot(c);
    // The overflow-safe midpoint, low first in the halved form.
    const double bc0 = safe_midpoint(c.low, c.high);
    // Mirrors the midpoint across the pivot. High 110, low 100, close 108 gives pivot 106,
    // midpoint 105 and mirror 107. A close of 102 puts the mirror at 103, below the midpoint, so
    // the two are swapped to keep the upper bound first.
    const double tc0 = (pivot + pivot) - bc0;
    return {pivot, tc0 > bc0 ? tc0 : bc0, tc0 > bc0 ? bc0 : tc0};
}

// The bar's direction picks the price that counts twice: the low when it closed down, the high
// when up, the close when unchanged. The weights add up to 4, hence x * 0.25. Open 104, high 110,
// low 100 and close 108 give x = 428 and the levels 107, 114 and 104.
std::array<double, 3> DemarkPivotsRule::levels(const Candle& c) {
    const double h = c.high, l = c.low, cl = c.close;
    double x;
    if (cl < c.open)
        x = ((h + 2.0 * l) + cl);
    else if (cl > c.open)
        x = ((2.0 * h + l) + cl);
    else
        x = ((h + l) + 2.0 * cl);
    return {x * 0.25, x * 0.5 - l, x * 0.5 - h};
}

template class FloorPivots<ClassicPivotsRule>;
template class FloorPivots<FibonacciPivotsRule>;
template class FloorPivots<CamarillaRule>;
template class FloorPivots<WoodiePivotsRule>;
template class FloorPivots<CentralPivotRangeRule>;
template class FloorPivots<DemarkPivotsRule>;

}  // namespace tavelo
