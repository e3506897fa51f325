"""A window of equal values answers its exact zero-variance value.

The classes on re-centred running sums (single series, pairs, the regression
window) follow their window by subtracting the values that leave; when the
window turns flat between two re-centrings, the shared block re-centres at once
on the flat value, so the answer is the exact flat one (0.0 for a variance, a
correlation, a beta; 1.0 for R-squared; the value itself for a mean or a line)
rather than a rounding residue divided into. Ordinary windows keep their bits.
"""
import math
import random

import pytest

import tavelo
from harness import bits, flatten
from test_every_class import COLUMN_INDEX, surface

NAN = float("nan")


def as_row(value):
    """An answer (update's or a batch row) as a flat tuple of floats, NaN for none."""
    if value is None:
        return None
    row = tuple(NAN if v is None else float(v) for v in flatten(value))
    return None if all(math.isnan(v) for v in row) else row


def batch_rows(result):
    rows = result.tolist() if hasattr(result, "shape") else list(result)
    return [as_row(r) for r in rows]


def same(a, b):
    if a is None or b is None:
        return a is None and b is None
    return len(a) == len(b) and all(bits(x) == bits(y) for x, y in zip(a, b))


def columns_of(name, rows):
    """The batch arguments of a class for a list of update argument tuples."""
    kinds = surface.CLASSES[name]["update"]
    if kinds == ("candle",):
        cols = [COLUMN_INDEX[c] for c in surface.CLASSES[name]["batch"]]
        return [[r[0][k] for r in rows] for k in cols]
    return [list(col) for col in zip(*rows)]


def methods_of(name):
    return [m for m in ("batch", "batch_fast")
            if m in surface.METHOD_SETS[surface.CLASSES[name]["set"]]]


def answers(name, args, rows):
    """Every method's answers for the rows: {method: [row or None]}."""
    cls = getattr(tavelo, name)
    obj = cls(*args)
    out = {"update": [as_row(obj.update(*r)) for r in rows]}
    for m in methods_of(name):
        out[m] = batch_rows(getattr(cls(*args), m)(*columns_of(name, rows)))
    return out


# ---- the reported cases and a few more: the last answer, on every method

R = [0.03, -0.05, 0.03, -0.01, 0.01, -0.05, -0.05, -0.03, 0.05, 0.01, 0.01, 0.01, 0.01]
P = [92.9, 109.6, 102.8, 106.0, 96.7, 94.1, 109.6, 101.3, 92.7, 107.9, 100.1, 100.1, 100.1,
     100.1]
A = [4.2, 3.0, 5.6, 3.3, 7.9, 3.3, 0.8]
B = [1.5, 5.6, 4.3, 1.0, 0.3, 0.3, 0.3]


def single(xs):
    return [(x,) for x in xs]


def pairs(a, b):
    return list(zip(a, b))


