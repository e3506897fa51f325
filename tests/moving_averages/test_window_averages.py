"""ALMA, SWMA, GMA, MedianMA and MIDPOINT: averages over a trailing window."""
import math

import numpy as np
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import tavelo
from harness import bits, check_batch_equals_update, check_period_errors, check_price_class, \
    price_series
from level_rows import PRELUDE, run_at_level

MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
NAN, INF = float("nan"), float("inf")


def feed(obj, xs):
    return [obj.update(x) for x in xs]


def walk(n, seed, start=100.0):
    rng = np.random.default_rng(seed)
    return rng.normal(size=n).cumsum() + start


BUILDS = [
    (tavelo.ALMA, ()), (tavelo.ALMA, (1,)), (tavelo.ALMA, (20, 0.0, 2.5)), (tavelo.ALMA, (7, 1.0, 0.5)),
    (tavelo.SWMA, ()), (tavelo.SWMA, (1,)), (tavelo.SWMA, (9,)),
    (tavelo.GMA, ()), (tavelo.GMA, (1,)), (tavelo.GMA, (6,)),
    (tavelo.MedianMA, ()), (tavelo.MedianMA, (1,)), (tavelo.MedianMA, (2,)), (tavelo.MedianMA, (25,)),
    (tavelo.MIDPOINT, ()), (tavelo.MIDPOINT, (1,)), (tavelo.MIDPOINT, (30,)),
]


@pytest.mark.parametrize("cls,args", BUILDS, ids=lambda v: getattr(v, "__name__", repr(v)))
def test_batch_equals_update_and_reset(cls, args):
    check_price_class(lambda: cls(*args), methods=("batch", "batch_fast"))


@pytest.mark.parametrize("cls", [tavelo.ALMA, tavelo.SWMA, tavelo.GMA, tavelo.MedianMA,
                                 tavelo.MIDPOINT])
def test_period_errors_and_surface(cls):
    check_period_errors(cls)
    obj = cls(5)
    assert obj.period == 5 and obj.warmup_period() == 5 and not obj.is_ready()
    assert obj.name() == cls.__name__
    feed(obj, [1.0, 2.0, 3.0, 4.0, 5.0])
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready() and feed(obj, [1.0] * 4) == [None] * 4 and obj.period == 5


# ---- independent NumPy references on the steady state


def alma_weights(n, offset, sigma):
    i = np.arange(n, dtype=float)
    m = (n - 1) * offset
    s = n / sigma
    w = np.exp(-((i - m) ** 2) / (2 * s * s))
    return w / w.sum()


@pytest.mark.parametrize("n,offset,sigma", [(9, 0.85, 6.0), (20, 0.5, 3.0), (5, 0.0, 1.0)])
def test_alma_numpy_reference(n, offset, sigma):
    xs = walk(3000, n)
    got = np.asarray(tavelo.ALMA(n, offset, sigma).batch(xs))
    want = sliding_window_view(xs, n) @ alma_weights(n, offset, sigma)
    assert np.all(np.isnan(got[: n - 1]))
    np.testing.assert_allclose(got[n - 1:], want, rtol=1e-12)


@pytest.mark.parametrize("n", [2, 3, 14, 41])
def test_swma_numpy_reference(n):
    xs = walk(3000, n)
    w = np.sin(np.arange(1, n + 1) * np.pi / (n + 1))
    want = sliding_window_view(xs, n) @ w / w.sum()
    got = np.asarray(tavelo.SWMA(n).batch(xs))
    assert np.all(np.isnan(got[: n - 1]))
    np.testing.assert_allclose(got[n - 1:], want, rtol=1e-12)


@pytest.mark.parametrize("n", [1, 3, 14, 40])
def test_gma_numpy_reference(n):
    xs = np.abs(walk(3000, n)) + 1.0
    want = np.exp(np.log(sliding_window_view(xs, n)).mean(axis=1))
    got = np.asarray(tavelo.GMA(n).batch(xs))
    np.testing.assert_allclose(got[n - 1:], want, rtol=1e-12)


