// A batch's loop compiled a second time with the processor's fused
// multiply-add, for the machines that have one: std::fma is then one
// instruction instead of a call into the maths library, and the loop's state
// stays in registers across it. It is correctly rounded either way and no
// other operation changes, so the bits are those of the baseline loop (the
// default batch driver's update_loop_fma, for loops of the batch's own).
#pragma once

#include <utility>

#include "tavelo/indicator.hpp"

namespace tavelo {

#if TAVELO_FMA_LEVEL
template <class Body>
[[gnu::target("fma"), gnu::flatten, gnu::noinline]] auto fma_body(Body& body) {
    return body();
}
#endif

// body() with the fused multiply-add instruction where the processor has it
// (cpu_level() >= 1), else as compiled for the baseline; answers its result.
template <class Body>
auto fma_run(Body&& body) {
#if TAVELO_FMA_LEVEL
    if (cpu_level() >= 1) return fma_body(body);
#endif
    return body();
}

}  // namespace tavelo
