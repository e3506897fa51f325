"""Inputs near the ends of the float range whose true answer is an ordinary
float: each class answers it, and ordinary inputs beside them keep their bits.

Ordinary values are pinned as the bit patterns the classes gave before the
extreme paths were mended."""
import math

import numpy as np
import pytest

import tavelo
from harness import bits, check_batch_equals_update

T = tavelo._tavelo
H = float.fromhex


def hlcv(h, l, c, v):
    return (c, h, l, c, v, 0)


def run(obj, rows):
    return [obj.update(*r) for r in rows]


def same(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        if w is None:
            assert g is None
        else:
            assert bits(g) == bits(w), (got, want)


# ---- sums that form one ratio are rebuilt together

def top(v):
    """A bar closing at its high: money-flow volume = volume."""
    return (hlcv(2.0, 0.0, 2.0, v),)


RATIO_CASES = [
    # A huge volume leaves: the flow sum is rebuilt with the volume sum.
    ("cmf huge", lambda: T.ChaikinMoneyFlow(2),
     [top(1e17), top(1.0), top(1.0), top(1.0)], [None, 1.0, 1.0, 1.0]),
    ("cmf subnormal", lambda: T.ChaikinMoneyFlow(2),
     [top(1.0), top(5e-324), top(5e-324)], [None, 1.0, 1.0]),
    ("cmf ordinary", lambda: T.ChaikinMoneyFlow(2),
     [(hlcv(3, 1, 2.5, 7.0),), (hlcv(2.2, 0.3, 1.1, 3.0),), (hlcv(5, 1, 2, 0.1),),
      (hlcv(4, 2, 3.9, 11.0),)],
     [None, H("0x1.35e50d79435e5p-2"), H("-0x1.59f82d33b8b87p-3"), H("0x1.c657a3bf6c656p-1")]),
    # A huge loss leaves: the plain sum is rebuilt with the loss sum.
    ("gain-to-pain huge", lambda: T.GainToPainRatio(2),
     [(-1e17,), (-1.0,), (1.0,)], [None, -1.0, 0.0]),
    ("gain-to-pain ordinary", lambda: T.GainToPainRatio(2),
     [(-3.0,), (1.5,), (2.25,), (-0.7,)],
     [None, -0.5, 0.0, H("0x1.1b6db6db6db6ep+1")]),
    ("expectancy huge", lambda: T.Expectancy(2),
     [(-1e17,), (-1.0,), (1.0,)], [None, -1.0, 0.0]),
    ("expectancy ordinary", lambda: T.Expectancy(2),
     [(-3.0,), (1.5,), (2.25,), (-0.7,)],
     [None, -0.25, 0.0, H("0x1.1b6db6db6db6ep+0")]),
]


@pytest.mark.parametrize("label, make, rows, want", RATIO_CASES, ids=[c[0] for c in RATIO_CASES])
def test_ratio_sums_rebuild_together(label, make, rows, want):
    same(run(make(), rows), want)


# ---- FundingRateMean: the oldest reading leaves before the new one enters

FUNDING_CASES = [
    ("window 1 huge", 1, [1e20, 1.0], [1e20, 1.0]),
    ("window 2 absorbed", 2, [1.0, 1e-17, 1e-17], [None, 0.5, 1e-17]),
    ("subnormal after one", 2, [1.0, 5e-324, 5e-324], [None, 0.5, 5e-324]),
    ("ordinary", 3, [1e-4, -2e-4, 3.5e-4, 0.7e-4, 1.1e-4],
     [None, None, H("0x1.5d867c3ece2a5p-14"), H("0x1.3395112d07587p-14"),
      H("0x1.727f31c7b1934p-13")]),
]


@pytest.mark.parametrize("label, window, xs, want", FUNDING_CASES,
                         ids=[c[0] for c in FUNDING_CASES])
def test_funding_rate_mean_oldest_leaves_first(label, window, xs, want):
    got = run(T.FundingRateMean(window), [(x,) for x in xs])
    if label == "ordinary":
        # The new order of operations moves ordinary answers by rounding only.
        for g, w in zip(got, want):
            assert (g is None) == (w is None)
            if w is not None:
                assert math.isclose(g, w, rel_tol=1e-14)
    else:
        same(got, want)
    check_batch_equals_update(lambda: T.FundingRateMean(window), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],))


# ---- PearsonCorrelation and Skewness: variances beyond the float range

RNG = np.random.default_rng(3)
PX = RNG.normal(size=40)
PY = 0.999 * PX + 0.04 * RNG.normal(size=40)
ROADS = ("batch", "batch_fast")


