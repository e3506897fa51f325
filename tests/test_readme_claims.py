"""What the README states about results, held true: each definition it gives
against a NumPy reference on a small seeded input (and the step it gives to
the other form), the rows where the first answers land, the answers on a
window with no range or no flow, the phase-snap figures on the generated
series the README describes, what pickling and copying do, microsecond
timestamps in the session classes, and a Matrix assigned to one pandas column.
"""
import copy
import math
import pickle

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view as windows

from test_every_class import ctor_args, surface
import tavelo

N = 160


def _bars(n=N, seed=11):
    """A positive random walk with bars around it: opens at the previous close,
    shadows of up to 0.5 %, volumes of 100 to 200."""
    rng = np.random.default_rng(seed)
    close = 100.0 * np.exp(np.cumsum(rng.normal(0.0, 0.01, n)))
    open_ = np.r_[close[0], close[:-1]]
    high = np.maximum(open_, close) * (1 + rng.uniform(0, 0.005, n))
    low = np.minimum(open_, close) * (1 - rng.uniform(0, 0.005, n))
    volume = rng.uniform(100.0, 200.0, n)
    return open_, high, low, close, volume


O, H, L, C, V = _bars()


def arr(result):
    return np.asarray(result, dtype=float)


def lead_nan(n, values):
    """values preceded by n NaNs."""
    return np.r_[np.full(n, np.nan), values]


# ---------------------------------------------------------------- NumPy references


def sma(x, n):
    return lead_nan(n - 1, windows(x, n).mean(axis=1))


def seeded_ema(x, n):
    """The mean of the first n values, then alpha x + (1 - alpha) previous."""
    out = np.full(len(x), np.nan)
    alpha = 2.0 / (n + 1)
    value = x[:n].mean()
    out[n - 1] = value
    for i in range(n, len(x)):
        value = alpha * x[i] + (1 - alpha) * value
        out[i] = value
    return out


def wilder_atr(h, l, c, n):
    """The mean of the first n true ranges (the first high - low), then
    (previous (n - 1) + true range) / n."""
    prev = np.r_[np.nan, c[:-1]]
    tr = np.where(np.isnan(prev), h - l,
                  np.maximum.reduce([h - l, np.abs(h - prev), np.abs(l - prev)]))
    out = np.full(len(c), np.nan)
    value = tr[:n].mean()
    out[n - 1] = value
    for i in range(n, len(c)):
        value = (value * (n - 1) + tr[i]) / n
        out[i] = value
    return out


def central_moments(x, n):
    w = windows(x, n)
    d = w - w.mean(axis=1, keepdims=True)
    return d, (d ** 2).mean(axis=1), (d ** 3).mean(axis=1), (d ** 4).mean(axis=1)


def sample_kurtosis(x, n):
    """The unbiased excess kurtosis (pandas' rolling kurt), from sample moments."""
    d, *_ = central_moments(x, n)
    s = d.std(axis=1, ddof=1, keepdims=True)
    return lead_nan(n - 1, n * (n + 1) / ((n - 1) * (n - 2) * (n - 3)) * ((d / s) ** 4).sum(axis=1)
                    - 3.0 * (n - 1) ** 2 / ((n - 2) * (n - 3)))


def sample_skewness(x, n):
    """The adjusted skewness (pandas' rolling skew), from sample moments."""
    d, *_ = central_moments(x, n)
    s = d.std(axis=1, ddof=1, keepdims=True)
    return lead_nan(n - 1, n / ((n - 1) * (n - 2)) * ((d / s) ** 3).sum(axis=1))


def population_kurtosis(x, n):
    _, m2, _, m4 = central_moments(x, n)
    return lead_nan(n - 1, m4 / m2 ** 2 - 3.0)


def population_skewness(x, n):
    _, m2, m3, _ = central_moments(x, n)
    return lead_nan(n - 1, m3 / m2 ** 1.5)


def alma(x, n=9, offset=0.85, sigma=6.0):
    i = np.arange(n)
    m, s = offset * (n - 1), n / sigma
    w = np.exp(-((i - m) ** 2) / (2 * s * s))
    return lead_nan(n - 1, windows(x, n) @ (w / w.sum()))


