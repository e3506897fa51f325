"""The rolling least-squares window after bad prints and level moves: every
user of the window (the five line classes, CFO, TsfOscillator, RSquared,
Inertia) answers, at every bar, what a fresh object fed only that bar's window
answers, and what exact least squares over the window gives; batch equals
update bit for bit on the same streams and leaves the object where the updates
leave it.

The tolerance is 1e-9 times the larger of the answer's magnitude (at least 1
for the bounded answers; the median magnitude of the column for the slope and
the fitted values, which pass near zero) and the rounding scale of the window
itself: a window that holds a bad print or straddles a level move has a spread
far above its answer, and no double computation of it, the fresh one
included, is closer than that."""
import functools
import math
import random
import statistics
from fractions import Fraction

import pytest

import tavelo
from harness import assert_rows_equal, check_batch_equals_update, update_as_row

TOL = 1e-9
DEGREES = 57.29577951308232  # 180 / pi, as LinRegAngle scales


def cent_walk(count, level, seed):
    """A walk of cent steps (some bars unchanged) from `level`."""
    rng = random.Random(seed)
    x, out = level, []
    for _ in range(count):
        x = round(x + rng.choice((-0.01, 0.0, 0.01, 0.01, -0.01)), 2)
        out.append(x)
    return out


def times_at(xs, at, factor):
    xs = list(xs)
    xs[at] = xs[at] * factor
    return xs


def ladder(xs, at):
    """Seven bad prints in a row, each 1e4 times the next: as they leave one by
    one the window re-centres early on each, past the lap's budget."""
    xs = list(xs)
    for j in range(7):
        xs[at + j] = xs[at + j] * 1e4 ** (7 - j)
    return xs


def _length(n):
    return max(8 * n, 300)


def event_bar(n):
    """Where a stream's event comes: near its middle, on the first bar of a
    lap (the ladder's prints then leave one by one within a single lap)."""
    return _length(n) // 2 // n * n


# name -> (the stream for a period n)


