#include "tavelo/derivatives_breadth/breadth.hpp"

namespace tavelo {

Result<HighLowIndex> HighLowIndex::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return HighLowIndex(period);
}

Result<BreadthThrust> BreadthThrust::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return BreadthThrust(period);
}

double McClellanState::step(const BreadthTallies& t) {
    // Net advance ratio: (A - D) / (A + D, or 1 without either), then x 1000.
    const double r = ((advancers(t) - decliners(t)) / count_or_one(t.advancers + t.decliners)) *
                     1000.0;
    if (!seeded) {
        fast = r;
        slow = r;
        seeded = true;
    } else {
        // Each operation rounded in turn: difference, product, sum.
        fast = (r - fast) * 0.1 + fast;
        slow = (r - slow) * 0.05 + slow;
    }
    has_output = true;
    return fast - slow;
}

}  // namespace tavelo
