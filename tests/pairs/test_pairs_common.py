"""Every two-series class of the pairs family: batch equals the update loop bit
for bit (and continues from the current state), reset equals a fresh object,
unequal columns are refused before anything is fed, and the constructors refuse
bad settings with the exact kind and text, in order."""
import array
import math
import random

import numpy as np
import pytest

from harness import argument_notes, check_batch_equals_update, check_reset_equals_fresh, notes
from tavelo import _tavelo as t

NAN = float("nan")
INF = float("inf")
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"

# name -> (small settings, width of a row, equal-length text)
CLASSES = {
    "PearsonCorrelation": ((5,), 1, "x and y must be equal length"),
    "SpearmanCorrelation": ((5,), 1, "x and y must be equal length"),
    "KendallTau": ((5,), 1, "x and y must be equal length"),
    "RollingCorrelation": ((5,), 1, "a and b must be equal length"),
    "RollingCovariance": ((5,), 1, "a and b must be equal length"),
    "Beta": ((5,), 1, "asset and benchmark must be equal length"),
    "PairwiseBeta": ((5,), 1, "a and b must be equal length"),
    "BetaNeutralSpread": ((5,), 1, "a and b must be equal length"),
    "KalmanHedgeRatio": ((1e-4, 1e-3), 3, "a and b must be equal length"),
    "RelativeStrengthAB": ((4, 3), 3, "a and b must be equal length"),
    "PairSpreadZScore": ((4, 5), 1, "a and b must be equal length"),
    "SpreadBollingerBands": ((6, 2.0), 4, "a and b must be equal length"),
    "SpreadAr1Coefficient": ((6,), 1, "a and b must be equal length"),
    "OuHalfLife": ((6,), 1, "a and b must be equal length"),
    "SpreadHurst": ((12,), 1, "a and b must be equal length"),
    "VarianceRatio": ((9, 3), 1, "a and b must be equal length"),
    "Cointegration": ((10, 2), 3, "a and b must be equal length"),
    "GrangerCausality": ((12, 2), 1, "a and b must be equal length"),
    "HasbrouckInformationShare": ((7,), 1, "a and b must be equal length"),
    "LeadLagCrossCorrelation": ((6, 3), 2, "a and b must be equal length"),
    "DistanceSsd": ((5,), 1, "a and b must be equal length"),
}
NAMES = sorted(CLASSES)


def walk_pair(n, seed):
    """Two related positive random walks."""
    rng = random.Random(seed)
    a, b = [100.0], [50.0]
    for _ in range(n - 1):
        common = rng.gauss(0, 1)
        b.append(max(1.0, b[-1] + common + rng.gauss(0, 0.5)))
        a.append(max(1.0, 0.6 * a[-1] + 0.4 * (2 * b[-1]) + rng.gauss(0, 1)))
    return a, b


def cases():
    a, b = walk_pair(240, 3)
    ga, gb = list(a), list(b)
    ga[10], gb[30], ga[31] = NAN, INF, -INF
    ga[60], gb[61], ga[62] = 0.0, -3.0, NAN  # refused by the price-only classes
    rng = random.Random(11)
    huge_a = [rng.choice([1, -1]) * 10 ** rng.uniform(290, 308) for _ in range(80)] + a[:60]
    huge_b = [rng.choice([1, -1]) * 10 ** rng.uniform(290, 308) for _ in range(80)] + b[:60]
    tiny_a = [10 ** rng.uniform(-320, -290) for _ in range(80)]
    tiny_b = [10 ** rng.uniform(-320, -290) for _ in range(80)]
    zeros_a = [0.0, -0.0, 0.0, 1.0, 0.0] * 12 + a[:30]
    zeros_b = [0.0, 0.0, -0.0, 0.0, 2.0] * 12 + b[:30]
    flat_a = [5.0] * 60 + a[:40] + [7.25] * 40
    flat_b = [3.0] * 60 + b[:40] + [3.0] * 40
    spike_a = a[:40] + [1e200] + a[40:120] + [-1e200] + a[120:]
    spike_b = b[:40] + [1.0] + b[40:120] + [1e-200] + b[120:]
    return {"walk": (a, b), "gaps": (ga, gb), "huge": (huge_a, huge_b),
            "tiny": (tiny_a, tiny_b), "zeros": (zeros_a, zeros_b), "flat": (flat_a, flat_b),
            "spike": (spike_a, spike_b)}


CASES = cases()


def maker(name, settings=None):
    cls = getattr(t, name)
    args = CLASSES[name][0] if settings is None else settings
    return lambda: cls(*args)