def center_of_gravity(x, n):
    k = np.arange(n, 0, -1)  # the oldest value of a window weighs n, the newest 1
    w = windows(x, n)
    return lead_nan(n - 1, (n + 1) / 2 - (w @ k) / w.sum(axis=1))


def percentile_rank(x, n):
    w = windows(x, n)
    last = w[:, -1:]
    return lead_nan(n - 1, ((w < last).sum(axis=1) + 0.5 * (w == last).sum(axis=1)) / n * 100)


def fast_stochastic(h, l, c, k, d):
    hh = lead_nan(k - 1, windows(h, k).max(axis=1))
    ll = lead_nan(k - 1, windows(l, k).min(axis=1))
    raw = 100 * (c - ll) / (hh - ll)
    pct_d = lead_nan(k - 1, sma(raw[k - 1:], d))
    pct_k = np.where(np.isnan(pct_d), np.nan, raw)  # both columns wait for %D
    return np.column_stack([pct_k, pct_d]), raw


def ppo(x, fast, slow):
    s = seeded_ema(x, slow)
    return 100 * (seeded_ema(x, fast) - s) / s


def rogers_satchell(o, h, l, c, n, trading_periods):
    term = np.log(h / c) * np.log(h / o) + np.log(l / c) * np.log(l / o)
    return 100 * np.sqrt(trading_periods * sma(term, n))


def ultimate_oscillator(h, l, c, windows_=(7, 14, 28), weights=(4.0, 2.0, 1.0)):
    """Buying pressure over true range in each window, a window with no true
    range counting as 0.5, weighted 4, 2 and 1, in percent."""
    prev = c[:-1]
    low, high = np.minimum(l[1:], prev), np.maximum(h[1:], prev)
    bp, tr = c[1:] - low, high - low
    total = 0.0
    for w, k in zip(windows_, weights):
        b, t = sma(bp, w) * w, sma(tr, w) * w
        with np.errstate(invalid="ignore", divide="ignore"):
            total = total + k * np.where(t == 0, 0.5, b / t)
    out = lead_nan(1, 100 * total / sum(weights))
    out[:max(windows_)] = np.nan
    return out


def keltner(h, l, c, ema_period, atr_period, multiplier):
    mid = seeded_ema(c, ema_period)
    width = multiplier * wilder_atr(h, l, c, atr_period)
    first = max(ema_period, atr_period) - 1
    mid[:first] = np.nan
    return np.column_stack([mid + width, mid, mid - width])


# (README name, tavelo's answer, the NumPy reference): the definitions as the
# README states them.
DEFINITIONS = [
    ("Kurtosis(20): population excess kurtosis",
     lambda: tavelo.Kurtosis(20).batch(C), lambda: population_kurtosis(C, 20)),
    ("Skewness(20): population skewness",
     lambda: tavelo.Skewness(20).batch(C), lambda: population_skewness(C, 20)),
    ("ALMA(9, 0.85, 6)", lambda: tavelo.ALMA().batch(C), lambda: alma(C)),
    ("CenterOfGravity(10)", lambda: tavelo.CenterOfGravity(10).batch(C),
     lambda: center_of_gravity(C, 10)),
    ("Keltner(20, 10, 2): EMA(20) of the close +- 2 ATR(10)",
     lambda: tavelo.Keltner(20, 10, 2.0).batch(H, L, C), lambda: keltner(H, L, C, 20, 10, 2.0)),
    ("RollingPercentileRank(14)", lambda: tavelo.RollingPercentileRank(14).batch(C),
     lambda: percentile_rank(C, 14)),
    ("Stochastic(14, 3): the fast stochastic",
     lambda: tavelo.Stochastic(14, 3).batch(H, L, C), lambda: fast_stochastic(H, L, C, 14, 3)[0]),
    ("PPO(12, 26): on seeded EMAs", lambda: tavelo.PPO(12, 26).batch(C), lambda: ppo(C, 12, 26)),
    ("StarcBands(20, 10, 2): SMA(20) of the close +- 2 ATR(10)",
     lambda: tavelo.StarcBands(20, 10, 2.0).batch(H, L, C),
     lambda: np.column_stack([f(sma(C, 20), 2.0 * wilder_atr(H, L, C, 10))
                              for f in (np.add, lambda m, w: m, np.subtract)])),
    ("UltimateOscillator(7, 14, 28)", lambda: tavelo.UltimateOscillator().batch(H, L, C),
     lambda: ultimate_oscillator(H, L, C)),
    ("RogersSatchellVolatility(20, 252): annualised, in percent",
     lambda: tavelo.RogersSatchellVolatility(20, 252).batch(O, H, L, C),
     lambda: rogers_satchell(O, H, L, C, 20, 252)),
    ("RogersSatchellVolatility(20, 1): per bar, in percent",
     lambda: tavelo.RogersSatchellVolatility(20, 1).batch(O, H, L, C),
     lambda: rogers_satchell(O, H, L, C, 20, 1)),
]


