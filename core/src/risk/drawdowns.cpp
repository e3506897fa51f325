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

std::optional<double> MaxDrawdown::update(double x) {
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

// ---------------------------------------------------------------- PainIndex

Result<PainIndex> PainIndex::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return PainIndex(period);
}

std::optional<double> PainIndex::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!push_level(window_, x)) return std::nullopt;
    double peak = NEG_INF, t = 0.0;
    window_.for_each([&](double v) {
        if (v > peak) peak = v;
        if (peak > 0.0) t = (peak - v) / peak + t;
    });
    return t / static_cast<double>(window_.capacity());
}

// ---------------------------------------------------------------- AverageDrawdown

Result<AverageDrawdown> AverageDrawdown::create(std::uint64_t period) {
    if (auto r = check_period(period); !r) return fail(r.error());
    return AverageDrawdown(period);
}

std::optional<double> AverageDrawdown::update(double x) {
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

std::optional<double> UlcerIndex::update(double x) {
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

// ---------------------------------------------------------------- DrawdownDuration

std::optional<std::uint32_t> DrawdownDuration::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!started_ || x >= peak_) {
        peak_ = x;
        duration_ = 0;
    } else if (duration_ != std::numeric_limits<std::uint32_t>::max()) {
        duration_ += 1;
    }
    started_ = true;
    return duration_;
}

void DrawdownDuration::batch(std::span<const double> x, std::span<double> out) {
    check_batch_lengths(x.size(), out.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const auto v = update(x[i]);
        out[i] = v ? static_cast<double>(*v) : MISSING;
    }
}

// ---------------------------------------------------------------- RecoveryFactor

std::optional<double> RecoveryFactor::update(double x) {
    if (!finite(x)) return std::nullopt;
    if (!started_) {
        first_ = x;
        peak_ = x;
        started_ = true;
    } else {
        if (x > peak_) peak_ = x;
        if (peak_ > 0.0) {
            const double d = (peak_ - x) / peak_;
            if (d > max_drawdown_) max_drawdown_ = d;
        }
    }
    if (first_ == 0.0) return std::nullopt;
    if (max_drawdown_ == 0.0) return 0.0;
    return ((x / first_) - 1.0) / max_drawdown_;
}

}  // namespace tavelo