@pytest.mark.parametrize("small", [False, True], ids=["defaults", "small"])
@pytest.mark.parametrize("case", sorted(CASES))
@pytest.mark.parametrize("name", NAMES)
def test_batch_equals_update_and_reset(name, case, small):
    a, b = CASES[case]
    make = maker(name) if small else getattr(t, name)
    width = CLASSES[name][1]
    args = list(zip(a, b))
    # PearsonCorrelation's batch_fast is a vectorised kernel, equal to update
    # only to rounding on clean fresh input (tests/kernels covers it).
    methods = ["batch"] + (["batch_fast"] if hasattr(getattr(t, name), "batch_fast")
                           and name != "PearsonCorrelation" else [])
    for m in methods:
        check_batch_equals_update(make, args, lambda s, e: (a[s:e], b[s:e]), width=width,
                                  method=m, splits=(0.0, 0.4, 1.0))
    check_reset_equals_fresh(make, args, width=width)


@pytest.mark.parametrize("name", NAMES)
def test_batch_accepts_arrays_and_numpy(name):
    a, b = CASES["walk"]
    want = maker(name)().batch(a, b)
    for conv in (lambda v: array.array("d", v), np.asarray, tuple):
        got = maker(name)().batch(conv(a), conv(b))
        if isinstance(want, array.array):
            assert got.tobytes() == want.tobytes()
        else:
            assert np.array_equal(np.array(got.tolist()), np.array(want.tolist()), equal_nan=True)


@pytest.mark.parametrize("name", NAMES)
def test_unequal_columns_refused_before_anything_is_fed(name):
    a, b = CASES["walk"]
    obj = maker(name)()
    for x, y in zip(a[:3], b[:3]):
        obj.update(x, y)
    text = CLASSES[name][2]
    for m in ["batch"] + (["batch_fast"] if hasattr(obj, "batch_fast") else []):
        with pytest.raises(ValueError) as e:
            getattr(obj, m)(a[3:8], b[3:9])
        assert str(e.value) == text
    ref = maker(name)()
    for x, y in zip(a[:3], b[:3]):
        ref.update(x, y)
    assert obj.is_ready() == ref.is_ready()
    for x, y in zip(a[3:], b[3:]):
        assert repr(obj.update(x, y)) == repr(ref.update(x, y))


@pytest.mark.parametrize("name", NAMES)
def test_first_value_at_warmup_period_and_stays_ready(name):
    a, b = CASES["walk"]
    obj = maker(name)()
    w = obj.warmup_period()
    answers = [obj.update(x, y) for x, y in zip(a, b)]
    first = next(i for i, v in enumerate(answers) if v is not None)
    assert first == w - 1
    assert all(v is not None for v in answers[first:])
    assert obj.is_ready()


@pytest.mark.parametrize("name", NAMES)
def test_non_finite_pair_changes_nothing(name):
    a, b = CASES["walk"]
    obj, ref = maker(name)(), maker(name)()
    for i, (x, y) in enumerate(zip(a[:60], b[:60])):
        if i % 7 == 3:
            assert obj.update(NAN, y) is None
            assert obj.update(x, INF) is None
            assert obj.update(-INF, NAN) is None
        assert repr(obj.update(x, y)) == repr(ref.update(x, y))


@pytest.mark.parametrize("name", NAMES)
def test_update_keywords_and_conversion_notes(name):
    row_names = {"Beta": ("asset", "benchmark"),
                 "PearsonCorrelation": ("x", "y"), "SpearmanCorrelation": ("x", "y"),
                 "KendallTau": ("x", "y")}.get(name, ("a", "b"))
    obj, ref = maker(name)(), maker(name)()
    a, b = CASES["walk"]
    for x, y in zip(a[:30], b[:30]):
        assert repr(obj.update(**{row_names[0]: x, row_names[1]: y})) == repr(ref.update(x, y))
    with pytest.raises(TypeError) as e:
        obj.update(1.0, "z")
    assert notes(e.value) == argument_notes(row_names[1])


# ---- constructors: kinds and texts, in the order they run