@pytest.mark.parametrize("n", [1, 2, 3, 4, 14, 31])
def test_median_ma_numpy_reference(n):
    rng = np.random.default_rng(n)
    # Many repeated values: duplicates must leave one copy at a time.
    xs = np.round(rng.normal(size=3000) * 4.0) / 2.0
    got = np.asarray(tavelo.MedianMA(n).batch(xs))
    want = np.median(sliding_window_view(xs, n), axis=1)
    assert np.all(np.isnan(got[: n - 1]))
    np.testing.assert_array_equal(got[n - 1:], want)


@pytest.mark.parametrize("n", [1, 3, 14, 50])
def test_midpoint_numpy_reference(n):
    xs = walk(3000, n)
    v = sliding_window_view(xs, n)
    want = (v.max(axis=1) + v.min(axis=1)) * 0.5
    got = np.asarray(tavelo.MIDPOINT(n).batch(xs))
    assert np.all(np.isnan(got[: n - 1]))
    np.testing.assert_array_equal(got[n - 1:], want)


# ---- ALMA


def test_alma_defaults_hand_values():
    a = tavelo.ALMA()
    out = feed(a, [float(i) for i in range(1, 10)])
    assert out[:8] == [None] * 8 and out[8] == pytest.approx(7.4428, abs=5e-5)
    w = alma_weights(9, 0.85, 6.0)
    np.testing.assert_allclose(
        w, [0.00001046, 0.0001721, 0.001814, 0.01227, 0.05317, 0.1478, 0.2634, 0.3009, 0.2205],
        rtol=5e-3)
    assert (a.period, a.offset, a.sigma) == (9, 0.85, 6.0)
    assert repr(a) == "ALMA(period=9, offset=0.85, sigma=6)"
    a.reset()
    assert (a.period, a.offset, a.sigma, a.is_ready()) == (9, 0.85, 6.0, False)


def test_alma_offset_moves_the_peak():
    xs = [0.0, 0.0, 0.0, 0.0, 100.0]
    newest = feed(tavelo.ALMA(5, 1.0, 6.0), xs)[-1]
    oldest = feed(tavelo.ALMA(5, 0.0, 6.0), xs)[-1]
    assert newest > 50.0 > oldest
    assert feed(tavelo.ALMA(1), [3.5, -1.0]) == [3.5, -1.0]


@pytest.mark.parametrize("args,text", [
    ((9, -0.1), "ALMA offset must be a finite value in [0, 1]"),
    ((9, 1.5), "ALMA offset must be a finite value in [0, 1]"),
    ((9, NAN), "ALMA offset must be a finite value in [0, 1]"),
    ((9, 0.85, 0.0), "ALMA sigma must be a finite positive value"),
    ((9, 0.85, -1.0), "ALMA sigma must be a finite positive value"),
    ((9, 0.85, INF), "ALMA sigma must be a finite positive value"),
    # So large a sigma that every weight underflows: nothing to normalise.
    ((9, 0.85, 1e300), "ALMA sigma must be small enough for the weights to be normalised"),
    ((1, 0.5, 1e300), "ALMA sigma must be small enough for the weights to be normalised"),
])
def test_alma_errors(args, text):
    with pytest.raises(ValueError) as e:
        tavelo.ALMA(*args)
    assert str(e.value) == "invalid period: " + text


def test_alma_largest_usable_sigma_still_answers():
    # A sharp but representable curve puts (nearly) all weight on one position.
    a = tavelo.ALMA(9, 1.0, 1e6)
    assert feed(a, [float(i) for i in range(1, 10)])[-1] == 9.0


# ---- SWMA


def test_swma_hand_values():
    assert feed(tavelo.SWMA(3), [1.0, 2.0, 3.0]) == [None, None, 2.0]
    assert feed(tavelo.SWMA(3), [10.0] * 5)[2:] == [10.0] * 3
    assert feed(tavelo.SWMA(1), [4.25, -3.0]) == [4.25, -3.0]
    assert repr(tavelo.SWMA(7)) == "SWMA(period=7)"