@pytest.mark.parametrize("what, got, want", DEFINITIONS, ids=[d[0] for d in DEFINITIONS])
def test_definition_against_numpy(what, got, want):
    g, w = arr(got()), want()
    assert g.shape == w.shape
    assert np.array_equal(np.isnan(g), np.isnan(w))
    np.testing.assert_allclose(g[~np.isnan(g)], w[~np.isnan(w)], rtol=1e-9, atol=1e-9)


def test_kurtosis_and_skewness_steps_to_the_unbiased_forms():
    # G2 = ((n + 1) g2 + 6)(n - 1) / ((n - 2)(n - 3)) and G1 = g1 sqrt(n (n - 1)) / (n - 2)
    # give the unbiased forms (pandas' rolling kurt and skew) from tavelo's.
    n = 20
    g2, g1 = arr(tavelo.Kurtosis(n).batch(C)), arr(tavelo.Skewness(n).batch(C))
    np.testing.assert_allclose(((n + 1) * g2 + 6) * (n - 1) / ((n - 2) * (n - 3)),
                               sample_kurtosis(C, n), rtol=1e-9)
    np.testing.assert_allclose(g1 * math.sqrt(n * (n - 1)) / (n - 2), sample_skewness(C, n),
                               rtol=1e-9)
    series = pd.Series(C)
    np.testing.assert_allclose(sample_kurtosis(C, n), series.rolling(n).kurt(), rtol=1e-9)
    np.testing.assert_allclose(sample_skewness(C, n), series.rolling(n).skew(), rtol=1e-9)


@pytest.mark.parametrize("make, window, want", [
    (lambda: tavelo.Kurtosis(4), [5.0] * 4, 0.0),
    (lambda: tavelo.Skewness(4), [5.0] * 4, 0.0),
    (lambda: tavelo.CenterOfGravity(4), [5.0] * 4, 0.0),
    (lambda: tavelo.CenterOfGravity(4), [1.0, -1.0, 1.0, -1.0], 0.0),  # a sum of 0
    (lambda: tavelo.RollingPercentileRank(4), [5.0] * 4, 50.0),
    (lambda: tavelo.RollingPercentileRank(4), [1.0, 2.0, 2.0, 2.0], 62.5),  # ties count half
    (lambda: tavelo.PPO(2, 3), [1.0, 2.0, -3.0], 0.0),  # EMA(3) is 0
])
def test_definition_edge_values(make, window, want):
    assert arr(make().batch(window))[-1] == want


def test_percentile_rank_step_to_the_share_below():
    n = 14
    r = arr(tavelo.RollingPercentileRank(n).batch(C))[n - 1:]
    w = windows(C, n)
    share = (w[:, :-1] < w[:, -1:]).sum(axis=1) / (n - 1)
    np.testing.assert_allclose((r * n / 100 - 0.5) / (n - 1), share, atol=1e-12)


