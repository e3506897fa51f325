"""GrangerCausality where the run of equal bars is exactly period - 2 * lag.

There the window holds at most 2 * lag + 1 distinct observations, one per
unrestricted coefficient, and exact arithmetic gives one of two answers: +inf
where the unrestricted fit passes through every observation (SSRu = 0) and the
restricted one does not (SSRr > 0); 0.0 where SSRr = 0 too (0 / 0) or a system
is singular. The rounded fits leave residues of either kind, so the class
decides these windows exactly; its tolerance on the rounded pivots (1e-12)
still answers 0.0 first. The oracle below runs the class's steps twice: in
floats for that tolerance, then in exact fractions.
"""
import math
import random
from fractions import Fraction

import pytest

from harness import check_batch_equals_update
from tavelo import _tavelo as t

INF = math.inf


# ---- the oracle

def designs(window, lag):
    """Responses, restricted rows and unrestricted rows of a full window."""
    ys, restricted, unrestricted = [], [], []
    for k in range(lag, len(window)):
        ys.append(window[k][0])
        row = [1.0] + [window[k - j][0] for j in range(1, lag + 1)]
        restricted.append(row)
        unrestricted.append(row + [window[k - j][1] for j in range(1, lag + 1)])
    return ys, restricted, unrestricted


def ssr(rows, ys, number, singular):
    """The least-squares fit through its normal equations, as the class forms
    and eliminates them (no row exchanges), in `number` arithmetic: the sum of
    squared residuals, or None where a pivot is `singular`."""
    rows = [[number(v) for v in r] for r in rows]
    ys = [number(v) for v in ys]
    k = len(rows[0])
    zero = number(0)
    m = [[zero] * k for _ in range(k)]
    g = [zero] * k
    for y, x in zip(ys, rows):
        for j in range(k):
            g[j] = g[j] + y * x[j]
            for c in range(k):
                m[j][c] = m[j][c] + x[c] * x[j]
    for j in range(k):
        if singular(m[j][j]):
            return None
        for i in range(j + 1, k):
            f = m[i][j] / m[j][j]
            for c in range(j, k):
                m[i][c] = m[i][c] - m[j][c] * f
            g[i] = g[i] - f * g[j]
    coef = [zero] * k
    for i in reversed(range(k)):
        s = zero
        for c in range(i + 1, k):
            s = s + m[i][c] * coef[c]
        coef[i] = (g[i] - s) / m[i][i]
    total = zero
    for y, x in zip(ys, rows):
        e = y - sum((a * b for a, b in zip(x, coef)), zero)
        total = total + e * e
    return total


def exact_answer(window, lag):
    ys, restricted, unrestricted = designs(window, lag)
    below_tolerance = lambda p: abs(p) < 1e-12  # noqa: E731
    if ssr(restricted, ys, float, below_tolerance) is None or \
            ssr(unrestricted, ys, float, below_tolerance) is None:
        return 0.0
    zero_pivot = lambda p: p == 0  # noqa: E731
    ssr_r = ssr(restricted, ys, Fraction, zero_pivot)
    ssr_u = ssr(unrestricted, ys, Fraction, zero_pivot)
    if ssr_r is None or ssr_u is None:
        return 0.0
    if ssr_u == 0:
        return INF if ssr_r > 0 else 0.0  # 0 / 0 is NaN, answered as 0.0
    f = ((ssr_r - ssr_u) / lag) / (ssr_u / (len(ys) - 2 * lag - 1))
    return float(f) if f > 0 else 0.0


# ---- histories of boundary windows

LEVELS = [0.7, 10.46, 17.17, 5950.65, 1.37 * 2 ** 20, 123456.789]
KINDS = ["cents", "quarters", "constant responses", "constant b"]


def tick_price(rng, level, tick):
    """A price within three ticks of the level, on the tick grid (as a decimal
    price reads)."""
    return round(round(level / tick) * tick + tick * rng.randint(-3, 3), 2)


