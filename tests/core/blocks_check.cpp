// C++-level checks of the core blocks: the swing tracker and the sorted
// absolute deviations, which have no Python class of their own yet, and the
// flat-window rule shared by the re-centred sums (single series, pairs and the
// regression window), and the row writer of the multi-output batches. Prints "ok" or the first failed check and exits non-zero.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/linreg_window.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/blocks/recentered_sums.hpp"
#include "tavelo/blocks/sorted_abs_deviations.hpp"
#include "tavelo/blocks/swing_tracker.hpp"
#include "tavelo/indicator.hpp"

using namespace tavelo;

#define CHECK(cond)                                                   \
    do {                                                              \
        if (!(cond)) {                                                \
            std::printf("failed at line %d: %s\n", __LINE__, #cond); \
            std::exit(1);                                             \
        }                                                             \
    } while (0)

static std::vector<double> devs(std::vector<double> sorted, double centre, std::size_t junk = 0) {
    std::vector<double> out(junk, 123.0);
    sorted_abs_deviations(sorted, centre, out);
    return out;
}

// Ordinary values with two decimals, from a fixed linear congruential sequence.
static double noise(std::uint32_t& state) {
    state = state * 1103515245u + 12345u;
    return static_cast<double>((state >> 8) % 20000u) / 100.0 - 50.0;
}

static const std::uint64_t FLAT_PERIODS[] = {2, 3, 4, 5, 7, 16};
static const double FLAT_VALUES[] = {0.1, 100.1, -3.3, 0.7, 0.0};

// Random values, then a run of equal values: from the input with which the run
// covers the window, the reference is that value and every sum is exactly 0.0;
// the re-centring count keeps its schedule.
static void check_flat_single() {
    for (std::uint64_t n : FLAT_PERIODS) {
        for (std::uint64_t prefix = 0; prefix <= 2 * n + 1; ++prefix) {
            for (double value : FLAT_VALUES) {
                std::uint32_t state = static_cast<std::uint32_t>(n * 131 + prefix);
                RecenteredSums s;
                FixedRing<double> w(n);
                for (std::uint64_t i = 0; i < prefix; ++i) recentered_push<4>(s, w, noise(state));
                for (std::uint64_t i = 1; i <= 2 * n + 1; ++i) {
                    recentered_push<4>(s, w, value);
                    CHECK(s.updates_since_recentre == (prefix + i) % n);
                    if (i < n) continue;
                    CHECK(s.reference == value && s.s1 == 0.0 && s.s2 == 0.0 && s.s3 == 0.0 &&
                          s.s4 == 0.0 && recentered_variance(s, static_cast<double>(n)) == 0.0);
                }
            }
        }
    }
    // A re-centring over equal values takes the value itself, not their mean
    // (twenty 0.1 add up to a sum whose twentieth is not 0.1).
    RecenteredSums s;
    FixedRing<double> w(20);
    for (int i = 0; i < 20; ++i) w.push_back(0.1);
    recenter<2>(s, w);
    CHECK(s.reference == 0.1 && s.s1 == 0.0 && s.s2 == 0.0 && s.nonzero_terms == 0);
}

// The pair form, per series: a run of equal u (or v, or both) values covering
// the window leaves that series' reference at the value and its sums, and the
// product sum, exactly 0.0.
static void check_flat_pairs() {
    for (std::uint64_t n : FLAT_PERIODS) {
        for (std::uint64_t prefix = 0; prefix <= 2 * n + 1; ++prefix) {
            for (int which = 0; which < 3; ++which) {  // 0: u flat, 1: v flat, 2: both
                const double value = FLAT_VALUES[(prefix + which) % 5];
                std::uint32_t state = static_cast<std::uint32_t>(n * 977 + prefix * 3 + which);
                RecenteredPairSums s;
                FixedRing<std::pair<double, double>> w(n);
                for (std::uint64_t i = 0; i < prefix; ++i) {
                    const double u = noise(state);
                    recentered_pair_push(s, w, u, noise(state));
                }
                for (std::uint64_t i = 1; i <= 2 * n + 1; ++i) {
                    const double u = which == 1 ? noise(state) : value;
                    const double v = which == 0 ? noise(state) : value;
                    recentered_pair_push(s, w, u, v);
                    CHECK(s.updates_since_recentre == (prefix + i) % n);
                    if (i < n) continue;
                    CHECK(s.suv == 0.0);
                    if (which != 1) CHECK(s.ku == value && s.su == 0.0 && s.suu == 0.0);
                    if (which != 0) CHECK(s.kv == value && s.sv == 0.0 && s.svv == 0.0);
                }
            }
        }
    }
}

// The regression window: a flat window has reference the value, every sum and
// the position-weighted sum exactly 0.0, so a line of slope 0 through it.
static void check_flat_linreg() {
    for (std::uint64_t n : FLAT_PERIODS) {
        for (std::uint64_t prefix = 0; prefix <= 2 * n + 1; ++prefix) {
            for (double value : FLAT_VALUES) {
                std::uint32_t state = static_cast<std::uint32_t>(n * 31 + prefix);
                LinRegWindow w(n);
                for (std::uint64_t i = 0; i < prefix; ++i) CHECK(linreg_push(w, noise(state)));
                for (std::uint64_t i = 1; i <= 2 * n + 1; ++i) {
                    CHECK(linreg_push(w, value));
                    CHECK(w.sums.updates_since_recentre == (prefix + i) % n);
                    if (i < n) continue;
                    const LinRegLine line = linreg_line(w);
                    CHECK(w.sums.reference == value && w.sums.s1 == 0.0 && w.sums.s2 == 0.0 &&
                          w.sum_id == 0.0 && line.slope == 0.0 && line.offset == 0.0);
                }
            }
        }
    }
}

static std::uint64_t bits(double x) {
    std::uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

// A present row is copied bit for bit, NaNs of either sign and signed zeros
// included; an absent one is the missing value (sign bit clear) throughout.
static void check_put_row() {
    const double neg_nan = -std::numeric_limits<double>::quiet_NaN();
    const std::array<double, 5> v{neg_nan, std::numeric_limits<double>::infinity(), -0.0, 1.5,
                                  MISSING};
    double row[6] = {7, 7, 7, 7, 7, 7};
    put_row<5>(row, std::optional<std::array<double, 5>>(v));
    for (int k = 0; k < 5; ++k) CHECK(bits(row[k]) == bits(v[k]));
    CHECK(row[5] == 7);
    put_row<5>(row, std::nullopt);
    for (int k = 0; k < 5; ++k) CHECK(bits(row[k]) == bits(MISSING) && !std::signbit(row[k]));
    CHECK(row[5] == 7);
}

int main() {
    check_put_row();
    check_flat_single();
    check_flat_pairs();
    check_flat_linreg();

    // Swing tracker, reversal 0.05, two pivots kept.
    SwingTracker t(SWING_REVERSAL_FRACTION, 2);
    CHECK(!swing_update(t, 100, 98));
    CHECK(t.bar_count == 1 && t.pivots.empty() && t.leg && t.leg->direction > 0);
    CHECK(swing_update(t, 99, 94));  // 94 <= 0.95 x 100: swing high at 100, index 0
    CHECK(t.pivots.size() == 1 && t.pivots[0].price == 100 && t.pivots[0].kind == 1.0 &&
          t.pivots[0].index == 0);
    CHECK(t.leg->direction < 0 && t.leg->extreme == 94 && t.leg->extreme_index == 1);
    CHECK(!swing_update(t, 98, 93));  // extends the falling leg
    CHECK(t.leg->extreme == 93 && t.leg->extreme_index == 2);
    CHECK(swing_update(t, 97.65, 95));  // 97.65 >= 1.05 x 93: swing low at 93, index 2
    CHECK(t.pivots.size() == 2 && t.pivots[1].price == 93 && t.pivots[1].kind == -1.0 &&
          t.pivots[1].index == 2);
    CHECK(!swing_update(t, 120, 1));  // a new high extends the leg, whatever the low
    CHECK(t.leg->extreme == 120 && t.leg->extreme_index == 4);
    CHECK(!swing_update(t, 120, 115));  // equal high keeps the earliest extreme
    CHECK(t.leg->extreme_index == 4);
    CHECK(swing_update(t, 100, 114));  // third pivot: the oldest leaves
    CHECK(t.pivots.size() == 2 && t.pivots[0].price == 93 && t.pivots[1].price == 120);

    // A low exactly at the threshold reverses.
    SwingTracker e(SWING_REVERSAL_FRACTION, 2);
    swing_update(e, 100, 98);
    CHECK(swing_update(e, 99, 95));

    // No pivots kept: the same answers and legs.
    SwingTracker z(SWING_REVERSAL_FRACTION, 0);
    CHECK(!swing_update(z, 100, 98));
    CHECK(swing_update(z, 99, 94));
    CHECK(z.pivots.empty() && z.leg->direction < 0);
    z.reset();
    CHECK(!z.leg && z.bar_count == 0 && z.pivots.empty());

    // Sorted absolute deviations.
    CHECK(devs({}, 1.0, 5).empty());
    CHECK(devs({4.0}, 1.5) == std::vector<double>({2.5}));
    CHECK(devs({2.0, 2.0, 2.0}, 2.0) == std::vector<double>({0.0, 0.0, 0.0}));
    CHECK(devs({1, 2, 3, 4, 10}, 3.0, 9) == std::vector<double>({0, 1, 1, 2, 7}));
    CHECK(devs({1, 2, 4}, 0.0) == std::vector<double>({1, 2, 4}));
    CHECK(devs({1, 2, 4}, 5.0) == std::vector<double>({1, 3, 4}));
    std::printf("ok\n");
    return 0;
}
