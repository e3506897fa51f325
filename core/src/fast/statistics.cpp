// The Bollinger, Pearson correlation and skewness kernels: entry checks,
// scratch and warm-up around the body of the processor level.
#include "tavelo/fast/statistics.hpp"

#include <cmath>
#include <limits>

#include "tavelo/blocks/scaled_moments.hpp"
#include "tavelo/error.hpp"
#include "tavelo/fast/framework.hpp"
#include "tavelo/indicator.hpp"

#include "levels.hpp"

namespace tavelo {

namespace {

// Which windows of n values of x hold only magnitudes below UNDERFLOW_SCALE,
// asked for window ends in increasing order.
struct TinyWindows {
    const double* x;
    std::size_t n;
    std::size_t next = 0;      // the first index not yet looked at
    std::size_t since = 0;     // tiny values in a row before `next`
    TinyWindows(const double* v, std::size_t w) : x(v), n(w) {}
    bool ends_at(std::size_t i) {
        for (; next <= i; ++next) since = std::fabs(x[next]) < UNDERFLOW_SCALE ? since + 1 : 0;
        return since >= n;
    }
    // Whether some window of the a values may hold only such magnitudes: every
    // window holds one of the values n - 1, 2n - 1, ..., which must then be one.
    bool any(std::size_t a) const {
        for (std::size_t i = n - 1; i < a; i += n)
            if (std::fabs(x[i]) < UNDERFLOW_SCALE) return true;
        return false;
    }
};

}  // namespace

bool bollinger_fast_kernel(std::span<const double> x, std::span<double> scratch,
                           std::span<double> out, std::size_t p, double k) {
    const std::size_t n = x.size();
    if (p == 0 || n < p || out.size() < 4 * n || scratch.size() < 2 * p) {
        panic("index out of range");
    }
    for (std::size_t i = 0; i < 4 * (p - 1); ++i) out[i] = MISSING;
    const auto body = fast::body_for_level(cpu_level(), fast::portable::bollinger_body,
                                           fast::avx2::bollinger_body);
    return body(x.data(), n, scratch.data(), out.data(), p, k);
}

void bollinger_batch_fast(BollingerState& s, std::span<const double> x, std::span<double> out) {
    if (out.size() != 4 * x.size()) panic("batch_bands output must hold four values per input");
    const std::size_t n = x.size();
    const std::size_t p = s.period;
    // The first window's inputs are scanned here, the others by the kernel
    // as they enter a window.
    if (n < p || !s.fresh() || !fast_input_ok(x.first(p))) {
        batch_bands(s, x, out);
        return;
    }
    bool within = false;
    {
        ScratchBuffer::Borrow scratch(4 * p);
        within = bollinger_fast_kernel(x, std::span<double>(scratch.data(), 4 * p), out, p,
                                       s.multiplier);
    }
    if (!within) {
        batch_bands(s, x, out);
        return;
    }
    s.reset();
    for (double v : x.subspan(n - p)) (void)bollinger_update(s, v);
}

bool pearson_fast_values(std::span<const double> x, std::span<const double> y,
                         std::span<double> out, std::size_t n) {
    const std::size_t a = x.size();
    if (y.size() != a || out.size() != a) {
        panic("both series and the output must be equal length");
    }
    if (n < 2 || a < n) panic("index out of range");
    // The body scans the inputs as it reads them; false (an input beyond the
    // fast road's limit) leaves out to the exact road, which writes all of it.
    const auto body = fast::body_for_level(cpu_level(), fast::portable::pearson_body,
                                           fast::avx2::pearson_body);
    for (std::size_t i = 0; i + 1 < n; ++i) out[i] = MISSING;
    if (!body(x.data(), y.data(), a, n, out.data())) return false;
    // Windows of a series whose values are all so small that their squared
    // offsets may underflow: the pairs themselves at a power-of-two scale.
    const double dn = static_cast<double>(n);
    TinyWindows tiny_x(x.data(), n), tiny_y(y.data(), n);
    if (!tiny_x.any(a) && !tiny_y.any(a)) return true;
    for (std::size_t i = n - 1; i < a; ++i) {
        const bool tiny = tiny_x.ends_at(i) | tiny_y.ends_at(i);
        if (!tiny) [[likely]]
            continue;
        const std::size_t b = i + 1 - n;
        out[i] = rescaled_pair_correlation(ContiguousPairs{x.data() + b, y.data() + b, n}, dn);
    }
    return true;
}

bool skewness_fast_values(std::span<const double> v, std::span<double> out, std::size_t n) {
    const std::size_t a = v.size();
    check_batch_lengths(a, out.size());
    if (n < 3 || a < n) panic("index out of range");
    if (!fast_input_ok(v)) return false;
    ScratchBuffer::Borrow scratch(4 * n);
    const auto body =
        fast::body_for_level(cpu_level(), fast::portable::skewness_body,
                             fast::avx2::skewness_body, fast::avx512::skewness_body);
    for (std::size_t i = 0; i + 1 < n; ++i) out[i] = MISSING;
    // False: the guard of the running sums met more than its budget of
    // re-sums, and the exact road takes the whole input.
    if (!body(v.data(), a, n, scratch.data(), out.data())) return false;
    // Windows whose moments left the float range (the body answers NaN or an
    // overflow there), and windows whose values are all so small that their
    // squared offsets may underflow: the exact path's rescue, the same at
    // every level.
    TinyWindows tiny(v.data(), n);
    const bool some_small = tiny.any(a);
    for (std::size_t i = n - 1; i < a; ++i) {
        const bool small = some_small && tiny.ends_at(i);
        if (std::isfinite(out[i]) && !small) continue;
        const double* w = v.data() + (i + 1 - n);
        out[i] = rescaled_skewness(
            [&](auto f) {
                for (std::size_t j = 0; j < n; ++j) f(w[j]);
            },
            static_cast<double>(n));
    }
    return true;
}

}  // namespace tavelo
