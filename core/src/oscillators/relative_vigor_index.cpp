#include "tavelo/oscillators/relative_vigor_index.hpp"

#include "tavelo/blocks/hlc_batch.hpp"

namespace tavelo {

Result<Rvi> Rvi::create(std::uint64_t period) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    return Rvi(period);
}

OptDouble Rvi::step(double open, double high, double low, double close) {
    if (bars_.full()) bars_.pop_front();
    bars_.push_back(RviPair{close - open, high - low});
    if (!bars_.full()) return std::nullopt;

    // 1-2-2-1 weighting, added newest first: (p0 + (2 p1 + (2 p2 + p3))) / 6.
    const RviPair& p0 = bars_[0];
    const RviPair& p1 = bars_[1];
    const RviPair& p2 = bars_[2];
    const RviPair& p3 = bars_[3];
    const RviPair s{(p0.body + ((p1.body + p1.body) + ((p2.body + p2.body) + p3.body))) / 6.0,
                    (p0.range + ((p1.range + p1.range) + ((p2.range + p2.range) + p3.range))) /
                        6.0};

    if (window_.full()) {
        const RviPair old = window_.front();
        window_.pop_front();
        sum_num.remove(old.body);
        sum_den.remove_nonnegative(old.range);
    }
    window_.push_back(s);
    sum_num.add(s.body);
    sum_den.add(s.range);

    // The two sums of the ratio rebuild together: every body is at most its
    // range, so the rounding a range that dwarfed the range sum left behind is
    // also the worst the body sum can carry.
    const bool rebuild = GuardedSum::any_due(sum_den, sum_num);
    const auto resum_body = [&] {
        double acc = 0.0;
        window_.for_each([&](const RviPair& q) { acc = acc + q.body; });
        return acc;
    };
    const auto resum_range = [&] {
        double acc = 0.0;
        window_.for_each([&](const RviPair& q) { acc = acc + q.range; });
        return acc;
    };
    sum_den.settle(resum_range, rebuild);
    sum_num.settle(resum_body, rebuild);

    if (!window_.full()) return std::nullopt;
    if (sum_den.sum <= 0.0) return last_value_;
    const double v = sum_num.sum / sum_den.sum;
    last_value_ = v;
    return v;
}

Result<void> Rvi::batch(std::span<const double> open, std::span<const double> high,
                        std::span<const double> low, std::span<const double> close,
                        std::span<double> out) {
    return ohlc_batch([&](const Candle& c) { return step(c.open, c.high, c.low, c.close); }, open,
                      high, low, close, out);
}

void Rvi::reset() {
    last_value_.reset();
    bars_.clear();
    window_.clear();
    sum_num.reset();
    sum_den.reset();
}

}  // namespace tavelo
