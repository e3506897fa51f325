"""Three answers that exact arithmetic settles: OuHalfLife on a window whose
lagged spreads are one value, SMI's bound of 100 in size, and the baseline
that NVI and PVI restart at.

- OuHalfLife regresses each one-bar change of the spread a - b on the level it
  starts from. On the first moving bar after a flat pair run the levels of the
  window are still all equal: no variance, the degenerate window's 0.0. Their
  rounded mean used to leave a residue that the slope divided into (1744.88,
  1308.66, 0.0 ... by level).
- SMI smooths the distance of the close from the midpoint of the range and the
  range itself. The close lies within the range, so the distance is at most
  half of it; rounding the midpoint of a range one unit in the last place wide
  put the close a whole range away (200 beside a one-ulp bump in a flat run,
  -192.82 after it, -120.8 on prices moving by a few ulps). Such a distance is
  now half the range with its sign, and no answer passes 100 in size.
- NVI and PVI: reset() goes back to the baseline the object was built with.
"""
import math
import random
from fractions import Fraction

import pytest

import tavelo
from flat_levels import moving_closes
from harness import bits, check_batch_equals_update, check_reset_equals_fresh

LEVELS = [1.0, 3.3, 17.17, 123456.789, 0.7, 5950.65, 1.37 * 2**20]


# ---------------------------------------------------------------- OuHalfLife

def ou_histories(level, period):
    """(a, b) rows: flat from the start then moving, and moving, a flat
    stretch, moving again; b around half of a."""
    a_move = moving_closes(2 * period, level, seed=3)
    b_move = moving_closes(2 * period, level / 2, seed=4)
    flat_start = [(level, level / 2)] * (period + 5) + list(zip(a_move, b_move))
    a0, b0 = a_move[period - 1], b_move[period - 1]
    middle = (list(zip(a_move[:period], b_move[:period])) + [(a0, b0)] * (period + 3)
              + [(a0 * x / level, b0 * y / (level / 2)) for x, y in zip(a_move, b_move)])
    return {"flat start": flat_start, "flat middle": middle}


def lagged_flat_bars(rows, period):
    """The bars whose window of `period` spreads has its first period - 1
    spreads (the regressor) all equal."""
    s = [a - b for a, b in rows]
    return [i for i in range(period - 1, len(s))
            if len(set(s[i - period + 1:i])) == 1]


@pytest.mark.parametrize("period", [60, 30, 3, 7])
@pytest.mark.parametrize("level", LEVELS)
def test_half_life_of_a_window_with_flat_lagged_spreads_is_zero(level, period):
    for history, rows in ou_histories(level, period).items():
        got = check_batch_equals_update(lambda: tavelo.OuHalfLife(period), rows,
                                        lambda i, j: ([r[0] for r in rows[i:j]],
                                                      [r[1] for r in rows[i:j]]))
        flat = lagged_flat_bars(rows, period)
        # The flat run's own bars, and the first moving bar after it, whose
        # newest spread differs but whose regressor does not.
        moving = [i for i in flat if rows[i] != rows[i - 1]]
        assert moving, history
        for i in flat:
            assert bits(got[i]) == bits(0.0), (history, i, got[i])


def test_half_life_of_a_regressor_one_bar_from_flat_is_computed():
    # Spreads 1, 3, 3, 3, 3: the levels 1, 3, 3, 3 are not one value (slope
    # -1 exactly: ln 2); the next bar's levels are, and answer 0.0.
    o = tavelo.OuHalfLife(5)
    assert [o.update(a, 0.0) for a in (1.0, 3.0, 3.0, 3.0, 3.0, 5.0)] == \
        [None, None, None, None, 0.6931471805599453, 0.0]
    # A regressor of 0, 2 in a window of three: ln 2 again, then flat.
    o = tavelo.OuHalfLife(3)
    assert [o.update(a, 0.0) for a in (0.0, 2.0, 2.0, 2.0, 0.0)] == \
        [None, None, 0.6931471805599453, 0.0, 0.0]