def pearson(method, x, y, n=10):
    return list(getattr(T.PearsonCorrelation(n), method)(list(x), list(y)))


def numpy_pearson(x, y, n=10):
    return [np.nan] * (n - 1) + [np.corrcoef(x[i - n + 1:i + 1], y[i - n + 1:i + 1])[0, 1]
                                 for i in range(n - 1, len(x))]


@pytest.mark.parametrize("method", ROADS)
@pytest.mark.parametrize("scale", [1e80, 1e100, 1e-150, 2.0 ** -500])
def test_pearson_scaled_far_keeps_its_value(method, scale):
    got = pearson(method, PX * scale, PY * scale)
    want = numpy_pearson(PX, PY)
    np.testing.assert_allclose(got[9:], want[9:], rtol=1e-9)
    assert min(got[9:]) > 0.99
    assert all(math.isnan(v) for v in got[:9])


@pytest.mark.parametrize("method, want_tail", [
    ("batch", ["0x1.ffa2848d8f1a1p-1", "0x1.ffca1899f949fp-1", "0x1.ffb162955ca07p-1"]),
    ("batch_fast", ["0x1.ffa2848d8f1a4p-1", "0x1.ffca1899f94a4p-1", "0x1.ffb162955ca03p-1"]),
])
def test_pearson_ordinary_keeps_its_bits(method, want_tail):
    got = pearson(method, PX, PY)[-3:]
    assert [bits(g) for g in got] == [bits(H(w)) for w in want_tail]


def test_pearson_extreme_batch_equals_update():
    x, y = (PX * 1e80).tolist(), (PY * 1e80).tolist()
    check_batch_equals_update(lambda: T.PearsonCorrelation(10), list(zip(x, y)),
                              lambda a, b: (x[a:b], y[a:b]))
    # A flat series is still a correlation of 0.0.
    assert pearson("batch", [1e-150] * 12, list(PY[:12] * 1e-150))[-1] == 0.0


SKEW_WINDOW = [1.0, 1.0, 4.0, 2.0, 9.0]


def numpy_skew(w):
    w = np.asarray(w)
    d = w - w.mean()
    return (d ** 3).mean() / (d ** 2).mean() ** 1.5


@pytest.mark.parametrize("method", ROADS)
@pytest.mark.parametrize("scale", [1e-150, 1e-153, 1e100, 1e200])
def test_skewness_scaled_far_keeps_its_value(method, scale):
    xs = [v * scale for v in SKEW_WINDOW]
    got = list(getattr(T.Skewness(5), method)(xs))
    want = numpy_skew(SKEW_WINDOW)
    assert math.isclose(got[-1], want, rel_tol=1e-12), (got, want)


@pytest.mark.parametrize("method", ROADS)
def test_skewness_ordinary_keeps_its_bits(method):
    got = list(getattr(T.Skewness(5), method)(SKEW_WINDOW))
    assert bits(got[-1]) == bits(H("0x1.11f806524f8cep+0"))


def test_skewness_tiny_batch_equals_update():
    xs = [v * 1e-150 for v in SKEW_WINDOW * 3]
    check_batch_equals_update(lambda: T.Skewness(5), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],))


# ---- the variances themselves beyond the float range, or underflowed to zero

# Values near 1e297 square beyond the float range, values near 1e-299 square to
# zero: the correlations and the skewness answer what they answer at scale 1.
FAR_SCALES = [1e297, 1e-299]
LINE_X = [1.0 + 0.01 * i for i in range(60)]
LINE_Y = [2.0 + 0.01 * i + 0.001 * (i % 3) for i in range(60)]
SQUARES = [1.0 + 0.01 * i * i for i in range(20)]
WALK_X = 100.0 + np.cumsum(RNG.normal(size=200))
WALK_Y = 0.5 * WALK_X + np.cumsum(RNG.normal(size=200))


def answers(make, method, *columns):
    """The answers of a fresh object: update one input at a time, or a batch."""
    obj = make()
    if method == "update":
        return [obj.update(*(float(c) for c in row)) for row in zip(*columns)]
    return list(getattr(obj, method)(*[list(c) for c in columns]))


def same_tail(got, want, start):
    # Relative 1e-12; absolute 1e-12 beside it for answers near zero, which the
    # running sums at scale 1 give to about 1e-14.
    for g, w in zip(got[start:], want[start:]):
        assert math.isclose(g, w, rel_tol=1e-12, abs_tol=1e-12), (got[start:], want[start:])


