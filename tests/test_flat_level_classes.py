"""Flat runs in the classes the level sweep found deciding an answer by a
rounding residue (beyond the ones mended in their own files).

GrangerCausality and HasbrouckInformationShare fit their window by least
squares. A run of equal bars makes the window's last observations equal, so
before the whole window is flat it holds as many distinct observations as the
fit has coefficients: in exact arithmetic the fit is exact (a residual sum of
0) or its system singular, and its rounded residual sums are residues that
decided the answer (1e21 .. 1e25 for F, 0.04 .. 0.63 for the share, changing
with the level). Those bars now answer the exact value; the bar before keeps
its bits.
"""
import math

import pytest

from flat_levels import LEVELS, moving_closes
from harness import bits
from test_flat_windows import answers


def pair_run(level, n_moving, n_flat, seed=4):
    """A moving pair (a around level, b around level / 2), then both flat."""
    a = moving_closes(n_moving, level, seed=seed) + [level] * n_flat
    b = moving_closes(n_moving, level / 2, seed=seed + 1) + [level / 2] * n_flat
    return list(zip(a, b))


def runs_of_equal_bars(rows):
    out, run = [], 0
    for i, r in enumerate(rows):
        run = run + 1 if i and r == rows[i - 1] else 1
        out.append(run)
    return out


@pytest.mark.parametrize("period", [6, 7, 20, 50])
@pytest.mark.parametrize("level", LEVELS)
def test_information_share_of_a_flat_run_is_one_half(level, period):
    # From run n - 1 on the window holds at most four distinct records: the
    # share is 0.5, exactly (before, 0.04 .. 0.63 on the bar of run n - 1 at
    # 10.46, 7.77, 0.3, 0.0123 and others).
    for n_moving in (0, period + 10):
        rows = pair_run(level, n_moving, 2 * period + 5)
        runs = runs_of_equal_bars(rows)
        for method, got in answers("HasbrouckInformationShare", (period,), rows).items():
            for i, (row, run) in enumerate(zip(got, runs)):
                if i >= period + 1 and run >= period - 1:
                    assert row == (0.5,), (method, n_moving, i, run, row)


GRANGER_SETTINGS = [(60, 1), (5, 1), (7, 1), (8, 2), (20, 2), (50, 1), (11, 3)]


@pytest.mark.parametrize("period, lag", GRANGER_SETTINGS)
@pytest.mark.parametrize("level", LEVELS)
def test_granger_causality_of_a_flat_run(level, period, lag):
    # With a run of r equal bars the window holds at most period - r + 1
    # distinct observations: r = period - 2 * lag leaves as many as the
    # unrestricted fit has coefficients, which it fits exactly, so F is +inf
    # (before, 1e21 .. 1e25 with the level); a longer run leaves fewer, a
    # singular system: 0.0 (before, 465.03 at 1234.5678 and period 60). The
    # singularity tolerance of the fits is absolute (1e-12): at 0.0123 with
    # lag 3 a pivot of the exact fit falls below it, and the answer is 0.0.
    edge = period - 2 * lag
    exact_fit = (0.0,) if (level, lag) == (0.0123, 3) else (math.inf,)
    for n_moving in (0, period + 10):
        rows = pair_run(level, n_moving, 2 * period)
        runs = runs_of_equal_bars(rows)
        for method, got in answers("GrangerCausality", (period, lag), rows).items():
            for i, (row, run) in enumerate(zip(got, runs)):
                if i < period - 1:
                    continue
                if run > edge:
                    assert bits(row[0]) == bits(0.0), (method, n_moving, i, run, row)
                elif run == edge:
                    assert row == exact_fit, (method, n_moving, i, row)
                elif run == edge - 1 and n_moving:
                    assert math.isfinite(row[0]), (method, i, row)


# The bar one short of each rule, and an ordinary one: the answers of the
# unmended build, bit for bit.
A = moving_closes(40, 10.46, seed=4)
B = moving_closes(40, 5.23, seed=5)


@pytest.mark.parametrize("name, args, repeats, want", [
    ("GrangerCausality", (20, 2), 0, "0x1.943b5f4920d6fp+1"),
    ("GrangerCausality", (20, 2), 20 - 4 - 2, "0x1.5355449a7059cp+2"),
    ("HasbrouckInformationShare", (7,), 0, "0x1.e2ac1224a036ap-1"),
    ("HasbrouckInformationShare", (7,), 7 - 3, "0x1.fffffffffff83p-2"),
])
def test_the_bar_before_the_rule_keeps_its_bits(name, args, repeats, want):
    rows = list(zip(A + [A[-1]] * repeats, B + [B[-1]] * repeats))
    for method, got in answers(name, args, rows).items():
        assert bits(got[-1][0]) == bits(float.fromhex(want)), (method, got[-1])
