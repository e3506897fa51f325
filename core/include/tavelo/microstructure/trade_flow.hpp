// Trade-flow measures: signed volume and its running total, the rolling
// volume imbalance, the persistence of trade signs, and the two toxicity
// measures (trade-count imbalance and the volume-bucketed VPIN).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "tavelo/blocks/fixed_ring.hpp"
#include "tavelo/blocks/guarded_sum.hpp"
#include "tavelo/blocks/resummed_window.hpp"
#include "tavelo/blocks/trade.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// The signed size of every trade.
class SignedVolume : public TradeInput<SignedVolume> {
public:
    static Result<SignedVolume> create() { return SignedVolume(); }
    OptDouble step(const Trade& t) {
        ready_ = true;
        return t.signed_size();
    }
    void reset() { ready_ = false; }
    const char* name() const { return "SignedVolume"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    bool ready_ = false;
};

// Buy volume minus sell volume since construction or the last reset.
class CumulativeVolumeDelta : public TradeInput<CumulativeVolumeDelta> {
public:
    static Result<CumulativeVolumeDelta> create() { return CumulativeVolumeDelta(); }
    OptDouble step(const Trade& t) {
        ready_ = true;
        total_ = total_ + t.signed_size();
        return total_;
    }
    void reset() {
        total_ = 0.0;
        ready_ = false;
    }
    const char* name() const { return "CumulativeVolumeDelta"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return 1; }

private:
    double total_ = 0.0;
    bool ready_ = false;
};

// (buy volume - sell volume) / (buy volume + sell volume) over the last N trades.
class TradeImbalance : public TradeInput<TradeImbalance> {
public:
    static Result<TradeImbalance> create(std::uint64_t window);
    OptDouble step(const Trade& t);
    void reset();
    const char* name() const { return "TradeImbalance"; }
    bool is_ready() const { return entries_.full(); }
    std::uint64_t warmup_period() const { return entries_.capacity(); }
    std::uint64_t window() const { return entries_.capacity(); }

private:
    explicit TradeImbalance(std::uint64_t n) : entries_(n) {}
    double exact(std::size_t k) const;
    FixedRing<std::array<double, 2>> entries_;  // (buy volume, sell volume) per trade
    GuardedSum buy_, sell_;
};

// Mean product of the side signs of neighbouring trades over the last N trades.
class TradeSignAutocorrelation : public TradeInput<TradeSignAutocorrelation> {
public:
    static Result<TradeSignAutocorrelation> create(std::uint64_t period);
    OptDouble step(const Trade& t);
    void reset() {
        signs_.clear();
        ready_ = false;
    }
    const char* name() const { return "TradeSignAutocorrelation"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return signs_.capacity(); }
    std::uint64_t period() const { return signs_.capacity(); }

private:
    explicit TradeSignAutocorrelation(std::uint64_t n) : signs_(n) {}
    FixedRing<double> signs_;  // +1 buy, -1 sell
    bool ready_ = false;
};

// |buys - sells| / N over the last N trades (its Python name is "PIN").
class Pin : public TradeInput<Pin> {
public:
    static Result<Pin> create(std::uint64_t window);
    OptDouble step(const Trade& t);
    void reset() {
        flags_.clear();
        buys_ = 0;
        ready_ = false;
    }
    const char* name() const { return "PIN"; }
    bool is_ready() const { return ready_; }
    std::uint64_t warmup_period() const { return flags_.capacity(); }
    std::uint64_t window() const { return flags_.capacity(); }

private:
    explicit Pin(std::uint64_t n) : flags_(n) {}
    FixedRing<double> flags_;  // 1.0 buy, 0.0 sell
    std::uint64_t buys_ = 0;
    bool ready_ = false;
};

// Volume-synchronised probability of informed trading: the traded volume cut
// into buckets of `bucket_volume`; the mean |buy - sell| of the last
// `num_buckets` completed buckets as a fraction of the bucket volume.
class Vpin : public TradeInput<Vpin> {
public:
    static Result<Vpin> create(double bucket_volume, std::uint64_t num_buckets);
    OptDouble step(const Trade& t);
    void reset() {
        imbalances_.clear();
        buy_ = sell_ = filled_ = 0.0;
    }
    const char* name() const { return "Vpin"; }
    bool is_ready() const { return imbalances_.full(); }
    std::uint64_t warmup_period() const { return 1; }
    double bucket_volume() const { return bucket_; }
    std::uint64_t num_buckets() const { return imbalances_.period; }

private:
    Vpin(double v, std::uint64_t n) : bucket_(v), imbalances_(n) {}
    void complete_bucket();
    double bucket_;
    ResummedWindow<1> imbalances_;  // |B - S| of each completed bucket
    double buy_ = 0.0, sell_ = 0.0, filled_ = 0.0;  // the bucket being filled
};

}  // namespace tavelo
