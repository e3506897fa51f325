// C++-level checks of the core blocks that have no Python class of their own
// yet: the swing tracker and the sorted absolute deviations. Prints "ok" or
// the first failed check and exits non-zero.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "tavelo/blocks/sorted_abs_deviations.hpp"
#include "tavelo/blocks/swing_tracker.hpp"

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

int main() {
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
