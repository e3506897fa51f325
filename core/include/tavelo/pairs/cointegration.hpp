// Cointegration, causality and information share of two price series, each by
// least squares over a rolling window: the Engle-Granger hedge regression with
// an ADF test of its residuals, the Granger causality F statistic, and
// Hasbrouck's information share from a first-order error-correction model.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/recentered_pair_sums.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"
#include "tavelo/pairs/pair_batch.hpp"

namespace tavelo {

// (hedge_ratio, spread, adf_stat).
class Cointegration {
public:
    static Result<Cointegration> create(std::uint64_t period, std::uint64_t adf_lags);
    std::optional<std::array<double, 3>> update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() {
        window_.clear();
        sums_.reset();
    }
    const char* name() const { return "Cointegration"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }
    std::uint64_t adf_lags() const { return adf_lags_; }

private:
    Cointegration(std::uint64_t n, std::uint64_t lags);
    // The ADF t-statistic of the lagged level over the residuals in resid_.
    double adf_statistic();
    FixedRing<std::pair<double, double>> window_;
    RecenteredPairSums sums_;
    std::uint64_t adf_lags_;
    // Working arrays, sized once: residuals, the normal matrix and its copy,
    // the right-hand side and its copy, the coefficients, one regressor row.
    std::vector<double> resid_, xtx_, xtx_copy_, xty_, rhs_, gamma_, w_, row_;
};

// F statistic of b's lags improving the prediction of a from a's own lags.
class GrangerCausality {
public:
    static Result<GrangerCausality> create(std::uint64_t period, std::uint64_t lag);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset();
    const char* name() const { return "GrangerCausality"; }
    bool is_ready() const { return window_.full(); }
    std::uint64_t warmup_period() const { return window_.capacity(); }
    std::uint64_t period() const { return window_.capacity(); }
    std::uint64_t lag() const { return lag_; }

private:
    GrangerCausality(std::uint64_t n, std::uint64_t lag);
    // Sum of squared residuals of the responses on rows of k columns, or none
    // when the normal equations are singular.
    // Kept out of line: the batch loop, which inlines update, runs faster
    // calling it than with its two copies inlined.
    [[gnu::noinline]] OptDouble ols_fit(const std::vector<double>& rows,
                                                    std::size_t k);
    // The answer at a run of exactly period - 2 * lag equal bars, from ranks
    // modulo random primes of the designs and responses just built (see
    // update), in residues_.
    [[gnu::noinline, gnu::cold]] double exact_edge();
    // The latest values of a and of b that are equal: min of the two counts
    // is the run of equal bars (see update).
    EqualRun run_a_, run_b_;
    // Finite bars since the start or the reset, and the number of the latest
    // one that closed lag + 1 equal bars (0: none yet).
    std::uint64_t bars_ = 0, repeat_at_ = 0;
    FixedRing<std::pair<double, double>> window_;
    std::vector<double> responses_;
    std::vector<double> restricted_;
    std::vector<double> unrestricted_;
    std::vector<double> normal_;
    std::vector<double> rhs_;
    std::vector<double> coef_;
    // exact_edge's (2 lag + 1) x (2 lag + 2) matrix, reserved at construction.
    std::vector<std::uint64_t> residues_;
    std::uint64_t lag_;
};

// Midpoint of the bounds of a's information share in price discovery.
class HasbrouckInformationShare {
public:
    static Result<HasbrouckInformationShare> create(std::uint64_t period);
    OptDouble update(double a, double b);
    void batch(std::span<const double> a, std::span<const double> b, std::span<double> out);
    void reset() {
        previous_.clear();
        observations_.clear();
        run_a_.reset();
        run_b_.reset();
    }
    const char* name() const { return "HasbrouckInformationShare"; }
    bool is_ready() const { return observations_.full(); }
    std::uint64_t warmup_period() const { return observations_.capacity() + 2; }
    std::uint64_t period() const { return observations_.capacity(); }

private:
    // (da, db, previous spread, previous da, previous db).
    using Record = std::array<double, 5>;
    explicit HasbrouckInformationShare(std::uint64_t n) : previous_(2), observations_(n) {}
    // The latest values of a and of b that are equal: min of the two counts
    // is the run of equal bars (see update).
    EqualRun run_a_, run_b_;
    FixedRing<std::pair<double, double>> previous_;
    FixedRing<Record> observations_;
};

}  // namespace tavelo
