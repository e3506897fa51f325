"""Flat prices answer the flat value: CCI, StochasticCCI, TII, PGO and StochRSI.

A running sum over a window of equal prices lands a unit in the last place
off their level at most prices (10.46 * 20 / 20 is not 10.46), and each of
these classes divided that residue by a spread of its own size or placed it
within its own range: CCI's distance from the mean over the mean deviation
(+-66.67 at 10.46), TII's share of positive deviations (0 or 100), PGO's
distance from the average over a shrinking true range (up to 1e32), StochRSI's
jitter of an RSI that is one constant. Each now answers the exact flat value
once the run of equal prices covers every window its answer reads, at every
level, by every method; a window holding a value that differs keeps its bits.
"""
import math
from fractions import Fraction

import pytest

import tavelo
from flat_levels import (LEVELS, PERIODS, flat_after_moving_candles,
                         flat_after_moving_closes, flat_candle, moving_candles, moving_closes)
from harness import bits, check_batch_equals_update
from test_flat_windows import answers, columns_of


class Case:
    """A class at some parameters: `span` is the run of equal prices after
    which every window it reads is flat, `flat` its answer there and `run`
    the length of the flat stretch the after-movement test feeds."""

    def __init__(self, name, args, span, flat, candles, run=None):
        self.name, self.args, self.span, self.flat, self.candles = name, args, span, flat, candles
        self.run = run or span + 40

    def __repr__(self):
        return f"{self.name}{self.args}"


CASES = (
    [Case("CCI", (n,), n, 0.0, True) for n in [20] + PERIODS]
    # Follows CCI: a window of CCI values that are all exactly 0.0 answers 50.
    + [Case("StochasticCCI", (n,), 2 * n - 1, 50.0, True) for n in [14] + PERIODS]
    # The average's running sum keeps a residue of the history for up to 16
    # laps of its window: the flat stretch lasts that long.
    + [Case("TII", (s, d), s + d - 1, 50.0, False, run=16 * s + s + d)
       for s, d in [(60, 30)] + [(p, p) for p in PERIODS] + [(2, 50), (50, 2)]]
    + [Case("PGO", (n,), n, 0.0, True) for n in [14] + PERIODS]
    # The RSI's averages decay by one factor on a flat stretch; at periods 2
    # and 3 they underflow within 2,000 bars, which must not move the answer.
    # An RSI of period 1 forgets the change into the stretch only at its
    # second price, so its window turns flat one price later.
    + [Case("StochRSI", (r, s), s + (r == 1), 50.0, False, run=2000)
       for r, s in [(14, 14)] + [(p, p) for p in PERIODS] + [(1, 3)]]
)
LEVEL_IDS = [repr(p) for p in LEVELS]
MOVING = 150  # bars of movement before the flat stretch: more than any warm-up here


def rows_of(values):
    """Update argument rows, one candle or price each."""
    return [(v,) for v in values]


def tick_row(case, p, i):
    t = p * (1.0 + 1e-9)
    return (flat_candle(t, i),) if case.candles else (t,)


def flat_rows(case, p, n):
    return rows_of([flat_candle(p, i) for i in range(n)] if case.candles else [p] * n)


def after_movement_rows(case, p, n_flat):
    if case.candles:
        return rows_of(flat_after_moving_candles(MOVING, n_flat, p))
    return rows_of(flat_after_moving_closes(MOVING, n_flat, p))


def all_answers(case, rows):
    """Every method's answers, after checking that batch and batch_fast (where
    the class has it) equal update bit for bit."""
    got = answers(case.name, case.args, rows)
    for method, col in got.items():
        assert len(col) == len(rows)
        for i, (a, b) in enumerate(zip(col, got["update"])):
            assert (a is None and b is None) or (
                a is not None and b is not None and bits(a[0]) == bits(b[0])), (method, i, a, b)
    return got["update"]


def is_flat(row, case):
    return row is not None and bits(row[0]) == bits(case.flat)


# ---- the flat value, exactly, at every level and period, by every method

@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("case", CASES, ids=repr)
def test_flat_from_the_start(case, p):
    warm = getattr(tavelo, case.name)(*case.args).warmup_period() - 1
    rows = flat_rows(case, p, warm + 30)
    got = all_answers(case, rows)
    if case.name == "PGO":
        # No true range to measure by, so no value at all.
        assert got == [None] * len(rows)
        return
    assert got[:warm] == [None] * warm
    assert all(is_flat(r, case) for r in got[warm:]), got[warm:]