# ---- GMA


def test_gma_hand_values():
    assert feed(tavelo.GMA(3), [1.0, 2.0, 4.0]) == [None, None, 2.0]
    g = tavelo.GMA(2)
    assert feed(g, [2.0, -1.0, 8.0]) == [None, None, 4.0]
    assert list(tavelo.GMA(2).batch([2.0, -1.0, 8.0]))[2] == 4.0
    assert g.update(0.0) is None and g.update(-5.0) is None and g.update(NAN) is None
    assert g.update(2.0) == 4.0  # the skipped values left no trace
    assert tavelo.GMA(1).update(5e-324) == 5e-324
    assert repr(g) == "GMA(period=2)"


def test_gma_window_of_ones_is_exactly_one():
    # The ones' logarithms are exact zeros: the answer is 1.0 exactly, not the
    # rounding residue of the values that left the window.
    out = feed(tavelo.GMA(3), [0.1, 1.3, 1.0, 1.0, 1.0, 1.0])
    assert out[4:] == [1.0, 1.0]


def gma_running_log_sum(xs, n):
    """The step written out: a running sum of logarithms (subtract the leaving
    one, add the new one), re-summed oldest first from -0.0 every n accepted
    inputs, and exactly 0.0 only when every held logarithm is zero."""
    win, total, since, out = [], 0.0, 0, []
    for x in xs:
        if not (math.isfinite(x) and x > 0.0):
            out.append(None)
            continue
        if len(win) == n:
            total = total - win.pop(0)
        lg = math.log(x)
        win.append(lg)
        total = lg + total
        if all(v == 0.0 for v in win):
            total = 0.0
        since += 1
        if since >= n:
            total = -0.0
            for v in win:
                total = total + v
            since = 0
        out.append(math.exp(total / n) if len(win) == n else None)
    return out


@pytest.mark.parametrize("n,xs", [
    # Ones follow other values: after the 3 leaves, the held ones carry the
    # residue of the cancelled logarithms into the sum with 0.7.
    (4, [2.0, 1.0, 3.0, 1.0, 1.0, 1.0, 0.7, 1.0, 2.5]),
    (3, [0.1, 1.3, 1.0, 1.0, 1.0, 1.0, 0.2, 1.0, 1.0, 1.0]),
    (5, [1.0, 2.0, 0.5, 1.0, -1.0, 1.0, 3.0, 1.0, 1.0, 1.0, 1.0, 1.0, 0.25]),
])
def test_gma_running_sum_bit_exact(n, xs):
    got = feed(tavelo.GMA(n), xs)
    want = gma_running_log_sum(xs, n)
    assert [None if v is None else bits(v) for v in got] == \
           [None if v is None else bits(v) for v in want]


# ---- MedianMA


@pytest.mark.parametrize("n,xs,want", [
    (3, [3.0, 1.0, 2.0, 10.0], [None, None, 2.0, 2.0]),
    (4, [1.0, 2.0, 3.0, 100.0], [None, None, None, 2.5]),
    (3, [5.0, 5.0, 1.0, 1.0, 7.0, 5.0], [None, None, 5.0, 1.0, 1.0, 5.0]),
    (2, [1.7e308, 1.6e308], [None, 1.6499999999999999e308]),
    (1, [-0.0, 2.0], [-0.0, 2.0]),
])
def test_median_ma_hand_values(n, xs, want):
    got = feed(tavelo.MedianMA(n), xs)
    assert [None if g is None else bits(g) for g in got] == \
        [None if w is None else bits(w) for w in want]


def test_median_ma_skips_non_finite():
    m = tavelo.MedianMA(3)
    assert feed(m, [1.0, NAN, 2.0, INF, 3.0]) == [None, None, None, None, 2.0]
    assert repr(m) == "MedianMA(period=3)"


