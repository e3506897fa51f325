// The rate-of-change family: each input against the input `period` finite
// inputs before it, as a percentage (ROC), a fraction (ROCP), a ratio (ROCR),
// a ratio times 100 (ROCR100) or a plain difference (MOM).
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/roc_state.hpp"

namespace tavelo {

enum class RocForm { Percent, Fraction, Ratio, Ratio100, Difference };

template <RocForm Form>
class RateOfChange {
public:
    static Result<RateOfChange> create(std::uint64_t period) {
        if (auto ok = check_period(period); !ok) return fail(ok.error());
        return RateOfChange(period);
    }

    std::optional<double> update(double x) {
        const auto old = roc_push(s_, x);
        if (!old) return std::nullopt;
        const double r = formula(x, *old);
        s_.last = r;
        return r;
    }
    // update's steps with the window's indices in locals.
    void batch(std::span<const double> x, std::span<double> out) {
        check_batch_lengths(x.size(), out.size());
        const double* const xp = x.data();
        double* const o = out.data();
        double* const buf = s_.window.data();
        const std::size_t cap = s_.window.capacity();
        std::size_t head = s_.window.head(), len = s_.window.size();
        double last = 0.0;
        bool answered = false;
        for (std::size_t i = 0, n = x.size(); i < n; ++i) {
            const double v = xp[i];
            double dropped;
            if (!finite(v)) {
                o[i] = MISSING;
                continue;
            }
            ring_push_local(buf, cap, head, len, v, dropped);
            if (len != cap) {
                o[i] = MISSING;
                continue;
            }
            last = formula(v, buf[head]);
            answered = true;
            o[i] = last;
        }
        s_.window.set_indices(head, len);
        if (answered) s_.last = last;
    }
    void reset() { s_.reset(); }
    const char* name() const {
        switch (Form) {
            case RocForm::Percent: return "ROC";
            case RocForm::Fraction: return "ROCP";
            case RocForm::Ratio: return "ROCR";
            case RocForm::Ratio100: return "ROCR100";
            default: return "MOM";
        }
    }
    bool is_ready() const { return s_.full(); }
    std::uint64_t warmup_period() const { return s_.period + 1; }

    std::uint64_t period() const { return s_.period; }
    std::optional<double> value() const { return s_.last; }

private:
    explicit RateOfChange(std::uint64_t n) : s_(n) {}

    // A zero `old` (either sign) answers +0.0, but for MOM, which only subtracts.
    static double formula(double x, double old) {
        if constexpr (Form == RocForm::Percent) {
            return roc_percent(x, old);
        } else if constexpr (Form == RocForm::Fraction) {
            return old == 0.0 ? 0.0 : (x - old) / old;
        } else if constexpr (Form == RocForm::Ratio) {
            return old == 0.0 ? 0.0 : x / old;
        } else if constexpr (Form == RocForm::Ratio100) {
            return old == 0.0 ? 0.0 : x / old * 100.0;
        } else {
            return x - old;
        }
    }

    RocState s_;
};

using Roc = RateOfChange<RocForm::Percent>;
using Rocp = RateOfChange<RocForm::Fraction>;
using Rocr = RateOfChange<RocForm::Ratio>;
using Rocr100 = RateOfChange<RocForm::Ratio100>;
using Mom = RateOfChange<RocForm::Difference>;

}  // namespace tavelo