@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("case", CASES, ids=repr)
def test_flat_after_movement_from_the_bar_the_run_covers_every_window(case, p):
    rows = after_movement_rows(case, p, case.run)
    got = all_answers(case, rows)
    first = MOVING + case.span - 1  # the bar on which the run covers every window
    assert got[first - 1] is not None and not is_flat(got[first - 1], case), got[first - 1]
    assert all(is_flat(r, case) for r in got[first:]), [
        (i, r) for i, r in enumerate(got) if i >= first and not is_flat(r, case)][:3]


@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
def test_pgo_repeats_its_zero_once_the_true_range_is_gone(p):
    # At period 3 the average true range halves on every flat bar (1 - alpha
    # is 0.5), so within 2,200 of them it reaches 0 and the last value, 0.0,
    # is repeated.
    rows = rows_of(flat_after_moving_candles(MOVING, 2200, p))
    got = answers("PGO", (3,), rows)
    for method, col in got.items():
        assert all(r is not None and bits(r[0]) == bits(0.0) for r in col[MOVING + 2:]), method


# ---- one tick after a flat run: what exact arithmetic gives

def typical(c):
    return ((c[1] + c[2]) + c[3]) / 3.0


def exact_cci(tps, n):
    w = [Fraction(t) for t in tps[-n:]]
    mean = sum(w) / n
    md = sum(abs(x - mean) for x in w) / n
    return Fraction(0) if md == 0 else (w[-1] - mean) / (md * Fraction(3, 200))


def exact_stochastic_cci(tps, n):
    v = [exact_cci(tps[:len(tps) - k], n) for k in range(n - 1, -1, -1)]
    lo, hi = min(v), max(v)
    return Fraction(50) if hi == lo else (v[-1] - lo) / (hi - lo) * 100


def exact_tii(xs, s, d):
    xs = [Fraction(x) for x in xs]
    devs = [xs[j] - sum(xs[j - s + 1:j + 1]) / s for j in range(len(xs) - d, len(xs))]
    pos = sum(v for v in devs if v > 0)
    total = pos - sum(v for v in devs if v < 0)
    return Fraction(50) if total == 0 else pos * 100 / total


def exact_stoch_rsi(xs, rp, sp):
    line, g, l = [], Fraction(0), Fraction(0)
    xs = [Fraction(x) for x in xs]
    for k in range(1, len(xs)):
        d = xs[k] - xs[k - 1]
        gain, loss = max(d, Fraction(0)), max(-d, Fraction(0))
        if k < rp:
            g, l = g + gain, l + loss
            continue
        if k == rp:
            g, l = (g + gain) / rp, (l + loss) / rp
        else:
            g, l = (g * (rp - 1) + gain) / rp, (l * (rp - 1) + loss) / rp
        line.append(Fraction(50) if g + l == 0 else g * 100 / (g + l))
    w = line[-sp:]
    lo, hi = min(w), max(w)
    return Fraction(50) if hi == lo else (w[-1] - lo) * 100 / (hi - lo)


def exact_pgo(candles, n):
    alpha, a, seed, prev = Fraction(2, n + 1), None, [], None
    for c in candles:
        h, lo, cl = Fraction(c[1]), Fraction(c[2]), Fraction(c[3])
        tr = h - lo if prev is None else max(h - lo, abs(h - prev), abs(lo - prev))
        prev = cl
        if a is None:
            seed.append(tr)
            if len(seed) == n:
                a = sum(seed) / n
        else:
            a = alpha * tr + (1 - alpha) * a
    closes = [Fraction(c[3]) for c in candles[-n:]]
    return (closes[-1] - sum(closes) / n) / a


def exact_answer(case, rows):
    vals = [r[0] for r in rows]
    if case.name == "CCI":
        return exact_cci([typical(c) for c in vals], *case.args)
    if case.name == "StochasticCCI":
        return exact_stochastic_cci([typical(c) for c in vals], *case.args)
    if case.name == "TII":
        return exact_tii(vals, *case.args)
    if case.name == "PGO":
        return exact_pgo(vals, *case.args)
    return exact_stoch_rsi(vals, *case.args)