# (class, constructor arguments, update rows, the last answer), the answers
# before the window turns flat being residues of 1e-20 .. 5e7 before the mend.
FLAT_CASES = [
    ("SharpeRatio", (4,), single(R), (0.0,)),
    ("M2Measure", (3, 0.001, 0.02), single([-0.04, -0.02, 0.02, 0.02, 0.04, 0.04, 0.04]), (0.0,)),
    ("Skewness", (4,), single(P), (0.0,)),
    ("Kurtosis", (4,), single(P), (0.0,)),
    ("RSquared", (3,), single([1.0, 2.5, 0.7, 3.3, 0.3, 0.3, 0.3]), (1.0,)),
    ("Beta", (3,), pairs(A, B), (0.0,)),
    ("TreynorRatio", (3,), pairs(A, B), (0.0,)),
    ("Alpha", (3,), pairs(A, B), (4.0,)),
    ("InformationRatio", (3,), pairs([-0.06, -0.01, -0.04, -0.1, 0.11, 0.11, 0.11],
                                     [0.07, 0.01, 0.03, -0.06, 0.01, 0.01, 0.01]), (0.0,)),
    ("FundingRateZScore", (3,), single([-0.01, 0.01, -0.02, -0.02, -0.02]), (0.0,)),
    ("PearsonCorrelation", (3,), pairs([2.62, -2.87, 6.66, 1.78, 1.54, 1.54, 1.54, 1.54],
                                       [6.85, 5.74, 6.41, 3.48, -0.11, -1.3, 4.91, 7.24]), (0.0,)),
    ("PairSpreadZScore", (3, 3), pairs([8.96, 6.89, 4.22, 4.22, 4.22, 4.22, 4.22],
                                       [5.53, 3.95, 8.49, 8.49, 8.49, 8.49, 8.49]), (0.0,)),
    ("ZScore", (3,), single([-0.01, -0.04, 0.03, 0.04, -0.01, -0.01, -0.01]), (0.0,)),
    ("Variance", (3,), single([-0.03, 0.03, -0.04, 0.01, -0.03, -0.03, -0.03]), (0.0,)),
    ("CoefficientOfVariation", (3,), single([2.08, 8.98, -0.66, -3.92, 3.4, 3.4, 3.4]), (0.0,)),
    ("StdDev", (3,), single([0.27, 7.18, 0.41, 7.14, 4.53, -3.56, -3.56, -3.56]), (0.0,)),
    ("BollingerBands", (3,), single([3.48, 7.72, 1.57, 1.57, 1.57]), (1.57, 1.57, 1.57, 0.0)),
    ("LinearRegression", (3,), single([-3.64, -3.1, -1.96, 8.52, 1.11, 1.11, 1.11]), (1.11,)),
    ("TSF", (3,), single([7.22, -4.38, 3.6, -4.37, 5.06, -0.37, -0.37, -0.37]), (-0.37,)),
    ("LinRegSlope", (3,), single([0.75, -2.89, -0.89, -0.89, -0.89]), (0.0,)),
    ("RollingCorrelation", (3,), pairs([-3.16, 2.0, 4.15, -1.23, -0.41, 4.49, 4.09, -3.64],
                                       [6.02, -3.53, 6.38, 8.6, 4.57, 4.57, 4.57, 4.57]), (0.0,)),
    ("RollingCovariance", (3,), pairs([3.99, 6.29, -0.17, -3.18, -0.91, 6.11, -1.2, -0.15],
                                      [6.29, 6.74, -2.43, -1.1, 6.3, 6.3, 6.3, 6.3]), (0.0,)),
]


@pytest.mark.parametrize("name, args, rows, want", FLAT_CASES,
                         ids=[c[0] for c in FLAT_CASES])
def test_flat_window_answers_its_exact_value(name, args, rows, want):
    for method, got in answers(name, args, rows).items():
        assert same(got[-1], want), (method, got[-1])


def test_cointegration_hedge_ratio_of_a_flat_benchmark_is_zero():
    a = [-2.89, 7.86, 6.96, 6.93, -4.26, -3.72]
    b = [6.38, 1.57, 0.18, 0.18, 0.18, 0.18]
    got = answers("Cointegration", (4, 0), pairs(a, b))
    for method, rows in got.items():
        assert bits(rows[-1][0]) == bits(0.0), method
        # beta 0: the spread is the newest a less the window mean of a.
        assert rows[-1][1] == pytest.approx(-3.72 - (6.96 + 6.93 - 4.26 - 3.72) / 4, abs=1e-12)


