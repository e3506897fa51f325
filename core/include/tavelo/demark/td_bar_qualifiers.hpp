// The DeMark bar qualifiers: each new candle against the one (TDClop,
// TDClopwin, TDCamouflage, TDPropulsion, TDOpen) or two (TDTrap,
// TDDifferential) candles fed before it, answering +1.0, -1.0 or 0.0. One
// feeding step serves all seven; a rule type supplies the comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/hlc_batch.hpp"
#include "tavelo/candle.hpp"
#include "tavelo/indicator.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

namespace td_rules {

// Each rule: `back` candles looked back, the class name, and
// answer(b, p, q) with p the candle before b and q the one before p (unused
// by the one-back rules).
struct Clop {
    static constexpr int back = 1;
    static constexpr const char* name = "TDClop";
    static double answer(const Candle& b, const Candle& p, const Candle&) {
        if (b.open < p.open && b.open < p.close && b.close > p.open && b.close > p.close)
            return 1.0;
        if (b.open > p.open && b.open > p.close && b.close < p.open && b.close < p.close)
            return -1.0;
        return 0.0;
    }
};

struct Clopwin {
    static constexpr int back = 1;
    static constexpr const char* name = "TDClopwin";
    static double answer(const Candle& b, const Candle& p, const Candle&) {
        const double lo = p.open < p.close ? p.open : p.close;
        const double hi = p.open < p.close ? p.close : p.open;
        const bool inside = b.open >= lo && b.open <= hi && b.close >= lo && b.close <= hi;
        if (!inside) return 0.0;
        return b.close >= b.open ? 1.0 : -1.0;
    }
};

struct Camouflage {
    static constexpr int back = 1;
    static constexpr const char* name = "TDCamouflage";
    static double answer(const Candle& b, const Candle& p, const Candle&) {
        if (b.close < p.close && b.close > b.open && b.low < p.low) return 1.0;
        if (b.close > p.close && b.close < b.open && b.high > p.high) return -1.0;
        return 0.0;
    }
};

struct Propulsion {
    static constexpr int back = 1;
    static constexpr const char* name = "TDPropulsion";
    static double answer(const Candle& b, const Candle& p, const Candle&) {
        if (b.open >= p.close && b.close > p.high) return 1.0;
        if (b.open <= p.close && b.close < p.low) return -1.0;
        return 0.0;
    }
};

struct Open {
    static constexpr int back = 1;
    static constexpr const char* name = "TDOpen";
    static double answer(const Candle& b, const Candle& p, const Candle&) {
        if (b.open < p.low && b.high > p.low) return 1.0;
        if (b.open > p.high && b.low < p.high) return -1.0;
        return 0.0;
    }
};

struct Trap {
    static constexpr int back = 2;
    static constexpr const char* name = "TDTrap";
    static double answer(const Candle& b, const Candle& p, const Candle& q) {
        if (!(p.high < q.high && p.low > q.low)) return 0.0;
        if (b.close > p.high) return 1.0;
        if (b.close < p.low) return -1.0;
        return 0.0;
    }
};

struct Differential {
    static constexpr int back = 2;
    static constexpr const char* name = "TDDifferential";
    // Buying and selling pressure of a candle against the close `c` before it.
    static double buying(const Candle& x, double c) { return x.close - (x.low < c ? x.low : c); }
    static double selling(const Candle& x, double c) { return (x.high > c ? x.high : c) - x.close; }
    static double answer(const Candle& b, const Candle& p, const Candle& q) {
        const double bp_b = buying(b, p.close), bp_p = buying(p, q.close);
        const double sp_b = selling(b, p.close), sp_p = selling(p, q.close);
        if (b.close < p.close && p.close < q.close && bp_b > bp_p && sp_b < sp_p) return 1.0;
        if (b.close > p.close && p.close > q.close && bp_b < bp_p && sp_b > sp_p) return -1.0;
        return 0.0;
    }
};

}  // namespace td_rules

template <class Rule>
class TdBarQualifier {
public:
    static Result<TdBarQualifier> create() { return TdBarQualifier(); }

    OptDouble update(const Candle& b) {
        OptDouble answer;
        if (prev_ && (Rule::back == 1 || prev2_)) {
            answer = Rule::answer(b, *prev_, Rule::back == 2 ? *prev2_ : *prev_);
            last_ = answer;
        }
        if constexpr (Rule::back == 2) prev2_ = prev_;
        prev_ = b;
        return answer;
    }

    // Columns open, high, low, close (each bar with volume 0 and timestamp 0).
    Result<void> batch(std::span<const double> open, std::span<const double> high,
                       std::span<const double> low, std::span<const double> close,
                       std::span<double> out) {
        return ohlc_batch([&](const Candle& c) { return update(c); }, open, high, low, close, out);
    }
    // Columns high, low, close (the open taken from the close).
    Result<void> batch_hlc(std::span<const double> high, std::span<const double> low,
                       std::span<const double> close, std::span<double> out) {
        return hlc_batch([&](const Candle& c) { return update(c); }, high, low, close, out);
    }

    void reset() {
        prev_.reset();
        prev2_.reset();
        last_.reset();
    }
    const char* name() const { return Rule::name; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return Rule::back + 1; }

private:
    TdBarQualifier() = default;

    std::optional<Candle> prev_;
    std::optional<Candle> prev2_;  // only the two-back rules fill it
    OptDouble last_;
};

using TdClop = TdBarQualifier<td_rules::Clop>;
using TdClopwin = TdBarQualifier<td_rules::Clopwin>;
using TdCamouflage = TdBarQualifier<td_rules::Camouflage>;
using TdPropulsion = TdBarQualifier<td_rules::Propulsion>;
using TdOpen = TdBarQualifier<td_rules::Open>;
using TdTrap = TdBarQualifier<td_rules::Trap>;
using TdDifferential = TdBarQualifier<td_rules::Differential>;

}  // namespace tavelo