def tick_tolerance(case, p):
    """CCI and PGO divide deviations of the tick's size, 1e-9 of the level,
    by each other: the window's mean is rounded to a unit in the last place of
    the level (also when summed exactly), which they carry at a relative
    n * ulp / tick. The others answer 0 or 100 within rounding."""
    if case.name in ("CCI", "PGO"):
        return 4 * case.args[0] * math.ulp(p) / abs(p * 1e-9)
    return 1e-12


@pytest.mark.parametrize("p", LEVELS, ids=LEVEL_IDS)
@pytest.mark.parametrize("case", CASES, ids=repr)
def test_one_tick_after_a_flat_run(case, p):
    rows = after_movement_rows(case, p, case.span + 30)
    rows.append(tick_row(case, p, len(rows)))
    got = all_answers(case, rows)[-1][0]
    want = float(exact_answer(case, rows))
    assert abs(got - want) <= tick_tolerance(case, p) * max(1.0, abs(want)), (got, want)


# ---- a window holding a value that differs keeps the bits it had before

def up(p):
    return math.nextafter(p, math.inf)


def up3(p):
    return up(up(up(p)))


P = 10.46  # a candle at up(P) has a typical price one unit above that of one at P


# A CCI window of candles at P and one a unit in the last place off is flat
# (its sums within 3 units of the prices'): 0. Three units off it is not.
@pytest.mark.parametrize("name, args, rows, want", [
    ("CCI", (20,), [(flat_candle(P, i),) for i in range(19)] + [(flat_candle(up3(P), 19),)],
     "0x1.1181181181181p+5"),
    ("CCI", (20,), [(flat_candle(up3(P)),)] + [(flat_candle(P, i),) for i in range(1, 20)],
     "-0x1.1181181181181p+6"),
    ("CCI", (20,), [(flat_candle(P, i),) for i in range(19)] + [(flat_candle(up(P), 19),)],
     "0x0p+0"),
    ("CCI", (20,), [(flat_candle(up(P)),)] + [(flat_candle(P, i),) for i in range(1, 20)],
     "0x0p+0"),
    ("TII", (5, 3), [(P,)] * 4 + [(up(P),)] + [(P,)] * 2, "0x1.9p+6"),
    ("TII", (3, 3), [(x,) for x in moving_closes(30, P)] + [(P,)] * 3 + [(up(P),)] + [(P,)] * 2,
     "0x1.9p+6"),
    ("PGO", (5,), [(c,) for c in moving_candles(30, P)]
     + [(flat_candle(P, 30 + i),) for i in range(4)] + [(flat_candle(up(P), 34),)],
     "0x1.b76ef26407204p-46"),
    ("StochRSI", (3, 3), [(x,) for x in moving_closes(30, P)] + [(P,)] * 5 + [(up(P),)],
     "0x1.9p+6"),
    ("StochRSI", (3, 3), [(x,) for x in moving_closes(30, P)] + [(P,)] * 5 + [(up(P),), (P,)],
     "0x0p+0"),
], ids=["CCI-newest", "CCI-oldest", "CCI-newest-in-band", "CCI-oldest-in-band", "TII-from-start",
        "TII-after-movement", "PGO", "StochRSI-newest", "StochRSI-inside"])
def test_a_window_one_unit_off_keeps_its_bits(name, args, rows, want):
    assert typical(flat_candle(up(P))) == up(typical(flat_candle(P)))
    for method, got in answers(name, args, rows).items():
        assert bits(got[-1][0]) == bits(float.fromhex(want)), (method, got[-1])


# ---- batch leaves the state of the same updates, also inside a flat run

@pytest.mark.parametrize("case", CASES, ids=repr)
def test_batch_split_inside_a_flat_run_continues_as_update(case):
    rows = after_movement_rows(case, 7.77, case.span + 40)
    rows.append(tick_row(case, 7.77, len(rows)))
    n = len(rows)
    # Cut before and after the run covers every window, and on the tick.
    splits = [(MOVING + case.span // 2) / n, (MOVING + case.span + 5) / n, (n - 1) / n]
    cls = getattr(tavelo, case.name)
    methods = ["batch"] + (["batch_fast"] if hasattr(cls, "batch_fast") else [])
    for method in methods:
        check_batch_equals_update(lambda: cls(*case.args), rows,
                                  lambda a, b: columns_of(case.name, rows[a:b]),
                                  method=method, splits=splits)