# Ordinary windows: the answers computed before the mend, bit for bit.
ORDINARY_CASES = [
    ("SharpeRatio", (4,), single(R[:11]), "0x1.3988e1409212fp-2"),
    ("M2Measure", (4, 0.001, 0.02), single(R[:11]), "0x1.aaba5b8df8263p-8"),
    ("Skewness", (4,), single(P[:11]), "-0x1.c1515a8403bfbp-4"),
    ("Kurtosis", (4,), single(P[:11]), "-0x1.059574484117cp+0"),
    ("RSquared", (3,), single([1.0, 2.5, 0.7, 3.3, 0.3]), "0x1.edfd6d58c3898p-7"),
    ("Beta", (3,), pairs(A[:5], B[:5]), "-0x1.69479ec2da0aep-3"),
    ("TreynorRatio", (3,), pairs(A[:5], B[:5]), "-0x1.fbeb3922e016ap+4"),
    ("Alpha", (3,), pairs(A[:5], B[:5]), "0x1.7b7982dc6eda3p+2"),
    ("PearsonCorrelation", (3,), pairs(B[:5], A[:5]), "-0x1.4f8cbb6bf5ca7p-3"),
    ("InformationRatio", (3,), pairs(A[:5], B[:5]), "0x1.1a47dfa91201ap+0"),
    ("FundingRateZScore", (3,), single(R[:10]), "-0x1.e9e5dff4e43d8p-54"),
]


@pytest.mark.parametrize("name, args, rows, want", ORDINARY_CASES,
                         ids=[c[0] for c in ORDINARY_CASES])
def test_ordinary_window_keeps_its_bits(name, args, rows, want):
    got = answers(name, args, rows)
    for method in ("update", "batch"):
        assert bits(got[method][-1][0]) == bits(float.fromhex(want)), method


@pytest.mark.parametrize("name, args, cols, want", [
    ("Skewness", (4,), (P[:11],), "-0x1.c1515a8403beep-4"),
    ("PearsonCorrelation", (3,), (B[:5], A[:5]), "-0x1.4f8cbb6bf5ca8p-3"),
])
def test_ordinary_window_keeps_its_kernel_bits(name, args, cols, want):
    got = getattr(tavelo, name)(*args).batch_fast(*cols)[-1]
    assert bits(got) == bits(float.fromhex(want))


# ---- windows evaluated afresh: equal values leave no residue either

@pytest.mark.parametrize("name, args, rows, want", [
    # Equal returns after the oldest make a straight cumulative curve: no
    # residual, 0.0 (its rounded running totals gave 1.8e15 before the mend).
    ("KRatio", (5,), single(R), "0x0p+0"),
    ("KRatio", (7,), single([0.3, -0.2] + [0.7] * 9), "0x0p+0"),
    ("KRatio", (3,), single([0.5, 0.5, 0.5]), "0x0p+0"),
    ("KRatio", (5,), single(R[:9]), "-0x1.0623d47e2cf64p+1"),
    # Equal lagged spreads have zero variance: 0.0 (1.0 before the mend).
    ("SpreadAr1Coefficient", (7,), pairs([3.1, 2.2] + [0.1] * 7, [0.0] * 9), "0x0p+0"),
    ("SpreadAr1Coefficient", (10,), pairs([5.0, 1.0] + [0.7] * 10, [0.0] * 12), "0x0p+0"),
    ("SpreadAr1Coefficient", (4,), pairs(A, B), "-0x1.6f7a988cd0c0cp-2"),
])
def test_windows_evaluated_afresh_answer_the_flat_value(name, args, rows, want):
    for method, got in answers(name, args, rows).items():
        assert bits(got[-1][0]) == bits(float.fromhex(want)), (method, got[-1])


@pytest.mark.parametrize("a_flat", [True, False])
def test_lead_lag_of_a_constant_series_is_zero_at_lag_zero(a_flat):
    # Before the mend a constant 0.1 left residues of 1e-16 that picked a lag.
    rng = random.Random(11)
    const = [0.1] * 40
    other = [round(rng.uniform(1, 9), 2) for _ in const]
    a, b = (const, other) if a_flat else (other, const)
    for method, got in answers("LeadLagCrossCorrelation", (11, 2), pairs(a, b)).items():
        assert all(same(r, (0.0, 0.0)) for r in got[14:]), method


def test_lead_lag_keeps_its_bits():
    got = answers("LeadLagCrossCorrelation", (3, 1), pairs(A[:6], B[:6]))
    for method, rows in got.items():
        assert rows[-1][0] == -1.0
        assert bits(rows[-1][1]) == bits(float.fromhex("-0x1.644071dfddbd7p-1")), method


# ---- KylesLambda: a window of equal signed sizes

