"""Worked values of the pairs family, hand-computed for tiny inputs, and
independent NumPy / plain-Python references on random data."""
import itertools
import math
import random

import numpy as np
import pytest

from tavelo import _tavelo as t

NAN = float("nan")


def run(obj, a, b):
    return [obj.update(x, y) for x, y in zip(a, b)]


def walk(n, seed, start=100.0):
    rng = random.Random(seed)
    out = [start]
    for _ in range(n - 1):
        out.append(out[-1] + rng.gauss(0, 1))
    return out


def related(n, seed):
    rng = random.Random(seed)
    b = walk(n, seed + 1, 50.0)
    a = [2.0 * v + 3.0 + rng.gauss(0, 2) for v in b]
    return a, b


# ---- correlation and covariance

def test_pearson_worked_values():
    xs = [1, 2, 3, 4, 5, 6]
    assert run(t.PearsonCorrelation(5), xs, [2 * x + 1 for x in xs]) == [None] * 4 + [1.0, 1.0]
    assert run(t.PearsonCorrelation(5), xs, [-x for x in xs])[4:] == [-1.0, -1.0]
    assert run(t.PearsonCorrelation(2), [1, NAN, 2, 3], [1, 5, 4, 2]) == [None, None, 1.0, -1.0]


@pytest.mark.parametrize("cls", [t.PearsonCorrelation, t.SpearmanCorrelation, t.KendallTau])
def test_flat_series_correlate_zero(cls):
    assert run(cls(4), [3.0] * 6, [1, 5, 2, 8, 3, 9])[3:] == [0.0, 0.0, 0.0]
    assert run(cls(4), [1, 5, 2, 8, 3, 9], [-2.0] * 6)[3:] == [0.0, 0.0, 0.0]


def test_spearman_worked_value_and_order_invariance():
    x, y = [1, 2, 2, 3], [1, 2, 3, 4]
    assert run(t.SpearmanCorrelation(4), x, y)[3] == 3 / math.sqrt(10)
    assert run(t.SpearmanCorrelation(4), [v ** 3 for v in x], y)[3] == 3 / math.sqrt(10)
    a, b = related(120, 5)
    want = run(t.SpearmanCorrelation(9), a, b)
    assert run(t.SpearmanCorrelation(9), [v ** 3 for v in a], [math.exp(v / 50) for v in b]) == want


def test_spearman_signed_zeros_tie():
    got = run(t.SpearmanCorrelation(4), [0.0, -0.0, 1.0, 2.0], [1, 2, 3, 4])[3]
    want = run(t.SpearmanCorrelation(4), [0.0, 0.0, 1.0, 2.0], [1, 2, 3, 4])[3]
    assert got == want


def test_kendall_worked_values_and_value_getter():
    k = t.KendallTau(4)
    assert k.value is None
    assert run(k, [1, 2, 2, 3], [1, 2, 3, 4])[3] == 5 / math.sqrt(30)
    assert k.value == 5 / math.sqrt(30) and k.is_ready()
    assert run(t.KendallTau(3), [1, 2, 3], [1, 3, 2])[2] == pytest.approx(1 / 3, abs=1e-15)
    k.reset()
    assert k.value is None and not k.is_ready()


def ranks(v):
    order = sorted(range(len(v)), key=lambda i: v[i])
    r = [0.0] * len(v)
    i = 0
    while i < len(v):
        j = i
        while j + 1 < len(v) and v[order[j + 1]] == v[order[i]]:
            j += 1
        for k in range(i, j + 1):
            r[order[k]] = (i + j) / 2 + 1
        i = j + 1
    return r


def tau_b(x, y):
    c = d = tx = ty = 0
    for i, j in itertools.combinations(range(len(x)), 2):
        if x[i] == x[j]:
            tx += 1
            ty += y[i] == y[j]
        elif y[i] == y[j]:
            ty += 1
        elif (x[i] < x[j]) == (y[i] < y[j]):
            c += 1
        else:
            d += 1
    m = len(x) * (len(x) - 1) // 2
    den = (m - tx) * (m - ty)
    return 0.0 if den == 0 else (c - d) / math.sqrt(den)


