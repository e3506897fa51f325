// A run of bars as a column of per-bar terms, a chunk at a time in a buffer
// on the stack: for the batches that feed a whole-column step (an average's
// exact batch) with a value formed from each bar.
#pragma once

#include <algorithm>
#include <cstddef>
#include <span>

namespace tavelo {

inline constexpr std::size_t TERM_CHUNK = 512;

// chunk(i, t) gets the terms t[k] = term(i + k) of bars i .. i + t.size() - 1
// (at most TERM_CHUNK of them), consecutive chunks of i0 .. i1 - 1 in order.
template <class Term, class Chunk>
void term_chunks(std::size_t i0, std::size_t i1, Term&& term, Chunk&& chunk) {
    double t[TERM_CHUNK];
    for (std::size_t i = i0; i < i1;) {
        const std::size_t len = std::min(TERM_CHUNK, i1 - i);
        for (std::size_t k = 0; k < len; ++k) t[k] = term(i + k);
        chunk(i, std::span<const double>(t, len));
        i += len;
    }
}

}  // namespace tavelo