def test_slow_stochastic_is_sma3_of_the_fast_d():
    # The slow %K is SMA(3) of the raw %K, which is the fast %D; the slow %D is
    # SMA(3) of that.
    fast = arr(tavelo.Stochastic(14, 3).batch(H, L, C))
    _, raw = fast_stochastic(H, L, C, 14, 3)
    slow_k = lead_nan(13, sma(raw[13:], 3))
    np.testing.assert_allclose(fast[15:, 1], slow_k[15:], rtol=1e-12)
    slow_d = arr(tavelo.SMA(3).batch(np.asarray(tavelo.Stochastic(14, 3).batch(H, L, C))[:, 1]))
    np.testing.assert_allclose(slow_d[17:], sma(slow_k[15:], 3)[2:], rtol=1e-12)
    assert np.isnan(slow_d[:17]).all()


def test_ppo_on_smas_is_another_line():
    # The SMA form, from two SMA batches, is not what PPO answers.
    s = arr(tavelo.SMA(26).batch(C))
    sma_form = 100 * (arr(tavelo.SMA(12).batch(C)) - s) / s
    got = arr(tavelo.PPO(12, 26).batch(C))
    assert np.nanmax(np.abs(got - sma_form)) > 0.05


def test_sine_wave_is_the_sine_of_the_dc_phase_and_lead_is_a_getter():
    x = C
    phase = arr(tavelo.HT_DCPHASE().batch(x))
    sw = tavelo.SineWave()
    sine = arr(sw.batch(x))
    assert sine.ndim == 1
    np.testing.assert_array_equal(np.isnan(sine), np.isnan(phase))
    np.testing.assert_allclose(sine, np.sin(np.radians(phase)), rtol=0, atol=1e-12)
    lead = np.sin(np.radians(np.asarray(tavelo.HT_DCPHASE().batch(x)) + 45))
    assert sw.lead == pytest.approx(lead[-1], abs=1e-12)
    # The getter holds the last bar's lead only, bar after bar.
    sw = tavelo.SineWave()
    leads = [sw.update(v) is not None and sw.lead for v in x]
    np.testing.assert_allclose(np.array(leads[49:], dtype=float), lead[49:], atol=1e-12)


# ---------------------------------------------------------------- the candle patterns

PATTERNS = (
    "Doji", "DragonflyDoji", "GravestoneDoji", "LongLeggedDoji", "RickshawMan", "SpinningTop",
    "HighWave", "Marubozu", "OpeningMarubozu", "ClosingMarubozu", "BeltHold", "Hammer",
    "HangingMan", "InvertedHammer", "ShootingStar", "Takuri", "LongLine", "ShortLine",
    "Engulfing", "Harami", "HaramiCross", "PiercingDarkCloud", "Tweezer", "Kicking",
    "KickingByLength", "Counterattack", "SeparatingLines", "OnNeck", "InNeck", "Thrusting",
    "MatchingLow", "HomingPigeon", "DojiStar", "Hikkake", "HikkakeModified",
    "GapSideBySideWhite", "TasukiGap", "UpsideGapTwoCrows", "MorningEveningStar",
    "MorningDojiStar", "EveningDojiStar", "AbandonedBaby", "ThreeSoldiersOrCrows",
    "IdenticalThreeCrows", "AdvanceBlock", "StalledPattern", "ThreeStarsInSouth", "ThreeInside",
    "ThreeOutside", "TwoCrows", "Tristar", "UniqueThreeRiver", "StickSandwich",
    "TowerTopBottom", "DownsideGapThreeMethods", "UpsideGapThreeMethods", "ThreeLineStrike",
    "Breakaway", "MatHold", "RisingThreeMethods", "FallingThreeMethods", "LadderBottom",
    "ConcealingBabySwallow",
)


def grid_bars(n, seed):
    """Bars on a quarter grid, so that equal prices, dojis, gaps and shadowless
    bars occur often."""
    rng = np.random.default_rng(seed)
    bars, c = [], 100.0
    for _ in range(n):
        o = c + rng.choice([-2, -1, 0, 0, 0, 1, 2]) * 0.25 * rng.choice([1, 1, 4])
        c = o + rng.integers(-8, 9) * 0.25
        bars.append((o, max(o, c) + rng.choice([0, 0, 1, 2, 4]) * 0.25,
                     min(o, c) - rng.choice([0, 0, 1, 2, 4]) * 0.25, c))
    return np.array(bars).T


