#include "tavelo/pairs/cointegration.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <string>

#include "tavelo/blocks/min_period.hpp"
#include "tavelo/blocks/modular_columns.hpp"
#include "tavelo/blocks/normal_equations.hpp"

namespace tavelo {

namespace {

// Working arrays larger than this many doubles (2 GiB) are refused up front as
// out of memory: filling them could exhaust the machine rather than fail.
constexpr std::uint64_t MAX_WORKING_DOUBLES = std::uint64_t{1} << 28;

// A size in GiB with two decimals, rounded up: never shown as the limit itself
// when it passes the limit.
std::string gibibytes(std::uint64_t bytes) {
    constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
    const std::uint64_t hundredths = (bytes * 100 + GIB - 1) / GIB;
    std::string out = std::to_string(hundredths / 100) + ".";
    if (hundredths % 100 < 10) out += "0";
    return out + std::to_string(hundredths % 100) + " GiB";
}

// Refuses the working arrays of name(first=a, second=b) (as its repr shows it)
// when they pass MAX_WORKING_DOUBLES, saying how much they need. The sizes
// stay below 2^56 bytes (windows and lags are at most 2^24).
void reserve_or_refuse(std::uint64_t doubles, const char* name, const char* first,
                       std::uint64_t a, const char* second, std::uint64_t b) {
    if (doubles <= MAX_WORKING_DOUBLES) return;
    const std::uint64_t bytes = doubles * 8;
    throw AllocationFailure(std::string(name) + "(" + first + "=" + std::to_string(a) + ", " +
                            second + "=" + std::to_string(b) + ") needs " + gibibytes(bytes) +
                            " (" + std::to_string(bytes) +
                            " bytes) of working memory, more than its limit of " +
                            std::to_string((MAX_WORKING_DOUBLES * 8) >> 30) + " GiB");
}

inline double at_least_zero(double v) { return v >= 0.0 ? v : 0.0; }

}  // namespace

// ---- Cointegration

Result<Cointegration> Cointegration::create(std::uint64_t period, std::uint64_t adf_lags) {
    constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
    if (adf_lags > (top - 4) / 2 || period < 2 * adf_lags + 4)
        return fail(CoreError::invalid_period("cointegration needs period >= 2*adf_lags + 4"));
    // The window allocates `period` pairs: bounded like every other window.
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    const std::uint64_t k = adf_lags + 1;
    reserve_or_refuse(2 * k * k + 5 * k + period, "Cointegration", "period", period, "adf_lags",
                      adf_lags);
    return Cointegration(period, adf_lags);
}

Cointegration::Cointegration(std::uint64_t n, std::uint64_t lags)
    : window_(n), adf_lags_(lags) {
    const std::size_t k = lags + 1;
    resid_.assign(n, 0.0);
    xtx_.assign(k * k, 0.0);
    xtx_copy_.assign(k * k, 0.0);
    xty_.assign(k, 0.0);
    rhs_.assign(k, 0.0);
    gamma_.assign(k, 0.0);
    w_.assign(k, 0.0);
    row_.assign(k, 0.0);
}

std::optional<std::array<double, 3>> Cointegration::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    recentered_pair_push(sums_, window_, a, b);
    if (!window_.full() || sums_.lost) return std::nullopt;
    const double n = static_cast<double>(window_.capacity());
    const double mean_a = sums_.ku + sums_.su / n;
    const double mb = sums_.sv / n;
    const double vb = at_least_zero(sums_.svv / n - mb * mb);
    double beta = 0.0;
    double alpha = mean_a;
    if (vb != 0.0) {
        beta = (sums_.suv / n - (sums_.su / n) * mb) / vb;
        alpha = mean_a - (sums_.kv + mb) * beta;
    }
    for (std::size_t i = 0; i < window_.size(); ++i) {
        const auto& p = window_[i];
        resid_[i] = p.first - (p.second * beta + alpha);
    }
    const double adf = adf_statistic();
    return std::array<double, 3>{beta, resid_[window_.size() - 1], adf};
}

