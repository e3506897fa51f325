// Market-breadth measures over one cross-section per tick: the advance-decline
// family, new highs and lows and participation, and the McClellan measures.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/cross_section.hpp"
#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The parameterless breadth classes: `step` turns a cross-section's tallies into
// the answer (it may update the class's `line_`); readiness after the first tick.
#define TAVELO_BREADTH_CLASS(Cls, ...)                                                 \
    class Cls {                                                                         \
    public:                                                                             \
        static Result<Cls> create() { return Cls(); }                                   \
        double update(const CrossSection& s) {                                          \
            const BreadthTallies t = s.tallies();                                       \
            ready_ = true;                                                              \
            return step(t);                                                             \
        }                                                                               \
        void batch(std::span<const CrossSection> ticks, std::span<double> out) {        \
            cross_section_batch(*this, ticks, out);                                     \
        }                                                                               \
        void reset() {                                                                  \
            ready_ = false;                                                             \
            line_ = 0.0;                                                                \
        }                                                                               \
        const char* name() const { return #Cls; }                                       \
        bool is_ready() const { return ready_; }                                        \
        std::uint64_t warmup_period() const { return 1; }                               \
                                                                                        \
    private:                                                                            \
        double step(const BreadthTallies& t) { __VA_ARGS__ }                            \
        bool ready_ = false;                                                            \
        double line_ = 0.0; /* running total of the cumulative lines */                 \
    };

// Advancers A and decliners D as float64.
inline double advancers(const BreadthTallies& t) { return static_cast<double>(t.advancers); }
inline double decliners(const BreadthTallies& t) { return static_cast<double>(t.decliners); }
// A volume sum floored at 1.0 (zero and -0.0 included).
inline double volume_floor(double v) { return v > 1.0 ? v : 1.0; }

// Cumulative lines: the term is formed first, then added to the line.
TAVELO_BREADTH_CLASS(AdvanceDecline, line_ = (advancers(t) - decliners(t)) + line_; return line_;)
TAVELO_BREADTH_CLASS(AdVolumeLine, line_ = (t.up_volume - t.down_volume) + line_; return line_;)
// The same line as AdVolumeLine under its own name.
TAVELO_BREADTH_CLASS(CumulativeVolumeIndex,
                     line_ = (t.up_volume - t.down_volume) + line_; return line_;)

// Readings of the current cross-section alone.
TAVELO_BREADTH_CLASS(AdvanceDeclineRatio, return advancers(t) / count_or_one(t.decliners);)
TAVELO_BREADTH_CLASS(TickIndex, return advancers(t) - decliners(t);)
TAVELO_BREADTH_CLASS(AbsoluteBreadthIndex, return std::fabs(advancers(t) - decliners(t));)
// Only the down volume is floored: an empty up-volume sum answers -0.0.
TAVELO_BREADTH_CLASS(UpDownVolumeRatio, return t.up_volume / volume_floor(t.down_volume);)
// (A / D1) / (U1 / V1), in that order of division.
TAVELO_BREADTH_CLASS(Trin, {
    const double ad = advancers(t) / count_or_one(t.decliners);
    const double uv = volume_floor(t.up_volume) / volume_floor(t.down_volume);
    return ad / uv;
})

// New highs minus new lows.
TAVELO_BREADTH_CLASS(NewHighsNewLows,
                     return static_cast<double>(t.new_highs) - static_cast<double>(t.new_lows);)
// Percentages of the members: multiplied first, divided second.
TAVELO_BREADTH_CLASS(PercentAboveMa,
                     return (static_cast<double>(t.above_ma) * 100.0) / static_cast<double>(t.members);)
TAVELO_BREADTH_CLASS(BullishPercentIndex, return (static_cast<double>(t.on_buy_signal) * 100.0) /
                                                 static_cast<double>(t.members);)

#undef TAVELO_BREADTH_CLASS

// The share of new highs among new highs and new lows, in percent, averaged
// over the last `period` cross-sections.
class HighLowIndex {
public:
    static Result<HighLowIndex> create(std::uint64_t period);

    OptDouble update(const CrossSection& s) {
        const BreadthTallies t = s.tallies();
        // H + L as an integer first; a cross-section without either gives 0.
        const double p = (static_cast<double>(t.new_highs) * 100.0) /
                         count_or_one(t.new_highs + t.new_lows);
        return sma_update(sma_, p);
    }
    void batch(std::span<const CrossSection> ticks, std::span<double> out) {
        cross_section_batch(*this, ticks, out);
    }
    void reset() { sma_.reset(); }
    const char* name() const { return "HighLowIndex"; }
    bool is_ready() const { return sma_.full(); }
    std::uint64_t warmup_period() const { return sma_.period; }

    std::uint64_t period() const { return sma_.period; }

private:
    explicit HighLowIndex(std::uint64_t n) : sma_(n) {}
    SmaState sma_;
};

// The fast (factor 0.1) and slow (factor 0.05) averages of the net advance
// ratio, seeded together by the first tick.
struct McClellanState {
    double fast = 0.0;
    double slow = 0.0;
    bool seeded = false;
    bool has_output = false;

    void reset() { *this = McClellanState{}; }
    // One tick's ratio through both averages; answers fast - slow.
    double step(const BreadthTallies& t);
};

// The difference of the fast and slow averages of the net advance ratio.
class McClellanOscillator {
public:
    static Result<McClellanOscillator> create() { return McClellanOscillator(); }

    double update(const CrossSection& s) { return st_.step(s.tallies()); }
    void batch(std::span<const CrossSection> ticks, std::span<double> out) {
        cross_section_batch(*this, ticks, out);
    }
    void reset() { st_.reset(); }
    const char* name() const { return "McClellanOscillator"; }
    bool is_ready() const { return st_.has_output; }
    std::uint64_t warmup_period() const { return 1; }

private:
    McClellanState st_;
};

// The running sum of the McClellan oscillator.
class McClellanSummationIndex {
public:
    static Result<McClellanSummationIndex> create() { return McClellanSummationIndex(); }

    double update(const CrossSection& s) {
        const double osc = st_.step(s.tallies());
        summation_ = summation_ + osc;
        ready_ = true;
        return summation_;
    }
    void batch(std::span<const CrossSection> ticks, std::span<double> out) {
        cross_section_batch(*this, ticks, out);
    }
    void reset() {
        st_.reset();
        summation_ = 0.0;
        ready_ = false;
    }
    const char* name() const { return "McClellanSummationIndex"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    McClellanState st_;
    double summation_ = 0.0;
    bool ready_ = false;
};

// An exponential average over `period` ticks of the advancing fraction
// A / (A + D), seeded with the plain mean of its first `period` fractions.
class BreadthThrust {
public:
    static Result<BreadthThrust> create(std::uint64_t period);

    OptDouble update(const CrossSection& s) {
        const BreadthTallies t = s.tallies();
        const double f = advancers(t) / count_or_one(t.advancers + t.decliners);
        return ema_stage_update(ema_, f);
    }
    void batch(std::span<const CrossSection> ticks, std::span<double> out) {
        cross_section_batch(*this, ticks, out);
    }
    void reset() { ema_.reset(); }
    const char* name() const { return "BreadthThrust"; }
    bool is_ready() const { return ema_.seeded; }
    std::uint64_t warmup_period() const { return ema_.period; }

    std::uint64_t period() const { return ema_.period; }

private:
    explicit BreadthThrust(std::uint64_t n) : ema_(n) {}
    EmaState ema_;
};

}  // namespace tavelo