P = "invalid period: "
Q = "invalid parameter: "
CTOR_ERRORS = [
    ("PearsonCorrelation", (0,), P + "pearson correlation needs period >= 2"),
    ("PearsonCorrelation", (1,), P + "pearson correlation needs period >= 2"),
    ("PearsonCorrelation", (16_777_217,), MAX_TEXT),
    ("SpearmanCorrelation", (1,), P + "spearman correlation needs period >= 2"),
    ("SpearmanCorrelation", (16_777_217,), MAX_TEXT),
    ("KendallTau", (0,), P + "Kendall tau needs period >= 2"),
    ("KendallTau", (16_777_217,), MAX_TEXT),
    ("RollingCorrelation", (1,), P + "rolling correlation needs period >= 2"),
    ("RollingCorrelation", (16_777_217,), MAX_TEXT),
    ("RollingCovariance", (0,), P + "rolling covariance needs period >= 2"),
    ("RollingCovariance", (16_777_217,), MAX_TEXT),
    ("Beta", (1,), P + "beta needs period >= 2"),
    ("Beta", (16_777_217,), MAX_TEXT),
    ("PairwiseBeta", (0,), P + "pairwise beta needs period >= 2"),
    ("PairwiseBeta", (16_777_217,), MAX_TEXT),
    ("BetaNeutralSpread", (1,), P + "beta-neutral spread needs period >= 2"),
    ("BetaNeutralSpread", (16_777_217,), MAX_TEXT),
    ("KalmanHedgeRatio", (0.0, 1e-3), Q + "kalman hedge ratio needs delta in (0, 1)"),
    ("KalmanHedgeRatio", (1.0, 1e-3), Q + "kalman hedge ratio needs delta in (0, 1)"),
    ("KalmanHedgeRatio", (1.5, 1e-3), Q + "kalman hedge ratio needs delta in (0, 1)"),
    ("KalmanHedgeRatio", (-0.1, 1e-3), Q + "kalman hedge ratio needs delta in (0, 1)"),
    ("KalmanHedgeRatio", (NAN, 1e-3), Q + "kalman hedge ratio needs delta in (0, 1)"),
    ("KalmanHedgeRatio", (NAN, -1.0), Q + "kalman hedge ratio needs delta in (0, 1)"),
    ("KalmanHedgeRatio", (1e-4, 0.0), Q + "kalman hedge ratio needs observation_var > 0"),
    ("KalmanHedgeRatio", (1e-4, -1.0), Q + "kalman hedge ratio needs observation_var > 0"),
    ("KalmanHedgeRatio", (1e-4, INF), Q + "kalman hedge ratio needs observation_var > 0"),
    ("RelativeStrengthAB", (0, 14), "period must be greater than zero"),
    ("RelativeStrengthAB", (16_777_217, 0), MAX_TEXT),
    ("RelativeStrengthAB", (0, 0), "period must be greater than zero"),
    ("RelativeStrengthAB", (20, 0), "period must be greater than zero"),
    ("RelativeStrengthAB", (20, 16_777_217), MAX_TEXT),
    ("PairSpreadZScore", (1, 0), P + "pair spread z-score needs beta_period >= 2"),
    ("PairSpreadZScore", (16_777_217, 0), MAX_TEXT),
    ("PairSpreadZScore", (2, 0), P + "pair spread z-score needs z_period >= 2"),
    ("PairSpreadZScore", (2, 16_777_217), MAX_TEXT),
    ("SpreadBollingerBands", (1, 2.0), P + "spread bollinger bands needs period >= 2"),
    ("SpreadBollingerBands", (1, -1.0), P + "spread bollinger bands needs period >= 2"),
    ("SpreadBollingerBands", (16_777_217, 2.0), MAX_TEXT),
    ("SpreadBollingerBands", (20, 0.0), Q + "spread bollinger bands needs num_std > 0"),
    ("SpreadBollingerBands", (20, -0.0), Q + "spread bollinger bands needs num_std > 0"),
    ("SpreadBollingerBands", (20, -1.0), Q + "spread bollinger bands needs num_std > 0"),
    ("SpreadBollingerBands", (20, NAN), Q + "spread bollinger bands needs num_std > 0"),
    ("SpreadBollingerBands", (20, INF), Q + "spread bollinger bands needs num_std > 0"),
    ("SpreadAr1Coefficient", (2,), P + "AR(1) spread coefficient needs period >= 3"),
    ("SpreadAr1Coefficient", (0,), P + "AR(1) spread coefficient needs period >= 3"),
    ("SpreadAr1Coefficient", (16_777_217,), MAX_TEXT),
    ("OuHalfLife", (2,), P + "OU half-life needs period >= 3"),
    ("OuHalfLife", (16_777_217,), MAX_TEXT),
    ("SpreadHurst", (7,), P + "spread Hurst needs period >= 8"),
    ("SpreadHurst", (0,), P + "spread Hurst needs period >= 8"),
    ("SpreadHurst", (16_777_217,), MAX_TEXT),
    ("VarianceRatio", (60, 0), P + "variance ratio needs q >= 2"),
    ("VarianceRatio", (0, 1), P + "variance ratio needs q >= 2"),
    ("VarianceRatio", (60, 16_777_217), MAX_TEXT),
    ("VarianceRatio", (3, 2), P + "variance ratio needs period >= q + 2"),
    ("VarianceRatio", (0, 2), P + "variance ratio needs period >= q + 2"),
    # The window allocates `period` values: bounded by MAX_PERIOD too.
    ("VarianceRatio", (16_777_217, 2), MAX_TEXT),
    ("Cointegration", (5, 1), P + "cointegration needs period >= 2*adf_lags + 4"),
    ("Cointegration", (0, 0), P + "cointegration needs period >= 2*adf_lags + 4"),
    ("Cointegration", (30, 2 ** 63), P + "cointegration needs period >= 2*adf_lags + 4"),
    ("Cointegration", (2 ** 64 - 1, 2 ** 64 - 1), P + "cointegration needs period >= 2*adf_lags + 4"),
    ("Cointegration", (16_777_217, 1), MAX_TEXT),
    ("GrangerCausality", (60, 0), P + "granger causality needs lag >= 1"),
    ("GrangerCausality", (0, 0), P + "granger causality needs lag >= 1"),
    ("GrangerCausality", (60, 16_777_217), MAX_TEXT),
    ("GrangerCausality", (4, 1), P + "granger causality needs period >= 3*lag + 2"),
    ("GrangerCausality", (16_777_217, 1), MAX_TEXT),
    ("HasbrouckInformationShare", (5,), P + "information share needs period >= 6"),
    ("HasbrouckInformationShare", (0,), P + "information share needs period >= 6"),
    ("HasbrouckInformationShare", (16_777_217,), MAX_TEXT),
    ("LeadLagCrossCorrelation", (1, 0), P + "lead-lag cross-correlation needs window >= 2"),
    ("LeadLagCrossCorrelation", (16_777_217, 0), MAX_TEXT),
    ("LeadLagCrossCorrelation", (20, 0), P + "lead-lag cross-correlation needs max_lag >= 1"),
    # Both histories allocate window + 2 * max_lag values: bounded by MAX_PERIOD.
    ("LeadLagCrossCorrelation", (20, 2 ** 63), MAX_TEXT),
    ("LeadLagCrossCorrelation", (20, 8_388_599), MAX_TEXT),
    ("DistanceSsd", (1,), P + "distance SSD needs period >= 2"),
    ("DistanceSsd", (0,), P + "distance SSD needs period >= 2"),
    ("DistanceSsd", (16_777_217,), MAX_TEXT),
]