def kyle_rows(sizes, mids, buys=None):
    buys = buys or [True] * len(sizes)
    return [(100.0, s, b, m) for s, b, m in zip(sizes, buys, mids)]


MIDS = [100, 100.5, 100.25, 101, 100.75, 100]


@pytest.mark.parametrize("window, rows, want", [
    # The reported case: before the mend the residue (about 1e-18) gave -4.0.
    (3, kyle_rows([0.1, 0.1, 0.2, 0.3, 0.3, 0.3], MIDS), 0.0),
    # Sells: signed sizes all -0.7.
    (3, kyle_rows([0.2, 0.5, 0.7, 0.7, 0.7, 0.7], MIDS, [True, True] + [False] * 4), 0.0),
    (2, kyle_rows([0.1, 0.3, 0.1, 0.1, 0.1, 0.1], MIDS), 0.0),
    # Equal sizes on both sides are not equal signed sizes.
    (2, kyle_rows([0.3] * 6, MIDS, [True, False, True, False, True, False]),
     0.8333333333333334),
    # Ordinary windows keep their bits.
    (3, kyle_rows([0.1, 0.1, 0.2, 0.3, 0.3], MIDS[:5]), 4.999999999999999),
    (3, kyle_rows([0.1, 0.1, 0.2, 0.3, 0.3, 0.25], MIDS), 20.000000000000025),
])
def test_kyles_lambda_of_equal_signed_sizes(window, rows, want):
    for method, got in answers("KylesLambda", (window,), rows).items():
        assert bits(got[-1][0]) == bits(want), (method, got[-1])


# ---- the sweep: every class on these sums, ordinary data then a flat stretch

# (class, constructor arguments, kind of input) for every class whose answer
# depends only on its windows. KaseDevStop, Inertia, TtmSqueeze, RVIVolatility
# and DynamicMomentumIndex also carry older state (a trend direction, smoothed
# averages, an RSI) and rely on the block checks of tests/core.
SWEEP = [
    ("Variance", (3,), "value"), ("ZScore", (4,), "value"),
    ("CoefficientOfVariation", (3,), "value"), ("Skewness", (3,), "value"),
    ("Kurtosis", (5,), "value"), ("BollingerBands", (3, 2.0), "value"),
    ("StdDev", (4,), "value"), ("BollingerBandwidth", (3, 2.0), "value"),
    ("PercentB", (4, 2.0), "value"), ("DoubleBollinger", (3, 1.0, 2.0), "value"),
    ("SharpeRatio", (3, 0.001), "value"), ("M2Measure", (4, 0.001, 0.02), "value"),
    ("HistoricalVolatility", (3, 252), "value"), ("RealizedVolatility", (3,), "value"),
    ("JumpIndicator", (3, 3.0), "value"), ("VolatilityOfVolatility", (3, 3), "value"),
    ("RegimeLabel", (3, 4), "value"),
    ("LinearRegression", (3,), "value"), ("TSF", (4,), "value"),
    ("LINEARREG_INTERCEPT", (3,), "value"), ("LinRegSlope", (5,), "value"),
    ("LinRegAngle", (3,), "value"), ("RSquared", (4,), "value"), ("CFO", (3,), "value"),
    ("TsfOscillator", (3,), "value"), ("FundingRateZScore", (3,), "value"),
    ("YangZhangVolatility", (3, 252), "candle"), ("VolatilityCone", (3, 5), "candle"),
    ("VolatilityRatio", (3,), "candle"),
    ("PearsonCorrelation", (3,), "pair"), ("RollingCorrelation", (3,), "pair"),
    ("RollingCovariance", (4,), "pair"), ("Beta", (3,), "pair"),
    ("PairwiseBeta", (3,), "pair"), ("BetaNeutralSpread", (4,), "pair"),
    ("TreynorRatio", (3, 0.001), "pair"), ("Alpha", (3, 0.001), "pair"),
    ("InformationRatio", (3,), "pair"), ("Cointegration", (4, 0), "pair"),
    ("SpreadBollingerBands", (3, 2.0), "pair"), ("PairSpreadZScore", (3, 4), "pair"),
    ("KylesLambda", (3,), "trade"),
]


