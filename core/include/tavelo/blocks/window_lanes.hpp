// Sums over trailing windows taken eight windows at a time: window j of a
// group starts one input after window j - 1, so the k-th terms of two
// neighbouring windows are neighbours in memory and go through one two-lane
// vector operation. Each lane adds its window's terms in the window's own
// order from 0.0, so every sum has exactly the bits of the one-window loop.
#pragma once

#include <cstddef>
#include <cstring>

namespace tavelo {

using f64x2 = double __attribute__((vector_size(16)));

inline f64x2 load2(const double* p) {
    f64x2 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// out[j] = (((0.0 + term(0, b[j])) + term(1, b[j + 1])) + ...) + term(n - 1, b[j + n - 1])
// for j = 0 .. 7; term(k, v) takes a double or an f64x2 (two neighbouring
// windows' k-th inputs) and answers the same type.
template <class Term>
inline void eight_window_sums(const double* b, std::size_t n, double* out, Term&& term) {
    f64x2 a0 = {0.0, 0.0}, a1 = a0, a2 = a0, a3 = a0;
    for (std::size_t k = 0; k < n; ++k) {
        a0 = a0 + term(k, load2(b + k));
        a1 = a1 + term(k, load2(b + k + 2));
        a2 = a2 + term(k, load2(b + k + 4));
        a3 = a3 + term(k, load2(b + k + 6));
    }
    std::memcpy(out, &a0, sizeof a0);
    std::memcpy(out + 2, &a1, sizeof a1);
    std::memcpy(out + 4, &a2, sizeof a2);
    std::memcpy(out + 6, &a3, sizeof a3);
}

// One window: (((0.0 + term(0, b[0])) + term(1, b[1])) + ...) + term(n - 1, b[n - 1]).
template <class Term>
inline double window_sum(const double* b, std::size_t n, Term&& term) {
    double acc = 0.0;
    for (std::size_t k = 0; k < n; ++k) acc = acc + term(k, b[k]);
    return acc;
}

}  // namespace tavelo
