// ElderImpulse's code of a row from its average and MACD histogram and those
// of the row before. Included by every processor level's copy of the steady
// loops: internal linkage, so each copy keeps its own.
#pragma once

namespace tavelo {

// Both rose: 1.0, both fell: -1.0, else 0.0 (no branch on the data).
[[gnu::always_inline]] static inline double impulse_code(double e, double pe, double h,
                                                         double ph) {
    return static_cast<double>(static_cast<int>((e > pe) & (h > ph)) -
                               static_cast<int>((e < pe) & (h < ph)));
}

}  // namespace tavelo
