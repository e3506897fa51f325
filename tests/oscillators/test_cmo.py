"""CMO, the Chande momentum oscillator (its step is also the heart of VIDYA)."""
import math
import random

import numpy as np
import pytest

import tavelo
from harness import bits, check_batch_equals_update, check_period_errors, check_price_class

NAN, INF = float("nan"), float("inf")


def feed(obj, xs):
    return [obj.update(x) for x in xs]


def numpy_cmo(xs, n):
    """Fresh window sums of the last n up and down moves, for every ready input."""
    d = np.diff(np.asarray(xs, dtype=float))
    up, down = np.maximum(d, 0.0), np.maximum(-d, 0.0)
    su = np.convolve(up, np.ones(n), "valid")
    sd = np.convolve(down, np.ones(n), "valid")
    s = su + sd
    return np.where(s == 0.0, 0.0, (su - sd) * 100.0 / np.where(s == 0.0, 1.0, s))


@pytest.mark.parametrize("period", [1, 2, 14, 50])
def test_batch_equals_update_and_reset(period):
    check_price_class(lambda: tavelo.CMO(period), methods=("batch", "batch_fast"))


@pytest.mark.parametrize("period", [1, 5, 14])
def test_numpy_reference(period):
    rng = np.random.default_rng(period)
    xs = rng.normal(size=4000).cumsum() + 100.0
    got = np.asarray(tavelo.CMO(period).batch(xs))
    assert np.all(np.isnan(got[:period]))
    np.testing.assert_allclose(got[period:], numpy_cmo(xs, period), rtol=1e-9, atol=1e-9)


def test_hand_values():
    c = tavelo.CMO(2)
    assert c.value is None and not c.is_ready()
    assert feed(c, [1.0, 2.0, 4.0, 3.0]) == [None, None, 100.0, (1.0 * 100.0) / 3.0]
    assert c.value == (1.0 * 100.0) / 3.0 and c.is_ready()
    one = tavelo.CMO(1)
    assert feed(one, [1.0, 2.0, 1.5, 1.5]) == [None, 100.0, -100.0, 0.0]
    c = tavelo.CMO()
    out = feed(c, [float(i) for i in range(16)])
    assert out[:14] == [None] * 14 and out[14] == 100.0 and c.warmup_period() == 15
    assert feed(tavelo.CMO(3), [float(-i) for i in range(6)])[3:] == [-100.0] * 3


def test_flat_window_is_zero():
    assert feed(tavelo.CMO(3), [5.0] * 6)[3:] == [0.0] * 3
    # After moves that leave rounding residue in the running sums, a window of
    # unchanged inputs answers the flat window's 0, not a ratio of residues.
    assert feed(tavelo.CMO(2), [0.1, 0.2, 0.7, 0.7, 0.7]) == [None, None, 100.0, 100.0, 0.0]
    c = tavelo.CMO(3)
    out = feed(c, [0.3, 0.1, 0.7, 1.9, 1.9, 1.9, 1.9])
    assert out[-1] == 0.0 and bits(out[-1]) == bits(0.0)


def running_sum_cmo(xs, n):
    """The step as written: running sums, the oldest move subtracted before the
    new one is added; a sum is forced to 0.0 only when, after the step, every
    term its window holds is zero."""
    out, moves, su, sd, prev = [], [], 0.0, 0.0, None
    for x in xs:
        if prev is None:
            prev = x
            out.append(None)
            continue
        d, prev = x - prev, x
        if len(moves) == n:
            u, w = moves.pop(0)
            su, sd = su - u, sd - w
        up, down = max(d, 0.0), max(-d, 0.0)
        moves.append((up, down))
        su, sd = su + up, sd + down
        if all(u == 0.0 for u, _ in moves):
            su = 0.0
        if all(w == 0.0 for _, w in moves):
            sd = 0.0
        s = su + sd
        out.append(None if len(moves) < n else 0.0 if s == 0.0 else ((su - sd) * 100.0) / s)
    return out


def test_running_sums_keep_their_residue_while_a_term_is_non_zero():
    # Two rises leave the up sum through subtractions that leave a rounding
    # residue; the window then holds a fall, a zero move and a new rise, so the
    # up sum is residue + 0.1 (not a fresh 0.1) and the value is not exactly -75.
    out = feed(tavelo.CMO(3), [0.1, 0.2, 0.7, 0.0, 0.0, 0.1])
    assert out[5] == -74.99999999999997
    assert out == running_sum_cmo([0.1, 0.2, 0.7, 0.0, 0.0, 0.1], 3)
    # Bit for bit on a walk of small moves in both directions, with flat stretches.
    rng = np.random.default_rng(3)
    xs = np.round(rng.normal(scale=1e-3, size=3000).cumsum(), 5)
    xs[rng.random(3000) < 0.3] = np.nan
    xs = [float(v) for v in xs if not math.isnan(v)]
    for period in (2, 4, 9):
        got = feed(tavelo.CMO(period), xs)
        want = running_sum_cmo(xs, period)
        assert [None if v is None else bits(v) for v in got] == \
            [None if v is None else bits(v) for v in want]