def total_order_median(window):
    """The median over the window sorted with -0.0 before +0.0 (the midpoint of
    the two middle values, halved first when their sum could overflow)."""
    s = sorted(window, key=lambda v: (v, math.copysign(1.0, v)))
    m = len(s)
    if m % 2:
        return s[m // 2]
    a, b = s[m // 2 - 1], s[m // 2]
    if abs(a) <= 8.988465674311579e307 and abs(b) <= 8.988465674311579e307:
        return (a + b) * 0.5
    return a * 0.5 + b * 0.5


def median_reference(n, xs):
    """Row by row: the median of the last n finite inputs once n are held."""
    held, out = [], []
    for x in xs:
        if not math.isfinite(x):
            out.append(NAN)
            continue
        held = (held + [x])[-n:]
        out.append(total_order_median(held) if len(held) == n else NAN)
    return out


def median_column(n, seed):
    """Ties (runs equal to the value leaving), zeros of both signs in every
    order, NaN and infinities alone and in runs, values near the float range
    and a walk, each part longer than the window."""
    rng = np.random.default_rng(seed)
    lap = max(n, 3)
    xs = list(rng.normal(size=3 * lap).cumsum())
    xs += [2.0] * (2 * lap + 1) + [2.0, 1.0, 2.0, 3.0] * lap
    for pattern in ([0.0, -0.0], [-0.0, 0.0], [-0.0, -0.0, 0.0], [0.0, 0.0, -0.0]):
        xs += pattern * lap
    xs += [1.0, -0.0, 1.0, 0.0, -1.0, -1.0, 0.0] * lap
    xs += [NAN, INF, 3.0, -INF, NAN, NAN] + [float(v) for v in rng.choice([-1.0, -0.0, 0.0, 1.0], 8 * lap)]
    xs += [1.7e308, 1.6e308, -1.7e308, 1.7e308, -1.6e308] * lap
    xs += [float(v) for v in rng.choice([1.0, 2.0, 2.0, 3.0, NAN], 6 * lap)]
    xs += list(rng.normal(size=4 * lap).cumsum())
    return xs


MEDIAN_PERIODS = [1, 2, 3, 4, 5, 14, 30, 31, 64]


@pytest.mark.parametrize("n", MEDIAN_PERIODS)
def test_median_ma_batch_loop_against_reference_and_update(n):
    xs = median_column(n, n)
    want = median_reference(n, xs)
    total = len(xs)
    cuts = [1, 2, n - 1, n, n + 1, 2 * n + 3, total // 2, total - 1]
    check_batch_equals_update(lambda: tavelo.MedianMA(n), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), splits=[(c + 0.5) / total for c in cuts])
    assert [bits(v) for v in tavelo.MedianMA(n).batch(xs)] == [bits(v) for v in want]
    for c in cuts:
        # updates, then a batch continues exactly; the state after a batch is
        # the state the updates leave (the next updates answer the same)
        obj = tavelo.MedianMA(n)
        head = [NAN if v is None else v for v in feed(obj, xs[:c])]
        tail = list(obj.batch(xs[c:]))
        assert [bits(v) for v in head + tail] == [bits(v) for v in want], c
        obj = tavelo.MedianMA(n)
        obj.batch(xs[:c])
        after = [NAN if v is None else v for v in feed(obj, xs[c:])]
        assert [bits(v) for v in after] == [bits(v) for v in want[c:]], c
        assert obj.is_ready() == (sum(map(math.isfinite, xs)) >= n)


@pytest.mark.parametrize("n,xs,want", [
    # which zero the median reports: -0.0 sorts before +0.0
    (3, [0.0, -0.0, 0.0], 0.0),
    (3, [-0.0, 0.0, -0.0], -0.0),
    (2, [0.0, -0.0], 0.0),
    (2, [-0.0, -0.0], -0.0),
    (4, [0.0, -0.0, 1.0, -1.0], 0.0),
    (5, [-0.0, 0.0, -0.0, 0.0, 0.0], 0.0),
    (5, [-0.0, 0.0, -0.0, 0.0, -0.0], -0.0),
])
def test_median_ma_signed_zero_hand_values(n, xs, want):
    for pad in (0, 1, 700):
        # the same window reached after a lap of other values, batch and update
        col = [5.0] * pad + xs
        obj = tavelo.MedianMA(n)
        assert bits(obj.batch(col)[-1]) == bits(want)
        assert bits(feed(tavelo.MedianMA(n), col)[-1]) == bits(want)


@pytest.mark.parametrize("n", [200, 256, 257, 1001])
def test_median_ma_long_window_short_and_long_batches(n):
    """Batches much shorter than the window and longer ones, in any mix."""
    rng = np.random.default_rng(n)
    xs = [float(v) for v in np.round(rng.normal(size=5 * n) * 8.0) / 4.0]
    xs[n // 2] = NAN
    xs[3 * n] = -0.0
    want = median_reference(n, xs)
    # past the NaN, every row's window is the n inputs that end there
    np.testing.assert_array_equal(
        np.asarray(want[n // 2 + n:]),
        np.median(sliding_window_view(np.asarray(xs[n // 2 + 1:]), n), axis=1))
    obj, got, i = tavelo.MedianMA(n), [], 0
    for size in [1, 7, n // 5, 3, n, 2, n // 4 - 1, n // 4, 2 * n, 10 ** 6]:
        got += list(obj.batch(xs[i:i + size]))
        i += size
    assert [bits(v) for v in got] == [bits(v) for v in want]


MEDIAN_LEVEL_SCRIPT = PRELUDE + r'''
rng = np.random.default_rng(5)
for n in (1, 2, 3, 4, 5, 30, 31, 256, 257):
    xs = np.round(rng.normal(size=40 * n) * 3.0) / 2.0
    xs[::7] *= -0.0
    xs[5 * n:6 * n] = [v if v else -0.0 for v in xs[5 * n:6 * n]]
    xs[n + 1] = np.nan
    xs[3 * n] = np.inf
    xs[-n:] = 1e308 * np.sign(xs[-n:])
    obj = tavelo.MedianMA(n)
    by_update = b"".join(bits(obj.update(v)) for v in xs)
    obj = tavelo.MedianMA(n)
    cut = 4 * n + 3
    by_batch = b"".join(bits(v) for v in rows(obj.batch(xs[:cut]), 1) + rows(obj.batch(xs[cut:]), 1))
    after = b"".join(bits(obj.update(v)) for v in xs[:2 * n])
    print(n, by_batch == by_update, hashlib.sha256(by_batch + after).hexdigest())
'''


def test_median_ma_batch_same_at_every_processor_level():
    """Windows of 4 to 256 count with vector compares where the processor has
    them, the others halve: both answer the update loop's bits."""
    lines = [run_at_level(MEDIAN_LEVEL_SCRIPT, level) for level in (0, 1)]
    assert lines[0] == lines[1]
    assert all(line.split()[1] == "True" for line in lines[0]), lines[0]


# ---- MIDPOINT


def test_midpoint_hand_values():
    m = tavelo.MIDPOINT(3)
    assert feed(m, [1.0, 5.0, NAN, 3.0, 2.0]) == [None, None, None, 3.0, 3.5]
    assert feed(tavelo.MIDPOINT(2), [1.7e308, 1.6e308]) == [None, 1.6499999999999999e308]
    assert feed(tavelo.MIDPOINT(1), [1.7e308, -1.7e308]) == [1.7e308, -1.7e308]
    assert feed(tavelo.MIDPOINT(4), [2.5] * 5)[3:] == [2.5, 2.5]
    assert repr(m) == "MIDPOINT(period=3)"


def test_midpoint_largest_window_is_accepted():
    assert tavelo.MIDPOINT(16_777_216).period == 16_777_216
