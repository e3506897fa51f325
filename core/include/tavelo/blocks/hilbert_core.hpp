// The homodyne Hilbert-transform pipeline shared by the cycle studies: price
// smoothing, detrending, in-phase and quadrature components, the homodyne
// product and the period estimate, in one fixed order of operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavelo {

// A fixed-capacity window read newest first: element 0 is the value pushed
// last, element k the one pushed k pushes earlier; a push into a full window
// drops the oldest value.
template <std::size_t Cap>
struct RecentWindow {
    std::array<double, Cap> buf{};
    std::size_t head = 0;  // slot of the newest value
    std::size_t len = 0;

    void push(double v) {
        head = head == 0 ? Cap - 1 : head - 1;
        buf[head] = v;
        if (len < Cap) ++len;
    }
    double operator[](std::size_t k) const {
        const std::size_t j = head + k;
        return buf[j >= Cap ? j - Cap : j];
    }
    std::size_t size() const { return len; }
    bool full() const { return len == Cap; }
    void clear() { head = len = 0; }
};

// What one input did to the pipeline.
struct HilbertStep {
    bool smoothed = false;    // a smoothed price was made (from the 4th input on)
    double smooth = 0.0;      // that smoothed price
    bool smooth_full = false; // the smooth window held 7 values after the push
    bool bar = false;         // a core result: every field below is set
    double i1 = 0.0, q1 = 0.0, period = 0.0;
};

struct HilbertCore {
    RecentWindow<4> price;
    RecentWindow<7> smooth, detrender, q1w, i1w;
    double i2 = 0.0, q2 = 0.0, re = 0.0, im = 0.0, period = 0.0;

    // One finite input through the pipeline.
    HilbertStep step(double x);
    void reset() { *this = HilbertCore{}; }
};

// The period smoothing of the studies that keep one: 0.33 p + 0.67 previous.
inline double smooth_period(double period, double previous) {
    return 0.33 * period + 0.67 * previous;
}

}  // namespace tavelo