void Cointegration::batch(std::span<const double> a, std::span<const double> b,
                          std::span<double> out) {
    pair_rows_driver<3>(*this, a, b, out);
}

double Cointegration::adf_statistic() {
    const std::size_t n = resid_.size();
    const std::size_t p = adf_lags_;
    const std::size_t k = p + 1;
    std::fill(xtx_.begin(), xtx_.end(), 0.0);
    std::fill(xty_.begin(), xty_.end(), 0.0);
    // Regressor row at t: the lagged level, then the p lagged differences, nearest first.
    auto fill_row = [&](std::size_t t) {
        row_[0] = resid_[t - 1];
        for (std::size_t j = 1; j <= p; ++j) row_[j] = resid_[t - j] - resid_[t - j - 1];
    };
    for (std::size_t t = k; t < n; ++t) {
        const double y = resid_[t] - resid_[t - 1];
        fill_row(t);
        for (std::size_t j = 0; j < k; ++j) {
            for (std::size_t c = 0; c < k; ++c) xtx_[j * k + c] = xtx_[j * k + c] + row_[j] * row_[c];
            xty_[j] = xty_[j] + y * row_[j];
        }
    }
    xtx_copy_ = xtx_;
    rhs_ = xty_;
    if (!solve_normal_equations(xtx_copy_, rhs_, gamma_)) return 0.0;
    double ssr = 0.0;
    for (std::size_t t = k; t < n; ++t) {
        const double y = resid_[t] - resid_[t - 1];
        fill_row(t);
        double fit = 0.0;
        for (std::size_t j = 0; j < k; ++j) fit = fit + row_[j] * gamma_[j];
        const double e = y - fit;
        ssr = ssr + e * e;
    }
    // First diagonal element of the inverse normal matrix.
    std::fill(rhs_.begin(), rhs_.end(), 0.0);
    rhs_[0] = 1.0;
    if (!solve_normal_equations(xtx_, rhs_, w_))
        panic("xtx is non-singular: the coefficient solve succeeded");
    const double dof = static_cast<double>(n - 2 * p - 2);
    const double v = (ssr / dof) * w_[0];
    if (v <= 0.0) return 0.0;
    return gamma_[0] / std::sqrt(v);
}

// ---- GrangerCausality

