"""Price columns that move a rolling window's running sums far from where they
started: single bad prints, level moves, repeated prints and shifts, and
columns that fall by a constant factor a bar.

Plain Python (no tavelo import): the window-event tests and
bench/window_events.py build the same columns from here.

Every event column is laid out around a window of `window` inputs: the event
comes at bar `start` (after a warm-up longer than the window) and the column
runs on for two windows and a few bars past it, so that the bars where the
event is inside the window and the bars after it has left are all there.
"""
import random

MARGIN = 20      # bars of ordinary walk before the event, past the warm-up
TAIL = 6         # bars past two windows after the event
REPEAT_EXTRA = 150  # further bars of the columns whose event repeats


def tick_walk(n, seed, start, tick, digits=None):
    """A walk by -1, 0 or +1 ticks a bar (each value rounded to `digits`
    decimals when given, as quoted prices are)."""
    rng = random.Random(seed)
    out, x = [], start
    for _ in range(n):
        x += tick * rng.choice((-1, 0, 0, 1))
        if digits is not None:
            x = round(x, digits)
        out.append(x)
    return out


def gauss_walk(n, seed, start, step):
    rng = random.Random(seed)
    out, x = [], start
    for _ in range(n):
        x += rng.gauss(0.0, step)
        out.append(x)
    return out


def _print_at(xs, i, factor):
    xs[i] = xs[i] * factor
    return xs


def layout(window, repeats=False):
    """(start, length) of an event column for a window of `window` inputs."""
    start = window + MARGIN
    length = start + 2 * window + TAIL + (REPEAT_EXTRA if repeats else 0)
    return start, length


def _single_print(start_level, tick, digits, factor, seed):
    def build(window, quiet=False):
        start, n = layout(window)
        xs = tick_walk(n, seed, start_level, tick, digits)
        return (xs if quiet else _print_at(xs, start, factor)), start
    return build


def _level_move(start_level, tick, digits, to_level, seed):
    """The walk continues from `to_level` at the event (moves there and stays)."""
    def build(window, quiet=False):
        start, n = layout(window)
        xs = tick_walk(n, seed, start_level, tick, digits)
        shift = to_level - xs[start]
        # Quiet: the whole walk at the higher of the two levels.
        first = 0 if quiet else start
        if not quiet or to_level > start_level:
            xs[first:] = [x + shift if digits is None else round(x + shift, digits)
                          for x in xs[first:]]
        return xs, start
    return build