@pytest.mark.parametrize("name", PATTERNS)
def test_pattern_answers_a_code_from_its_own_bars(name):
    # +1.0, -1.0 or 0.0, and each answer depends on the pattern's own bars alone
    # (warmup_period() of them; LongLine and ShortLine: the bar and the 5 before).
    cols = grid_bars(400, 3)
    cls = getattr(tavelo, name)
    got = arr(cls().batch(*cols))
    seen = cls().warmup_period() + (name in ("LongLine", "ShortLine"))
    assert np.isnan(got[:seen - 1]).all()
    assert set(np.unique(got[seen - 1:])) <= {-1.0, 0.0, 1.0}
    alone = [arr(cls().batch(*cols[:, i - seen + 1:i + 1]))[-1] for i in range(seen - 1, 400)]
    np.testing.assert_array_equal(got[seen - 1:], alone)


@pytest.mark.parametrize("name, bar, want", [
    ("Doji", (10.0, 15.0, 10.0, 10.5), 1.0),       # body 0.5 <= 0.1 x range 5
    ("Doji", (10.0, 15.0, 10.0, 10.6), 0.0),
    ("Hammer", (10.0, 10.5, 8.0, 10.5), 1.0),      # upper shadow <= body, lower >= 2 body
    ("Hammer", (10.0, 10.5, 9.1, 10.5), 0.0),      # lower shadow 0.9 < 2 x body
    ("HangingMan", (10.0, 10.5, 8.0, 10.5), -1.0),
])
def test_pattern_thresholds_are_fractions_of_the_bar(name, bar, want):
    assert getattr(tavelo, name)().update((*bar, 0.0, 0)) == want


# ---------------------------------------------------------------- flat windows

FLAT = 50
FLAT_H = np.r_[H, np.full(FLAT, C[-1])]
FLAT_L = np.r_[L, np.full(FLAT, C[-1])]
FLAT_C = np.r_[C, np.full(FLAT, C[-1])]
FLAT_V = np.r_[V, np.full(FLAT, 150.0)]


# (class, its batch on bars that end in FLAT flat bars, the flat answer, the
# rows whose windows are all flat)
FLAT_ANSWERS = [
    ("Stochastic", lambda: tavelo.Stochastic(14, 3).batch(FLAT_H, FLAT_L, FLAT_C), 50.0, 15),
    ("WilliamsR", lambda: tavelo.WilliamsR(14).batch(FLAT_H, FLAT_L, FLAT_C), -50.0, 13),
    ("UltimateOscillator",
     lambda: tavelo.UltimateOscillator().batch(FLAT_H, FLAT_L, FLAT_C), 50.0, 28),
    ("MFI", lambda: tavelo.MFI(14).batch(FLAT_H, FLAT_L, FLAT_C, FLAT_V), 50.0, 14),
    ("MFI, no volume",
     lambda: tavelo.MFI(14).batch(H, L, C, np.r_[V[:N - FLAT], np.zeros(FLAT)]), 50.0, 14),
]


@pytest.mark.parametrize("name, batch, flat, skip", FLAT_ANSWERS, ids=[f[0] for f in FLAT_ANSWERS])
def test_a_window_with_no_range_or_no_flow(name, batch, flat, skip):
    got = arr(batch())
    tail = got[-FLAT + skip:]
    if tail.ndim == 2:  # Stochastic: %K, and %D, the mean of 3 of them: exactly 50 too
        tail = tail.ravel()
    assert (tail == flat).all(), tail


def test_flat_from_the_start():
    flat = np.full(40, 5.0)
    assert (arr(tavelo.Stochastic(14, 3).batch(flat, flat, flat))[15:] == 50.0).all()
    assert (arr(tavelo.WilliamsR(14).batch(flat, flat, flat))[13:] == -50.0).all()
    assert (arr(tavelo.UltimateOscillator().batch(flat, flat, flat))[28:] == 50.0).all()
    assert (arr(tavelo.MFI(14).batch(flat, flat, flat, flat))[14:] == 50.0).all()


# ---------------------------------------------------------------- first answers


def first_rows(result):
    a = arr(result)
    a = a[:, None] if a.ndim == 1 else a
    return [int(np.flatnonzero(~np.isnan(a[:, j]))[0]) for j in range(a.shape[1])]