Result<GrangerCausality> GrangerCausality::create(std::uint64_t period, std::uint64_t lag) {
    if (lag == 0) return fail(CoreError::invalid_period("granger causality needs lag >= 1"));
    if (lag > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    if (period < 3 * lag + 2)
        return fail(CoreError::invalid_period("granger causality needs period >= 3*lag + 2"));
    // The window allocates `period` pairs: bounded like every other window.
    if (period > MAX_PERIOD) return fail(CoreError::invalid_period(MAX_PERIOD_MESSAGE));
    const std::uint64_t k = 2 * lag + 1;
    // With period and lag at most 2^24 no term comes near 2^64. The last is the
    // residues of exact_edge's matrix.
    reserve_or_refuse(period * (lag + 1) + period * k + k * k + 2 * k + period + k * (k + 1),
                      "GrangerCausality", "period", period, "lag", lag);
    // The primes of exact_edge, drawn now rather than on a boundary bar.
    random_prime_fields();
    return GrangerCausality(period, lag);
}

GrangerCausality::GrangerCausality(std::uint64_t n, std::uint64_t lag) : window_(n), lag_(lag) {
    const std::size_t k = 2 * lag + 1;
    responses_.reserve(n);
    restricted_.reserve(n * (lag + 1));
    unrestricted_.reserve(n * k);
    normal_.reserve(k * k);
    rhs_.reserve(k);
    coef_.reserve(k);
    residues_.reserve(k * (k + 1));
}

void GrangerCausality::reset() {
    run_a_.reset();
    run_b_.reset();
    bars_ = repeat_at_ = 0;
    window_.clear();
    responses_.clear();
    restricted_.clear();
    unrestricted_.clear();
    normal_.clear();
    rhs_.clear();
    coef_.clear();
}

OptDouble GrangerCausality::ols_fit(const std::vector<double>& rows, std::size_t k) {
    normal_.assign(k * k, 0.0);
    rhs_.assign(k, 0.0);
    coef_.assign(k, 0.0);
    const std::size_t count = responses_.size();
    for (std::size_t r = 0; r < count; ++r) {
        const double y = responses_[r];
        const double* x = rows.data() + r * k;
        for (std::size_t j = 0; j < k; ++j) {
            rhs_[j] = rhs_[j] + y * x[j];
            for (std::size_t c = 0; c < k; ++c) normal_[j * k + c] = normal_[j * k + c] + x[c] * x[j];
        }
    }
    if (!solve_normal_equations(normal_, rhs_, coef_)) return std::nullopt;
    double ssr = 0.0;
    for (std::size_t r = 0; r < count; ++r) {
        const double* x = rows.data() + r * k;
        double fit = 0.0;
        for (std::size_t j = 0; j < k; ++j) fit = fit + x[j] * coef_[j];
        const double e = responses_[r] - fit;
        ssr = ssr + e * e;
    }
    return ssr;
}

OptDouble GrangerCausality::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    const std::uint64_t run = std::min(run_a_.push(a), run_b_.push(b));
    const std::uint64_t earlier_repeat = repeat_at_;
    ++bars_;
    if (run > lag_) repeat_at_ = bars_;
    if (window_.full()) window_.pop_front();
    window_.push_back({a, b});
    if (!window_.full()) return std::nullopt;
    const std::size_t n = window_.size();
    const std::size_t lag = lag_;
    // Rows t - 1 and t of the designs are equal where a and b are each one
    // value over bars t - 1 - lag .. t - 1, wherever that run lies in the
    // window (a trailing run of r >= lag + 1 equal bars makes r - lag - 1 such
    // rows, a leading one r - lag). With fewer distinct rows than the
    // 2 * lag + 1 unrestricted coefficients the normal equations are singular
    // in exact arithmetic (the sums only round that away), so the answer is
    // 0.0. With exactly as many at a trailing run of n - 2 * lag bars, the
    // rounded fits only say whether a pivot is below the tolerance, and exact
    // arithmetic decides the rest (exact_edge).
    // Such a row pair needs a bar that closed lag + 1 equal ones at window
    // positions lag .. n - 2: where the latest one before this bar lies
    // further back, there is none to count.
    std::size_t repeated = 0;
    if (earlier_repeat != 0 && bars_ - earlier_repeat <= n - 1 - lag) {
        for (std::size_t j = 1, equal = 1; j + 1 < n; ++j) {
            const bool same = window_[j].first == window_[j - 1].first &&
                              window_[j].second == window_[j - 1].second;
            equal = same ? equal + 1 : 1;
            if (j >= lag && equal > lag) ++repeated;
        }
    }
    if (n - lag - repeated < 2 * lag + 1) return 0.0;
    responses_.clear();
    restricted_.clear();
    unrestricted_.clear();
    for (std::size_t t = lag; t < n; ++t) {
        responses_.push_back(window_[t].first);
        restricted_.push_back(1.0);
        unrestricted_.push_back(1.0);
        for (std::size_t j = 1; j <= lag; ++j) {
            restricted_.push_back(window_[t - j].first);
            unrestricted_.push_back(window_[t - j].first);
        }
        for (std::size_t j = 1; j <= lag; ++j) unrestricted_.push_back(window_[t - j].second);
    }
    const auto ssr_r = ols_fit(restricted_, lag + 1);
    if (!ssr_r) return 0.0;
    const auto ssr_u = ols_fit(unrestricted_, 2 * lag + 1);
    if (!ssr_u) return 0.0;
    if (run == n - 2 * lag) return exact_edge();
    const double observations = static_cast<double>(n - lag);
    const double f = ((*ssr_r - *ssr_u) / static_cast<double>(lag)) /
                     (*ssr_u / (observations - static_cast<double>(2 * lag + 1)));
    return f > 0.0 ? f : 0.0;
}

