"""The batch loops that keep a window's state in locals (recentred sums,
regression windows, candle windows) against the update loop, bit for bit:
through the re-summation points, ring wraps, runs of equal values, signed
zeros, non-finite inputs, overflowing values, and batches that start after
some updates or stop part way."""
import pytest

import tavelo
from harness import (as_rows, assert_rows_equal, check_batch_equals_update, hard_series,
                     update_as_row)


def check_after_updates(make, update_args, batch_args, width, cuts):
    """Updates up to a cut, then a batch of the rest: the answers, and the state
    the batch leaves (seen through the updates that follow), match the plain
    update loop."""
    n = len(update_args)
    ref = make()
    want = [update_as_row(ref.update(*a), width) for a in update_args]
    tail = update_args[: 2 * n // 3]
    want_next = [update_as_row(ref.update(*a), width) for a in tail]
    for cut in cuts:
        obj = make()
        got = [update_as_row(obj.update(*a), width) for a in update_args[:cut]]
        got += as_rows(obj.batch(*batch_args(cut, n)), width)
        assert_rows_equal(got, want, f"updates to {cut}, then batch")
        got_next = [update_as_row(obj.update(*a), width) for a in tail]
        assert_rows_equal(got_next, want_next, f"updates after the batch from {cut}")


SINGLE = [
    ("Variance", lambda p: tavelo.Variance(p), 1),
    ("ZScore", lambda p: tavelo.ZScore(p), 1),
    ("CoefficientOfVariation", lambda p: tavelo.CoefficientOfVariation(p), 1),
    ("Skewness", lambda p: tavelo.Skewness(max(p, 3)), 1),
    ("Kurtosis", lambda p: tavelo.Kurtosis(max(p, 4)), 1),
    ("StdDev", lambda p: tavelo.StdDev(p), 1),
    ("BollingerBands", lambda p: tavelo.BollingerBands(p, 2.0), 4),
    ("LinearRegression", lambda p: tavelo.LinearRegression(max(p, 2)), 1),
    ("TSF", lambda p: tavelo.TSF(max(p, 2)), 1),
    ("LINEARREG_INTERCEPT", lambda p: tavelo.LINEARREG_INTERCEPT(max(p, 2)), 1),
    ("LinRegSlope", lambda p: tavelo.LinRegSlope(max(p, 2)), 1),
    ("LinRegAngle", lambda p: tavelo.LinRegAngle(max(p, 2)), 1),
]


@pytest.mark.parametrize("period", [1, 2, 3, 14])
@pytest.mark.parametrize("name, build, width", SINGLE, ids=[s[0] for s in SINGLE])
def test_single_series_windows(name, build, width, period):
    xs = hard_series(lap=max(period, 2)) * 2
    args = [(x,) for x in xs]
    n = len(xs)
    check_batch_equals_update(lambda: build(period), args, lambda a, b: (xs[a:b],), width,
                              splits=(0.25, 0.5, 0.77))
    check_after_updates(lambda: build(period), args, lambda a, b: (xs[a:b],), width,
                        cuts=(1, period, period + 1, n // 3))


def hard_bars(lap, n=700, seed=5):
    """Valid (open, high, low, close, volume) bars across several check chunks
    (256 bars): a walk, flat bars, repeated closes (typical-price ties), zero
    volume, a volume whose products overflow (entering, held, leaving), tiny
    prices and volumes, signed zeros, and bars far from zero."""
    import random

    rng = random.Random(seed)
    bars, x = [], 100.0
    for i in range(n):
        x += rng.gauss(0.0, 1.0)
        lo, hi = x - rng.uniform(0.0, 2.0), x + rng.uniform(0.0, 2.0)
        c = lo + (hi - lo) * rng.random()
        bars.append([c, hi, lo, c, rng.uniform(0.0, 1000.0)])
    for i in range(40, 40 + lap + 3):            # flat bars, the same price
        bars[i] = [50.0, 50.0, 50.0, 50.0, 10.0]
    for i in range(100, 100 + 2 * lap):          # zero volume
        bars[i][4] = 0.0
    bars[300][4] = 1e300                          # huge volume enters and leaves
    bars[301][4] = 1e300
    for i in range(320, 320 + lap + 2):          # zeros of both signs
        z = 0.0 if i % 2 else -0.0
        bars[i] = [z, z, z, z, 5.0]
    for i in range(400, 400 + lap):              # tiny prices and volumes
        bars[i] = [1e-300, 2e-300, 1e-300, 1.5e-300, 1e-300]
    for i in range(500, 520):                    # far from zero
        bars[i] = [1e12 + i, 1e12 + i + 1, 1e12 + i - 1, 1e12 + i, 1.0]
    for b in bars:
        b[0] = b[3]                               # open = close, as the columns give it
    return [tuple(b) + (0,) for b in bars]


COLUMN = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}
HLCV = ("high", "low", "close", "volume")

HLC = ("high", "low", "close")
CANDLE = [
    ("MFI", lambda p: tavelo.MFI(p), HLCV, 1),
    ("ADX", lambda p: tavelo.ADX(p), HLC, 3),
    ("ADXR", lambda p: tavelo.ADXR(p), HLC, 1),
    ("DX", lambda p: tavelo.DX(p), HLC, 1),
    ("PLUS_DI", lambda p: tavelo.PLUS_DI(p), HLC, 1),
    ("MINUS_DM", lambda p: tavelo.MINUS_DM(p), HLC, 1),
    ("PLUS_DM", lambda p: tavelo.PLUS_DM(p), HLC, 1),
    ("MINUS_DI", lambda p: tavelo.MINUS_DI(p), HLC, 1),
    ("Vortex", lambda p: tavelo.Vortex(p), HLC, 2),
    ("NATR", lambda p: tavelo.NATR(p), HLC, 1),
    ("ChoppinessIndex", lambda p: tavelo.ChoppinessIndex(max(p, 2)), HLC, 1),
    ("PSAR", lambda p: tavelo.PSAR(0.02, 0.02, 0.2), HLC, 1),
    ("SAREXT", lambda p: tavelo.SAREXT(), HLC, 1),
    ("TrueRange", lambda p: tavelo.TrueRange(), HLC, 1),
    ("ADL", lambda p: tavelo.ADL(), HLCV, 1),
    ("ChaikinMoneyFlow", lambda p: tavelo.ChaikinMoneyFlow(p), HLCV, 1),
    ("OBV", lambda p: tavelo.OBV(), ("close", "volume"), 1),
    ("NVI", lambda p: tavelo.NVI(), ("close", "volume"), 1),
    ("PVI", lambda p: tavelo.PVI(), ("close", "volume"), 1),
    ("VolumePriceTrend", lambda p: tavelo.VolumePriceTrend(), ("close", "volume"), 1),
    ("ForceIndex", lambda p: tavelo.ForceIndex(p), ("close", "volume"), 1),
    ("EaseOfMovement", lambda p: tavelo.EaseOfMovement(p, 10000.0), ("high", "low", "volume"), 1),
    ("MarketFacilitationIndex", lambda p: tavelo.MarketFacilitationIndex(),
     ("high", "low", "volume"), 1),
    ("AwesomeOscillator", lambda p: tavelo.AwesomeOscillator(p, 2 * p + 1), ("high", "low"), 1),
    ("AcceleratorOscillator", lambda p: tavelo.AcceleratorOscillator(p, 2 * p + 1, p + 1),
     ("high", "low"), 1),
]


@pytest.mark.parametrize("period", [1, 2, 14])
@pytest.mark.parametrize("name, build, names, width", CANDLE, ids=[c[0] for c in CANDLE])
def test_candle_windows(name, build, names, width, period):
    bars = hard_bars(period)
    n = len(bars)

    def cols(a, b):
        return tuple([bar[COLUMN[k]] for bar in bars[a:b]] for k in names)

    args = [(b,) for b in bars]
    check_batch_equals_update(lambda: build(period), args, cols, width,
                              splits=(255 / n, 256 / n, 257 / n, 0.5, 513 / n))
    check_after_updates(lambda: build(period), args, cols, width,
                        cuts=(1, 2, period + 1, 256, 300))


PAIRS = [
    ("PearsonCorrelation", lambda p: tavelo.PearsonCorrelation(max(p, 2))),
    ("Beta", lambda p: tavelo.Beta(max(p, 2))),
]


@pytest.mark.parametrize("period", [2, 3, 14])
@pytest.mark.parametrize("name, build", PAIRS, ids=[c[0] for c in PAIRS])
def test_pair_windows(name, build, period):
    # Each series through the hard cases, the second shifted against the first,
    # so runs, gaps and huge values of the two fall at different places.
    xs = hard_series(lap=period) * 2
    ys = hard_series(seed=3, lap=period)
    ys = (ys[len(ys) // 3:] + ys[: len(ys) // 3]) * 2
    n = min(len(xs), len(ys))
    xs, ys = xs[:n], ys[:n]
    args = list(zip(xs, ys))
    check_batch_equals_update(lambda: build(period), args, lambda a, b: (xs[a:b], ys[a:b]), 1,
                              splits=(0.25, 0.5, 0.77))
    check_after_updates(lambda: build(period), args, lambda a, b: (xs[a:b], ys[a:b]), 1,
                        cuts=(1, period, n // 3))


MEDIAN_AVERAGES = [
    ("AwesomeOscillator", lambda p: tavelo.AwesomeOscillator(p, 2 * p + 1)),
    ("AcceleratorOscillator", lambda p: tavelo.AcceleratorOscillator(p, 2 * p + 1, p)),
]


@pytest.mark.parametrize("period", [1, 3, 14])
@pytest.mark.parametrize("name, build", MEDIAN_AVERAGES, ids=[c[0] for c in MEDIAN_AVERAGES])
def test_median_averages_overflow(name, build, period):
    """Medians whose window sums overflow (both averages infinite, AO NaN, which
    the signal average skips), enter and leave across the 512-bar chunks, between
    runs of zeros of both signs and ordinary prices."""
    import random

    rng = random.Random(11)
    bars = []
    for i in range(1500):
        x = 100.0 + rng.gauss(0.0, 5.0)
        bars.append((x + rng.uniform(0.0, 2.0), x - rng.uniform(0.0, 2.0)))
    for i in range(500, 530):
        bars[i] = (1.7e308, 1.6e308) if i % 3 else (-1e308, -1.7e308)
    for i in range(700, 760):
        bars[i] = (1.7e308, 1.7e308)
    for i in range(900, 960):
        z = 0.0 if i % 2 else -0.0
        bars[i] = (z, z)
    for i in range(1020, 1030):
        bars[i] = (1e-300, -1e-300)
    args = [(l, h, l, l, 0.0, 0) for h, l in bars]
    args = [(a,) for a in args]
    n = len(bars)

    def cols(a, b):
        return ([h for h, _ in bars[a:b]], [l for _, l in bars[a:b]])

    check_batch_equals_update(lambda: build(period), args, cols, 1,
                              splits=(511 / n, 512 / n, 513 / n, 0.5, 1025 / n))
    check_after_updates(lambda: build(period), args, cols, 1,
                        cuts=(1, period + 1, 2 * period + 1, 511, 700))


@pytest.mark.parametrize("period", [1, 3, 14])
def test_qstick_bodies(period):
    """Bodies across the 512-bar chunks and 256-bar checks: ordinary ones,
    bodies that overflow (skipped by the average) and sums that overflow,
    zero bodies of both signs, tiny and far-from-zero prices."""
    import random

    rng = random.Random(13)
    oc = [(100.0 + rng.gauss(0.0, 3.0), 100.0 + rng.gauss(0.0, 3.0)) for _ in range(1500)]
    for i in range(500, 530):
        oc[i] = (-1.7e308, 1.7e308) if i % 4 == 0 else (-0.6e308, 1.6e308)
    for i in range(700, 760):
        z = 0.0 if i % 2 else -0.0
        oc[i] = (z, -z)
    for i in range(800, 820):
        oc[i] = (5.0, 5.0)
    for i in range(1020, 1030):
        oc[i] = (1e-300, -1e-300)
    for i in range(1100, 1120):
        oc[i] = (1e12 + i, 1e12 - i)
    args = [((o, max(o, c), min(o, c), c, 0.0, 0),) for o, c in oc]
    n = len(oc)

    def cols(a, b):
        return ([o for o, _ in oc[a:b]], [c for _, c in oc[a:b]])

    make = lambda: tavelo.Qstick(period)
    check_batch_equals_update(make, args, cols, 1,
                              splits=(255 / n, 511 / n, 512 / n, 513 / n, 0.5, 1025 / n))
    check_after_updates(make, args, cols, 1, cuts=(1, period + 1, 511, 520, 700))


@pytest.mark.parametrize("at", [0, 1, 255, 256, 257, 700, 16383, 16384, 16385, 20000])
@pytest.mark.parametrize("name, build", MEDIAN_AVERAGES, ids=[c[0] for c in MEDIAN_AVERAGES])
def test_median_averages_bad_bar_in_a_long_batch(name, build, at):
    """A bad bar (low above high) at a chunk edge, inside a chunk, or past the
    first gathered stretch of 16384 medians, among bars whose medians lie on
    both sides of half the float range: the bars before it are answered and
    fed as update feeds them, and nothing after it."""
    import random

    rng = random.Random(at)
    half_max = 8.988465674311579e307
    bars = []
    for i in range(20500):
        x = 100.0 + rng.gauss(0.0, 5.0)
        bars.append((x + rng.uniform(0.0, 2.0), x - rng.uniform(0.0, 2.0)))
    # Where (high + low) * 0.5 holds and just past it (the halves summed).
    bars[300:304] = [(half_max, half_max), (1.7e308, half_max), (half_max, -half_max),
                     (-half_max, -1.7e308)]
    bars[at] = (1.0, 2.0)
    ref = build(3)
    want = [update_as_row(ref.update((l, h, l, l, 0.0, 0)), 1) for h, l in bars[:at]]
    good = build(3).batch([h for h, _ in bars[:at]], [l for _, l in bars[:at]])
    assert_rows_equal(as_rows(good, 1), want, "the bars before the bad one")
    obj = build(3)
    with pytest.raises(ValueError, match="low"):
        obj.batch([h for h, _ in bars], [l for _, l in bars])
    # The bars before the bad one are in the state, the rest are not.
    tail = [(101.0, 99.0), (103.0, 100.0), (100.5, 98.0), (102.0, 101.5)] * 3
    assert_rows_equal([update_as_row(obj.update((l, h, l, l, 0.0, 0)), 1) for h, l in tail],
                      [update_as_row(ref.update((l, h, l, l, 0.0, 0)), 1) for h, l in tail],
                      f"state after the bad bar at {at}")