def test_sums_are_rebuilt_once_a_dwarfing_move_has_left():
    # A bad tick of 1e20 in a walk around 100: the moves added while its two
    # moves are held are rounded away in the running sums. Once those have left,
    # the sums are rebuilt from the window and the values match the windowed
    # definition again, instead of staying wrong (even beyond +-100) for good.
    xs = np.random.default_rng(8).normal(size=80).cumsum() + 100.0
    xs[10] = 1e20
    got = feed(tavelo.CMO(4), list(xs))
    want = numpy_cmo(xs, 4)  # want[j] belongs to input j + 4
    for i in range(16, 80):
        assert got[i] == pytest.approx(want[i - 4], rel=1e-12, abs=1e-12), i


def test_sums_recover_after_an_overflowing_move():
    c = tavelo.CMO(3)
    out = feed(c, [0.0, 1.7e308, 0.0, 1.7e308, 0.0, 0.0, 0.0, 0.0, 1.0, 3.0, 2.0])
    assert math.isnan(out[3]) and math.isnan(out[4])  # the up sum overflowed
    # Once an overflowing term has left, the sums are re-summed from the window
    # and are finite again (the ratio itself follows the product-first rule).
    assert out[5] == 0.0 and out[6] == -math.inf
    assert out[7:] == [0.0, 100.0, 100.0, (2.0 * 100.0) / 4.0]


def test_non_finite_inputs_are_skipped():
    c = tavelo.CMO(2)
    assert feed(c, [1.0, NAN, 2.0, INF, 4.0, -INF, 3.0]) == \
        [None, None, None, None, 100.0, None, (1.0 * 100.0) / 3.0]


def test_surface_and_errors():
    c = tavelo.CMO(9)
    assert (repr(c), c.name(), c.period, c.warmup_period()) == ("CMO(period=9)", "CMO", 9, 10)
    assert repr(tavelo.CMO()) == "CMO(period=14)"
    check_period_errors(tavelo.CMO)
    feed(c, [float(i) for i in range(12)])
    c.reset()
    assert c.value is None and not c.is_ready() and c.period == 9


def jump_series(period, leaves_at, shape, n=800, seed=5):
    """A walk around 0 (moves of many sizes, so the running sums round) whose
    move into input leaves_at - period is a jump of 1e15 (up for "rises" and
    "walk", down for "falls"): it dwarfs the moves held with it, and leaves
    the window at input leaves_at. For "rises" and "falls" every move
    from period + 2 inputs before the jump to 2 * period + 2 after it goes in
    its direction (the other sum holds no non-zero move when the jump leaves:
    both rare cases in one step); for "walk" the moves go both ways."""
    rng = random.Random(seed)
    j = leaves_at - period
    sign = -1.0 if shape == "falls" else 1.0
    xs, x = [], 0.3
    for i in range(n):
        if i == j:
            step = sign * 1e15
        elif shape != "walk" and j - period - 2 <= i <= j + 2 * period + 2:
            step = sign * rng.uniform(0.2, 1.0)
        else:
            step = rng.gauss(0.0, 1.0)
        x += step
        xs.append(x)
    return xs


# A batch's first check chunk (256 inputs) fills the window through update's
# steps; the next ones take the short steps two at a time. The jump leaves at
# the first and second steps of a chunk, at its last two, and (through the
# batches cut after 1 to 3 inputs) at every position of a pair.
@pytest.mark.parametrize("shape", ["rises", "walk", "falls"])
@pytest.mark.parametrize("leaves_at", [256, 257, 258, 510, 511, 512, 513])
@pytest.mark.parametrize("period", [1, 2, 3, 14])
def test_dwarfing_move_leaving_in_the_short_steps(period, leaves_at, shape):
    xs = jump_series(period, leaves_at, shape)
    n = len(xs)
    want = check_batch_equals_update(lambda: tavelo.CMO(period), [(x,) for x in xs],
                                     lambda a, b: (xs[a:b],), splits=(1 / n, 2 / n, 3 / n))
    # The sums are rebuilt once the jump has left: the windowed values again.
    ref = numpy_cmo(xs, period)
    for i in range(leaves_at, leaves_at + 2 * period + 4):
        assert want[i] == pytest.approx(ref[i - period], rel=1e-12, abs=1e-12), i