// At a run of exactly n - 2 * lag equal bars the observations from
// t = 3 * lag on are all equal, so the 2 * lag + 1 rows t = lag .. 3 * lag,
// the first ones of the designs, hold every distinct observation, one per
// unrestricted coefficient. Where their matrix is regular the unrestricted
// fit passes through every observation: SSRu is 0, and F is +inf when the
// responses are no combination of the restricted columns (SSRr > 0), 0.0
// (0 / 0) when they are. Where it is singular there is no fit: 0.0. The
// rounded fits leave residues of either kind, of any size, so two ranks of
// those rows with the responses beside them decide it: the k x k rows' own,
// full for a regular matrix, and that of the restricted columns (the
// constant and a's lags) with the responses, lag + 2 where the responses lie
// outside their span. Full rank modulo a prime is full rank in exact
// arithmetic (see modular_columns.hpp), and either proof may come from either
// prime: +inf once both are found, 0.0 where some rank is deficient modulo
// every prime.
double GrangerCausality::exact_edge() {
    const std::size_t lag = lag_;
    const std::size_t k = 2 * lag + 1;
    residues_.resize(k * (k + 1));  // within the capacity reserved: no allocation
    bool regular = false;
    bool unexplained = false;
    for (const MontgomeryField& field : random_prime_fields()) {
        for (std::size_t r = 0; r < k; ++r) {
            const double* x = unrestricted_.data() + r * k;
            ModularColumns::Residue* row = residues_.data() + r * (k + 1);
            for (std::size_t c = 0; c < k; ++c) row[c] = field.of(x[c]);
            row[k] = field.of(responses_[r]);
        }
        // The constant and a's lags first, then the responses against their
        // span, then b's lags.
        ModularColumns columns(field, residues_.data(), k, k + 1);
        std::size_t c = 0;
        while (c <= lag && columns.eliminate_next()) ++c;
        if (c <= lag) continue;  // both ranks deficient here
        unexplained = unexplained || !columns.in_span(k);
        if (!regular) {
            while (c < k && columns.eliminate_next()) ++c;
            regular = c == k;
        }
        if (regular && unexplained) return std::numeric_limits<double>::infinity();
    }
    return 0.0;
}

void GrangerCausality::batch(std::span<const double> a, std::span<const double> b,
                             std::span<double> out) {
    pair_driver(*this, a, b, out);
}

// ---- HasbrouckInformationShare

namespace {

// Gaussian elimination with partial pivoting on a 4 x 4 system (the later row
// wins a tie); false when the largest candidate pivot is below the tolerance.
bool solve4_pivoted(std::array<double, 16> a, std::array<double, 4> r, std::array<double, 4>& x) {
    for (std::size_t i = 0; i < 4; ++i) {
        std::size_t best = i;
        for (std::size_t row = i + 1; row < 4; ++row)
            if (std::fabs(a[row * 4 + i]) >= std::fabs(a[best * 4 + i])) best = row;
        if (std::fabs(a[best * 4 + i]) < SINGULAR_PIVOT) return false;
        if (best != i) {
            for (std::size_t c = 0; c < 4; ++c) std::swap(a[best * 4 + c], a[i * 4 + c]);
            std::swap(r[best], r[i]);
        }
        for (std::size_t row = i + 1; row < 4; ++row) {
            const double f = a[row * 4 + i] / a[i * 4 + i];
            for (std::size_t c = i; c < 4; ++c) a[row * 4 + c] = a[row * 4 + c] - a[i * 4 + c] * f;
            r[row] = r[row] - f * r[i];
        }
    }
    for (std::size_t i = 4; i-- > 0;) {
        double s = 0.0;
        for (std::size_t c = i + 1; c < 4; ++c) s = s + a[i * 4 + c] * x[c];
        x[i] = (r[i] - s) / a[i * 4 + i];
    }
    return true;
}

}  // namespace