def history(kind, level, period, lag, seed, segments=4):
    """Segments of 2 * lag moving bars, each followed by a run of at least
    period - 2 * lag equal bars; and the index of each segment's boundary bar,
    where the run is exactly period - 2 * lag long and the window holds the
    segment's moving bars and the start of its run."""
    rng = random.Random(seed)
    tick = 0.25 if kind == "quarters" else 0.01
    level_b = round(level / 2, 2)
    constant_b = tick_price(rng, level_b, tick)
    rows, edges = [], []
    for _ in range(segments):
        while True:
            flat = (tick_price(rng, level, tick),
                    constant_b if kind == "constant b" else tick_price(rng, level_b, tick))
            moving = [[tick_price(rng, level, tick), tick_price(rng, level_b, tick)]
                      for _ in range(2 * lag)]
            for j, bar in enumerate(moving):
                if kind == "constant b":
                    bar[1] = constant_b
                if kind == "constant responses" and j >= lag:
                    bar[0] = flat[0]
            if tuple(moving[-1]) != flat:
                break
        rows += [tuple(bar) for bar in moving]
        edges.append(len(rows) + period - 2 * lag - 1)
        rows += [flat] * (period - 2 * lag + rng.choice([0, 1, 3]))
    return rows, edges


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize("lag, period", [(1, 5), (1, 12), (2, 8), (2, 15), (3, 11), (3, 18)])
def test_boundary_windows_answer_the_exact_value(kind, lag, period):
    answers = set()
    for level in LEVELS:
        rows, edges = history(kind, level, period, lag, seed=f"{kind} {level} {lag} {period}")
        got = check_batch_equals_update(lambda: t.GrangerCausality(period, lag), rows,
                                        lambda s, e: ([r[0] for r in rows[s:e]],
                                                      [r[1] for r in rows[s:e]]),
                                        splits=(0.3, 0.7))
        for i in edges:
            want = exact_answer(rows[i - period + 1:i + 1], lag)
            assert got[i] == want, (level, i, rows[i - period + 1:i + 1])
            answers.add(want)
    assert (answers == {0.0}) if kind.startswith("constant") else (INF in answers)


@pytest.mark.parametrize("a, b, want", [
    # A reported window: every response is 10.49, so SSRr = 0 and F = 0 / 0
    # (it answered +inf from the rounded SSRr).
    ([10.5, 10.49, 10.49, 10.49, 10.49], [19.84, 19.84, 19.83, 19.83, 19.83], 0.0),
    # Observations (1, a', b'; a) = (1, 1, 3; 2), (1, 2, 1; 4), (1, 4, 2; 4)
    # twice: the matrix has determinant 5 and (1, 2), (2, 4), (4, 4) are not
    # on a line, so SSRu = 0 < SSRr.
    ([1, 2, 4, 4, 4], [3, 1, 2, 2, 2], INF),
    # The same scaled by 1e-7: the pivots fall below the tolerance, 0.0.
    ([1e-7, 2e-7, 4e-7, 4e-7, 4e-7], [3e-7, 1e-7, 2e-7, 2e-7, 2e-7], 0.0),
    # (1, 0, 0; 2^61), (1, 2^61, 1; 1), (1, 1, 1; 1): determinant 2^61 - 1,
    # so modulo that prime the rows would look singular.
    ([0, 2 ** 61, 1, 1, 1], [0, 1, 1, 1, 1], INF),
    # b constant over its lags: singular.
    ([1, 2, 4, 4, 4], [2, 2, 2, 2, 2], 0.0),
])
def test_hand_computed_boundary_windows(a, b, want):
    window = list(zip(map(float, a), map(float, b)))
    assert exact_answer(window, 1) == want
    got = check_batch_equals_update(lambda: t.GrangerCausality(5, 1), window,
                                    lambda s, e: (a[s:e], b[s:e]))
    assert got[-1] == want


# ---- boundary windows of many lags

BOUNCE_A = "00000000000000000000000000000000000100000101100001110010111100100100001111111111111111111111111111111111111"
BOUNCE_B = "00000000000000000000000000000000000101010100111100000111101000100001101111111111111111111111111111111111111"


def bounce():
    """A two-tick bid/ask bounce of a and of b, then the run (period 107, lag
    35): the 71 rows have rank 69 in exact arithmetic."""
    return ([100.01 if c == "1" else 100.0 for c in BOUNCE_A],
            [50.01 if c == "1" else 50.0 for c in BOUNCE_B])


def powers_of_2_61(period, lag, seed=20):
    """2 * lag values 2^(61 j) of a, as many of b, then the run of 2^122 and
    2^61. Each value is 1 modulo 2^61 - 1, so there every column of the rows
    is the constant column; in exact arithmetic they are regular and the
    responses unexplained."""
    rng = random.Random(seed)
    a = [math.ldexp(1.0, 61 * rng.randint(0, 8)) for _ in range(2 * lag)]
    b = [math.ldexp(1.0, 61 * rng.randint(0, 8)) for _ in range(2 * lag)]
    run = period - 2 * lag
    return a + [2.0 ** 122] * run, b + [2.0 ** 61] * run


@pytest.mark.parametrize("period, lag, make, want", [
    (107, 35, bounce, 0.0),
    (62, 20, lambda: powers_of_2_61(62, 20), INF),
    (122, 40, lambda: powers_of_2_61(122, 40), INF),
])
def test_boundary_windows_of_many_lags(period, lag, make, want):
    """The answers exact integer arithmetic gives these windows."""
    a, b = make()
    assert len(a) == period
    got = check_batch_equals_update(lambda: t.GrangerCausality(period, lag), list(zip(a, b)),
                                    lambda s, e: (a[s:e], b[s:e]), splits=(0.5,))
    assert got[-1] == want


