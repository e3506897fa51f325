// Basis and premium measures: the relative spread (a - b) / b of two prices of
// one reading, a plain signed fraction of the second price.
#pragma once

#include <cstdint>
#include <span>

#include "tavelo/blocks/derivatives_tick.hpp"

namespace tavelo {

// The difference is rounded first, then divided; the validated b is positive.
inline double relative_spread(double a, double b) { return (a - b) / b; }

// One class per pair of prices: `first` and `second` name the reading's fields
// that the first and the second argument fill.
#define TAVELO_BASIS_CLASS(Cls, first, second)                                        \
    class Cls {                                                                        \
    public:                                                                            \
        static Result<Cls> create() { return Cls(); }                                  \
        Result<double> update(double a, double b) {                                    \
            DerivativesTick t;                                                         \
            t.first = a;                                                               \
            t.second = b;                                                              \
            if (auto ok = validate_derivatives_tick(t); !ok) return fail(ok.error());  \
            ready_ = true;                                                             \
            return relative_spread(a, b);                                              \
        }                                                                              \
        Result<void> batch(std::span<const double> a, std::span<const double> b,       \
                           std::span<double> out) {                                    \
            return readings_batch(*this, out, a, b);                                   \
        }                                                                              \
        void reset() { ready_ = false; }                                               \
        const char* name() const { return #Cls; }                                      \
        bool is_ready() const { return ready_; }                                       \
        std::uint64_t warmup_period() const { return 1; }                              \
                                                                                       \
    private:                                                                           \
        bool ready_ = false;                                                           \
    };

// Mark against index price.
TAVELO_BASIS_CLASS(FundingBasis, mark_price, index_price)
// The same value as FundingBasis under its own name.
TAVELO_BASIS_CLASS(PerpetualPremiumIndex, mark_price, index_price)
// Futures against index price.
TAVELO_BASIS_CLASS(TermStructureBasis, futures_price, index_price)
// Futures against mark price.
TAVELO_BASIS_CLASS(CalendarSpread, futures_price, mark_price)

#undef TAVELO_BASIS_CLASS

}  // namespace tavelo
