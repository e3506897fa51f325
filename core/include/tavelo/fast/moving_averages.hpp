// The vectorised batch kernels of the moving averages, behind the classes'
// batch_fast.
//
// Each kernel takes the fast road only on an object that holds no state yet,
// with an input long enough for the first value and every value finite with
// |x| <= FAST_ABS_LIMIT; its values then agree with the exact batch to
// rounding (the same bits at every processor level), and the object is left
// ready to continue the series. In every other case the call goes, unchanged,
// to the class's exact per-input rule, with the outputs and final state of
// batch. Unequal input and output lengths are a panic.
#pragma once

#include <span>

#include "tavelo/blocks/dema_state.hpp"
#include "tavelo/blocks/ema_state.hpp"
#include "tavelo/blocks/hma_state.hpp"
#include "tavelo/blocks/sma_state.hpp"
#include "tavelo/blocks/smma_state.hpp"
#include "tavelo/blocks/tema_state.hpp"
#include "tavelo/blocks/trima_state.hpp"
#include "tavelo/blocks/wma_state.hpp"

namespace tavelo {

// Leaves the window holding the last n inputs and its sum taken afresh,
// as right after one of the update step's own re-summations.
void sma_batch_fast(SmaState& s, std::span<const double> x, std::span<double> out);
// The seed (output n - 1) is the exact batch's, bit for bit; the state keeps
// the last output as its value.
void ema_batch_fast(EmaState& s, std::span<const double> x, std::span<double> out);
// Leaves the state of a reset object fed the last n inputs.
void wma_batch_fast(WmaState& s, std::span<const double> x, std::span<double> out);
// Uses the thread's scratch buffer; leaves the state of a reset object fed
// the last n + s - 1 inputs.
void hma_batch_fast(HmaState& s, std::span<const double> x, std::span<double> out);
// Uses the thread's scratch buffer; leaves the state of a reset object fed
// the last n inputs.
void trima_batch_fast(TrimaState& s, std::span<const double> x, std::span<double> out);
// The first value is the exact rule's, bit for bit; the stages keep their
// last values.
void dema_batch_fast(DemaState& s, std::span<const double> x, std::span<double> out);
void tema_batch_fast(TemaState& s, std::span<const double> x, std::span<double> out);
void smma_batch_fast(SmmaState& s, std::span<const double> x, std::span<double> out);

}  // namespace tavelo