def test_correlations_against_references():
    rng = random.Random(3)
    # Rounded values so ties occur.
    a = [round(v, 0) for v in walk(150, 8)]
    b = [round(v + rng.gauss(0, 3), 0) for v in a]
    n = 12
    pear = run(t.PearsonCorrelation(n), a, b)
    spear = run(t.SpearmanCorrelation(n), a, b)
    kend = run(t.KendallTau(n), a, b)
    for i in range(n - 1, len(a)):
        wa, wb = np.array(a[i - n + 1:i + 1]), np.array(b[i - n + 1:i + 1])
        assert pear[i] == pytest.approx(np.corrcoef(wa, wb)[0, 1], abs=1e-12)
        ra, rb = ranks(list(wa)), ranks(list(wb))
        assert spear[i] == pytest.approx(np.corrcoef(ra, rb)[0, 1], abs=1e-12)
        assert kend[i] == pytest.approx(tau_b(list(wa), list(wb)), abs=1e-12)


def test_rolling_covariance_and_correlation_of_changes():
    assert run(t.RollingCovariance(2), [1, 2, 4], [1, 3, 7]) == [None, None, 0.5]
    assert run(t.RollingCorrelation(3), [1, 2, 3, 4, 5, 6], [5, 1, 7, 2, 8, 0])[3:] == [0.0] * 3
    a, b = related(200, 2)
    n = 10
    cov = run(t.RollingCovariance(n), a, b)
    cor = run(t.RollingCorrelation(n), a, b)
    da, db = np.diff(a), np.diff(b)
    for i in range(n, len(a)):
        wa, wb = da[i - n:i], db[i - n:i]
        assert cov[i] == pytest.approx(np.cov(wa, wb, bias=True)[0, 1], rel=1e-9, abs=1e-12)
        assert cor[i] == pytest.approx(np.corrcoef(wa, wb)[0, 1], abs=1e-12)


def test_overflowing_change_does_not_poison_later_answers():
    a = [1.0, 2.0, 1e308, -1e308, 3.0] + walk(40, 4)
    b = walk(len(a), 9)
    got = run(t.RollingCovariance(3), a, b)
    assert all(math.isfinite(v) for v in got[10:])


# ---- betas and hedge ratios

def test_beta_worked_values():
    assert run(t.Beta(3), [3, 5, 7, 9], [1, 2, 3, 4]) == [None, None, 2.0, 2.0]
    assert run(t.Beta(3), [3, 5, 7, 9], [2, 2, 2, 2])[2:] == [0.0, 0.0]


def test_beta_neutral_spread_worked_values():
    assert run(t.BetaNeutralSpread(3), [3, 5, 7, 9], [1, 2, 3, 4])[2:] == [0.0, 0.0]
    assert run(t.BetaNeutralSpread(3), [1, 2, 6], [4, 4, 4])[2] == 3.0


def test_pairwise_beta_worked_values():
    assert run(t.PairwiseBeta(2), [1, 4, 0, 36], [1, 2, 2, 6]) == [None, None, None, 2.0]
    pb = t.PairwiseBeta(2)
    for bad in (-1.0, 0.0, NAN, float("inf")):
        assert pb.update(bad, 1.0) is None and pb.update(1.0, bad) is None
    assert run(pb, [1, 4, 36], [1, 2, 6]) == [None, None, 2.0]


def test_betas_against_numpy():
    a, b = related(160, 6)
    n = 15
    beta = run(t.Beta(n), a, b)
    spread = run(t.BetaNeutralSpread(n), a, b)
    pbeta = run(t.PairwiseBeta(n), a, b)
    la, lb = np.diff(np.log(a)), np.diff(np.log(b))
    for i in range(n - 1, len(a)):
        wa, wb = np.array(a[i - n + 1:i + 1]), np.array(b[i - n + 1:i + 1])
        slope, icpt = np.polyfit(wb, wa, 1)
        assert beta[i] == pytest.approx(slope, rel=1e-9)
        assert spread[i] == pytest.approx(a[i] - (icpt + slope * b[i]), abs=1e-8)
        if i >= n:
            ra, rb = la[i - n:i], lb[i - n:i]
            assert pbeta[i] == pytest.approx(np.polyfit(rb, ra, 1)[0], rel=1e-8)