HL, HLC = (H, L), (H, L, C)
# (class, batch arguments, the first non-NaN row of each column): the rows the
# README gives.
FIRST_ROWS = [
    (tavelo.ATR(14), HLC, [13]),
    (tavelo.NATR(14), HLC, [13]),
    (tavelo.PLUS_DM(14), HLC, [14]),
    (tavelo.MINUS_DM(14), HLC, [14]),
    (tavelo.PLUS_DI(14), HLC, [14]),
    (tavelo.MINUS_DI(14), HLC, [14]),
    (tavelo.ADX(14), HLC, [27, 27, 27]),
    (tavelo.StochRSI(14, 14), (C,), [27]),
    (tavelo.HT_PHASOR(), (C,), [21, 21]),
    (tavelo.HT_DCPHASE(), (C,), [49]),
    (tavelo.SineWave(), (C,), [49]),
    (tavelo.HilbertDominantCycle(), (C,), [49]),
    (tavelo.HT_TRENDMODE(), (C,), [49]),
    (tavelo.Stochastic(14, 3), HLC, [15, 15]),
    (tavelo.SMA(20), (C,), [19]),
    (tavelo.RSI(14), (C,), [14]),
    (tavelo.MACD(12, 26, 9), (C,), [33, 33, 33]),
    (tavelo.LongLine(), (O, H, L, C), [5]),
]


@pytest.mark.parametrize("obj, args, rows", FIRST_ROWS, ids=[f[0].name() for f in FIRST_ROWS])
def test_first_answer_row(obj, args, rows):
    assert first_rows(obj.batch(*args)) == rows
    expected = obj.warmup_period() - 1 + (obj.name() == "LongLine")
    assert rows == [expected] * len(rows)


# The classes whose first answer waits on the data (a swing, a pattern, a
# session's date), and those that answer from another row than
# warmup_period() - 1 by their rule.
WAITS_ON_DATA = {
    "ZigZag", "TDDWave", "WilliamsFractals", "FractalChaosBands", "AndrewsPitchfork", "TDLines",
    "TDRiskLevel", "DoubleTopBottom", "TripleTopBottom", "HeadAndShoulders", "Triangle",
    "Wedge", "FlagPennant", "RectangleRange", "CupAndHandle", "Abcd", "Gartley", "Butterfly",
    "Bat", "Crab", "Shark", "Cypher", "ThreeDrives", "FibRetracement", "FibExtension",
    "FibProjection", "AutoFib", "GoldenPocket", "FibConfluence", "FibChannel", "FibFan",
    "FibArcs", "FibTimeZones", "AverageDailyRange", "OvernightGap", "OvernightIntradayReturn",
    "TurnOfMonth", "SeasonalZScore",
}
OWN_ROW = {"LongLine": 5, "ShortLine": 5}


def _single_input_classes():
    out = []
    for name, row in surface.CLASSES.items():
        if row["update"] not in (("value",), ("candle",)) or row["signature"] is None:
            continue
        cls = getattr(tavelo, name, None)
        if cls is not None and hasattr(cls, "warmup_period") and name != "Ichimoku":
            out.append(name)
    return out


def test_first_answer_comes_at_warmup_period_minus_one():
    n = 400
    o, h, l, c, v = _bars(n, seed=2)
    cols = dict(open=o, high=h, low=l, close=c, volume=v, prices=c,
                timestamp=np.arange(n, dtype=np.int64) * 3_600_000)
    checked, off, ragged = 0, {}, set()
    for name in _single_input_classes():
        try:
            obj = getattr(tavelo, name)(*ctor_args(surface.CLASSES[name]["signature"], False))
        except ValueError:
            continue  # the defaults with windows of 3 break one of the class's relations
        a = arr(obj.batch(*[cols[k] for k in surface.CLASSES[name]["batch"]]))
        a = a[:, None] if a.ndim == 1 else a
        answered = np.flatnonzero(~np.isnan(a).all(axis=1))
        first = int(answered[0]) if len(answered) else None
        whole = np.flatnonzero(~np.isnan(a).any(axis=1))
        if first is not None and (not len(whole) or whole[0] != first):
            ragged.add(name)
        want = OWN_ROW.get(name, obj.warmup_period() - 1)
        if name in WAITS_ON_DATA:
            assert first is None or first >= want, name
        elif first != want:
            off[name] = (first, want)
        checked += 1
    assert not off
    assert checked > 400
    # The columns of a Matrix start in one row, but for these.
    assert ragged == {"WilliamsFractals", "TDLines", "TDRiskLevel"}
    assert first_rows(tavelo.Ichimoku().batch(h, l, c)) == [8, 25, 50, 76, 25]


