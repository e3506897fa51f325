// A steady loop run a chunk at a time in a test-free quick form, checked
// afterwards: the batches whose steady state is a few scalars (an average's
// value, a previous value) whose non-finite values stay non-finite (a seeded
// average that takes a NaN or overflows stays NaN or infinite). Such a loop
// needs no test per input when the check after the chunk rejects every chunk
// in which the full loop would have taken another road; the chunk is then
// answered again by the full loop from the state saved before it.
#pragma once

#include <algorithm>
#include <cstddef>

#include "tavelo/blocks/term_chunks.hpp"

namespace tavelo {

// Inputs i .. len - 1 in chunks of TERM_CHUNK: quick(s, k0, k1) advances the
// state s over the chunk; when ok(s) is then false, s is restored and
// full(s, k0, k1) answers the chunk instead.
template <class State, class Quick, class Ok, class Full>
void quick_chunks(State& s, std::size_t i, std::size_t len, Quick&& quick, Ok&& ok, Full&& full) {
    for (std::size_t k0 = i; k0 < len;) {
        const std::size_t k1 = std::min(len, k0 + TERM_CHUNK);
        const State start = s;
        quick(s, k0, k1);
        if (!ok(s)) {
            s = start;
            full(s, k0, k1);
        }
        k0 = k1;
    }
}

}  // namespace tavelo