SCALED_CASES = [
    # (label, make, columns, first full window)
    ("pearson line", lambda: T.PearsonCorrelation(20), (LINE_X[:20], LINE_Y[:20]), 19),
    ("pearson walk", lambda: T.PearsonCorrelation(20), (WALK_X, WALK_Y), 19),
    ("skewness squares", lambda: T.Skewness(20), (SQUARES,), 19),
    ("skewness walk", lambda: T.Skewness(20), (WALK_X,), 19),
    ("rolling correlation walk", lambda: T.RollingCorrelation(10), (WALK_X, WALK_Y), 10),
]


@pytest.mark.parametrize("scale", FAR_SCALES)
@pytest.mark.parametrize("method", ["update", "batch", "batch_fast"])
@pytest.mark.parametrize("label, make, columns, start", SCALED_CASES,
                         ids=[c[0] for c in SCALED_CASES])
def test_far_scales_answer_the_scale_one_values(label, make, columns, start, method, scale):
    if not hasattr(make(), method):
        pytest.skip("no batch_fast")
    want = answers(make, "update", *columns)
    got = answers(make, method, *[np.asarray(c) * scale for c in columns])
    if method == "update":
        assert got[:start] == [None] * start
    else:
        assert all(math.isnan(v) for v in got[:start])
    same_tail(got, want, start)


def lead_lag(method, a, b):
    obj = T.LeadLagCrossCorrelation(20, 10)
    if method == "update":
        return [obj.update(float(x), float(y)) for x, y in zip(a, b)][39:]
    return [tuple(row) for row in obj.batch(list(a), list(b))][39:]


@pytest.mark.parametrize("scale", FAR_SCALES)
@pytest.mark.parametrize("method", ["update", "batch"])
def test_lead_lag_far_scales(method, scale):
    # Two straight lines: every lag correlates alike up to rounding, so only
    # the correlation is compared.
    want = lead_lag("update", LINE_X, LINE_Y)
    got = lead_lag(method, [v * scale for v in LINE_X], [v * scale for v in LINE_Y])
    same_tail([g[1] for g in got], [w[1] for w in want], 0)
    # b following a three bars later (a leads): the lag is found at every scale.
    a = WALK_X[3:]
    b = WALK_X[:-3] + 0.1 * RNG.normal(size=197)
    want = lead_lag("update", a, b)
    got = lead_lag(method, a * scale, b * scale)
    assert [g[0] for g in got] == [w[0] for w in want] and want[0][0] == 3
    same_tail([g[1] for g in got], [w[1] for w in want], 0)


@pytest.mark.parametrize("scale", FAR_SCALES)
def test_far_scales_batch_equals_update(scale):
    x, y = (WALK_X * scale).tolist(), (WALK_Y * scale).tolist()
    # Gaps, so that the windows are not the last inputs.
    x[50] = math.nan
    y[120] = math.inf
    pairs = list(zip(x, y))
    columns = lambda a, b: (x[a:b], y[a:b])
    for make in (lambda: T.PearsonCorrelation(7), lambda: T.PearsonCorrelation(70),
                 lambda: T.RollingCorrelation(5)):
        check_batch_equals_update(make, pairs, columns, splits=(0.3, 0.5))
    check_batch_equals_update(lambda: T.LeadLagCrossCorrelation(6, 2), pairs, columns, width=2)
    check_batch_equals_update(lambda: T.Skewness(7), [(v,) for v in x], lambda a, b: (x[a:b],))


@pytest.mark.parametrize("scale", FAR_SCALES + [1e-310])
@pytest.mark.parametrize("method", ["update", "batch", "batch_fast"])
def test_far_scales_flat_windows_answer_zero(method, scale):
    flat = [3.0 * scale] * 12
    varied = [v * scale for v in SQUARES[:12]]
    for x, y in ((flat, varied), (varied, flat)):
        got = answers(lambda: T.PearsonCorrelation(5), method, x, y)
        assert [bits(v) for v in got[4:]] == [bits(0.0)] * 8
    got = answers(lambda: T.Skewness(5), method, flat)
    assert [bits(v) for v in got[4:]] == [bits(0.0)] * 8


# ---- order-book measures near the float maximum

BIG_BOOK = ([100.0, 99.0], [1e308, 1e308], [101.0, 102.0], [1e308, 1e307])
ORDINARY_BOOK = ([100.0, 99.0, 98.5], [3.0, 1.5, 7.25], [101.0, 102.0, 103.5], [2.0, 1e-3, 4.0])
S64 = 2.0 ** -64


def scaled_sizes(book, k):
    bp, bs, ap, as_ = book
    return bp, [s * k for s in bs], ap, [s * k for s in as_]


def imbalance(b, a):
    return (b - a) / (b + a)


