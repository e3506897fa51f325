#include "tavelo/risk/drawdowns.hpp"

#include <cmath>

namespace tavelo {

namespace {

constexpr double NEG_INF = -std::numeric_limits<double>::infinity();

// Pushes x into a level window; true once it holds `period` values.
bool push_level(FixedRing<double>& w, double x) {
    if (w.full()) w.pop_front();
    w.push_back(x);
    return w.full();
}

}  // namespace

// ---------------------------------------------------------------- MaxDrawdown

Result<MaxDrawdown> MaxDrawdown::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return MaxDrawdown(period);
}

OptDouble MaxDrawdown::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_level(window_, x)) return std::nullopt;
    double peak = NEG_INF, m = 0.0;
    window_.for_each([&](double v) {
        if (v > peak) peak = v;
        if (peak > 0.0) {
            const double d = (peak - v) / peak;
            if (d > m) m = d;
        }
    });
    return m;
}

TAVELO_RISK_SERIES_BATCH(MaxDrawdown)

// ---------------------------------------------------------------- PainIndex

Result<PainIndex> PainIndex::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return PainIndex(period);
}

OptDouble PainIndex::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_level(window_, x)) return std::nullopt;
    double peak = NEG_INF, t = 0.0;
    window_.for_each([&](double v) {
        if (v > peak) peak = v;
        if (peak > 0.0) t = (peak - v) / peak + t;
    });
    return t / static_cast<double>(window_.capacity());
}

TAVELO_RISK_SERIES_BATCH(PainIndex)

// ---------------------------------------------------------------- AverageDrawdown

Result<AverageDrawdown> AverageDrawdown::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return AverageDrawdown(period);
}

OptDouble AverageDrawdown::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_level(window_, x)) return std::nullopt;
    double peak = NEG_INF, start = 0.0, trough = 0.0, t = 0.0;
    std::uint64_t c = 0;
    bool open = false;
    auto close = [&] {
        if (start > 0.0) {
            c += 1;
            t = t + (start - trough) / start;
        }
    };
    window_.for_each([&](double v) {
        if (v >= peak) {
            if (open) close();
            open = false;
            peak = v;
        } else if (!open) {
            open = true;
            start = peak;
            trough = v;
        } else if (v < trough) {
            trough = v;
        }
    });
    if (open) close();
    if (c == 0) return 0.0;
    return t / static_cast<double>(c);
}

TAVELO_RISK_SERIES_BATCH(AverageDrawdown)

// ---------------------------------------------------------------- UlcerIndex

Result<UlcerIndex> UlcerIndex::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return UlcerIndex(period);
}

UlcerIndex::UlcerIndex(std::uint64_t n) : period_(n), deque_(n + 1), squares_(n) {}

void UlcerIndex::reset() {
    count_ = 0;
    deque_head_ = deque_len_ = 0;
    squares_.clear();
    sum_.reset();
    last_.reset();
}

OptDouble UlcerIndex::update(double x) {
    if (!finite(x)) return std::nullopt;
    count_ += 1;
    // Maximum deque: drop from the back every value <= x, append, then drop
    // from the front every input older than the last `period`.
    const std::size_t cap = deque_.size();
    auto at = [&](std::size_t i) -> Entry& {
        const std::size_t j = deque_head_ + i;
        return deque_[j >= cap ? j - cap : j];
    };
    while (deque_len_ > 0 && at(deque_len_ - 1).value <= x) --deque_len_;
    at(deque_len_) = Entry{count_, x};
    ++deque_len_;
    while (deque_len_ > 0 && count_ >= period_ && at(0).index < count_ + 1 - period_) {
        deque_head_ = deque_head_ + 1 == cap ? 0 : deque_head_ + 1;
        --deque_len_;
    }
    if (count_ < period_) return std::nullopt;
    const double peak = at(0).value;
    double s = 0.0;
    if (peak != 0.0) {
        const double d = ((x - peak) * 100.0) / peak;
        s = d * d;
    }
    double left = 0.0;
    const bool evicts = squares_.full();
    if (evicts) {
        left = squares_.front();
        squares_.pop_front();
    }
    squares_.push_back(s);
    sum_.push(squares_, evicts ? &left : nullptr, s, true);
    if (!squares_.full()) return std::nullopt;
    last_ = std::sqrt(sum_.value() / static_cast<double>(period_));
    return last_;
}

TAVELO_RISK_SERIES_BATCH(UlcerIndex)

// ---------------------------------------------------------------- DrawdownDuration

namespace {

// One finite input: a value at or above the peak (any value before the first
// peak) is the new peak; any other lengthens the fall, saturating at the top.
inline void drawdown_duration_step(double x, double& peak, std::uint32_t& duration,
                                   bool& started) {
    if (!started || x >= peak) {
        peak = x;
        duration = 0;
    } else if (duration != std::numeric_limits<std::uint32_t>::max()) {
        duration += 1;
    }
    started = true;
}

}  // namespace

std::optional<std::uint32_t> DrawdownDuration::update(double x) {
    if (!finite(x)) return std::nullopt;
    drawdown_duration_step(x, peak_, duration_, started_);
    return duration_;
}

// The state in locals for the loop (a store into `out` could otherwise be a
// store into the state), written back at the end.
void DrawdownDuration::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    double peak = peak_;
    std::uint32_t duration = duration_;
    bool started = started_;
    run_after_start(x.size(), started, [&](std::size_t i, bool& on) {
        const double v = x[i];
        if (!finite(v)) {
            out[i] = MISSING;
            return;
        }
        drawdown_duration_step(v, peak, duration, on);
        out[i] = static_cast<double>(duration);
    });
    peak_ = peak;
    duration_ = duration;
    started_ = started;
}

// ---------------------------------------------------------------- RecoveryFactor

namespace {

// One finite input: the first level starts the state, each later one raises the
// peak or deepens the largest drawdown from a positive peak. False while the
// first level is 0 (no answer); else true with the answer in `answer`.
inline bool recovery_step(double x, double& first, double& peak, double& max_drawdown,
                          bool& started, double& answer) {
    if (!started) {
        first = x;
        peak = x;
        started = true;
    } else {
        if (x > peak) peak = x;
        if (peak > 0.0) {
            const double d = (peak - x) / peak;
            if (d > max_drawdown) max_drawdown = d;
        }
    }
    if (first == 0.0) return false;
    answer = max_drawdown == 0.0 ? 0.0 : ((x / first) - 1.0) / max_drawdown;
    return true;
}

}  // namespace

OptDouble RecoveryFactor::update(double x) {
    if (!finite(x)) return std::nullopt;
    double answer = 0.0;
    if (!recovery_step(x, first_, peak_, max_drawdown_, started_, answer)) return std::nullopt;
    return answer;
}

// The state in locals for the loop, as DrawdownDuration's.
void RecoveryFactor::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    double first = first_;
    double peak = peak_;
    double max_drawdown = max_drawdown_;
    bool started = started_;
    run_after_start(x.size(), started, [&](std::size_t i, bool& on) {
        const double v = x[i];
        double answer = MISSING;  // left as it is where there is no answer
        if (finite(v)) recovery_step(v, first, peak, max_drawdown, on, answer);
        out[i] = answer;
    });
    first_ = first;
    peak_ = peak;
    max_drawdown_ = max_drawdown;
    started_ = started;
}

}  // namespace tavelo
