/*
 * Slides a window of pairs by one and keeps its running sums in step, rebuilding them from the
 * window on a schedule or when a check asks for it. The oldest pair leaves the sums before it
 * leaves the window, and the new one is in both before any rebuild.
 */
#include "tavelo/blocks/recentered_pair_sums.hpp"

namespace tavelo {

void recentered_pair_push(RecenteredPairSums& s, FixedRing<std::pair<double, double>>& window,
                          double u, double v) {
    if (window.full()) {
        const auto old = window.front();
        recentered_pair_remove(s, old.first, old.second);
        window.pop_front();
    }
    window.push_back({u, v});
    recentered_pair_add(s, u, v);
    s.updates_since_recentre += 1;
    // The scheduled rebuild comes first and is the one branch here that zeroes the counters; with
    // capacity 4, it runs on the fourth push after a reset.
    if (s.updates_since_recentre >= window.capacity()) {
        recentered_pair_refresh(s, window);
        s.updates_since_recentre = 0;
        s.early_recentres = 0;
    } else if (s.run_u == window.capacity() || s.run_v == window.capacity()) {
        recentered_pair_refresh(s, window);
    } else if (s.huge_terms == 0 &&
               !(std::isfinite(s.ku) && std::isfinite(s.kv) && std::isfinite(s.su) &&
                 std::isfinite(s.sv) && std::isfinite(s.suu) && std::isfinite(s.svv) &&
                 std::isfinite(s.suv))) {
        recentered_pair_refresh(s, window);
    } else if (s.huge_terms == 0 &&
               pair_recentre_early(s, static_cast<double>(window.size()))) [[unlikely]] {
        recentered_pair_refresh(s, window);
    }
}

}  // namespace tavelo