def test_half_life_reset_forgets_the_run():
    rows = [(5.0, 1.0)] * 4 + [(6.0, 1.0), (4.5, 1.0), (5.5, 1.0)]
    check_reset_equals_fresh(lambda: tavelo.OuHalfLife(3), rows)


# ---------------------------------------------------------------- SMI

def exact_smi(bars, period, d_period, d2_period):
    """The SMI steps over the candles' exact values (midpoint, distances,
    smoothing and quotient without rounding); None where there is no answer."""
    def stage(p):
        return {"p": p, "alpha": Fraction(2, p + 1), "sum": Fraction(0), "n": 0, "v": None}

    def step(st, x):
        if st["v"] is None:
            st["sum"] += x
            st["n"] += 1
            if st["n"] == st["p"]:
                st["v"] = st["sum"] / st["p"]
            return st["v"]
        st["v"] = st["alpha"] * x + (1 - st["alpha"]) * st["v"]
        return st["v"]

    e_d, e_d2, e_r, e_r2 = stage(d_period), stage(d2_period), stage(d_period), stage(d2_period)
    last, out = None, []
    for i in range(len(bars)):
        if i + 1 < period:
            out.append(None)
            continue
        window = bars[i + 1 - period:i + 1]
        hh = max(Fraction(b[1]) for b in window)
        ll = min(Fraction(b[2]) for b in window)
        d, r = Fraction(bars[i][3]) - (hh + ll) / 2, hh - ll
        e1, e3 = step(e_d, d), step(e_r, r)
        value = None
        if e1 is not None:
            e2, e4 = step(e_d2, e1), step(e_r2, e3)
            if e2 is not None and e4 is not None:
                if e4 > 0:
                    last = e2 * 100 / (e4 / 2)
                value = last
        out.append(value)
    return out


def ulps(x, k):
    """x moved k units in the last place."""
    for _ in range(abs(k)):
        x = math.nextafter(x, math.inf if k > 0 else -math.inf)
    return x


def candle(h, l, c):
    return (c, h, l, c, 1.0, 0)


def check_smi(args, bars):
    """batch == update; every answer within [-100, 100], as the exact one is."""
    got = check_batch_equals_update(lambda: tavelo.SMI(*args), [(b,) for b in bars],
                                    lambda i, j: ([b[1] for b in bars[i:j]],
                                                  [b[2] for b in bars[i:j]],
                                                  [b[3] for b in bars[i:j]]))
    assert all(-100.0 <= v <= 100.0 for v in got if not math.isnan(v)), args
    return got


@pytest.mark.parametrize("args", [(5, 3, 3), (1, 1, 1), (3, 2, 5)])
@pytest.mark.parametrize("up", [True, False])
@pytest.mark.parametrize("level", LEVELS)
def test_smi_beside_a_one_ulp_bump_in_a_flat_run(level, up, args):
    # A flat run, one candle whose high (or low) is a unit away and whose
    # close is there, then the flat run again.
    edge = ulps(level, 1 if up else -1)
    bump = candle(edge, level, edge) if up else candle(level, edge, edge)
    bars = [candle(level, level, level)] * 12 + [bump] + [candle(level, level, level)] * 12
    got = check_smi(args, bars)
    exact = exact_smi(bars, *args)
    sign = 1.0 if up else -1.0
    # Flat from the start the smoothed range is 0: the bump bar is the first
    # answer, 200 d / r = +-100 with the smoothed seeds at 0, exactly.
    assert all(math.isnan(v) for v in got[:12]) and exact[12] == 100 * sign
    h, l, c = bump[1], bump[2], bump[3]
    if abs(c - (h + l) * 0.5) > (h - l) * 0.5:
        # The midpoint rounded to the flat price: the close a whole range
        # from it (200 before); its distance is now half the range, exact.
        assert got[12] == 100.0 * sign
    else:
        # The midpoint rounded to the close: a distance of 0, as it was.
        assert got[12] == 0.0


