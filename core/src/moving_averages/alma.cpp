#include "tavelo/moving_averages/alma.hpp"

#include <cmath>

#include "tavelo/blocks/finite_runs.hpp"
#include "tavelo/blocks/window_lanes.hpp"

namespace tavelo {

Result<Alma> Alma::create(std::uint64_t period, double offset, double sigma) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!(std::isfinite(offset) && offset >= 0.0 && offset <= 1.0))
        return fail(CoreError::invalid_period("ALMA offset must be a finite value in [0, 1]"));
    if (!(std::isfinite(sigma) && sigma > 0.0))
        return fail(CoreError::invalid_period("ALMA sigma must be a finite positive value"));

    const double n = static_cast<double>(period);
    const double m = (n - 1.0) * offset;
    const double s = n / sigma;
    const double d = (s + s) * s;
    std::vector<double> w(period);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < period; ++i) {
        const double di = static_cast<double>(i);
        w[i] = std::exp((-(di - m)) * (di - m) / d);
        sum = sum + w[i];
    }
    // A very large sigma makes the curve so narrow that every weight underflows
    // (or 0/0 appears at the centre): such weights cannot be normalised.
    if (!(std::isfinite(sum) && sum != 0.0))
        return fail(CoreError::invalid_period(
            "ALMA sigma must be small enough for the weights to be normalised"));
    for (double& v : w) v = v / sum;
    return Alma(std::move(w), period, offset, sigma);
}

std::optional<double> Alma::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (window_.full()) window_.pop_front();
    window_.push_back(x);
    if (!window_.full()) return std::nullopt;
    double acc = 0.0;
    std::size_t i = 0;
    window_.for_each([&](double v) {
        acc = acc + weights_[i] * v;
        ++i;
    });
    value_ = acc;
    return acc;
}

namespace {

// out[j] for j in [begin, end): the weighted sum of x[j - n + 1 .. j] (oldest
// weight first, from 0.0), eight windows at a time.
void weigh_windows(const double* w, std::size_t n, const double* x, double* out,
                   std::size_t begin, std::size_t end) {
    const auto term = [w](std::size_t k, auto v) { return w[k] * v; };
    std::size_t j = begin;
    for (; end - j >= 8; j += 8) eight_window_sums(x + j + 1 - n, n, out + j, term);
    for (; j < end; ++j) out[j] = window_sum(x + j + 1 - n, n, term);
}

}  // namespace

void Alma::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t n = period_;
    const double* p = x.data();
    finite_runs(x, out, [&](std::size_t i, std::size_t end) {
        // Bars i .. i + n - 2 of the run still see held inputs.
        const std::size_t direct = end - i >= n ? i + n - 1 : end;
        for (std::size_t j = i; j < direct; ++j) {
            const auto v = update(p[j]);
            out[j] = v ? *v : MISSING;
        }
        if (direct < end) {
            weigh_windows(weights_.data(), n, p, out.data(), direct, end);
            // The ring holds the run's last n inputs.
            window_.clear();
            for (std::size_t j = end - n; j < end; ++j) window_.push_back(p[j]);
            value_ = out[end - 1];
        }
    });
}

}  // namespace tavelo