def test_kalman_worked_values():
    k = t.KalmanHedgeRatio()
    assert not k.is_ready()
    assert k.update(2, 1) == (0.0, 0.0, 2.0)
    assert k.is_ready()
    pv = 1e-4 / (1 - 1e-4)
    assert pv == 0.00010001000100010001
    q = pv + 2 * (2 * pv) + 0.001
    h, i, e = k.update(4, 2)
    assert (h, i, e) == (4 * (2 * pv / q), 4 * (pv / q), 4.0)
    assert h == pytest.approx(0.533369, abs=1e-6) and i == pytest.approx(0.266684, abs=1e-6)


def kalman_reference(a, b, delta=1e-4, obs=1e-3):
    """A plain matrix formulation of the same filter."""
    theta = np.zeros(2)
    p = np.zeros((2, 2))
    out = []
    for n, (x, y) in enumerate(zip(a, b)):
        r = p + (delta / (1 - delta)) * np.eye(2) if n else p.copy()
        h = np.array([y, 1.0])
        q = h @ r @ h + obs
        e = x - h @ theta
        gain = r @ h / q
        theta = theta + gain * e
        p = r - np.outer(gain, h @ r)
        out.append((theta[0], theta[1], e))
    return out


def test_kalman_against_matrix_reference_and_nan_rows():
    a, b = related(120, 7)
    got = run(t.KalmanHedgeRatio(1e-3, 0.5), a, b)
    want = kalman_reference(a, b, 1e-3, 0.5)
    for g, w in zip(got, want):
        assert g == pytest.approx(w, rel=1e-7, abs=1e-9)
    ga = list(a)
    ga[5] = NAN
    rows = t.KalmanHedgeRatio(1e-3, 0.5).batch(ga, b).tolist()
    assert all(math.isnan(v) for v in rows[5])
    cont = run(t.KalmanHedgeRatio(1e-3, 0.5), a[:5] + a[6:], b[:5] + b[6:])
    assert [tuple(r) for r in rows[:5] + rows[6:]] == cont


# ---- relative strength

def test_relative_strength_worked_values():
    r = t.RelativeStrengthAB(2, 2)
    assert r.warmup_period() == 3
    assert run(r, [2, 4, 6, 4], [1, 1, 1, 1]) == [None, None, (6.0, 5.0, 100.0), (4.0, 5.0, 50.0)]
    r = t.RelativeStrengthAB(2, 2)
    assert run(r, [2, 4, 5, 6, 4], [1, 1, 0, 1, 1]) == \
        [None, None, None, (6.0, 5.0, 100.0), (4.0, 5.0, 50.0)]
    assert run(t.RelativeStrengthAB(3, 2), [1] * 5, [2] * 5)[2:] == [(0.5, 0.5, 50.0)] * 3
    neg = run(t.RelativeStrengthAB(2, 2), [2, 4, 6], [-1, -1, -1])
    assert neg[2] == (-6.0, -5.0, 0.0)
    assert t.RelativeStrengthAB(2, 2).update(1e300, 1e-300) is None


def test_relative_strength_against_sma_and_rsi():
    a, b = related(100, 4)
    got = run(t.RelativeStrengthAB(5, 7), a, b)
    ratios = [x / y for x, y in zip(a, b)]
    sma, rsi = t.SMA(5), t.RSI(7)
    for g, q in zip(got, ratios):
        m, s = sma.update(q), rsi.update(q)
        assert g == (None if m is None or s is None else (q, m, s))


# ---- spread statistics

def test_pair_spread_zscore_warmup_and_constant_prices():
    z = t.PairSpreadZScore()
    a, b = related(60, 3)
    got = []
    for i, (x, y) in enumerate(zip(a, b)):
        if i in (5, 17):
            for bad in ((x, 0.0), (-x, y), (NAN, y), (x, float("inf"))):
                assert z.update(*bad) is None
        got.append(z.update(x, y))
    assert got[37] is None and got[38] is not None
    assert run(t.PairSpreadZScore(3, 3), [5.0] * 8, [2.0] * 8)[4:] == [0.0] * 4