def test_a_skipped_input_moves_the_first_answer_a_row_later():
    x = C.copy()
    assert first_rows(tavelo.SMA(20).batch(x)) == [19]
    x[5] = np.nan
    assert first_rows(tavelo.SMA(20).batch(x)) == [20]
    x[7] = np.nan
    assert first_rows(tavelo.RSI(14).batch(x)) == [16]


def test_adx_columns_wait_for_adx_while_di_alone_is_ready_earlier():
    adx = arr(tavelo.ADX(14).batch(H, L, C))
    plus = arr(tavelo.PLUS_DI(14).batch(H, L, C))
    minus = arr(tavelo.MINUS_DI(14).batch(H, L, C))
    # From row 27 on, the first two columns are +DI and -DI.
    np.testing.assert_array_equal(adx[27:, 0], plus[27:])
    np.testing.assert_array_equal(adx[27:, 1], minus[27:])
    assert not np.isnan(plus[14:27]).any() and np.isnan(adx[:27]).all()


# ---------------------------------------------------------------- the phase snap


def fx_walk(seed=1, n=5000, level=1.17, step=0.001):
    """The README's series: a Gaussian random walk around 1.17, rounded to 5
    decimals: np.round(1.17 + np.cumsum(np.random.default_rng(1).normal(0, 0.001, 5000)), 5)."""
    return np.round(level + np.cumsum(np.random.default_rng(seed).normal(0.0, step, n)), 5)


def snapped(prices):
    """The bars whose phase snapped to 0 or 180 before the period term
    360 / smoothed period was added (HilbertDominantCycle answers that period):
    the phase less that term is then a multiple of 180."""
    phase = arr(tavelo.HT_DCPHASE().batch(prices))
    period = arr(tavelo.HilbertDominantCycle().batch(prices))
    rest = phase - 360.0 / period
    return phase, ~np.isnan(phase) & (np.abs(rest - 180.0 * np.round(rest / 180.0)) < 1e-9)


def test_phase_snap_figures():
    prices = fx_walk()
    assert len(prices) == 5000 and prices.min() > 1.0 and prices.max() < 1.4
    phase, snap = snapped(prices)
    scaled, snap_scaled = snapped(prices * 1000)
    bars = ~np.isnan(phase)
    changed = bars & (np.abs(phase - scaled) > 1e-6)
    assert bars.sum() == 4951
    assert snap.sum() == 340 and round(100 * snap.sum() / bars.sum(), 1) == 6.9
    assert snap_scaled.sum() == 0
    # x1000 changes exactly the bars that snapped, and leaves the others to rounding.
    np.testing.assert_array_equal(changed, snap)
    assert np.nanmax(np.abs(phase - scaled)[bars & ~snap]) < 1e-8
    assert changed[:2500].sum() == 154
    # The same bars of SineWave and HT_TRENDMODE are the ones that can change.
    sine = arr(tavelo.SineWave().batch(prices))
    sine_scaled = arr(tavelo.SineWave().batch(prices * 1000))
    assert ((np.abs(sine - sine_scaled) > 1e-9) & ~snap).sum() == 0


# ---------------------------------------------------------------- pickling and copying


def _indicators():
    out = []
    for name in _single_input_classes():
        try:
            out.append(getattr(tavelo, name)(*ctor_args(surface.CLASSES[name]["signature"], False)))
        except ValueError:
            pass
    return out


@pytest.mark.parametrize("copier", [pickle.dumps, copy.copy, copy.deepcopy],
                         ids=["pickle.dumps", "copy.copy", "copy.deepcopy"])
