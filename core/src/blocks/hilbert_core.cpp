/*
 * Runs one input through hilbert_advance over the state this block holds.
 */
#include "tavelo/blocks/hilbert_core.hpp"

namespace tavelo {

HilbertStep HilbertCore::step(double x) {
    return hilbert_advance(price, smooth, detrender, q1w, i1w, h, x);
}

}  // namespace tavelo
