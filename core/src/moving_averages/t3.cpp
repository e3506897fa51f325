#include "tavelo/moving_averages/t3.hpp"

#include <cmath>

namespace tavelo {

T3State::T3State(std::uint64_t n, double v)
    : stage1(n), stage2(n), stage3(n), stage4(n), stage5(n), stage6(n),
      period(n), volume_factor(v) {
    const double v2 = v * v;
    const double v3 = v2 * v;
    c1 = -v3;
    c2 = 3.0 * v2 + 3.0 * v3;
    c3 = ((-6.0 * v2) - 3.0 * v) - 3.0 * v3;
    c4 = ((3.0 * v + 1.0) + v3) + 3.0 * v2;
}

void T3State::reset() {
    value.reset();
    stage1.reset();
    stage2.reset();
    stage3.reset();
    stage4.reset();
    stage5.reset();
    stage6.reset();
}

std::optional<double> t3_update(T3State& s, double x) {
    if (!finite(x)) return std::nullopt;
    EmaState* const chain[6] = {&s.stage1, &s.stage2, &s.stage3,
                                &s.stage4, &s.stage5, &s.stage6};
    double e[6];
    double in = x;
    for (int k = 0; k < 6; ++k) {
        const auto v = ema_stage_update(*chain[k], in);
        if (!v) return std::nullopt;
        // A stage passes on only finite values; the last one is used as it is.
        if (k < 5 && !finite(*v)) return std::nullopt;
        e[k] = *v;
        in = *v;
    }
    const double r = ((s.c1 * e[5] + s.c2 * e[4]) + s.c3 * e[3]) + s.c4 * e[2];
    s.value = r;
    return r;
}

Result<T3> T3::create(std::uint64_t period, double v) {
    if (auto ok = check_period(period); !ok) return fail(ok.error());
    if (!std::isfinite(v) || v < 0.0 || v > 1.0)
        return fail(CoreError::invalid_period("T3 volume factor must be a finite value in [0.0, 1.0]"));
    return T3(T3State(period, v));
}

}  // namespace tavelo