def _shifts(every, size, seed):
    def build(window, quiet=False):
        start, n = layout(window, repeats=True)
        xs = tick_walk(n, seed, 100.0, 0.01, 2)
        if quiet:
            # The whole walk at the highest level the shifts reach.
            top = size * ((n - 1 - start) // every + 1)
            return [round(x + top, 2) for x in xs], start
        out = [round(x + size * ((i - start) // every + 1), 2) if i >= start else x
               for i, x in enumerate(xs)]
        return out, start
    return build


def _prints_every(every, factor, seed):
    def build(window, quiet=False):
        start, n = layout(window, repeats=True)
        xs = tick_walk(n, seed, 100.0, 0.01, 2)
        for i in (() if quiet else range(start, n, every)):
            xs[i] *= factor
        return xs, start
    return build


# name -> build(window, quiet=False) -> (column, first event bar); with `quiet`,
# the same walk without the event, at the highest level the event column holds
# (the rounding that level costs a window's sums with no event at all).
EVENTS = {
    "cent100_x10": _single_print(100.0, 0.01, 2, 10.0, 1),
    "cent100_x1000": _single_print(100.0, 0.01, 2, 1000.0, 2),
    "cent100_x1e6": _single_print(100.0, 0.01, 2, 1e6, 3),
    "cent100_zero": _single_print(100.0, 0.01, 2, 0.0, 4),
    "half50000_zero": _single_print(50_000.0, 0.5, 1, 0.0, 5),
    "cent50000_halves": _level_move(50_000.0, 0.01, 2, 25_000.0, 6),
    "walk100_to_1000": _level_move(100.0, 0.01, 2, 1000.0, 7),
    "shift5000_every61": _shifts(61, 5000.0, 8),
    "x1000_every50": _prints_every(50, 1000.0, 9),
    "level1e-4_x1000": _single_print(1e-4, 1e-8, None, 1000.0, 10),
    "level1e9_x1000": _single_print(1e9, 1.0, None, 1000.0, 11),
}


def second_walk(n, seed=101):
    """The other input of the pair classes: an ordinary walk of its own."""
    return gauss_walk(n, seed, 50.0, 0.25)


def falling(factor, run, laps, start=100.0):
    """`laps` runs of `run` values, each falling by `factor` a bar from `start`."""
    out = []
    for _ in range(laps):
        x = start
        for _ in range(run):
            out.append(x)
            x *= factor
    return out


# name -> the column (a crafted column does not depend on the window)
CRAFTED = {
    "falls16_60": lambda: falling(1.0 / 16.0, 60, 4),
    "falls2^-0.1_1200": lambda: falling(2.0 ** -0.1, 1200, 3),
}


def ordinary(window, seed=1):
    """An ordinary column: a unit-step walk at 100, eight windows long."""
    return gauss_walk(8 * window + 40, seed, 100.0, 1.0)


# The classes whose windows run on sums, with their input kind, three settings
# (the defaults first), the number of inputs their answer depends on (from the
# class's definition; the tests check it equals warmup_period and that a fresh
# object fed that many inputs answers as the stream does on ordinary data) and
# which outputs carry the inputs' scale (their tolerance is relative to the
# output's typical size rather than to 1).
#
# kind: "value" (one column), "pair" (the event column and an ordinary walk of
# its own). The risk ratios read per-bar returns and FundingRateZScore a funding
# rate: they get the same columns, which are as good columns of either as any.
def _p(default, low, high):
    return [(default,), (low,), (high,)]


def _rsi_memory(n):
    """Bars after which a Wilder average of period n keeps less than 1e-30 of
    an input: ConnorsRSI's two RSI lines remember every input, fading by
    (1 - 1/n) a bar, so its window is counted on to there."""
    import math
    return math.ceil(30 * math.log(10) / -math.log1p(-1.0 / n))


SAME = lambda *a: a[0]  # noqa: E731  (the window is the period)
PLUS1 = lambda *a: a[0] + 1  # noqa: E731  (over changes: one input more)

CLASSES = {
    # name: (kind, settings, window(*settings), scale flags per output)
    "Kurtosis": ("value", _p(20, 14, 50), SAME, (False,)),
    "Skewness": ("value", _p(20, 14, 50), SAME, (False,)),
    "Variance": ("value", _p(20, 14, 50), SAME, (True,)),
    "StdDev": ("value", _p(20, 14, 50), SAME, (True,)),
    "ZScore": ("value", _p(20, 14, 50), SAME, (False,)),
    "CoefficientOfVariation": ("value", _p(20, 14, 50), SAME, (False,)),
    "BollingerBands": ("value", [(20, 2.0), (14, 2.0), (50, 2.5)], SAME, (True,) * 4),
    "BollingerBandwidth": ("value", [(20, 2.0), (14, 2.0), (50, 2.5)], SAME, (False,)),
    "PercentB": ("value", [(20, 2.0), (14, 2.0), (50, 2.5)], SAME, (False,)),
    "DoubleBollinger": ("value", [(20, 1.0, 2.0), (14, 1.0, 2.0), (50, 1.5, 3.0)], SAME,
                        (True,) * 5),
    "SpreadBollingerBands": ("pair", [(20, 2.0), (14, 2.0), (50, 2.5)], SAME, (True,) * 4),
    "PairSpreadZScore": ("pair", [(20, 20), (14, 10), (50, 30)],
                         lambda b, z: b + z - 1, (False,)),
    "RollingCorrelation": ("pair", _p(20, 14, 50), PLUS1, (False,)),
    "PearsonCorrelation": ("pair", _p(20, 14, 50), SAME, (False,)),
    "RollingCovariance": ("pair", _p(20, 14, 50), PLUS1, (True,)),
    "Beta": ("pair", _p(20, 14, 50), SAME, (True,)),
    "RSquared": ("value", _p(14, 9, 35), SAME, (False,)),
    "LinRegSlope": ("value", _p(14, 9, 35), SAME, (True,)),
    "LinRegAngle": ("value", _p(14, 9, 35), SAME, (False,)),
    "TsfOscillator": ("value", _p(14, 9, 35), SAME, (False,)),
    "CFO": ("value", _p(14, 9, 35), SAME, (False,)),
    # (hedge_ratio, spread, adf_stat)
    "Cointegration": ("pair", [(30, 1), (20, 1), (60, 2)], SAME, (True, True, False)),
    "BetaNeutralSpread": ("pair", _p(20, 14, 50), SAME, (True,)),
    "SharpeRatio": ("value", [(20, 0.0), (14, 0.0), (50, 0.001)], SAME, (False,)),
    "M2Measure": ("value", [(20, 0.0, 0.02), (14, 0.0, 0.02), (50, 0.001, 0.05)], SAME,
                  (False,)),
    "InformationRatio": ("pair", _p(20, 14, 50), SAME, (False,)),
    "TreynorRatio": ("pair", [(20, 0.0), (14, 0.0), (50, 0.001)], SAME, (True,)),
    "FundingRateZScore": ("value", _p(20, 14, 50), SAME, (False,)),
    "UlcerIndex": ("value", _p(14, 9, 35), lambda p: 2 * p - 1, (False,)),
    "VolatilityOfVolatility": ("value", [(20, 20), (14, 10), (50, 30)],
                               lambda v, w: v + w, (True,)),
    "RealizedVolatility": ("value", _p(20, 14, 50), PLUS1, (True,)),
    "HistoricalVolatility": ("value", [(20, 252), (14, 252), (50, 365)], PLUS1, (True,)),
    "BipowerVariation": ("value", _p(20, 14, 50), PLUS1, (True,)),
    "CMO": ("value", _p(14, 9, 35), PLUS1, (False,)),
    "VerticalHorizontalFilter": ("value", _p(28, 14, 60), PLUS1, (False,)),
    "DPO": ("value", _p(20, 14, 50), SAME, (True,)),
    "DisparityIndex": ("value", _p(14, 9, 35), SAME, (False,)),
    "Alpha": ("pair", [(20, 0.0), (14, 0.0), (50, 0.001)], SAME, (True,)),
    "PairwiseBeta": ("pair", _p(20, 14, 50), PLUS1, (True,)),
    # (macd, signal, histogram) of simple averages
    "MACDEXT": ("value", [(12, 0, 26, 0, 9, 0), (5, 0, 13, 0, 4, 0), (24, 0, 52, 0, 18, 0)],
                lambda f, fm, s, sm, g, gm: max(f, s) + g - 1, (True,) * 3),
    "KST": ("value", [(10, 15, 20, 30, 10, 10, 10, 15, 9), (5, 7, 10, 15, 5, 5, 5, 7, 4),
                      (12, 18, 24, 36, 12, 12, 12, 18, 9)],
            lambda r1, r2, r3, r4, s1, s2, s3, s4, g: max(r1 + s1, r2 + s2, r3 + s3, r4 + s4)
            + g - 1, (False, False)),
    "TII": ("value", [(60, 30), (20, 10), (100, 50)], lambda s, d: s + d - 1, (False,)),
    "Coppock": ("value", [(14, 11, 10), (7, 5, 5), (28, 22, 20)],
                lambda lo, sh, w: max(lo, sh) + w, (False,)),
    "ConnorsRSI": ("value", [(3, 2, 100), (2, 2, 30), (4, 3, 60)],
                   lambda r, s, k: k + 1, (False,)),
}


def memory(name, settings):
    """Inputs after which the answer no longer depends on an input: the window,
    and for ConnorsRSI the window and the fading of its RSI lines."""
    window = CLASSES[name][2](*settings)
    if name == "ConnorsRSI":
        window += _rsi_memory(max(settings[0], settings[1]))
    return window
