#include "tavelo/volatility/sorted_bands.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/bollinger_state.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/sorted_abs_deviations.hpp"

namespace tavelo {

Result<QuartileBands> QuartileBands::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return QuartileBands(period);
}

// The update loop in two stretches: until the window fills, the update as it
// is; from then on the window stays full, so each finite value is pushed and
// answered without the fullness test, over the sorted order read once (a full
// window's push erases one value before it inserts one, so the sorted values
// neither move nor change in number).
void QuartileBands::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(3 * x.size(), out.size());
    const std::size_t n = x.size();
    double* row = out.data();
    std::size_t i = 0;
    for (; i < n && !sorted_window_is_full(w_); ++i, row += 3) put_row<3>(row, update(x[i]));
    if (i == n) return;
    const std::span<const double> s = sorted_window_sorted(w_);
    for (; i < n; ++i, row += 3) {
        const double v = x[i];
        if (!finite(v)) {
            row[0] = MISSING;
            row[1] = MISSING;
            row[2] = MISSING;
            continue;
        }
        sorted_window_push(w_, v);
        row[0] = sorted_quantile(s, 0.75);
        row[1] = sorted_quantile(s, 0.5);
        row[2] = sorted_quantile(s, 0.25);
    }
}

Result<MedianChannel> MedianChannel::create(std::uint64_t period, double multiplier) {
    if (auto r = check_period(period); !r) return fail(r.error());
    if (auto r = check_multiplier(multiplier); !r) return fail(r.error());
    return MedianChannel(period, multiplier);
}

std::optional<SortedBandRow> MedianChannel::update(double x) {
    if (!finite(x)) return std::nullopt;
    sorted_window_push(w_, x);
    if (!sorted_window_is_full(w_)) return std::nullopt;
    const std::span<const double> s = sorted_window_sorted(w_);
    const double median = sorted_quantile(s, 0.5);
    sorted_abs_deviations(s, median, deviations_);
    const double mad = sorted_quantile(deviations_, 0.5);
    const double w = mad * multiplier_;
    return SortedBandRow{median + w, median, median - w};
}

void MedianChannel::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<3>(*this, x, out);
}

Result<BomarBands> BomarBands::create(std::uint64_t period, double coverage) {
    if (auto r = check_period(period); !r) return fail(r.error());
    if (!(coverage > 0.0 && coverage <= 1.0))
        return fail(CoreError::invalid_parameter(COVERAGE_MESSAGE));
    return BomarBands(period, coverage);
}

std::optional<SortedBandRow> BomarBands::update(double x) {
    if (!finite(x)) return std::nullopt;
    const std::uint64_t n = w_.capacity;
    if (n <= SORT_LIMIT)
        sorted_window_push_arrival(w_, x);
    else
        sorted_window_push(w_, x);
    if (!sorted_window_is_full(w_)) return std::nullopt;

    const double mean = ring_sum(w_.arrival) / static_cast<double>(n);
    const double a = std::fabs(mean);
    deviations_.clear();
    if (mean == 0.0) {
        deviations_.assign(n, 0.0);
    } else if (n <= SORT_LIMIT) {
        w_.arrival.for_each([&](double v) { deviations_.push_back(std::fabs((v - mean) / a)); });
        std::stable_sort(deviations_.begin(), deviations_.end(), [](double p, double q) {
            return total_order_key(p) < total_order_key(q);
        });
    } else {
        // The distances grow as either cursor moves away from the mean, so
        // merging the two sides outward yields them in ascending order.
        const std::span<const double> s = sorted_window_sorted(w_);
        const std::size_t p =
            static_cast<std::size_t>(std::lower_bound(s.begin(), s.end(), mean) - s.begin());
        const auto dist = [&](double v) { return std::fabs((v - mean) / a); };
        std::size_t lower = p;  // one past the next lower index
        std::size_t upper = p;  // the next upper index
        while (lower > 0 && upper < s.size()) {
            const double lo = dist(s[lower - 1]);
            const double up = dist(s[upper]);
            if (total_order_key(up) < total_order_key(lo)) {
                deviations_.push_back(up);
                ++upper;
            } else {
                deviations_.push_back(lo);
                --lower;
            }
        }
        for (; lower > 0; --lower) deviations_.push_back(dist(s[lower - 1]));
        for (; upper < s.size(); ++upper) deviations_.push_back(dist(s[upper]));
    }
    const double t = sorted_quantile(deviations_, coverage_);
    const double w = a * t;
    return SortedBandRow{mean + w, mean, mean - w};
}

void BomarBands::batch(std::span<const double> x, std::span<double> out) {
    rows_driver<3>(*this, x, out);
}

}  // namespace tavelo