Result<HasbrouckInformationShare> HasbrouckInformationShare::create(std::uint64_t period) {
    if (auto ok = check_min_period(period, 6, "information share needs period >= 6"); !ok)
        return fail(ok.error());
    return HasbrouckInformationShare(period);
}

OptDouble HasbrouckInformationShare::update(double a, double b) {
    if (!finite(a) || !finite(b)) return std::nullopt;
    const std::uint64_t run = std::min(run_a_.push(a), run_b_.push(b));
    if (previous_.full()) {
        const auto older = previous_[0];
        const auto newer = previous_[1];
        const Record rec{a - newer.first, b - newer.second, newer.first - newer.second,
                         newer.first - older.first, newer.second - older.second};
        if (observations_.full()) observations_.pop_front();
        observations_.push_back(rec);
        previous_.pop_front();
    }
    previous_.push_back({a, b});
    if (!observations_.full()) return std::nullopt;
    // A run of r >= 3 equal bars makes its last r - 2 records equal, so the
    // window holds at most n - r + 3 distinct ones. With at most four (r >=
    // n - 1) the four coefficients either make a singular system or fit every
    // record exactly: in exact arithmetic both answer 0.5 (the residual
    // variances are 0; their rounded values are residues of the fit).
    if (run >= observations_.capacity() - 1) return 0.5;

    std::array<double, 16> m{};
    std::array<double, 4> ga{}, gb{};
    observations_.for_each([&](const Record& o) {
        const std::array<double, 4> r{1.0, o[2], o[3], o[4]};
        for (std::size_t j = 0; j < 4; ++j) {
            for (std::size_t c = 0; c < 4; ++c) m[j * 4 + c] = m[j * 4 + c] + r[j] * r[c];
            ga[j] = ga[j] + o[0] * r[j];
            gb[j] = gb[j] + o[1] * r[j];
        }
    });
    std::array<double, 4> c{}, d{};
    if (!solve4_pivoted(m, ga, c) || !solve4_pivoted(m, gb, d)) return 0.5;

    double saa = 0.0, sbb = 0.0, sab = 0.0;
    observations_.for_each([&](const Record& o) {
        const double ea = o[0] - (((c[0] + c[1] * o[2]) + c[2] * o[3]) + c[3] * o[4]);
        const double eb = o[1] - (((d[0] + d[1] * o[2]) + d[2] * o[3]) + d[3] * o[4]);
        saa = saa + ea * ea;
        sbb = sbb + eb * eb;
        sab = sab + ea * eb;
    });
    const double n = static_cast<double>(observations_.capacity());
    const double var_a = saa / n;
    const double var_b = sbb / n;
    const double cov = sab / n;
    if (!(var_b > 0.0) || !(var_a > 0.0)) return 0.5;
    const double alpha_a = c[1];
    const double alpha_b = d[1];
    const double x = alpha_a * alpha_a * var_b +
                     (alpha_b * alpha_b * var_a - ((alpha_b + alpha_b) * alpha_a) * cov);
    if (!(x > 0.0)) return 0.5;
    const double sd_a = std::sqrt(var_a);
    const double sd_b = std::sqrt(var_b);
    const double up_term = ((-alpha_a) * cov) / sd_a + alpha_b * sd_a;
    const double upper = (up_term * up_term) / x;
    const double low_term = (alpha_b * cov) / sd_b - alpha_a * sd_b;
    const double lower = 1.0 - (low_term * low_term) / x;
    const double u = upper > 1.0 ? 1.0 : upper;
    double l = lower < 0.0 ? 0.0 : lower;
    l = l > 1.0 ? 1.0 : l;
    constexpr double HALF_MAX = 8.988465674311579e307;
    const double share = (std::fabs(u) <= HALF_MAX && std::fabs(l) <= HALF_MAX)
                             ? (u + l) * 0.5
                             : u * 0.5 + l * 0.5;
    return std::isfinite(share) ? share : 0.5;
}

void HasbrouckInformationShare::batch(std::span<const double> a, std::span<const double> b,
                                      std::span<double> out) {
    pair_driver(*this, a, b, out);
}

}  // namespace tavelo
