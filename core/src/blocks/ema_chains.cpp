// The exact batches of the chained exponential averages (DEMA, TEMA): the
// warm-up through the streaming step, then the seeded chain in the processor
// level's loop.
#include "tavelo/blocks/dema_state.hpp"
#include "tavelo/blocks/tema_state.hpp"
#include "tavelo/fast/exact.hpp"

#include <array>

namespace tavelo {

namespace {

// Steps until the chain's last stage is seeded, then hands the rest to
// `steady(begin, values)` with the stages' values, which it updates.
template <std::size_t K, class State, class Step, class Steady>
void chain_batch(State& s, std::span<const double> x, std::span<double> out, Step step,
                 std::array<EmaState*, K> stages, Steady steady) {
    check_batch_lengths(x.size(), out.size());
    const std::size_t len = x.size();
    std::size_t i = 0;
    for (; i < len && !stages[K - 1]->seeded; ++i) {
        const auto v = step(s, x[i]);
        out[i] = v ? *v : MISSING;
    }
    if (i == len) return;
    double e[K];
    for (std::size_t k = 0; k < K; ++k) e[k] = stages[k]->value;
    steady(i, e);
    for (std::size_t k = 0; k < K; ++k) stages[k]->value = e[k];
}

}  // namespace

void dema_batch_exact(DemaState& s, std::span<const double> x, std::span<double> out) {
    chain_batch<2>(s, x, out, dema_update, {&s.stage1, &s.stage2}, [&](std::size_t i, double* e) {
        dema_exact_steady(x.data(), out.data(), i, x.size(), e, s.stage1.alpha,
                          s.stage1.one_minus_alpha);
    });
}

void tema_batch_exact(TemaState& s, std::span<const double> x, std::span<double> out) {
    chain_batch<3>(s, x, out, tema_update, {&s.stage1, &s.stage2, &s.stage3},
                   [&](std::size_t i, double* e) {
                       tema_exact_steady(x.data(), out.data(), i, x.size(), e, s.stage1.alpha,
                                         s.stage1.one_minus_alpha);
                   });
}

}  // namespace tavelo
