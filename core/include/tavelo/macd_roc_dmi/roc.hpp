// The rate-of-change family: each input against the input `period` finite
// inputs before it, as a percentage (ROC), a fraction (ROCP), a ratio (ROCR),
// a ratio times 100 (ROCR100) or a plain difference (MOM).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "tavelo/blocks/batch_locals.hpp"
#include "tavelo/blocks/finite_runs.hpp"
#include "tavelo/blocks/roc_state.hpp"
#include "tavelo/blocks/window_lanes.hpp"
#include "tavelo/fast/momentum.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

enum class RocForm { Percent, Fraction, Ratio, Ratio100, Difference };
static_assert(static_cast<int>(RocForm::Difference) ==
              static_cast<int>(RocKernelForm::Difference));

template <RocForm Form>
class RateOfChange {
public:
    static Result<RateOfChange> create(std::uint64_t period) {
        if (auto ok = check_period(period); !ok) return fail(ok.error());
        return RateOfChange(period);
    }

    OptDouble update(double x) {
        const auto old = roc_push(s_, x);
        if (!old) return std::nullopt;
        const double r = formula(x, *old);
        s_.last = r;
        return r;
    }
    // update's steps, a run of finite inputs at a time: while the input n
    // finite inputs back may still be in the window, each input goes through
    // it; further into the run that input is x[i - n] itself, so the rest of
    // the run is answered straight from the column, and the window is loaded
    // with the run's last n + 1 inputs once the run ends. A chunk deep in a
    // run is answered and checked in one pass (roc_chunk_steady); only a
    // chunk with a non-finite value in it goes through the checks first.
    void batch(std::span<const double> x, std::span<double> out) {
        check_batch_lengths(x.size(), out.size());
        const double* const xp = x.data();
        double* const o = out.data();
        double* const buf = s_.window.data();
        const std::size_t cap = s_.window.capacity();
        const std::size_t n = cap - 1;
        std::size_t head = s_.window.head(), len = s_.window.size();
        std::size_t last_finite = x.size();  // none yet
        finite_run_tails_steady(
            x, out, n,
            [&](std::size_t c0, std::size_t c1) {
                if (!roc_chunk_steady(static_cast<RocKernelForm>(Form), xp, o, c0, c1, n))
                    return false;
                last_finite = c1 - 1;
                return true;
            },
            [&](std::size_t j) {
                double dropped;
                ring_push_local(buf, cap, head, len, xp[j], dropped);
                o[j] = len == cap ? formula(xp[j], buf[head]) : MISSING;
                last_finite = j;
            },
            [&](std::size_t j, std::size_t end) {
                formula_run(xp + j, xp + j - n, o + j, end - j);
                last_finite = end - 1;
            },
            [&](std::size_t end) {
                std::copy(xp + end - cap, xp + end, buf);
                head = 0;
                len = cap;
            });
        s_.window.set_indices(head, len);
        // The last answer is the last finite input's, once the window is full.
        if (last_finite < x.size() && len == cap) s_.last = o[last_finite];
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
    OptDouble value() const { return s_.last; }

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

    // out[k] = formula(x[k], old[k]) for k < count, two at a time.
    static void formula_run(const double* x, const double* old, double* out, std::size_t count) {
        std::size_t k = 0;
        for (; count - k >= 2; k += 2) {
            const f64x2 r = formula(load2(x + k), load2(old + k));
            std::memcpy(out + k, &r, sizeof r);
        }
        if (k < count) out[k] = formula(x[k], old[k]);
    }
    // formula on two lanes: the same operations, the zero case chosen per lane.
    static f64x2 formula(f64x2 x, f64x2 old) {
        const f64x2 zero = {0.0, 0.0};
        if constexpr (Form == RocForm::Percent) {
            return old == zero ? zero : (x - old) / old * 100.0;
        } else if constexpr (Form == RocForm::Fraction) {
            return old == zero ? zero : (x - old) / old;
        } else if constexpr (Form == RocForm::Ratio) {
            return old == zero ? zero : x / old;
        } else if constexpr (Form == RocForm::Ratio100) {
            return old == zero ? zero : x / old * 100.0;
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