@pytest.mark.parametrize("args", [(5, 3, 3), (1, 1, 1), (2, 1, 1), (14, 3, 3), (10, 4, 7)])
@pytest.mark.parametrize("level", LEVELS)
def test_smi_on_prices_moving_by_a_few_ulps(level, args):
    rng = random.Random(hash((level, args)) & 0xFFFF)
    bars, x = [], level
    for _ in range(150):
        o, x = x, ulps(x, rng.randint(-3, 3)) if rng.random() < 0.7 else x
        bars.append((o, ulps(max(o, x), rng.randint(0, 2)), ulps(min(o, x), -rng.randint(0, 2)),
                     x, 1.0, 0))
    check_smi(args, bars)


@pytest.mark.parametrize("bar, want", [
    # The distance is exactly half the range (0.69), but 0.69 * 100 rounds up
    # and the quotient came to 100.00000000000001.
    ((1.38, 0.0, 1.38), 100.0),
    ((0.0, -1.38, -1.38), -100.0),
    # The midpoint of 10.01 and 10.0 rounds down: a distance just past half
    # the range (100.00000000001776 before).
    ((10.01, 10.0, 10.01), 100.0),
    ((10.0, 9.97, 10.0), 100.0),
])
def test_smi_of_a_close_at_an_end_of_the_range_is_100_in_size(bar, want):
    h, l, c = bar
    got = check_smi((1, 1, 1), [candle(h, l, c)])
    assert exact_smi([candle(h, l, c)], 1, 1, 1) == [Fraction(want)]
    assert got == [want]


@pytest.mark.parametrize("args", [(5, 3, 3), (1, 1, 1), (2, 1, 1), (5, 5, 5)])
@pytest.mark.parametrize("level", [1.0, 17.17, 1234.56, 5950.65])
def test_smi_of_closes_at_the_high_is_at_most_100(level, args):
    # Rising cent prices, every close at its window's high: the exact answer
    # is 100 on every bar; the rounded midpoint and quotient used to pass it.
    rng = random.Random(int(level * 100))
    bars, x = [], level
    for _ in range(60):
        lo = round(x - 0.01 * rng.randint(0, 3), 2)
        x = round(x + 0.01 * rng.randint(1, 4), 2)
        bars.append((lo, x, lo, x, 1.0, 0))
    got = check_smi(args, bars)
    exact = exact_smi(bars, *args)
    assert all(e == 100 for e in exact if e is not None)


# ---------------------------------------------------------------- NVI, PVI

BASELINES = [1000.0, 500.0, 1.0, 0.0, -3.5, 1e-300, math.inf, math.nan]


@pytest.mark.parametrize("baseline", BASELINES)
@pytest.mark.parametrize("cls", [tavelo.NVI, tavelo.PVI])
def test_volume_index_reset_restarts_at_its_baseline(cls, baseline):
    # Volumes falling and rising, so both indices move.
    bars = [(c, c, c, c, v, 0) for c, v in zip((10.0, 11.0, 9.5, 12.0, 10.0),
                                                (5.0, 3.0, 8.0, 2.0, 9.0))]
    o = cls(baseline)
    assert bits(o.update(bars[0])) == bits(baseline)
    for b in bars[1:]:
        o.update(b)
    o.reset()
    assert not o.is_ready()
    assert bits(o.update(bars[0])) == bits(baseline)
    # After a batch, too; and the whole series as from a new object.
    o.batch([b[3] for b in bars], [b[4] for b in bars])
    o.reset()
    assert bits(o.batch([10.0], [5.0])[0]) == bits(baseline)
    check_reset_equals_fresh(lambda: cls(baseline), [(b,) for b in bars])
    check_batch_equals_update(lambda: cls(baseline), [(b,) for b in bars],
                              lambda i, j: ([b[3] for b in bars[i:j]], [b[4] for b in bars[i:j]]))
