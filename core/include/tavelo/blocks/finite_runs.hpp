// The runs of finite values of a price column: the batches whose windows only
// ever hold finite inputs answer NaN for a non-finite value (which changes
// nothing) and take each maximal run of finite values as one piece.
#pragma once

#include <cstddef>
#include <span>

#include "tavelo/blocks/valid_runs.hpp"
#include "tavelo/indicator.hpp"

namespace tavelo {

// out[i] = NaN for every non-finite x[i]; on_run(i, end) for every maximal run
// x[i .. end) of finite values, in order.
template <class OnRun>
void finite_runs(std::span<const double> x, std::span<double> out, OnRun&& on_run) {
    const std::size_t len = x.size();
    const double* p = x.data();
    std::size_t i = 0;
    while (i < len) {
        if (!finite(p[i])) {
            out[i] = MISSING;
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (end < len && finite(p[end])) ++end;
        on_run(i, end);
        i = end;
    }
}

// finite_runs with the finiteness checked a chunk of BAR_CHUNK values at a
// time by branch-free tests: out[i] = NaN for every non-finite x[i];
// on_piece(i, end) for consecutive pieces x[i .. end) of finite values, in
// order. A maximal run may come in several pieces, each starting where the one
// before it ended; a piece that starts anywhere else starts a new run.
template <class OnPiece>
void finite_pieces(std::span<const double> x, std::span<double> out, OnPiece&& on_piece) {
    const std::size_t len = x.size();
    const double* p = x.data();
    const auto passes = [p](auto at) { return bar_col(p, at) * 0.0 == 0.0; };
    for (std::size_t c0 = 0; c0 < len;) {
        const std::size_t c1 = len - c0 > BAR_CHUNK ? c0 + BAR_CHUNK : len;
        if (bars_pass(c0, c1, passes)) {
            on_piece(c0, c1);
        } else {
            finite_runs(x.subspan(c0, c1 - c0), out.subspan(c0, c1 - c0),
                        [&](std::size_t i, std::size_t end) { on_piece(c0 + i, c0 + end); });
        }
        c0 = c1;
    }
}

// The batches whose window holds the last finite inputs: past the first
// `lead` values of a finite run the window is the column's own recent values.
// finite_pieces with each maximal run split there: step(j) for each of the
// run's first `lead` values (through the window), direct(j0, end) for the
// pieces past them (answered from the column), and catch_up(end) once a run
// that had such a piece has ended at `end` (the window is then reloaded from
// the column's values before end).
namespace detail {

// The bookkeeping of finite_run_tails: where the current run started and
// where its last piece ended, and whether the window lacks the inputs of the
// run's direct pieces.
struct RunTails {
    std::size_t run_start = 0, run_end = 0;
    bool behind = false;

    template <class Step, class Direct, class CatchUp>
    void piece(std::size_t i, std::size_t end, std::size_t lead, Step& step, Direct& direct,
               CatchUp& catch_up) {
        if (i != run_end) {
            if (behind) catch_up(run_end);
            behind = false;
            run_start = i;
        }
        run_end = end;
        const std::size_t from = run_start + lead;
        std::size_t j = i;
        for (const std::size_t stop = from < end ? from : end; j < stop; ++j) step(j);
        if (j == end) return;
        direct(j, end);
        behind = true;
    }
    template <class CatchUp>
    void finish(CatchUp& catch_up) {
        if (behind) catch_up(run_end);
    }
};

}  // namespace detail

template <class Step, class Direct, class CatchUp>
void finite_run_tails(std::span<const double> x, std::span<double> out, std::size_t lead,
                      Step&& step, Direct&& direct, CatchUp&& catch_up) {
    detail::RunTails t;
    finite_pieces(x, out, [&](std::size_t i, std::size_t end) {
        t.piece(i, end, lead, step, direct, catch_up);
    });
    t.finish(catch_up);
}

// finite_run_tails with a one-pass road: a chunk of Chunk values that
// continues a run already past its first `lead` values first goes to
// steady(c0, c1), which answers it from the column as direct(c0, c1) would,
// checking the values as it reads them, and answers whether every one of them
// was finite. Only a chunk it answers false for (its outputs then stand for
// nothing) is checked and run as in finite_run_tails; the calls are otherwise
// those of finite_run_tails, with steady in the place of direct.
template <std::size_t Chunk = BAR_CHUNK, class Steady, class Step, class Direct, class CatchUp>
void finite_run_tails_steady(std::span<const double> x, std::span<double> out, std::size_t lead,
                             Steady&& steady, Step&& step, Direct&& direct, CatchUp&& catch_up) {
    const std::size_t len = x.size();
    const double* p = x.data();
    detail::RunTails t;
    const auto on_piece = [&](std::size_t i, std::size_t end) {
        t.piece(i, end, lead, step, direct, catch_up);
    };
    const auto passes = [p](auto at) { return bar_col(p, at) * 0.0 == 0.0; };
    for (std::size_t c0 = 0; c0 < len;) {
        const std::size_t c1 = len - c0 > Chunk ? c0 + Chunk : len;
        if (c0 == t.run_end && c0 - t.run_start >= lead && steady(c0, c1)) {
            t.run_end = c1;
            t.behind = true;
        } else if (bars_pass(c0, c1, passes)) {
            on_piece(c0, c1);
        } else {
            finite_runs(x.subspan(c0, c1 - c0), out.subspan(c0, c1 - c0),
                        [&](std::size_t i, std::size_t end) { on_piece(c0 + i, c0 + end); });
        }
        c0 = c1;
    }
    t.finish(catch_up);
}

}  // namespace tavelo
