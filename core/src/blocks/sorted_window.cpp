#include "tavelo/blocks/sorted_window.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tavelo {

namespace {

// Smallest index whose key is not below the key of v (the size when none).
std::size_t lower_bound_key(const std::vector<double>& s, double v) {
    const std::int64_t k = total_order_key(v);
    std::size_t lo = 0, hi = s.size();
    while (lo < hi) {
        const std::size_t mid = lo + (hi - lo) / 2;
        if (total_order_key(s[mid]) < k) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}

}  // namespace

double sorted_quantile(std::span<const double> s, double q) {
    const std::size_t m = s.size();
    if (m == 0) panic("quantile of an empty window");
    const double pos = static_cast<double>(m - 1) * q;
    const double fl = std::floor(pos);
    // A negative or NaN position reads index 0; one beyond the index range the last.
    std::size_t lo = 0;
    if (fl >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        lo = std::numeric_limits<std::size_t>::max();
    else if (fl > 0.0)
        lo = static_cast<std::size_t>(fl);
    if (lo >= m - 1) return s[m - 1];
    const double frac = pos - fl;
    const double gap = s[lo + 1] - s[lo];
    if (std::isfinite(gap)) return gap * frac + s[lo];
    // Neighbours of opposite signs more than the largest float apart: the gap
    // overflowed, and gap * frac + s[lo] would answer infinity (NaN at frac 0)
    // for a point that lies between two finite values. Weighting each neighbour
    // separately stays finite, since the two terms have opposite signs.
    return s[lo] * (1.0 - frac) + s[lo + 1] * frac;
}

void sorted_window_push(SortedWindow& w, double x) {
    if (w.capacity == 0) panic("window is full");
    if (w.arrival.full()) {
        const double oldest = w.arrival.front();
        w.arrival.pop_front();
        // The held copy has the same bits, so the lower bound finds it.
        w.sorted.erase(w.sorted.begin() +
                       static_cast<std::ptrdiff_t>(lower_bound_key(w.sorted, oldest)));
    }
    w.arrival.push_back(x);
    // Before any held value with the same bits.
    w.sorted.insert(w.sorted.begin() + static_cast<std::ptrdiff_t>(lower_bound_key(w.sorted, x)),
                    x);
}

void sorted_window_push_arrival(SortedWindow& w, double x) {
    if (w.capacity == 0) panic("window is full");
    if (w.arrival.full()) w.arrival.pop_front();
    w.arrival.push_back(x);
}

void sorted_window_resync(SortedWindow& w) {
    w.sorted.clear();
    for (std::uint64_t i = 0; i < w.arrival.size(); ++i) w.sorted.push_back(w.arrival[i]);
    // Values with equal keys are identical, so any correct sort gives the same order.
    std::sort(w.sorted.begin(), w.sorted.end(),
              [](double a, double b) { return total_order_key(a) < total_order_key(b); });
}

}  // namespace tavelo