def test_pair_spread_zscore_against_numpy():
    a, b = related(150, 9)
    bp, zp = 12, 8
    got = run(t.PairSpreadZScore(bp, zp), a, b)
    la, lb = np.log(a), np.log(b)
    spreads = []
    for i in range(bp - 1, len(a)):
        wx, wy = lb[i - bp + 1:i + 1], la[i - bp + 1:i + 1]
        beta = np.cov(wx, wy, bias=True)[0, 1] / np.var(wx)
        spreads.append(la[i] - beta * lb[i])
        if len(spreads) >= zp:
            w = np.array(spreads[-zp:])
            assert got[i] == pytest.approx((w[-1] - w.mean()) / w.std(), rel=1e-7, abs=1e-9)


def test_spread_bollinger_bands():
    assert run(t.SpreadBollingerBands(3, 2.0), [5, 6, 7, 8], [1, 2, 3, 4])[2:] == \
        [(4.0, 4.0, 4.0, 0.5)] * 2
    a, b = related(80, 1)
    got = run(t.SpreadBollingerBands(10, 1.5), a, b)
    s = np.array(a) - np.array(b)
    for i in range(9, len(a)):
        w = s[i - 9:i + 1]
        mid, h = w.mean(), 1.5 * w.std()
        assert got[i] == pytest.approx((mid, mid + h, mid - h, (s[i] - (mid - h)) / (2 * h)),
                                       rel=1e-9, abs=1e-9)


ALTERNATING = [1.0 if i % 2 == 0 else -1.0 for i in range(30)]
ZEROS = [0.0] * 30
TREND = [float(i) for i in range(30)]


@pytest.mark.parametrize("make,spread,want", [
    (lambda: t.SpreadAr1Coefficient(6), ALTERNATING, -1.0),
    (lambda: t.SpreadAr1Coefficient(6), [4.0] * 30, 0.0),
    (lambda: t.OuHalfLife(7), ALTERNATING, 0.34657359027997264),
    (lambda: t.OuHalfLife(6), [4.0] * 30, 0.0),
    (lambda: t.OuHalfLife(6), TREND, 0.0),
    (lambda: t.SpreadHurst(12), [4.0] * 30, 0.5),
    (lambda: t.SpreadHurst(16), ALTERNATING, 0.0),
    (lambda: t.VarianceRatio(7, 2), [4.0] * 30, 1.0),
    (lambda: t.VarianceRatio(7, 2), TREND, 1.0),
    (lambda: t.VarianceRatio(7, 2), ALTERNATING, 0.0),
    (lambda: t.DistanceSsd(4), TREND[1:], 0.0),
], ids=["ar1-alt", "ar1-flat", "ou-alt", "ou-flat", "ou-trend", "hurst-flat", "hurst-alt",
        "vr-flat", "vr-trend", "vr-alt", "ssd-zero-b"])
def test_spread_worked_values(make, spread, want):
    # The spread a - b with b = 0 (DistanceSsd: b = 0 everywhere gives 0.0).
    got = run(make(), spread, ZEROS)
    assert [v for v in got if v is not None][-5:] == [want] * 5


def test_hurst_of_a_trend_is_at_most_one():
    got = run(t.SpreadHurst(8), TREND, ZEROS)
    assert all(0.99 <= v <= 1.0 for v in got[7:])


def ar1_reference(w):
    x, y = np.array(w[:-1]), np.array(w[1:])
    v = np.var(x)
    return 0.0 if v <= 0 else np.mean((x - x.mean()) * (y - y.mean())) / v


