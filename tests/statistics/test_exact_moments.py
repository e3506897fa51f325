"""Rolling moments against their exact values over the window's doubles.

Each window's inputs are read as the exact rationals the doubles are (a common
power-of-two denominator turns them into integers), the central moments are
formed from the integer power sums without rounding, and only the final ratio
is rounded once to a double (and, for a square root, rounded once more). The
update answers of Variance, Skewness and Kurtosis and the vectorised kernels
(BollingerBands.batch_fast's middle and deviation, PearsonCorrelation.batch_fast,
Skewness.batch_fast) must be within 1e-9 of those values at every bar, on the
columns of window_streams.py: bad prints, level moves, and runs of both.
"""
import math
import random
import statistics
from fractions import Fraction

import pytest

from harness import sibling_module
from tavelo import _tavelo

streams = sibling_module(__file__, "window_streams")

TOLERANCE = 1e-9


def as_integers(xs):
    """Integers v and a power of two D with x = v / D for every x of xs."""
    ratios = [x.as_integer_ratio() for x in xs]
    den = max(d for _, d in ratios)
    return [num * (den // d) for num, d in ratios], den


def power_sums(vs):
    s1 = s2 = s3 = s4 = 0
    for v in vs:
        v2 = v * v
        s1 += v
        s2 += v2
        s3 += v2 * v
        s4 += v2 * v2
    return s1, s2, s3, s4


def central(xs):
    """(n, D, A, B, C) with n^2 m2 = A/D^2, n^3 m3 = B/D^3, n^4 m4 = C/D^4."""
    vs, den = as_integers(xs)
    n = len(vs)
    s1, s2, s3, s4 = power_sums(vs)
    a = n * s2 - s1 * s1
    b = n * n * s3 - 3 * n * s1 * s2 + 2 * s1 ** 3
    c = n ** 3 * s4 - 4 * n * n * s1 * s3 + 6 * n * s1 * s1 * s2 - 3 * s1 ** 4
    return n, den, a, b, c


def exact_variance(xs):
    n, den, a, _, _ = central(xs)
    return float(Fraction(a, (n * den) ** 2))


def exact_skewness(xs):
    """m3 / m2^1.5: its square B^2/A^3 is exact, the sign is B's."""
    _, _, a, b, _ = central(xs)
    if a == 0:
        return None
    return math.copysign(math.sqrt(float(Fraction(b * b, a ** 3))), b)


def exact_kurtosis(xs):
    """m4 / m2^2 - 3 = (C - 3 A^2) / A^2."""
    _, _, a, _, c = central(xs)
    if a == 0:
        return None
    return float(Fraction(c - 3 * a * a, a * a))


def exact_middle(xs):
    vs, den = as_integers(xs)
    return float(Fraction(sum(vs), len(vs) * den))


def exact_deviation(xs):
    return math.sqrt(exact_variance(xs))


def exact_correlation(xs, ys):
    """Sxy / sqrt(Sxx Syy): the square is exact, the sign is Sxy's."""
    vx, _ = as_integers(xs)
    vy, _ = as_integers(ys)
    n = len(vx)
    sx, sy = sum(vx), sum(vy)
    p = n * sum(u * w for u, w in zip(vx, vy)) - sx * sy
    qx = n * sum(u * u for u in vx) - sx * sx
    qy = n * sum(w * w for w in vy) - sy * sy
    if qx == 0 or qy == 0:
        return None
    return math.copysign(math.sqrt(float(Fraction(p * p, qx * qy))), p)


# label: (class, method, output index, exact value over the window(s), scale-carrying)
QUANTITIES = {
    "Variance": ("Variance", "update", 0, exact_variance, True),
    "Skewness": ("Skewness", "update", 0, exact_skewness, False),
    "Kurtosis": ("Kurtosis", "update", 0, exact_kurtosis, False),
    "BollingerBands.batch_fast middle": ("BollingerBands", "batch_fast", 1, exact_middle, True),
    "BollingerBands.batch_fast deviation": ("BollingerBands", "batch_fast", 3,
                                            exact_deviation, True),
    "PearsonCorrelation.batch_fast": ("PearsonCorrelation", "batch_fast", 0,
                                      exact_correlation, False),
    "Skewness.batch_fast": ("Skewness", "batch_fast", 0, exact_skewness, False),
}


def answers(name, settings, method, index, cols):
    obj = getattr(_tavelo, name)(*settings)
    if method == "update":
        out = []
        for a in zip(*cols):
            v = obj.update(*a)
            out.append(math.nan if v is None else float(v[index] if isinstance(v, tuple) else v))
        return out
    result = obj.batch_fast(*cols)
    if hasattr(result, "typecode"):
        return [float(v) for v in result]
    return [float(row[index]) for row in result.tolist()]


@pytest.mark.parametrize("event", sorted(streams.EVENTS))
@pytest.mark.parametrize("label", sorted(QUANTITIES))
def test_moment_is_the_windows_exact_value(label, event):
    name, method, index, exact, scale = QUANTITIES[label]
    kind, settings_list, window_of, _ = streams.CLASSES[name]
    bad = []
    for settings in settings_list:
        window = window_of(*settings)
        column, _ = streams.EVENTS[event](window)
        cols = (column, streams.second_walk(len(column))) if kind == "pair" else (column,)
        got = answers(name, settings, method, index, cols)
        bars = range(window - 1, len(column))
        want = [exact(*(c[i - window + 1:i + 1] for c in cols)) for i in bars]
        size = statistics.median(abs(w) for w in want if w is not None)
        for i, w in zip(bars, want):
            if w is None or not math.isfinite(w):
                continue
            ref = max(abs(w), size) if scale else max(1.0, abs(w))
            if not abs(got[i] - w) <= TOLERANCE * ref:
                bad.append(f"{settings} bar {i}: {got[i]!r} vs exact {w!r}")
    assert not bad, f"{len(bad)} off: " + "; ".join(bad[:6])


@pytest.mark.parametrize("label,xs,want", [
    # Hand-computed: mean 15/4, deviations -11/4, -7/4, 1/4, 17/4.
    ("variance", [1.0, 2.0, 4.0, 8.0], 115 / 16),
    ("kurtosis", [1.0, 2.0, 4.0, 8.0], float(Fraction(1, 4) * Fraction(14641 + 2401 + 1 + 83521,
                                                                       256)
                                               / Fraction(115, 16) ** 2 - 3)),
    ("skewness", [0.0, 0.0, 3.0], 1 / math.sqrt(2)),   # m3 = 2, m2 = 2
    ("correlation", ([1.0, 2.0, 3.0], [1.0, 3.0, 2.0]), 0.5),
])
def test_exact_values_of_small_windows(label, xs, want):
    value = {"variance": exact_variance, "kurtosis": exact_kurtosis,
             "skewness": exact_skewness,
             "correlation": lambda p: exact_correlation(*p)}[label](xs)
    assert value == pytest.approx(want, rel=1e-15)


def walk_at(level, move, seed, n=400):
    """A walk of relative moves of size `move` about `level`."""
    rng = random.Random(seed)
    out, x = [], 1.0
    for _ in range(n):
        x *= 1.0 + rng.gauss(0.0, move)
        out.append(x * level)
    return out


# Walks whose values are normal and whose squared offsets are subnormal: moves of
# 1e-3 (window variances of a unit of 2^-1074 or none) and of 1e-2 (thousands).
SUBNORMAL_SQUARES = {
    "1e-160 moves 1e-3": walk_at(1e-160, 1e-3, 41),
    "1e-160 moves 1e-2": walk_at(1e-160, 1e-2, 42),
    "2^-530 moves 1e-3": walk_at(2.0 ** -530, 1e-3, 43),
}
SUBNORMAL_SQUARE_CLASSES = {
    "Variance": (20,), "StdDev": (20,), "ZScore": (20,), "BollingerBands": (20, 2.0),
    "CoefficientOfVariation": (20,), "LinearRegression": (14,), "Kurtosis": (20,),
    "PearsonCorrelation": (20,), "Beta": (20,),
}


def is_answer(v):
    items = v if isinstance(v, tuple) else (v,)
    return all(x is not None and not math.isnan(x) for x in items)


@pytest.mark.parametrize("column", sorted(SUBNORMAL_SQUARES))
@pytest.mark.parametrize("name", sorted(SUBNORMAL_SQUARE_CLASSES))
def test_windows_of_subnormal_squares_answer(name, column):
    """After the warm-up every bar answers, by update and by batch: the sums
    round there at 2^-1074, which is no loss of the window. (Kurtosis answers
    NaN where the window's variance is so small that its square underflows to
    zero, as its formula always has: those bars are left out.)"""
    settings = SUBNORMAL_SQUARE_CLASSES[name]
    xs = SUBNORMAL_SQUARES[column]
    pair = name in ("PearsonCorrelation", "Beta")
    cols = (xs, walk_at(xs[0], 1e-3, 44)) if pair else (xs,)
    obj = getattr(_tavelo, name)(*settings)
    got = [obj.update(*a) for a in zip(*cols)]
    rows = getattr(_tavelo, name)(*settings).batch(*cols)
    rows = list(rows) if hasattr(rows, "typecode") else [tuple(r) for r in rows.tolist()]
    bars = [i for i in range(obj.warmup_period() - 1, len(xs))
            if not (name == "Kurtosis" and got[i] is not None and math.isnan(got[i]))]
    missing = [i for i in bars if not is_answer(got[i])]
    assert not missing, f"update answers None at {len(missing)} bars from {missing[:5]}"
    missing = [i for i in bars if not is_answer(rows[i])]
    assert not missing, f"batch answers NaN at {len(missing)} bars from {missing[:5]}"


@pytest.mark.parametrize("period", [5, 20])
@pytest.mark.parametrize("column", sorted(SUBNORMAL_SQUARES))
def test_variance_of_subnormal_squares_is_the_windows(column, period):
    """Within a few units of 2^-1074 of the window's exact variance (rounded
    once), at every 23rd bar."""
    xs = SUBNORMAL_SQUARES[column]
    obj = _tavelo.Variance(period)
    got = [obj.update(x) for x in xs]
    for i in range(period - 1, len(xs), 23):
        want = exact_variance(xs[i + 1 - period:i + 1])
        assert abs(got[i] - want) <= 2 * period * 2.0 ** -1074 + TOLERANCE * want, (i, got[i], want)