def test_matrix_and_indicators_cannot_be_pickled_or_copied(copier):
    m = tavelo.MACD().batch(C)
    for obj in [m, tavelo.Resampler(60_000), *_indicators()]:
        with pytest.raises(TypeError, match="cannot pickle"):
            copier(obj)


def test_what_a_worker_returns_instead():
    m = tavelo.MACD().batch(C)
    view = np.asarray(m)
    assert not view.flags.writeable and np.array(m).flags.writeable
    back = pickle.loads(pickle.dumps(view))  # pickling copies the values
    assert back.flags.writeable
    np.testing.assert_array_equal(back, view)
    np.testing.assert_array_equal(pickle.loads(pickle.dumps(m.tolist())), view)
    rsi = tavelo.RSI(14).batch(C)
    assert pickle.loads(pickle.dumps(rsi)).tobytes() == rsi.tobytes()


# ---------------------------------------------------------------- timestamps


def test_microsecond_timestamps_start_a_new_session_on_every_bar():
    # Hourly bars over two days, their timestamps as pandas 3 gives them
    # (datetime64[us]: astype("int64") is microseconds) and in milliseconds.
    time = pd.Series(pd.date_range("2024-03-04 00:00", periods=48, freq="h", tz="UTC"))
    us = time.dt.as_unit("us").astype("int64").to_numpy()
    ms = time.dt.as_unit("ms").astype("int64").to_numpy()
    o, h, l, c, v = (x[:48] for x in (O, H, L, C, V))
    typical = (h + l + c) / 3
    by_ms = arr(tavelo.SessionVwap().batch(o, h, l, c, v, ms))
    by_us = arr(tavelo.SessionVwap().batch(o, h, l, c, v, us))
    # Milliseconds: a session a day, the volume-weighted typical price so far.
    for day in (slice(0, 24), slice(24, 48)):
        want = np.cumsum(typical[day] * v[day]) / np.cumsum(v[day])
        np.testing.assert_allclose(by_ms[day], want, rtol=1e-12)
    # Microseconds: every bar a session of its own, answering its typical price.
    np.testing.assert_allclose(by_us, typical, rtol=1e-12)
    # From two minutes a bar on, microseconds put each bar on a day of its own.
    two_minutes = np.arange(48, dtype=np.int64) * 120_000_000 + us[0]
    np.testing.assert_allclose(arr(tavelo.SessionVwap().batch(o, h, l, c, v, two_minutes)),
                               typical, rtol=1e-12)


# ---------------------------------------------------------------- a Matrix into pandas


def test_matrix_assigned_to_one_column_fills_an_object_column():
    df = pd.DataFrame({"close": C})
    m = tavelo.ADX(14).batch(H, L, C)
    df["adx"] = m
    assert df["adx"].dtype == object
    assert all(x is m for x in df["adx"])
    named = pd.DataFrame(np.array(m), columns=["plus_di", "minus_di", "adx"], index=df.index)
    np.testing.assert_array_equal(named.to_numpy(), np.asarray(m))
    named.iloc[0, 0] = 1.0  # np.array(m) is a copy the frame may write to
    assert named.iloc[0, 0] == 1.0


def test_a_one_output_batch_through_numpy_is_the_same_column():
    df = pd.DataFrame({"close": C})
    out = tavelo.RSI(14).batch(df["close"])
    df["slow"] = out
    df["fast"] = np.asarray(out)
    df["view"] = np.frombuffer(out)
    assert df["fast"].dtype == df["slow"].dtype == np.float64
    np.testing.assert_array_equal(df["fast"], df["slow"])
    np.testing.assert_array_equal(df["view"], df["slow"])


def test_a_frame_on_the_read_only_view_under_pandas_2_and_3():
    m = tavelo.MACD().batch(C)
    frame = pd.DataFrame(np.asarray(m))
    if int(pd.__version__.split(".")[0]) < 3:  # pandas 2 keeps the view
        with pytest.raises(ValueError, match="assignment destination is read-only"):
            frame.iloc[-1, 0] = 1.0
    else:  # pandas 3 copies it
        frame.iloc[-1, 0] = 1.0
        assert frame.iloc[-1, 0] == 1.0 and m[-1, 0] != 1.0
