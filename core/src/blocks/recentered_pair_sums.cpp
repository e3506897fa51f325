#include "tavelo/blocks/recentered_pair_sums.hpp"

namespace tavelo {

void recentered_pair_refresh(RecenteredPairSums& s,
                             const FixedRing<std::pair<double, double>>& window) {
    const std::size_t count = window.size();
    double su = 0.0, sv = 0.0;
    const std::pair<double, double> first = count != 0 ? window.front() : std::pair{0.0, 0.0};
    bool flat_u = count != 0, flat_v = count != 0;
    window.for_each([&](const std::pair<double, double>& p) {
        su = su + p.first;
        sv = sv + p.second;
        flat_u = flat_u && p.first == first.first;
        flat_v = flat_v && p.second == first.second;
    });
    const std::pair<double, double> newest = count != 0 ? window.back() : first;
    s.ku = flat_u ? newest.first : su / static_cast<double>(count);
    s.kv = flat_v ? newest.second : sv / static_cast<double>(count);
    s.reference_set = true;
    double a = 0.0, b = 0.0, aa = 0.0, bb = 0.0, ab = 0.0;
    std::uint64_t nonzero = 0;
    window.for_each([&](const std::pair<double, double>& p) {
        const double du = p.first - s.ku;
        const double dv = p.second - s.kv;
        a = a + du;
        b = b + dv;
        aa = aa + du * du;
        bb = bb + dv * dv;
        ab = ab + du * dv;
        if (du != 0.0 || dv != 0.0) ++nonzero;
    });
    s.su = a;
    s.sv = b;
    s.suu = aa;
    s.svv = bb;
    s.suv = ab;
    s.nonzero_terms = nonzero;
    s.eu = s.ev = 0.0;
    s.lost = false;
}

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