BOOK_CASES = [
    ("full huge", T.OrderBookImbalanceFull, BIG_BOOK, imbalance(1e308 * S64 * 2.0, 1.1e308 * S64)),
    ("top-n huge", lambda: T.OrderBookImbalanceTopN(2), BIG_BOOK,
     imbalance(1e308 * S64 * 2.0, 1.1e308 * S64)),
    ("top-1 huge", T.OrderBookImbalanceTop1, ([1.0], [1.7e308], [2.0], [1e308]),
     imbalance(0.85e308, 0.5e308)),
    ("microprice huge", T.Microprice, ([1.7e308], [1.0], [1.79e308], [1.0]), 1.745e308),
    # Subnormal sizes: the products lose their precision, the answer keeps it.
    ("microprice subnormal", T.Microprice, ([1.0], [5e-324], [1.5], [1e-323]), 1.0 + 0.5 / 3.0),
    ("full subnormal", T.OrderBookImbalanceFull, ([1.0], [5e-324], [2.0], [1e-323]), -1.0 / 3.0),
]

ORDINARY_BOOK_BITS = [
    (T.OrderBookImbalanceFull, "0x1.4ba455e551df6p-2"),
    (lambda: T.OrderBookImbalanceTopN(2), "0x1.89a0c85bac5c3p-2"),
    (T.OrderBookImbalanceTop1, "0x1.999999999999ap-3"),
    (T.Microprice, "0x1.9266666666666p+6"),
    (T.DepthSlope, "0x1.b986ffa5556a6p+1"),
]


@pytest.mark.parametrize("label, make, book, want", BOOK_CASES, ids=[c[0] for c in BOOK_CASES])
def test_book_measures_near_the_float_ends(label, make, book, want):
    got = make().update(*book)
    assert math.isclose(got, want, rel_tol=1e-14), (got, want)


@pytest.mark.parametrize("make, want", ORDINARY_BOOK_BITS)
def test_book_measures_ordinary_keep_their_bits(make, want):
    assert bits(make().update(*ORDINARY_BOOK)) == bits(H(want))


def test_depth_slope_far_from_ordinary_scales():
    # The slope is linear in the sizes: the book at an ordinary scale, scaled back.
    want = T.DepthSlope().update(*scaled_sizes(BIG_BOOK, 2.0 ** -1000)) * 2.0 ** 1000
    got = T.DepthSlope().update(*BIG_BOOK)
    assert math.isfinite(got) and math.isclose(got, want, rel_tol=1e-12)
    # Distances whose squares vanish below the floats: the slope of the plain book.
    tiny = ([3e-300, 2e-300], [1.0, 2.0], [4e-300, 6e-300], [1.0, 3.0])
    plain = ([3.0, 2.0], [1.0, 2.0], [4.0, 6.0], [1.0, 3.0])
    assert math.isclose(T.DepthSlope().update(*tiny) * 1e-300,
                        T.DepthSlope().update(*plain), rel_tol=1e-12)


# ---- floor pivots of a bar near the float maximum

PIVOTS = ["ClassicPivots", "CentralPivotRange", "WoodiePivots", "FibonacciPivots", "Camarilla",
          "DemarkPivots"]
ORDINARY_BAR = (10.0, 12.5, 9.25, 11.0, 5.0, 0)
ORDINARY_PIVOT_BITS = {
    "ClassicPivots": ["0x1.5d55555555555p+3", "0x1.92aaaaaaaaaaap+3", "0x1.c555555555555p+3",
                      "0x1.faaaaaaaaaaaap+3", "0x1.2aaaaaaaaaaaap+3", "0x1.eaaaaaaaaaaaap+2",
                      "0x1.8555555555554p+2"],
    "CentralPivotRange": ["0x1.5d55555555555p+3", "0x1.5eaaaaaaaaaaap+3", "0x1.5c00000000000p+3"],
    "WoodiePivots": ["0x1.5e00000000000p+3", "0x1.9400000000000p+3", "0x1.c600000000000p+3",
                     "0x1.2c00000000000p+3", "0x1.ec00000000000p+2"],
    "FibonacciPivots": ["0x1.5d55555555555p+3", "0x1.850fb38a94d24p+3", "0x1.9d9af72015d86p+3",
                        "0x1.c555555555555p+3", "0x1.359af72015d86p+3", "0x1.1d0fb38a94d24p+3",
                        "0x1.eaaaaaaaaaaaap+2"],
    "Camarilla": ["0x1.5d55555555555p+3", "0x1.6988888888889p+3", "0x1.7311111111111p+3",
                  "0x1.7c9999999999ap+3", "0x1.9933333333333p+3", "0x1.5677777777777p+3",
                  "0x1.4ceeeeeeeeeefp+3", "0x1.4366666666666p+3", "0x1.26ccccccccccdp+3"],
    "DemarkPivots": ["0x1.6a00000000000p+3", "0x1.ac00000000000p+3", "0x1.4400000000000p+3"],
}


