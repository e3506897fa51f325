// The Hilbert-transform cycle studies: phasor components, dominant cycle and
// adaptive cycle length, DC phase and sine wave, trend mode, MAMA and FAMA.
#pragma once

#include <array>

#include "tavelo/blocks/equal_run.hpp"
#include "tavelo/blocks/hilbert_core.hpp"
#include "tavelo/blocks/phasor_table.hpp"
#include "tavelo/cycles/frame.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

using Pair = std::array<double, 2>;

class HtPhasor {
public:
    static Result<HtPhasor> create() { return HtPhasor(); }
    std::optional<Pair> update(double x);
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { core_.reset(); ready_ = false; }
    const char* name() const { return "HT_PHASOR"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 22; }

private:
    HilbertCore core_;
    bool ready_ = false;
};

// The smoothed dominant-cycle period, answered from the 50th finite input on.
struct DominantCycleState {
    HilbertCore core;
    double smoothed_period = 0.0;
    std::uint64_t count = 0;
    OptDouble last;

    OptDouble step(double x);
    // Whole series: out[i] the step's answer for a finite x[i], else NaN
    // (the state untouched there), as the update loop.
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { *this = DominantCycleState{}; }
};

class HilbertDominantCycle {
public:
    static Result<HilbertDominantCycle> create() { return HilbertDominantCycle(); }
    OptDouble update(double x) {
        if (!finite(x)) return std::nullopt;
        return s_.step(x);
    }
    void batch(std::span<const double> x, std::span<double> out) { s_.batch(x, out); }
    OptDouble step(double x) { return s_.step(x); }
    void reset() { s_.reset(); }
    const char* name() const { return "HilbertDominantCycle"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return 50; }
    OptDouble value() const { return s_.last; }

private:
    DominantCycleState s_;
};

class AdaptiveCycle {
public:
    static Result<AdaptiveCycle> create() { return AdaptiveCycle(); }
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { s_.reset(); last_.reset(); }
    const char* name() const { return "AdaptiveCycle"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 50; }
    OptDouble value() const { return last_; }

private:
    DominantCycleState s_;
    OptDouble last_;
};

// The dominant-cycle phase in degrees, answered from the 50th finite input on.
// Where the smoothed prices that the Fourier sums run over are equal, the
// sums are taken exactly, so that no rounding residue chooses the quadrant.
struct DcPhaseState {
    HilbertCore core;
    RecentWindow<50> smooth_history;
    double smoothed_period = 0.0;
    std::uint64_t count = 0;
    EqualRun run;  // of the smoothed prices
    OptDouble last;

    OptDouble step(double x);
    void reset() { *this = DcPhaseState{}; }
};

class HtDcPhase {
public:
    static Result<HtDcPhase> create() { return HtDcPhase(); }
    TAVELO_CYCLE_FRAME
    OptDouble step(double x) { return s_.step(x); }
    void reset() { s_.reset(); }
    const char* name() const { return "HT_DCPHASE"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return 50; }
    OptDouble value() const { return s_.last; }

private:
    DcPhaseState s_;
};

class SineWave {
public:
    static Result<SineWave> create() { return SineWave(); }
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { s_.reset(); last_.reset(); lead_ = 0.0; }
    const char* name() const { return "SineWave"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 50; }
    OptDouble value() const { return last_; }
    double lead() const { return lead_; }

private:
    DcPhaseState s_;
    OptDouble last_;
    double lead_ = 0.0;
};

// Trending (1.0) or cycling (0.0), answered from the 50th finite input on. Its
// phase is that of DcPhaseState, taken on every core bar.
class HtTrendMode {
public:
    static Result<HtTrendMode> create() { return HtTrendMode(); }
    TAVELO_CYCLE_FRAME
    OptDouble step(double x);
    void reset() { *this = HtTrendMode{}; }
    const char* name() const { return "HT_TRENDMODE"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 50; }
    OptDouble value() const { return last_; }

private:
    HilbertCore core_;
    RecentWindow<50> prices_, smooth_history_;
    double sp_ = 0.0, prev_phase_ = 0.0, prev_sine_ = 0.0, prev_lead_ = 0.0;
    double days_in_trend_ = 0.0;
    double t1_ = 0.0, t2_ = 0.0, t3_ = 0.0;
    std::uint64_t count_ = 0;
    EqualRun smooth_run_;  // of the smoothed prices
    OptDouble last_;
};

// The adaptive average and its follower, answered from the 33rd finite input on.
// Where the inputs that I1 filters are equal, I1 is 0 and the phase holds.
struct MamaState {
    double fast_limit = 0.5, slow_limit = 0.05;
    HilbertCore core;
    double prev_phase = 0.0, mama = 0.0, fama = 0.0;
    std::uint64_t count = 0;
    EqualRun run;                         // of the inputs
    std::array<std::uint64_t, 3> runs{};  // its length after each of the last three, newest first
    std::optional<Pair> last;

    static Result<MamaState> create(double fast_limit, double slow_limit);
    std::optional<Pair> step(double x);
    void reset() {
        core.reset();
        prev_phase = mama = fama = 0.0;
        count = 0;
        run.reset();
        runs = {};
        last.reset();
    }
};

class Mama {
public:
    static Result<Mama> create(double fast_limit, double slow_limit);
    std::optional<Pair> update(double x) {
        if (!finite(x)) return std::nullopt;
        return s_.step(x);
    }
    void batch(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "MAMA"; }
    bool is_ready() const { return s_.last.has_value(); }
    std::uint64_t warmup_period() const { return 33; }
    std::pair<double, double> limits() const { return {s_.fast_limit, s_.slow_limit}; }

private:
    explicit Mama(MamaState s) : s_(s) {}
    MamaState s_;
};

class Fama {
public:
    static Result<Fama> create(double fast_limit, double slow_limit);
    TAVELO_CYCLE_FRAME
    OptDouble step(double x) {
        const auto r = s_.step(x);
        if (!r) return std::nullopt;
        last_ = (*r)[1];
        return last_;
    }
    void reset() { s_.reset(); last_.reset(); }
    const char* name() const { return "FAMA"; }
    bool is_ready() const { return last_.has_value(); }
    std::uint64_t warmup_period() const { return 33; }
    std::pair<double, double> limits() const { return {s_.fast_limit, s_.slow_limit}; }
    OptDouble value() const { return last_; }

private:
    explicit Fama(MamaState s) : s_(s) {}
    MamaState s_;
    OptDouble last_;
};

}  // namespace tavelo
