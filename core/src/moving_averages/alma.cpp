#include "tavelo/moving_averages/alma.hpp"

#include <algorithm>
#include <cmath>

#include "tavelo/blocks/finite_runs.hpp"
#include "tavelo/fast/alma_exact.hpp"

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

OptDouble Alma::update(double x) {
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

void Alma::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t n = period_;
    const double* p = x.data();
    // Past its first n - 1 values a run of finite inputs is weighted straight
    // from the column (alma_windows); the pieces of a run are gathered into
    // spans of up to WEIGH_SPAN outputs, weighed when the span is full and
    // when the run ends.
    constexpr std::size_t WEIGH_SPAN = 1024;
    std::size_t from = 0, to = 0;  // the outputs gathered, not yet weighed
    const auto weigh = [&] {
        if (from < to)
            alma_windows(weights_.data(), n, p, out.data(), from, to,
                         std::min(x.size(), to + (to - from)));
        from = to;
    };
    finite_run_tails(
        x, out, n - 1,
        [&](std::size_t j) {
            const auto v = update(p[j]);
            out[j] = v ? *v : MISSING;
        },
        [&](std::size_t j, std::size_t end) {
            if (j != to || to - from >= WEIGH_SPAN) {
                weigh();
                from = j;
            }
            to = end;
        },
        [&](std::size_t end) {
            weigh();
            // The ring holds the run's last n inputs.
            window_.clear();
            for (std::size_t j = end - n; j < end; ++j) window_.push_back(p[j]);
            value_ = out[end - 1];
        });
}

}  // namespace tavelo