@pytest.mark.parametrize("name", PIVOTS)
def test_floor_pivots_near_the_float_maximum(name):
    # A flat bar at 1.7e308: every level is that price.
    got = getattr(T, name)().update((1.7e308,) * 4 + (0.0, 0))
    assert all(math.isclose(v, 1.7e308, rel_tol=1e-15) for v in got), got
    # A wide bar: the levels are the quartered bar's levels scaled back.
    bar = (1.2e308, 1.5e308, 0.9e308, 1.3e308, 1.0, 0)
    quarter = tuple(v * 0.25 for v in bar[:4]) + bar[4:]
    want = [v * 4.0 for v in getattr(T, name)().update(quarter)]
    assert [bits(v) for v in getattr(T, name)().update(bar)] == [bits(v) for v in want]


@pytest.mark.parametrize("name", PIVOTS)
def test_floor_pivots_ordinary_and_subnormal_bars(name):
    got = getattr(T, name)().update(ORDINARY_BAR)
    assert [bits(v) for v in got] == [bits(H(w)) for w in ORDINARY_PIVOT_BITS[name]]
    # Subnormal prices stay on the plain arithmetic (a power-of-two scale of it).
    k = 2.0 ** -1060
    tiny = tuple(v * k for v in (8.0, 10.0, 4.0, 8.0)) + (1.0, 0)
    plain = getattr(T, name)().update((8.0, 10.0, 4.0, 8.0, 1.0, 0))
    got = getattr(T, name)().update(tiny)
    assert all(math.isfinite(v) for v in got)
    assert all(abs(g - p * k) <= 2.0 ** -1074 * 4 for g, p in zip(got, plain)), (got, plain)


# ---- profiles over a window wider than the float range

WIDE_BARS = [(0.0, 1.7e308, -1.7e308, 0.0, 5.0, 0), (1e308, 1.6e308, 5e307, 1e308, 9.0, 0),
             (-1e308, -5e307, -1.6e308, -1e308, 2.0, 0)]
ORDINARY_BARS = [(10.0, 12.5, 9.25, 11.0, 5.0, 0), (11.0, 11.5, 10.0, 10.5, 2.0, 0),
                 (10.5, 13.0, 10.25, 12.0, 7.5, 0)]
PROFILES = [
    ("ValueArea", lambda: T.ValueArea(3, 4),
     ["0x1.5500000000000p+3", "0x1.a000000000000p+3", "0x1.4600000000000p+3"]),
    ("CompositeProfile", lambda: T.CompositeProfile(3, 4),
     ["0x1.5500000000000p+3", "0x1.9100000000000p+3", "0x1.5500000000000p+3"]),
    ("HighLowVolumeNodes", lambda: T.HighLowVolumeNodes(3, 4),
     ["0x1.5500000000000p+3", "0x1.3700000000000p+3"]),
    ("NakedPoc", lambda: T.NakedPoc(1, 4), ["0x1.5300000000000p+3"]),
]


def last_row(make, bars):
    out = None
    obj = make()
    for b in bars:
        out = obj.update(b)
    return list(out) if isinstance(out, tuple) else [out]


def scaled_bars(bars, k):
    return [tuple(v * k for v in b[:4]) + b[4:] for b in bars]


@pytest.mark.parametrize("label, make, ordinary", PROFILES, ids=[p[0] for p in PROFILES])
def test_profiles_of_extreme_windows(label, make, ordinary):
    # A range beyond the float range: binned at half scale, the levels of the
    # same window at a quarter scale, scaled back.
    got = last_row(make, WIDE_BARS)
    want = [v * 4.0 for v in last_row(make, scaled_bars(WIDE_BARS, 0.25))]
    assert all(math.isfinite(v) for v in got), got
    assert [bits(v) for v in got] == [bits(v) for v in want]
    # Subnormal prices: binned at a scale where the width is an ordinary float.
    k = 2.0 ** -1070
    got = last_row(make, scaled_bars(ORDINARY_BARS, k))
    want = [v * k for v in last_row(make, ORDINARY_BARS)]
    assert all(abs(g - w) <= 2.0 ** -1074 * 2 for g, w in zip(got, want)), (got, want)
    # Ordinary windows keep their bits.
    assert [bits(v) for v in last_row(make, ORDINARY_BARS)] == [bits(H(w)) for w in ordinary]
