// TEMA: the triple exponential average 3 e1 - 3 e2 + e3.
#pragma once

#include <span>

#include "tavelo/blocks/tema_state.hpp"
#include "tavelo/error.hpp"
#include "tavelo/opt_double.hpp"

namespace tavelo {

// Forwards single inputs and spans to the TEMA block functions, with all progress held in one
// TemaState. Unlike an average with a value() accessor, this class offers none, so a caller who
// needs the latest answer again has to keep what update returned.
class Tema {
public:
    static Result<Tema> create(std::uint64_t period);

    OptDouble update(double x) { return tema_update(s_, x); }
    void batch(std::span<const double> x, std::span<double> out) { tema_batch_exact(s_, x, out); }
    void batch_fast(std::span<const double> x, std::span<double> out);
    void reset() { s_.reset(); }
    const char* name() const { return "TEMA"; }
    bool is_ready() const { return s_.ready(); }
    // Comes from the state, as ready() does; size a warm-up by this, not by period().
    std::uint64_t warmup_period() const { return s_.warmup(); }

    std::uint64_t period() const { return s_.period; }
    const TemaState& state() const { return s_; }
    TemaState& state() { return s_; }

private:
    explicit Tema(std::uint64_t n) : s_(n) {}
    TemaState s_;
};

}  // namespace tavelo
