#include "tavelo/moving_averages/median_ma.hpp"

#include <cstdint>
#include <vector>

namespace tavelo {

Result<MedianMa> MedianMa::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return MedianMa(period);
}

std::optional<double> MedianMa::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(window_, x);
    if (!sorted_window_is_full(window_)) return std::nullopt;
    return sorted_window_median(window_);
}

// The update loop on local copies: the sorted order as keys (a branch-free
// search, one pass moving the keys between the leaving and the entering
// position), the arrival ring's indices in registers. The doubles and the
// indices are written back at the end, as the same updates leave them.
void MedianMa::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    SortedWindow& w = window_;
    const std::size_t n = w.capacity;
    // Loading and storing the keys costs two passes over the window: a batch
    // much shorter than the window runs the plain updates.
    if (x.size() < n / 4) {
        batch_driver(*this, x, out);
        return;
    }
    std::vector<std::int64_t> keys(n);
    std::size_t len = w.arrival.size();
    for (std::size_t j = 0; j < len; ++j) keys[j] = total_order_key(w.sorted[j]);
    std::int64_t* const k = keys.data();
    double* const ring = w.arrival.data();
    std::size_t head = w.arrival.head();

    std::size_t i = 0;
    for (; i < x.size() && len < n; ++i) {
        const double v = x[i];
        out[i] = MISSING;
        if (!finite(v)) continue;
        sorted_keys_insert(k, len, total_order_key(v));
        const std::size_t slot = head + len;
        ring[slot >= n ? slot - n : slot] = v;
        ++len;
        if (len == n) out[i] = n % 2 == 1 ? from_total_order_key(k[n / 2])
                                          : safe_midpoint(from_total_order_key(k[n / 2 - 1]),
                                                          from_total_order_key(k[n / 2]));
    }
    const std::size_t mid = n / 2;
    const bool odd = n % 2 == 1;
    for (; i < x.size(); ++i) {
        const double v = x[i];
        if (!finite(v)) {
            out[i] = MISSING;
            continue;
        }
        sorted_keys_replace(k, n, total_order_key(ring[head]), total_order_key(v));
        ring[head] = v;
        head = head + 1 == n ? 0 : head + 1;
        out[i] = odd ? from_total_order_key(k[mid])
                     : safe_midpoint(from_total_order_key(k[mid - 1]), from_total_order_key(k[mid]));
    }

    w.arrival.set_indices(head, len);
    w.sorted.resize(len);
    for (std::size_t j = 0; j < len; ++j) w.sorted[j] = from_total_order_key(k[j]);
}

}  // namespace tavelo