def determinant(rows):
    m = [[Fraction(v) for v in r] for r in rows]
    det = Fraction(1)
    for j in range(len(m)):
        p = next((i for i in range(j, len(m)) if m[i][j] != 0), None)
        if p is None:
            return Fraction(0)
        if p != j:
            m[j], m[p] = m[p], m[j]
            det = -det
        det *= m[j][j]
        for i in range(j + 1, len(m)):
            f = m[i][j] / m[j][j]
            m[i] = [x - f * y for x, y in zip(m[i], m[j])]
    return det


def test_regular_rows_with_explained_responses_answer_0():
    """Rows t = 2 .. 6 of lag 2 are regular and every response is 10.49, the
    constant column's multiple: SSRu = SSRr = 0, and 0 / 0 answers 0.0. The
    rounded pivots pass the tolerance, so the ranks decide."""
    a = [10.52, 10.47] + [10.49] * 6
    b = [19.86, 19.81, 19.84, 19.87] + [19.83] * 4
    window = list(zip(a, b))
    ys, restricted, unrestricted = designs(window, 2)
    assert determinant(unrestricted[:5]) != 0 and set(ys) == {10.49}
    below_tolerance = lambda p: abs(p) < 1e-12  # noqa: E731
    assert ssr(unrestricted, ys, float, below_tolerance) is not None
    assert exact_answer(window, 2) == 0.0
    got = check_batch_equals_update(lambda: t.GrangerCausality(8, 2), window,
                                    lambda s, e: (a[s:e], b[s:e]))
    assert got[-1] == 0.0


# ---- runs of equal bars elsewhere in the window

def distinct_rows(window, lag):
    return len(set(tuple(r) for r in designs(window, lag)[2]))


def runs_then_movement(level, period, lag, seed):
    """Flat runs at several lengths, each followed by moving bars: at the start
    of each movement the window holds a leading run (and, once two runs fit,
    a run inside it) with fewer distinct rows than coefficients. Every bar
    outside a run is a value of its own (moving bars step by cents from their
    run's value, runs lie ten cents apart), so only the runs repeat rows."""
    rng = random.Random(seed)
    base_a, base_b = tick_price(rng, level, 0.01), tick_price(rng, level / 2, 0.01)
    rows = []
    for s, run in enumerate((period, period - 2 * lag, period // 2 + 1, lag + 2)):
        flat_a, flat_b = base_a + 0.1 * s, base_b - 0.1 * s
        rows += [(round(flat_a, 2), round(flat_b, 2))] * run
        rows += [(round(flat_a + 0.01 * (j + 1), 2), round(flat_b - 0.01 * rng.randint(1, 9), 2))
                 for j in range(2 * lag + 2)]
    return rows


@pytest.mark.parametrize("lag, period", [(1, 5), (1, 12), (2, 8), (2, 15), (3, 11), (3, 18)])
def test_windows_with_fewer_distinct_rows_than_coefficients_answer_0(lag, period):
    """Wherever the equal bars lie in the window, rows whose lags fall in one
    run are one row; fewer distinct rows than the 2 * lag + 1 coefficients make
    the system singular in exact arithmetic, whose answer is 0.0 (the rounded
    pivots pass the tolerance and answered residues up to the thousands)."""
    singular = 0
    for level in LEVELS:
        rows = runs_then_movement(level, period, lag, seed=f"{level} {lag} {period}")
        got = check_batch_equals_update(lambda: t.GrangerCausality(period, lag), rows,
                                        lambda s, e: ([r[0] for r in rows[s:e]],
                                                      [r[1] for r in rows[s:e]]),
                                        splits=(0.5,))
        for i in range(period - 1, len(rows)):
            window = rows[i - period + 1:i + 1]
            if distinct_rows(window, lag) < 2 * lag + 1:
                assert exact_answer(window, lag) == 0.0
                assert got[i] == 0.0, (level, i, window)
                singular += 1
    assert singular > 0


def test_a_leading_run_with_two_lags_of_movement():
    # Six equal bars, then five moving ones: the window of 11 holds 5 distinct
    # rows for 7 coefficients (it answered 0.0444).
    a = [100.0] * 6 + [101.0, 98.0, 103.0, 96.0, 105.0]
    b = [50.0] * 6 + [49.35, 48.7, 48.05, 47.4, 46.75]
    got = check_batch_equals_update(lambda: t.GrangerCausality(11, 3), list(zip(a, b)),
                                    lambda s, e: (a[s:e], b[s:e]))
    assert got[-1] == 0.0