def hurst_reference(w):
    n, pts = len(w), []
    for tau in range(1, n // 4 + 1):
        msd = np.mean((np.array(w[tau:]) - np.array(w[:-tau])) ** 2)
        if msd > 0:
            pts.append((math.log(tau), math.log(msd)))
    if len(pts) < 2:
        return 0.5
    xs, ys = np.array(pts).T
    return min(1.0, max(0.0, np.polyfit(xs, ys, 1)[0] / 2))


def vr_reference(w, q):
    d = np.diff(w)
    mu, v1 = d.mean(), d.var()
    if v1 <= 0:
        return 1.0
    runs = np.array([d[j:j + q].sum() for j in range(len(d) - q + 1)])
    return np.mean((runs - mu * q) ** 2) / (v1 * q)


def test_spread_window_classes_against_references():
    a, b = related(140, 12)
    s = list(np.array(a) - np.array(b))
    n = 16
    ar1 = run(t.SpreadAr1Coefficient(n), a, b)
    ou = run(t.OuHalfLife(n), a, b)
    hu = run(t.SpreadHurst(n), a, b)
    vr = run(t.VarianceRatio(n, 3), a, b)
    for i in range(n - 1, len(a)):
        w = s[i - n + 1:i + 1]
        assert ar1[i] == pytest.approx(ar1_reference(w), rel=1e-9, abs=1e-12)
        lam = ar1_reference(w) - 1.0
        assert ou[i] == pytest.approx(0.0 if lam >= 0 else -math.log(2) / lam, rel=1e-8)
        assert hu[i] == pytest.approx(hurst_reference(w), rel=1e-9, abs=1e-12)
        assert vr[i] == pytest.approx(vr_reference(w, 3), rel=1e-9)


# ---- cointegration, causality and information share

def test_cointegration_worked_values():
    b = [float(i) for i in range(12)]
    got = run(t.Cointegration(6, 1), [2 * v + 1 for v in b], b)
    assert got[:5] == [None] * 5 and got[5:] == [(2.0, 0.0, 0.0)] * 7
    a = [1.0, 4.0, 2.0, 8.0, 5.0, 7.0]
    h, spread, _ = run(t.Cointegration(4, 0), a, [3.0] * 6)[-1]
    assert h == 0.0 and spread == pytest.approx(7.0 - np.mean(a[-4:]), abs=1e-12)


def adf_reference(e, p):
    e = np.asarray(e)
    rows, ys = [], []
    for tt in range(p + 1, len(e)):
        rows.append([e[tt - 1]] + [e[tt - j] - e[tt - j - 1] for j in range(1, p + 1)])
        ys.append(e[tt] - e[tt - 1])
    x, y = np.array(rows), np.array(ys)
    g, *_ = np.linalg.lstsq(x, y, rcond=None)
    ssr = np.sum((y - x @ g) ** 2)
    dof = len(y) - (p + 1)
    return g[0] / math.sqrt(ssr / dof * np.linalg.inv(x.T @ x)[0, 0])


def test_cointegration_against_numpy():
    a, b = related(120, 21)
    n, p = 30, 2
    got = run(t.Cointegration(n, p), a, b)
    for i in range(n - 1, len(a)):
        wa, wb = np.array(a[i - n + 1:i + 1]), np.array(b[i - n + 1:i + 1])
        slope, icpt = np.polyfit(wb, wa, 1)
        e = wa - (slope * wb + icpt)
        h, s, adf = got[i]
        assert h == pytest.approx(slope, rel=1e-9)
        assert s == pytest.approx(e[-1], abs=1e-8)
        assert adf == pytest.approx(adf_reference(e, p), rel=1e-6)


def granger_reference(w_a, w_b, lag):
    n = len(w_a)
    y = np.array(w_a[lag:])
    r = np.array([[1.0] + [w_a[tt - j] for j in range(1, lag + 1)] for tt in range(lag, n)])
    u = np.array([list(row) + [w_b[tt - j] for j in range(1, lag + 1)]
                  for row, tt in zip(r, range(lag, n))])
    ssr = [np.sum((y - m @ np.linalg.lstsq(m, y, rcond=None)[0]) ** 2) for m in (r, u)]
    f = ((ssr[0] - ssr[1]) / lag) / (ssr[1] / (n - lag - 2 * lag - 1))
    return max(f, 0.0)


def test_granger_against_numpy_and_singular():
    rng = random.Random(2)
    b = [rng.gauss(0, 1) for _ in range(120)]
    a = [0.0] + [0.8 * b[i - 1] + rng.gauss(0, 0.3) for i in range(1, 120)]
    n, lag = 20, 2
    got = run(t.GrangerCausality(n, lag), a, b)
    for i in range(n - 1, len(a)):
        want = granger_reference(a[i - n + 1:i + 1], b[i - n + 1:i + 1], lag)
        assert got[i] == pytest.approx(want, rel=1e-6)
    assert run(t.GrangerCausality(5, 1), [1.0] * 8, b[:8])[4:] == [0.0] * 4


def test_hasbrouck_symmetry_and_degenerate_cases():
    assert run(t.HasbrouckInformationShare(6), walk(20, 1), walk(20, 1))[7:] == [0.5] * 13
    got = run(t.HasbrouckInformationShare(6), *related(8, 1))
    assert got[6] is None and got[7] is not None
    a, b = related(200, 30)
    ab = run(t.HasbrouckInformationShare(25), a, b)
    ba = run(t.HasbrouckInformationShare(25), b, a)
    checked = 0
    for x, y in zip(ab[26:], ba[26:]):
        assert 0.0 <= x <= 1.0
        if 0.0 < x < 1.0 and 0.0 < y < 1.0:
            assert x == pytest.approx(1.0 - y, abs=1e-9)
            checked += 1
    assert checked > 0


# ---- lead-lag and distance

def test_lead_lag_finds_the_delay():
    rng = random.Random(8)
    a = [rng.gauss(0, 1) for _ in range(80)]
    for d in (1, 3):
        b = [0.0] * d + a[:-d]
        got = run(t.LeadLagCrossCorrelation(12, 4), a, b)
        assert got[18] is None and all(g[0] == d for g in got[19:])
        assert all(g[1] == pytest.approx(1.0, abs=1e-12) for g in got[19:])
    got = run(t.LeadLagCrossCorrelation(12, 4), a, [-v for v in a])
    assert all(g == (0, -1.0) for g in got[19:])
    ramp = [float(i) for i in range(1, 50)]
    assert run(t.LeadLagCrossCorrelation(), ramp, ramp)[39:] == [(0, 1.0)] * 10
    assert run(t.LeadLagCrossCorrelation(5, 2), [2.0] * 12, a[:12])[8:] == [(0, 0.0)] * 4
    lag, corr = run(t.LeadLagCrossCorrelation(12, 4), a, [0.0] * 3 + a[:-3])[-1]
    assert isinstance(lag, int) and isinstance(corr, float)


def test_lead_lag_batch_and_reference():
    rng = random.Random(4)
    a = [rng.gauss(0, 1) for _ in range(60)]
    b = [rng.gauss(0, 1) + 0.5 * (a[i - 2] if i >= 2 else 0) for i in range(60)]
    w, m = 10, 3
    got = run(t.LeadLagCrossCorrelation(w, m), a, b)
    for i in range(w + 2 * m - 1, 60):
        A, B = a[i - (w + 2 * m) + 1:i + 1], b[i - (w + 2 * m) + 1:i + 1]
        best = (0, np.corrcoef(A[m:m + w], B[m:m + w])[0, 1])
        for l in range(1, m + 1):
            for lag in (-l, l):
                c = np.corrcoef(A[m:m + w], B[m + lag:m + lag + w])[0, 1]
                if abs(c) > abs(best[1]) + 1e-12:
                    best = (lag, c)
        assert got[i][0] == best[0] and got[i][1] == pytest.approx(best[1], abs=1e-12)
    rows = t.LeadLagCrossCorrelation(w, m).batch(a, b).tolist()
    assert all(math.isnan(v) for r in rows[:w + 2 * m - 1] for v in r)
    assert rows[-1] == [float(got[-1][0]), got[-1][1]]


def test_distance_ssd():
    a = [2.0, 3.0, 5.0, 4.0, 6.0]
    assert run(t.DistanceSsd(5), a, a)[4] == 0.0
    assert run(t.DistanceSsd(5), a, [2 * v for v in a])[4] == 0.0
    assert run(t.DistanceSsd(3), [0.0, 1.0, 2.0], [1.0, 5.0, 9.0])[2] == 0.0
    assert run(t.DistanceSsd(3), [1.0, 1.0, 2.0], [-0.0, 5.0, 9.0])[2] == 0.0
    got = run(t.DistanceSsd(3), [2.0, 4.0, 3.0, 8.0], [1.0, 1.0, 2.0, 4.0])
    assert got[2] == (2.0 - 1.0) ** 2 + (1.5 - 2.0) ** 2
    assert got[3] == (1.0 - 1.0) ** 2 + (0.75 - 2.0) ** 2 + (2.0 - 4.0) ** 2