EVENTS = {
    "print_x1000": lambda n: times_at(cent_walk(_length(n), 100.0, 3), event_bar(n), 1e3),
    "print_x1e6": lambda n: times_at(cent_walk(_length(n), 100.0, 4), event_bar(n), 1e6),
    "print_zero": lambda n: times_at(cent_walk(_length(n), 100.0, 5), event_bar(n), 0.0),
    "halved_50000": lambda n: [v if i < event_bar(n) else v / 2
                               for i, v in enumerate(cent_walk(_length(n), 50000.0, 6))],
    "jump_100_to_1000": lambda n: [v if i < event_bar(n) else v + 900.0
                                   for i, v in enumerate(cent_walk(_length(n), 100.0, 7))],
    "shift_5000_every_61": lambda n: [v + 5000.0 * (i // 61)
                                      for i, v in enumerate(cent_walk(_length(n), 100.0, 8))],
    "print_ladder": lambda n: ladder(cent_walk(_length(n), 100.0, 9), event_bar(n)),
}


@functools.lru_cache(maxsize=None)
def stream(event, n):
    return tuple(EVENTS[event](n))


# ---------------------------------------------------------------- exact oracle

def exact_lines(xs, n):
    """Per bar from n - 1 on: (slope, value at position 0, central sum of squares)
    of the least-squares line through the window, in exact fractions."""
    ys = [Fraction(v) for v in xs]
    sx = Fraction(n * (n - 1), 2)
    xden = n * Fraction((n - 1) * n * (2 * n - 1), 6) - sx * sx
    sy = sum(ys[:n - 1], Fraction(0))
    syy = sum((y * y for y in ys[:n - 1]), Fraction(0))
    siy = sum((i * y for i, y in enumerate(ys[:n - 1])), Fraction(0))
    out = {}
    for t in range(n - 1, len(ys)):
        if t >= n:  # the oldest leaves, every other moves down a position
            old = ys[t - n]
            sy -= old
            syy -= old * old
            siy -= sy
        y = ys[t]
        siy += (n - 1) * y
        sy += y
        syy += y * y
        m = (n * siy - sx * sy) / xden
        b = (sy - sx * m) / n
        out[t] = (m, b, syy - sy * sy / n, xden)
    return out


def exact_answer(name, n, x, line):
    m, b, ssy, xden = line
    if name == "LinearRegression":
        return float(b + (n - 1) * m)
    if name == "TSF":
        return float(b + n * m)
    if name == "LINEARREG_INTERCEPT":
        return float(b)
    if name == "LinRegSlope":
        return float(m)
    if name == "LinRegAngle":
        return math.atan(float(m)) * DEGREES
    if name == "RSquared":
        return 1.0 if ssy == 0 else float(min(1, m * m * (xden / n) / ssy))
    end = b + ((n - 1) * m if name == "CFO" else n * m)
    return float((Fraction(x) - end) * 100 / Fraction(x))


# ---------------------------------------------------------------- the classes

PRICE_CLASSES = {
    "LinearRegression": tavelo.LinearRegression,
    "TSF": tavelo.TSF,
    "LINEARREG_INTERCEPT": tavelo.LINEARREG_INTERCEPT,
    "LinRegSlope": tavelo.LinRegSlope,
    "LinRegAngle": tavelo.LinRegAngle,
    "CFO": tavelo.CFO,
    "TsfOscillator": tavelo.TsfOscillator,
    "RSquared": tavelo.RSquared,
}
# Answers measured against the column's median magnitude (they pass near 0).
MEDIAN_SCALED = {"LinearRegression", "TSF", "LINEARREG_INTERCEPT", "LinRegSlope"}
PERIODS = (14, 5, 50)  # the default and two others


def rounding_scale(name, n, window, x):
    """The size below which no double computation of the window's answer is
    sure: its spread, carried to the answer's units."""
    span = max(window) - min(window)
    if name in ("LinRegSlope", "LinRegAngle"):
        return span / n * (DEGREES if name == "LinRegAngle" else 1.0)
    if name in ("CFO", "TsfOscillator"):
        return 100.0 * span / abs(x) if x != 0.0 else 0.0
    if name == "RSquared":
        return 1.0
    return span


def allowed(name, n, want, window, x, median):
    floor = median if name in MEDIAN_SCALED else 1.0
    return TOL * max(abs(want), floor, rounding_scale(name, n, window, x))


def assert_matches_window(name, n, xs, got, want_of):
    """got[t] (None allowed only while the sums are lost) against want_of(t)
    at every full bar; a zero price repeats CFO's and TsfOscillator's last
    value, which no fresh window has."""
    answers = [abs(g) for g in got[n - 1:] if g is not None]
    median = statistics.median(answers)
    for t in range(n - 1, len(xs)):
        if got[t] is None or (xs[t] == 0.0 and name in ("CFO", "TsfOscillator")):
            continue
        want = want_of(t)
        window = xs[t - n + 1:t + 1]
        assert abs(got[t] - want) <= allowed(name, n, want, window, xs[t], median), \
            f"{name}({n}) bar {t}: {got[t]!r} != {want!r}"


def run_updates(obj, xs):
    return [obj.update(x) for x in xs]


def check_nones(name, n, event, xs, got):
    """No answer is missing after the warm-up, but in the ladder: as its prints
    leave, the window re-centres early on each, and from the fifth on (where
    the lap holds that many: n > 7) the sums are lost until the lap's
    scheduled re-centring, its last bar."""
    missing = [t for t in range(n - 1, len(xs)) if got[t] is None]
    if event != "print_ladder":
        assert missing == [], f"{name}({n}) {event}: no answer at {missing[:5]}"
    elif name != "Inertia":
        at = event_bar(n) + n  # the first print leaves
        assert missing == (list(range(at + 4, at + n - 1)) if n > 7 else []), missing[:5]


@pytest.mark.parametrize("n", PERIODS)
@pytest.mark.parametrize("event", sorted(EVENTS))
@pytest.mark.parametrize("name", sorted(PRICE_CLASSES))
def test_answers_match_a_fresh_window(name, event, n):
    cls = PRICE_CLASSES[name]
    xs = stream(event, n)
    got = run_updates(cls(n), xs)
    check_nones(name, n, event, xs, got)
    fresh = lambda t: cls(n).batch(list(xs[t - n + 1:t + 1]))[-1]  # noqa: E731
    assert_matches_window(name, n, xs, got, fresh)


@functools.lru_cache(maxsize=None)
def exact(event, n):
    return exact_lines(stream(event, n), n)


@pytest.mark.parametrize("n", PERIODS)
@pytest.mark.parametrize("event", sorted(EVENTS))
@pytest.mark.parametrize("name", sorted(PRICE_CLASSES))
def test_answers_match_exact_least_squares(name, event, n):
    xs = stream(event, n)
    got = run_updates(PRICE_CLASSES[name](n), xs)
    lines = exact(event, n)
    assert_matches_window(name, n, xs, got,
                          lambda t: exact_answer(name, n, xs[t], lines[t]))


def candles(closes):
    """A valid candle about each close (Inertia reads the close only)."""
    return [(c, c + 0.5, c - 0.5, c, 10.0, 0) for c in closes]


OHLC_COLUMNS = lambda bars: [[b[k] for b in bars] for k in range(4)]  # noqa: E731


@pytest.mark.parametrize("n", (20, 5, 50))  # Inertia's default and two others
@pytest.mark.parametrize("event", sorted(EVENTS))
def test_inertia_matches_a_fresh_line_over_its_readings(event, n):
    xs = stream(event, n)
    got = run_updates(tavelo.Inertia(14, n), candles(xs))
    volatility = tavelo.RVIVolatility(14)
    readings = [volatility.update(x) for x in xs]
    first = next(i for i, r in enumerate(readings) if r is not None)
    tail = readings[first:]
    assert all(r is not None for r in tail)
    got = got[first:]
    check_nones("Inertia", n, event, tail, got)
    fresh = lambda t: tavelo.LinearRegression(n).batch(tail[t - n + 1:t + 1])[-1]  # noqa: E731
    assert_matches_window("LinearRegression", n, tail, got, fresh)


# ---------------------------------------------------------------- batch == update

@pytest.mark.parametrize("n", PERIODS)
@pytest.mark.parametrize("event", sorted(EVENTS))
@pytest.mark.parametrize("name", sorted(PRICE_CLASSES))
def test_batch_equals_update(name, event, n):
    cls = PRICE_CLASSES[name]
    xs = list(stream(event, n))
    check_batch_equals_update(lambda: cls(n), [(x,) for x in xs], lambda a, b: (xs[a:b],),
                              splits=(0.25, 0.5, 0.52, 0.75))


@pytest.mark.parametrize("n", (20, 5))
@pytest.mark.parametrize("event", sorted(EVENTS))
def test_inertia_batch_equals_update(event, n):
    bars = candles(list(stream(event, n)))
    check_batch_equals_update(lambda: tavelo.Inertia(14, n), [(b,) for b in bars],
                              lambda a, b: OHLC_COLUMNS(bars[a:b]), splits=(0.5, 0.52))


@pytest.mark.parametrize("n", PERIODS)
@pytest.mark.parametrize("event", sorted(EVENTS))
@pytest.mark.parametrize("name", sorted(PRICE_CLASSES))
def test_batch_leaves_the_updates_state(name, event, n):
    """A batch of the first bars, then updates: the updates' answers throughout,
    wherever the batch stops (around the event, inside the lost bars, on and
    off the re-centring bars)."""
    cls = PRICE_CLASSES[name]
    xs = list(stream(event, n))
    want = [update_as_row(v, 1) for v in run_updates(cls(n), xs)]
    at = event_bar(n)
    for cut in sorted({n - 1, n, at - n, at, at + 1, at + 3, at + n // 2, at + n,
                       at + 2 * n + 1, len(xs) - 1}):
        obj = cls(n)
        first = [float(v) for v in obj.batch(xs[:cut])]
        rest = [update_as_row(obj.update(x), 1) for x in xs[cut:]]
        assert_rows_equal(first + rest, want, f"{name}({n}) batch of {cut} then updates")