@pytest.mark.parametrize("name,args,text", CTOR_ERRORS)
def test_constructor_refusals(name, args, text):
    with pytest.raises(ValueError) as e:
        getattr(t, name)(*args)
    assert str(e.value) == text


ACCEPTED = [
    ("PearsonCorrelation", (2,)), ("PearsonCorrelation", (16_777_216,)),
    ("RelativeStrengthAB", (1, 1)), ("Cointegration", (4, 0)), ("GrangerCausality", (5, 1)),
    ("LeadLagCrossCorrelation", (20, 8_388_598)), ("VarianceRatio", (4, 2)),
    ("SpreadHurst", (8,)), ("HasbrouckInformationShare", (6,)),
]


@pytest.mark.parametrize("name,args", ACCEPTED)
def test_constructor_limits_accepted(name, args):
    getattr(t, name)(*args)


@pytest.mark.parametrize("name,args,need", [
    ("Cointegration", (16_777_216, 8_000_000), "953674.98 GiB (1024000710217784 bytes)"),
    ("GrangerCausality", (16_777_216, 5_000_000), "3365117.02 GiB (3613266882653224 bytes)"),
    ("GrangerCausality", (12002, 4000), "2.03 GiB (2176928088 bytes)"),
    # 2^31 + 34,088 bytes: rounded up, never shown as the limit itself.
    ("GrangerCausality", (11928, 3972), "2.01 GiB (2147517736 bytes)"),
])
def test_oversized_working_memory_is_an_orderly_error(name, args, need):
    with pytest.raises(MemoryError) as e:
        getattr(t, name)(*args)
    first, second = ("adf_lags" if name == "Cointegration" else "lag"), args[1]
    assert str(e.value) == (f"{name}(period={args[0]}, {first}={second}) needs {need} of working "
                            "memory, more than its limit of 2 GiB")