def ordinary_rows(kind, n, rng):
    def r():
        return round(rng.uniform(1.0, 9.0), 2)
    if kind == "value":
        return [(r(),) for _ in range(n)]
    if kind == "pair":
        return [(r(), r()) for _ in range(n)]
    if kind == "trade":
        return [(100.0, r(), rng.random() < 0.5, 100.0 + r()) for _ in range(n)]
    rows = []
    for i in range(n):
        o, c = r(), r()
        rows.append(((o, max(o, c) + 0.5, min(o, c) - 0.5, c, 1000.0 + r(), 60 * i),))
    return rows


def flat_rows(kind, n, value, start):
    if kind == "value":
        return [(value,)] * n
    if kind == "pair":
        return [(value, value / 2)] * n
    if kind == "trade":  # equal sizes, the mid rising by the same step
        return [(100.0, value, True, 100.0 + 0.25 * (start + i)) for i in range(n)]
    return [((value,) * 4 + (1000.0, 60 * (start + i)),) for i in range(n)]


@pytest.mark.parametrize("value", [4.1, 0.1, 7.7])
@pytest.mark.parametrize("name, args, kind", SWEEP, ids=[s[0] for s in SWEEP])
def test_every_class_on_the_sums_answers_the_flat_value(name, args, kind, value):
    # A fresh object fed only the flat stretch holds exact sums (every offset
    # from its first value is 0): once its answer settles, an object that saw
    # ordinary data first must give the same bits, wherever its re-centring
    # schedule stands.
    rng = random.Random(f"{name} {value}")
    tail = 30
    for prefix in range(2, 14):
        head = ordinary_rows(kind, prefix, rng)
        flat = flat_rows(kind, tail, value, prefix)
        want = answers(name, args, flat)
        settled = tail - 1
        while settled > 0 and same(want["update"][settled - 1], want["update"][-1]):
            settled -= 1
        assert settled < tail - 5
        got = answers(name, args, head + flat)
        for method, rows in got.items():
            for i in range(settled, tail):
                assert same(rows[prefix + i], want["update"][i]), (method, prefix, i)


# ---- the vectorised kernels: flat windows anywhere in a long input

def walk_with_flat_stretches(n, period, seed):
    rng = random.Random(seed)
    x = [100.0]
    while len(x) < n:
        if rng.random() < 0.05:
            x.extend([x[-1]] * rng.choice([period - 1, period, period + 3, 2 * period]))
        else:
            x.append(round(x[-1] + rng.gauss(0, 1), 2))
    return x[:n]


def flat_ends(x, period):
    """The indices whose window of `period` inputs is flat."""
    return [i for i in range(period - 1, len(x)) if len(set(x[i - period + 1:i + 1])) == 1]


@pytest.mark.parametrize("period", [3, 5, 20])
@pytest.mark.parametrize("name", ["Skewness", "BollingerBands", "PearsonCorrelation"])
def test_kernels_answer_the_flat_value(name, period):
    # Long enough to cross the kernels' blocks and laps of re-summation.
    x = walk_with_flat_stretches(3000, period, seed=period)
    y = [round(v * 0.5 + math.sin(i), 2) for i, v in enumerate(x)]
    cols = (x,) if name != "PearsonCorrelation" else (y, x)
    cls = getattr(tavelo, name)
    fast = batch_rows(cls(period).batch_fast(*cols))
    exact = batch_rows(cls(period).batch(*cols))
    ends = flat_ends(x, period)
    assert len(ends) > 20
    for i in ends:
        assert same(fast[i], exact[i]), i
        if name == "BollingerBands":
            assert fast[i] == (x[i], x[i], x[i], 0.0)
        else:
            assert fast[i] == (0.0,)
    for i in range(period - 1, len(x)):  # everywhere else, to rounding
        assert fast[i] == pytest.approx(exact[i], rel=1e-6, abs=1e-6), i