@pytest.mark.parametrize("name,args", [("PearsonCorrelation", (-1,)), ("Beta", (1.5,)),
                                       ("KalmanHedgeRatio", ("x", 1.0)),
                                       ("VarianceRatio", (2 ** 64, 2))])
def test_constructor_conversion_failures_keep_the_interpreter_exception(name, args):
    with pytest.raises((TypeError, OverflowError)):
        getattr(t, name)(*args)


REPRS = [
    (lambda: t.PearsonCorrelation(), "PearsonCorrelation(period=20)"),
    (lambda: t.SpearmanCorrelation(7), "SpearmanCorrelation(period=7)"),
    (lambda: t.KendallTau(), "KendallTau(period=20)"),
    (lambda: t.RollingCorrelation(), "RollingCorrelation(period=20)"),
    (lambda: t.RollingCovariance(), "RollingCovariance(period=20)"),
    (lambda: t.Beta(), "Beta(period=20)"),
    (lambda: t.PairwiseBeta(), "PairwiseBeta(period=20)"),
    (lambda: t.BetaNeutralSpread(), "BetaNeutralSpread(period=20)"),
    (lambda: t.KalmanHedgeRatio(), "KalmanHedgeRatio(delta=0.0001, observation_var=0.001)"),
    (lambda: t.KalmanHedgeRatio(0.5, 2.0), "KalmanHedgeRatio(delta=0.5, observation_var=2)"),
    (lambda: t.RelativeStrengthAB(), "RelativeStrengthAB(ma_period=20, rsi_period=14)"),
    (lambda: t.PairSpreadZScore(), "PairSpreadZScore(beta_period=20, z_period=20)"),
    (lambda: t.SpreadBollingerBands(), "SpreadBollingerBands(period=20, num_std=2)"),
    (lambda: t.SpreadBollingerBands(5, 1.5), "SpreadBollingerBands(period=5, num_std=1.5)"),
    (lambda: t.SpreadAr1Coefficient(), "SpreadAr1Coefficient(period=40)"),
    (lambda: t.OuHalfLife(), "OuHalfLife(period=60)"),
    (lambda: t.SpreadHurst(), "SpreadHurst(period=60)"),
    (lambda: t.VarianceRatio(), "VarianceRatio(period=60, q=2)"),
    (lambda: t.Cointegration(), "Cointegration(period=30, adf_lags=1)"),
    (lambda: t.GrangerCausality(), "GrangerCausality(period=60, lag=1)"),
    (lambda: t.HasbrouckInformationShare(), "HasbrouckInformationShare(period=20)"),
    (lambda: t.LeadLagCrossCorrelation(), "LeadLagCrossCorrelation(window=20, max_lag=10)"),
    (lambda: t.DistanceSsd(), "DistanceSsd(period=20)"),
]


@pytest.mark.parametrize("make,text", REPRS, ids=[r[1] for r in REPRS])
def test_repr(make, text):
    assert repr(make()) == text


def test_getters_and_warmups():
    assert t.KalmanHedgeRatio().delta == 1e-4 and t.KalmanHedgeRatio().observation_var == 1e-3
    v = t.VarianceRatio(9, 3)
    assert (v.period, v.q, v.warmup_period()) == (9, 3, 9)
    c = t.Cointegration()
    assert (c.period, c.adf_lags, c.warmup_period()) == (30, 1, 30)
    g = t.GrangerCausality(20, 3)
    assert (g.period, g.lag) == (20, 3)
    z = t.PairSpreadZScore()
    assert (z.beta_period, z.z_period, z.warmup_period()) == (20, 20, 39)
    r = t.RelativeStrengthAB(5, 9)
    assert (r.ma_period, r.rsi_period, r.warmup_period()) == (5, 9, 10)
    assert t.RelativeStrengthAB(20, 14).warmup_period() == 20
    ll = t.LeadLagCrossCorrelation()
    assert (ll.window, ll.max_lag, ll.warmup_period()) == (20, 10, 40)
    assert t.HasbrouckInformationShare(6).warmup_period() == 8
    assert t.RollingCorrelation(5).warmup_period() == 6
    assert t.PairwiseBeta(5).warmup_period() == 6
    assert t.KalmanHedgeRatio().warmup_period() == 1
    assert t.SpreadBollingerBands(7, 1.0).num_std == 1.0
    for name in NAMES:
        assert getattr(t, name)().name() == name


def test_batch_of_nothing():
    for name in NAMES:
        res = maker(name)().batch([], [])
        width = CLASSES[name][1]
        if width == 1:
            assert isinstance(res, array.array) and len(res) == 0
        else:
            assert res.shape == (0, width)
