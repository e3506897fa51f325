"""docs/outputs.md against the classes it describes.

The page's tables name the columns of every class whose `batch` answers a
`Matrix` or whose `update` answers a tuple. Every registered class is run on
one set of inputs: 300 hourly candles of a seeded walk, from a Monday 00:00
UTC, whose opens gap from the closes before them (no open equals any close, so
a column of a bar builder can be told by its values). Then:

- the classes of the tables are exactly the classes that answer so;
- each `Matrix` has the table's number of columns and `update` answers the
  table's form (a tuple, a list of tuples, an array) and length; the names
  agree with the ones the methods' own docs give;
- the columns stand in the table's order: every class of ORDER_CHECKS has its
  named columns checked against their definitions (a column equal to the
  single-output class of the same value or to a NumPy reference, bands in
  their order, histogram = macd - signal, levels at the ratios their names
  give, ...), each check failing when any two of the class's names trade
  places; the classes of COUNT_ONLY have only their count checked, and that
  no two of their columns are equal;
- what the page says of a `Matrix` in pandas holds, and its code runs.
"""
import array
import pathlib
import random
import re
import zlib

import numpy as np
import pandas as pd
import pytest
from numpy.lib.stride_tricks import sliding_window_view

import tavelo
from harness import flatten
from tavelo import _tavelo
from test_every_class import ctor_args, surface

DOC = pathlib.Path(__file__).resolve().parents[1] / "docs" / "outputs.md"
TEXT = DOC.read_text(encoding="utf-8")

# ---- the tables

ROW = re.compile(r"^\| `(\w+)` \| ([^|]*?) \| `([^`|]*)` \|[^|]*\|$", re.M)
GAP = ("…", "...")


def names(text):
    """The names of a comma-separated list; "a_0, …, a_23" stands for a_0 to a_23."""
    items = [s.strip() for s in text.split(",")]
    out = []
    for i, item in enumerate(items):
        if item not in GAP:
            out.append(item)
            continue
        first, last = (re.fullmatch(r"(\w*?)(\d+)", s) for s in (out[-1], items[i + 1]))
        assert first and last and first.group(1) == last.group(1), text
        out += [f"{first.group(1)}{k}" for k in range(int(first.group(2)) + 1, int(last.group(2)))]
    return out


def update_form(cell):
    """(form, names) of an `update` cell: ("tuple", names), ("list", the names
    of each tuple of the list) or ("array", None)."""
    if cell.startswith("an `array('d')`"):
        return "array", None
    m = re.fullmatch(r"(a list of )?`\(([^`]*)\)`", cell)
    assert m, f"unreadable update cell: {cell!r}"
    return ("list" if m.group(1) else "tuple"), names(m.group(2))


def table():
    out = {}
    for m in ROW.finditer(TEXT):
        assert m.group(1) not in out, f"{m.group(1)} has two rows"
        out[m.group(1)] = (*update_form(m.group(2)), names(m.group(3)))
    return out


TABLE = table()

# ---- the inputs

N = 300
HOUR = 3_600_000
MONDAY = 1_704_067_200_000  # 2024-01-01 00:00 UTC


def bars():
    rng = random.Random(67)
    out, close = [], 100.0
    for i in range(N):
        o = close + rng.gauss(0.0, 0.3)
        close = o + rng.gauss(0.0, 1.0)
        hi = max(o, close) + abs(rng.gauss(0.0, 0.5))
        lo = min(o, close) - abs(rng.gauss(0.0, 0.5))
        out.append((o, hi, lo, close, rng.uniform(500.0, 1500.0), MONDAY + HOUR * i))
    return out


BARS = bars()
O, H, L, C, V = (np.array(col) for col in list(zip(*BARS))[:5])
T = np.array([b[5] for b in BARS], dtype=np.int64)


def columns():
    """The input columns by parameter name; the breadth lists apart."""
    rng = random.Random(5)
    cols = dict(zip(("open", "high", "low", "close", "volume", "timestamp"), map(list, zip(*BARS))))
    other = [0.5 * c + 50.0 + rng.gauss(0.0, 0.5) for c in cols["close"]]
    for name in ("prices", "value", "a", "x", "asset", "price", "mid"):
        cols[name] = cols["close"]
    for name in ("b", "y", "benchmark"):
        cols[name] = other
    cols["size"] = [v / 100.0 for v in cols["volume"]]
    cols["is_buy"] = [rng.random() < 0.5 for _ in range(N)]
    cols["funding_rate"] = [1e-4 * rng.gauss(0.0, 1.0) for _ in range(N)]
    cols["snapshots"] = [([m - 0.01 * (k + 1) for k in range(3)], [rng.uniform(1, 5) for _ in range(3)],
                          [m + 0.01 * (k + 1) for k in range(3)], [rng.uniform(1, 5) for _ in range(3)])
                         for m in cols["close"]]
    breadth = {"change": [[rng.gauss(0, 1) for _ in range(5)] for _ in range(N)],
               "volume": [[rng.uniform(1, 9) for _ in range(5)] for _ in range(N)]}
    for name in ("new_high", "new_low", "above_ma", "on_buy_signal"):
        breadth[name] = [[rng.random() < 0.3 for _ in range(5)] for _ in range(N)]
    return cols, breadth


COLUMNS, BREADTH = columns()
B = np.array(COLUMNS["b"])


def column(name, breadth=False):
    """The input column of a parameter; any other name (a size, an open
    interest, a reserve ...) gets positive values of its own."""
    src = BREADTH if breadth else COLUMNS
    if name not in src:
        rng = random.Random(zlib.crc32(name.encode()))
        src[name] = [rng.uniform(100.0, 1000.0) for _ in range(N)]
    return src[name]


# Settings where the defaults do not serve: DecyclerOscillator's need fast <
# slow; bars of 3 units of volume would each be one candle.
ARGS = {"DecyclerOscillator": (10, 30), "VolumeBars": (3000.0,), "DollarBars": (300_000.0,)}


def make(name):
    return getattr(_tavelo, name)(*ARGS.get(name, ctor_args(surface.CLASSES[name]["signature"], False)))


def update_rows(name):
    params = surface.CLASSES[name]["update"]
    if params == ("candle",):
        return [(b,) for b in BARS]
    if params == ("bid_px", "bid_sz", "ask_px", "ask_sz"):
        return COLUMNS["snapshots"]
    return list(zip(*[column(p, params[0] == "change") for p in params]))


def run(name):
    """What the class answers: the forms of its update answers, their lengths
    (as answered and spread out), the number of tuples its lists held, and
    the batch answer."""
    row = surface.CLASSES[name]
    obj = make(name)
    forms, lengths, listed = set(), set(), 0
    for args in update_rows(name):
        v = obj.update(*args)
        if isinstance(v, list):
            forms.add("list")
            lengths.update((len(item), len(item)) for item in v)
            listed += len(v)
        elif isinstance(v, (tuple, array.array)):
            forms.add("tuple" if isinstance(v, tuple) else "array")
            lengths.add((len(v), len(flatten(v))))
        elif v is not None:
            forms.add(type(v).__name__)
    res = None
    if row["batch"] is not None:
        res = make(name).batch(*[column(p, row["update"][0] == "change") for p in row["batch"]])
    return forms, lengths, listed, res


RUNS = {name: run(name) for name in dict.fromkeys(_tavelo.__all__)
        if name in surface.CLASSES and surface.CLASSES[name]["signature"] is not None
        and surface.CLASSES[name]["update"] is not None}


def test_the_tables_hold_every_class_that_answers_several_values():
    found = {name for name, (forms, _, _, res) in RUNS.items()
             if isinstance(res, tavelo.Matrix) or "tuple" in forms}
    assert set(TABLE) == found
    assert len(TABLE) == 108


@pytest.mark.parametrize("name", sorted(TABLE))
def test_widths_and_forms_are_the_tables(name):
    form, update_names, cols = TABLE[name]
    forms, lengths, listed, res = RUNS[name]
    assert isinstance(res, tavelo.Matrix) and res.shape[1] == len(cols)
    assert len(set(cols)) == len(cols)
    assert forms == {form}
    # The tuple's length, and its length with an array item spread out (the
    # bins of a profile) the number of columns.
    assert lengths == {(len(cols) if update_names is None else len(update_names), len(cols))}
    if form == "list":  # a bar builder: a row per completed bar, not per input
        assert res.shape[0] == listed < N


def documented(doc, brackets):
    """The names a method doc lists in `(...)` or `[...]`, or None."""
    m = re.search("`" + re.escape(brackets[0]) + "([^`]*)" + re.escape(brackets[1]) + "`", doc or "")
    return None if m is None else [s.strip() for s in m.group(1).split(",")]


def agree(listed, ours):
    """A doc's list against the table's: the same, or where the doc elides
    ("…"), the same names before the gap and the same last name (unless the
    doc's last one is a formula such as bin_{k-1}: that is the count's)."""
    gap = next((i for i, s in enumerate(listed) if s in GAP), None)
    if gap is None:
        return listed == ours
    last_agrees = not re.fullmatch(r"\w+", listed[-1]) or listed[-1] == ours[-1]
    return listed[:gap] == ours[:gap] and last_agrees


@pytest.mark.parametrize("name", sorted(TABLE))
def test_names_are_those_the_methods_document(name):
    _, update_names, cols = TABLE[name]
    cls = getattr(tavelo, name)
    listed = documented(cls.batch.__doc__, "[]")
    assert listed is None or agree(listed, cols)
    listed = documented(cls.update.__doc__, "()")
    assert listed is None or update_names is not None and agree(listed, update_names)


# The items that `update` answers as an int (batch: a float); the others are floats.
INT_ITEMS = {("LeadLagCrossCorrelation", "lag"), ("RunBars", "length")} | {
    (name, "direction") for name in ("RenkoBars", "RangeBars", "KagiBars", "PointAndFigureBars",
                                     "ThreeLineBreakBars", "ImbalanceBars", "RunBars")}


@pytest.mark.parametrize("name", [n for n in sorted(TABLE) if TABLE[n][0] != "array"])
def test_update_answers_floats_but_the_ints_the_page_gives(name):
    form, update_names, _ = TABLE[name]
    obj, seen = make(name), 0
    for args in update_rows(name):
        v = obj.update(*args)
        for answer in (v if form == "list" else [] if v is None else [v]):
            seen += 1
            for k, item in zip(update_names, answer):
                want = (int if (name, k) in INT_ITEMS else
                        array.array if k in ("bins", "counts") else float)
                assert item is None or type(item) is want, (k, item)
    assert seen


# ---- the order of the columns: helpers

def of(name, *args, settings=()):
    """The batch of a class with the given settings over columns, as an ndarray."""
    return np.asarray(getattr(tavelo, name)(*settings).batch(*args))


def ready(*xs):
    mask = np.ones(len(xs[0]), dtype=bool)
    for x in xs:
        mask &= np.isfinite(x)
    return mask


def same(got, want, rtol=1e-9, least=20, after=0):
    """got equals want to rounding on the rows where both are there (at least
    `least`), but for the first `after` of them (where two averages seeded in
    different ways still differ)."""
    got, want = np.broadcast_arrays(np.asarray(got, dtype=float), np.asarray(want, dtype=float))
    mask = ready(got, want)
    mask[np.flatnonzero(mask)[:after]] = False
    assert mask.sum() >= least, f"only {mask.sum()} rows to compare"
    scale = np.maximum(np.abs(want[mask]), 1.0)
    error = np.abs(got[mask] - want[mask]) / scale
    assert np.all(error <= rtol), f"largest relative difference {error.max():.3g}"


def ordered(*lines, least=20):
    """Each line at or above the next on every row, above it on some."""
    mask = ready(*lines)
    assert mask.sum() >= least
    for hi, lo in zip(lines, lines[1:]):
        assert np.all(hi[mask] >= lo[mask]) and np.any(hi[mask] > lo[mask])


def among(values, pool, least=3):
    """Every present value is one of pool's, exactly."""
    v = values[np.isfinite(values)]
    assert len(v) >= least and np.isin(v, pool).all()


def codes(x, allowed, least=20):
    """The present values are codes of `allowed`, more than one of them."""
    v = np.unique(x[np.isfinite(x)])
    assert np.isfinite(x).sum() >= least and set(v) <= set(allowed) and len(v) > 1


def whole(x, low, high):
    """Whole numbers from low to high, more than one of them."""
    v = x[np.isfinite(x)]
    assert len(v) and np.array_equal(v, np.round(v)) and v.min() >= low and v.max() <= high
    assert len(np.unique(v)) > 1


def window(x, n, f):
    """f over the last n values at each row (NaN before the window is full)."""
    out = np.full(len(x), np.nan)
    out[n - 1:] = f(sliding_window_view(x, n), axis=-1)
    return out


def shifted(x, k):
    out = np.full(len(x), np.nan)
    out[k:] = x[:len(x) - k]
    return out


def running(x, n, f):
    """f accumulated over the first n bars, then frozen."""
    return f.accumulate(x)[np.minimum(np.arange(len(x)), n - 1)]


def midpoint(a, b):
    return (a + b) * 0.5


def true_range():
    return np.maximum(H, shifted(C, 1)) - np.minimum(L, shifted(C, 1))


def sma(n, x):
    return of("SMA", x, settings=(n,))


def ema(n, x):
    return of("EMA", x, settings=(n,))


def smma_of_median(n):
    return of("SMMA", midpoint(H, L), settings=(n,))


def sample_std(w, axis):
    return np.std(w, axis=axis, ddof=1)


# ---- the order of the columns: relations

def macd_lines(average):
    """histogram = macd - signal, and the signal line an average of the macd
    line (the first alone would let signal and histogram trade places)."""
    def check(c):
        same(c["histogram"], c["macd"] - c["signal"], least=200)
        same(c["signal"], of(average, c["macd"], settings=(9,)), after=100)
    return check


def bands(middle=None):
    """upper >= middle >= lower, the middle line its reference where one is given."""
    def check(c):
        ordered(c["upper"], c["middle"], c["lower"])
        if middle is not None:
            same(c["middle"], middle())
    return check


def stochastic(c):
    low, high = window(L, 14, np.min), window(H, 14, np.max)
    same(c["k"], 100.0 * (C - low) / (high - low))
    same(c["d"], sma(3, c["k"]))


def adx(c):
    same(c["plus_di"], of("PLUS_DI", H, L, C))
    same(c["minus_di"], of("MINUS_DI", H, L, C))
    same(of("ADXR", H, L, C), midpoint(c["adx"], shifted(c["adx"], 13)))


def vortex(c):
    tr = true_range()[1:]
    for k, vm in (("plus", np.abs(H[1:] - L[:-1])), ("minus", np.abs(L[1:] - H[:-1]))):
        same(c[k], np.concatenate([[np.nan], window(vm, 14, np.sum) / window(tr, 14, np.sum)]))


def rwi(c):
    """The index of highs rises with the price, the index of lows falls."""
    move = C - shifted(C, 13)
    mask = ready(c["high"], move)
    assert np.corrcoef((c["high"] - c["low"])[mask], move[mask])[0, 1] > 0.5


def bollinger(c):
    bands(lambda: sma(20, C))(c)
    same(c["stddev"], of("StdDev", C))
    same(c["upper"] - c["middle"], 2.0 * c["stddev"])


def double_bollinger(c):
    ordered(c["upper_outer"], c["upper_inner"], c["middle"], c["lower_inner"], c["lower_outer"])
    same(c["upper_outer"] - c["middle"], 2.0 * of("StdDev", C))
    same(c["upper_inner"] - c["middle"], of("StdDev", C))


def ttm_squeeze(c):
    codes(c["squeeze"], (0.0, 1.0))
    assert len(np.unique(c["momentum"][np.isfinite(c["momentum"])])) > 100


def donchian(c):
    same(c["upper"], window(H, 20, np.max), 0)
    same(c["lower"], window(L, 20, np.min), 0)
    same(c["middle"], midpoint(c["upper"], c["lower"]), 0)


def vwap_bands(c):
    ordered(c["upper"], c["middle"], c["lower"])
    same(c["upper"] - c["middle"], 2.0 * c["stddev"])


def cone(c):
    """The volatility of the log returns over 20 bars, then the minimum,
    median and maximum of its last 60 values and its percentile among them."""
    vol = np.concatenate([[np.nan], window(np.diff(np.log(C)), 20, sample_std)])
    history = sliding_window_view(vol, 60)

    def stat(f):
        return np.concatenate([np.full(59, np.nan), f(history, axis=-1)])
    same(c["volatility"], vol)
    same(c["minimum"], stat(np.min))
    same(c["maximum"], stat(np.max))
    same(c["median"], stat(np.median))
    same(c["percentile"], stat(lambda h, axis: (h <= h[:, -1:]).mean(axis=axis) * 100.0))


def phasor(c):
    """The in-phase column is the detrended price of three bars back, the
    quadrature the Hilbert filter of the detrended prices times the factor
    0.075 x period + 0.54, with the period clamped to 6 ... 50: that factor,
    read off the columns, lies within 0.99 ... 4.29."""
    i, q = c["inphase"], c["quadrature"]
    detrended = np.concatenate([i[3:], np.full(3, np.nan)])  # the detrended price of each bar
    hilbert = ((0.5769 * shifted(detrended, 2) + 0.0962 * detrended) - 0.5769 * shifted(detrended, 4)) \
        - 0.0962 * shifted(detrended, 6)
    factor = q / hilbert
    factor = factor[np.isfinite(factor)]
    assert len(factor) > 200 and factor.min() >= 0.99 * (1 - 1e-9) and factor.max() <= 4.29 * (1 + 1e-9)


def ichimoku(c):
    def mid(n):
        return midpoint(window(H, n, np.max), window(L, n, np.min))
    same(c["tenkan"], mid(9), 0)
    same(c["kijun"], mid(26), 0)
    same(c["senkou_a"], shifted(midpoint(mid(9), mid(26)), 25), 0)
    same(c["senkou_b"], shifted(mid(52), 25), 0)
    same(c["chikou"], shifted(C, 25), 0)


def alligator(c):
    same(c["jaw"], smma_of_median(13))
    same(c["teeth"], smma_of_median(8))
    same(c["lips"], smma_of_median(5))


def gator(c):
    same(c["upper"], np.abs(smma_of_median(13) - smma_of_median(8)))
    same(c["lower"], -np.abs(smma_of_median(8) - smma_of_median(5)))


def donchian_stop(c):
    same(c["lowest_low"], window(L, 10, np.min), 0)
    same(c["highest_high"], window(H, 10, np.max), 0)


def stop(c):
    """(value, direction): a direction of +1 or -1, the level at or under the
    bar's high while it is up and at or over the bar's low while it is down."""
    codes(c["direction"], (-1.0, 1.0))
    up, down = c["direction"] == 1.0, c["direction"] == -1.0
    assert np.all(c["value"][up] <= H[up]) and np.all(c["value"][down] >= L[down])


def chandelier(c):
    loss = 3.0 * of("ATR", H, L, C, settings=(22,))
    same(c["long_stop"], window(H, 22, np.max) - loss)
    same(c["short_stop"], window(L, 22, np.min) + loss)


def chande_kroll(c):
    atr = of("ATR", H, L, C, settings=(10,))
    first_high, first_low = window(H, 10, np.max) - atr, window(L, 10, np.min) + atr
    same(c["stop_long"], np.concatenate([np.full(9, np.nan), window(first_low[9:], 9, np.min)]))
    same(c["stop_short"], np.concatenate([np.full(9, np.nan), window(first_high[9:], 9, np.max)]))


def kalman(c):
    """The spread is the error of a against the estimates before the pair."""
    same(c["spread"][1:], C[1:] - (B[1:] * c["hedge_ratio"][:-1] + c["intercept"][:-1]))


def relative_strength(c):
    same(c["ratio"], C / B, 0)
    same(c["ratio_ma"], sma(20, C / B))
    same(c["ratio_rsi"], of("RSI", C / B, settings=(14,)))


def cointegration(c):
    """The regression of a on b over the last 30 bars: its slope and the
    newest bar's residual."""
    hedge, resid = np.full(N, np.nan), np.full(N, np.nan)
    for i in range(29, N):
        a, b = C[i - 29:i + 1], B[i - 29:i + 1]
        beta = np.cov(a, b, bias=True)[0, 1] / np.var(b)
        hedge[i], resid[i] = beta, a[-1] - (b[-1] * beta + (a.mean() - b.mean() * beta))
    same(c["hedge_ratio"], hedge, 1e-6)
    same(c["spread"], resid, 1e-6)


def lead_lag(c):
    whole(c["lag"], -10, 10)
    r = c["correlation"][np.isfinite(c["correlation"])]
    assert np.abs(r).max() <= 1.0 and not np.array_equal(r, np.round(r))


def td_sequential(c):
    same(c["setup"], of("TDSetup", H, L, C), 0)
    same(c["countdown"], of("TDCountdown", H, L, C), 0)
    codes(c["direction"], (-1.0, 0.0, 1.0))


def td_range_projection(c):
    ordered(c["projected_high"], c["projected_low"])
    same(c["projected_high"] - c["projected_low"], H - L, 1e-12)


def td_moving_average(c):
    same(c["st1"], sma(5, midpoint(H, L)))
    same(c["st2"], sma(13, midpoint(H, L)))


def utc_days():
    return T // 86_400_000


def per_day(x, f):
    """f accumulated from the first bar of each UTC day."""
    out, days = np.empty(len(x)), utc_days()
    for d in np.unique(days):
        out[days == d] = f.accumulate(x[days == d])
    return out


def session_high_low(c):
    same(c["session_high"], per_day(H, np.maximum), 0)
    same(c["session_low"], per_day(L, np.minimum), 0)


def session_range(c):
    """Block k: the range so far of the day's bars of hours 8k to 8k + 7, 0 before any."""
    days, block = utc_days(), (T // HOUR % 24) // 8
    for k in range(3):
        want = np.zeros(N)
        for i in range(N):
            sel = (days == days[i]) & (block == k) & (np.arange(N) <= i)
            if sel.any():
                want[i] = H[sel].max() - L[sel].min()
        same(c[f"block_{k}"], want, 0)


def overnight_intraday(c):
    days = utc_days()
    first = np.searchsorted(days, days)  # each bar's day opens at its first bar
    same(c["intraday"], C / O[first] - 1.0, 1e-12)
    same(c["overnight"], O[first] / np.where(first > 0, C[first - 1], np.nan) - 1.0, 1e-12)


def one_slot_moves(slots, slot_of_bar):
    """A profile row differs from the row before only in the column named for
    the slot of its bar."""
    def check(c):
        a = np.column_stack([c[k] for k in slots])
        moved = 0
        for i in range(1, N):
            if np.isfinite(a[i - 1]).all() and np.isfinite(a[i]).all():
                changed = np.flatnonzero(a[i] != a[i - 1])
                assert set(changed) <= {slot_of_bar[i]}, i
                moved += len(changed)
        assert moved > N // 2
    return check


HOURS = [f"slot_{k}" for k in range(24)]
WEEKDAYS = ["monday", "tuesday", "wednesday", "thursday", "friday", "saturday", "sunday"]
HOUR_OF_BAR = (T // HOUR % 24).astype(int)
WEEKDAY_OF_BAR = ((utc_days() + 3) % 7).astype(int)  # 1970-01-01 was a Thursday


def opening_range(c):
    same(c["high"], running(H, 6, np.maximum), 0)
    same(c["low"], running(L, 6, np.minimum), 0)
    same(c["breakout_distance"], C - midpoint(c["high"], c["low"]), 1e-12)


def initial_balance(c):
    same(c["high"], running(H, 12, np.maximum), 0)
    same(c["low"], running(L, 12, np.minimum), 0)


def histogram(period, bins, volume=True):
    """The price histogram of the last `period` bars at each row: the window's
    range cut into `bins` bins, each bar adding its volume (or 1) shared
    equally among the bins its range covers. (price_low, price_high, bins)."""
    low, high = window(L, period, np.min), window(H, period, np.max)
    hist = np.full((N, bins), np.nan)
    for i in range(period - 1, N):
        width = (high[i] - low[i]) / bins
        hist[i] = 0.0
        for j in range(i - period + 1, i + 1):
            lo, hi = (min(max(int(np.floor((p - low[i]) / width)), 0), bins - 1) for p in (L[j], H[j]))
            hist[i, lo:hi + 1] += V[j] / (hi - lo + 1) if volume else 1.0
    return low, high, hist


def nodes(period, bins):
    """The centres of the heaviest bin and of the lightest bin that holds volume."""
    low, high, hist = histogram(period, bins)
    ok = ready(low, high)
    width = (high[ok] - low[ok]) / bins
    heavy, light = np.full(N, np.nan), np.full(N, np.nan)
    heavy[ok] = low[ok] + width * (np.argmax(hist[ok], axis=1) + 0.5)
    light[ok] = low[ok] + width * (np.argmin(np.where(hist[ok] > 0, hist[ok], np.inf), axis=1) + 0.5)
    return heavy, light


def value_area(bins):
    def check(c):
        ordered(c["vah"], c["poc"], c["val"])
        same(c["poc"], nodes(20, bins)[0])
    return check


def high_low_nodes(c):
    heavy, light = nodes(20, 24)
    same(c["hvn"], heavy)
    same(c["lvn"], light)


def profile(prefix, period, volume):
    def check(c):
        low, high, hist = histogram(period, 50, volume)
        same(c["price_low"], low, 0)
        same(c["price_high"], high, 0)
        for k in range(50):
            same(c[f"{prefix}_{k}"], hist[:, k])
    return check


def retracement():
    """(the older pivot, the leg from it to the newest) of the swing pivots
    that every Fibonacci tool follows."""
    fr = of("FibRetracement", H, L)
    return fr[:, 6], fr[:, 0] - fr[:, 6]


def fib_levels(levels, anchored=False):
    """Levels whose names give their ratio: level = first + (ratio - its
    ratio) x slope on every row; anchored, first and slope are those of the
    newest leg (the older pivot plus ratio x the leg)."""
    def check(c):
        ratios = [0.0 if k == "base" else int(k.rsplit("_", 1)[1]) / 1000 for k in levels]
        first, last = c[levels[0]], c[levels[-1]]
        slope = (last - first) / (ratios[-1] - ratios[0])
        assert np.nanmax(np.abs(slope)) > 0
        for k, r in zip(levels, ratios):
            same(c[k], first + (r - ratios[0]) * slope)
        if anchored:
            older, leg = retracement()
            same(first, older + ratios[0] * leg)
            same(slope, leg)
    return check


RETRACEMENT = ["level_0", "level_236", "level_382", "level_500", "level_618", "level_786", "level_1000"]


def fib_retracement(c):
    """level_0 is the newest pivot: when a new one comes, the one before it
    becomes level_1000."""
    fib_levels(RETRACEMENT)(c)
    among(c["level_0"], np.concatenate([H, L]))
    new = np.flatnonzero((c["level_0"][1:] != c["level_0"][:-1]) & np.isfinite(c["level_0"][:-1])) + 1
    assert len(new) >= 3 and np.array_equal(c["level_1000"][new], c["level_0"][new - 1])


def fib_channel(c):
    """The 1.0 line runs through the middle one of the channel's three pivots,
    the older pivot of the newest leg: above the base line when that pivot is
    a high, below when it is a low."""
    fib_levels(["base", "level_618", "level_1000", "level_1618"])(c)
    leg = retracement()[1]
    mask = ready(c["base"], leg)
    assert mask.sum() > 20
    assert np.array_equal(np.sign(c["level_1000"] - c["base"])[mask], -np.sign(leg)[mask])


def golden_pocket(c):
    ordered(c["high"], c["mid"], c["low"])
    same(c["mid"], midpoint(c["low"], c["high"]))


def fib_fan(c):
    """Each fan line runs from the older pivot: its distance from it is in the
    ratio 0.618 : 0.382 for fan_382 and fan_618."""
    older = retracement()[0]
    same((c["fan_382"] - older) * 0.382, (c["fan_618"] - older) * 0.618)


def fib_arcs(c):
    """Each arc is centred on the newest pivot, its distance from it in
    proportion to the arc's ratio."""
    older, leg = retracement()
    newest = older + leg
    same((c["arc_382"] - newest) * 0.618, (c["arc_618"] - newest) * 0.382)


def fib_time_zones(c):
    codes(c["on_zone"], (0.0, 1.0))
    whole(c["bars_to_next"], 1, N)


def fib_confluence(c):
    whole(c["strength"], 1, 50)
    assert np.nanmin(c["price"]) >= L.min() and np.nanmax(c["price"]) <= H.max()


def fractals(c):
    """A fractal is the high (or low) of the bar two bars back."""
    same(c["up_fractal"], shifted(H, 2), 0, least=5)
    same(c["down_fractal"], shifted(L, 2), 0, least=5)


def floor_pivots(pp, levels):
    def check(c):
        same(c["pp"], pp(), 1e-12)
        for k, f in levels.items():
            same(c[k], f(c["pp"]), 1e-12)
    return check


def classic():
    return (H + L + C) / 3


def camarilla(k):
    return lambda pp: C + (H - L) * 1.1 * k


def demark(c):
    x = np.where(C < O, H + 2 * L + C, np.where(C > O, 2 * H + L + C, H + L + 2 * C))
    same(c["pp"], x * 0.25, 1e-12)
    same(c["r1"], x * 0.5 - L, 1e-12)
    same(c["s1"], x * 0.5 - H, 1e-12)


def central_pivot_range(c):
    """tc above bc, the two around the pivot: their mean is the pivot."""
    same(c["pivot"], classic(), 1e-12)
    ordered(c["tc"], c["bc"])
    same(midpoint(c["tc"], c["bc"]), c["pivot"])


def murrey(c):
    lines = [c[f"mm{k}_8"] for k in range(8, -1, -1)]
    ordered(*lines)
    for hi, lo in zip(lines, lines[1:]):
        same(hi - lo, (lines[0] - lines[-1]) / 8)


def pitchfork(c):
    ordered(c["upper"], c["median"], c["lower"])
    same(c["upper"] - c["median"], c["median"] - c["lower"], 1e-6)


def volume_weighted_sr(c):
    same(c["support"], window(L * V, 20, np.sum) / window(V, 20, np.sum))
    same(c["resistance"], window(H * V, 20, np.sum) / window(V, 20, np.sum))


def direction_of(start, end):
    def check(c):
        codes(c["direction"], (-1.0, 1.0), least=3)
        assert np.array_equal(np.sign(c[end] - c[start]), c["direction"])
    return check


def point_and_figure(c):
    codes(c["direction"], (-1.0, 1.0), least=2)
    ordered(c["high"], c["low"], least=2)


def candle_bar(c):
    """A bar's open is a candle's open, its close a candle's close, and so on
    (the inputs' opens, highs, lows and closes share no value)."""
    for k, pool in (("open", O), ("high", H), ("low", L), ("close", C)):
        among(c[k], pool)
    ordered(c["high"], np.maximum(c["open"], c["close"]), least=3)


def tick_bars(c):
    """Every 3 candles make a bar."""
    k = len(c["open"])

    def groups(x):
        return x[:3 * k].reshape(k, 3)
    same(c["open"], groups(O)[:, 0], 0, least=k)
    same(c["high"], groups(H).max(axis=1), 0, least=k)
    same(c["low"], groups(L).min(axis=1), 0, least=k)
    same(c["close"], groups(C)[:, 2], 0, least=k)
    same(c["volume"], groups(V).sum(axis=1), least=k)


def volume_bars(c):
    candle_bar(c)
    assert np.all(c["volume"] >= 3000.0) and np.all(c["volume"] < 3000.0 + V.max())


def dollar_bars(c):
    """The dollar value over the volume is a price of the bars."""
    candle_bar(c)
    assert np.all(c["dollar"] >= 300_000.0)
    price = c["dollar"] / c["volume"]
    assert price.min() >= L.min() and price.max() <= H.max()


def imbalance_bars(c):
    candle_bar(c)
    codes(c["direction"], (-1.0, 1.0), least=3)
    assert np.array_equal(np.sign(c["imbalance"]), c["direction"])


def run_bars(c):
    """A bar closes when the closes have moved one way 3 times in a row."""
    candle_bar(c)
    codes(c["direction"], (-1.0, 1.0), least=3)
    assert np.all(c["length"] == 3.0)


def heikin_ashi_rule(o, h, l, cl):
    """Each open the midpoint of the open and close before it; high and low around them."""
    def check(c):
        same(c[o][1:], midpoint(c[o][:-1], c[cl][:-1]), 1e-12)
        ordered(c[h], np.maximum(c[o], c[cl]))
        ordered(np.minimum(c[o], c[cl]), c[l])
    return check


def heikin_ashi(c):
    heikin_ashi_rule("ha_open", "ha_high", "ha_low", "ha_close")(c)
    same(c["ha_close"], (O + H + L + C) / 4, 1e-12)
    same(c["ha_high"], np.maximum(H, np.maximum(c["ha_open"], c["ha_close"])), 0)
    same(c["ha_low"], np.minimum(L, np.minimum(c["ha_open"], c["ha_close"])), 0)


def volume_width(height):
    def check(c):
        key = "height" if "height" in c else "body"
        same(c[key], height(), 0)
        same(c["width"], V / sma(20, V))
    return check


def liquidation(c):
    long, short = (np.array(column(p)) for p in surface.CLASSES["LiquidationFeatures"]["update"])
    same(c["long"], long, 0)
    same(c["short"], short, 0)
    same(c["net"], long - short, 0)
    same(c["total"], long + short, 0)
    same(c["imbalance"], (long - short) / (long + short), 1e-12)


ORDER_CHECKS = {
    # momentum oscillators
    "QQE": lambda c: same(c["rsi_ma"], ema(5, of("RSI", C, settings=(14,)))),
    "ElderRay": lambda c: (same(c["bull_power"], H - ema(13, C)), same(c["bear_power"], L - ema(13, C))),
    "Stochastic": stochastic,
    "WaveTrend": lambda c: same(c["signal"], sma(4, c["wave"])),
    "KasePermissionStochastic": lambda c: same(c["slow"], ema(3, c["fast"]), after=60),
    # MACD, rate of change and directional movement
    "MACD": macd_lines("EMA"), "MACDFIX": macd_lines("EMA"), "MACDEXT": macd_lines("SMA"),
    "ZeroLagMACD": macd_lines("ZLEMA"), "VolumeWeightedMacd": macd_lines("EMA"),
    "KST": lambda c: same(c["signal"], sma(9, c["kst"])),
    "ADX": adx,
    "Aroon": lambda c: same(c["up"] - c["down"], of("AroonOscillator", H, L)),
    "Vortex": vortex,
    "RWI": rwi,
    # volatility, bands and channels
    "BollingerBands": bollinger,
    "DoubleBollinger": double_bollinger,
    "TtmSqueeze": ttm_squeeze,
    "Keltner": bands(),
    "StarcBands": bands(lambda: sma(6, C)),
    "AtrBands": bands(lambda: C),
    "MaEnvelope": bands(lambda: sma(20, C)),
    "AccelerationBands": bands(lambda: sma(20, C)),
    "HurstChannel": bands(lambda: sma(10, C)),
    "Donchian": donchian,
    "FractalChaosBands": lambda c: (among(c["upper"], H), among(c["lower"], L)),
    "VwapStdDevBands": vwap_bands,
    "LinRegChannel": bands(lambda: of("LinearRegression", C, settings=(20,))),
    "StandardErrorBands": bands(lambda: of("LinearRegression", C, settings=(21,))),
    "ProjectionBands": bands(),
    "QuartileBands": bands(lambda: window(C, 20, np.median)),
    "MedianChannel": bands(lambda: window(C, 20, np.median)),
    "BomarBands": bands(lambda: sma(20, C)),
    "VolatilityCone": cone,
    # trend following and trailing stops
    "Ichimoku": ichimoku,
    "Alligator": alligator,
    "GatorOscillator": gator,
    "DonchianStop": donchian_stop,
    "SuperTrend": stop, "AtrRatchet": stop, "KaseDevStop": stop, "ElderSafeZone": stop, "Nrtr": stop,
    "ModifiedMaStop": stop,
    "ChandelierExit": chandelier,
    "ChandeKrollStop": chande_kroll,
    # pairs and cross-series relationships
    "KalmanHedgeRatio": kalman,
    "RelativeStrengthAB": relative_strength,
    "SpreadBollingerBands": lambda c: ordered(c["upper"], c["middle"], c["lower"]),
    "Cointegration": cointegration,
    "LeadLagCrossCorrelation": lead_lag,
    # cycle filters
    "HT_PHASOR": phasor,
    "MAMA": lambda c: same(c["fama"], of("FAMA", C), 0),
    # chart patterns and DeMark studies
    "ZigZag": lambda c: (among(c["swing_price"], np.concatenate([H, L])),
                         codes(c["direction"], (-1.0, 1.0), 3)),
    "TDSequential": td_sequential,
    "TDLines": lambda c: (among(c["resistance"], H), among(c["support"], L)),
    "TDRiskLevel": lambda c: (among(c["buy_risk"], L - true_range()),
                              among(c["sell_risk"], H + true_range())),
    "TDRangeProjection": td_range_projection,
    "TDMovingAverage": td_moving_average,
    # market profile, sessions and seasonality
    "SessionHighLow": session_high_low,
    "SessionRange": session_range,
    "OvernightIntradayReturn": overnight_intraday,
    "TimeOfDayReturnProfile": one_slot_moves(HOURS, HOUR_OF_BAR),
    "IntradayVolatilityProfile": one_slot_moves(HOURS, HOUR_OF_BAR),
    "VolumeByTimeProfile": one_slot_moves(HOURS, HOUR_OF_BAR),
    "DayOfWeekProfile": one_slot_moves(WEEKDAYS, WEEKDAY_OF_BAR),
    "OpeningRange": opening_range,
    "InitialBalance": initial_balance,
    "ValueArea": value_area(50),
    "CompositeProfile": value_area(24),
    "HighLowVolumeNodes": high_low_nodes,
    "VolumeProfile": profile("bin", 20, True),
    "TpoProfile": profile("count", 30, False),
    # pivots and Fibonacci levels
    "FibRetracement": fib_retracement,
    "AutoFib": fib_levels(RETRACEMENT),
    "FibExtension": fib_levels(["level_1272", "level_1414", "level_1618", "level_2000", "level_2618"],
                               anchored=True),
    "FibProjection": fib_levels(["level_618", "level_1000", "level_1618", "level_2618"]),
    "FibChannel": fib_channel,
    "GoldenPocket": golden_pocket,
    "FibFan": fib_fan,
    "FibArcs": fib_arcs,
    "FibTimeZones": fib_time_zones,
    "FibConfluence": fib_confluence,
    "WilliamsFractals": fractals,
    "ClassicPivots": floor_pivots(classic, {
        "r1": lambda pp: pp + pp - L, "r2": lambda pp: pp + (H - L), "r3": lambda pp: 2 * (pp - L) + H,
        "s1": lambda pp: pp + pp - H, "s2": lambda pp: pp - (H - L), "s3": lambda pp: L - 2 * (H - pp)}),
    "FibonacciPivots": floor_pivots(classic, {
        "r1": lambda pp: pp + 0.382 * (H - L), "r2": lambda pp: pp + 0.618 * (H - L),
        "r3": lambda pp: pp + (H - L), "s1": lambda pp: pp - 0.382 * (H - L),
        "s2": lambda pp: pp - 0.618 * (H - L), "s3": lambda pp: pp - (H - L)}),
    "Camarilla": floor_pivots(classic, {
        "r1": camarilla(1 / 12), "r2": camarilla(1 / 6), "r3": camarilla(1 / 4), "r4": camarilla(1 / 2),
        "s1": camarilla(-1 / 12), "s2": camarilla(-1 / 6), "s3": camarilla(-1 / 4),
        "s4": camarilla(-1 / 2)}),
    "WoodiePivots": floor_pivots(lambda: (C + C + (H + L)) * 0.25, {
        "r1": lambda pp: pp + pp - L, "r2": lambda pp: pp + (H - L),
        "s1": lambda pp: pp + pp - H, "s2": lambda pp: pp - (H - L)}),
    "DemarkPivots": demark,
    "CentralPivotRange": central_pivot_range,
    "MurreyMathLines": murrey,
    "AndrewsPitchfork": pitchfork,
    "VolumeWeightedSr": volume_weighted_sr,
    # alternative bars and chart transforms
    "RenkoBars": direction_of("open", "close"),
    "RangeBars": direction_of("open", "close"),
    "ThreeLineBreakBars": direction_of("open", "close"),
    "KagiBars": direction_of("start", "end"),
    "PointAndFigureBars": point_and_figure,
    "TickBars": tick_bars,
    "VolumeBars": volume_bars,
    "DollarBars": dollar_bars,
    "ImbalanceBars": imbalance_bars,
    "RunBars": run_bars,
    "HeikinAshi": heikin_ashi,
    "SmoothedHeikinAshi": heikin_ashi_rule("open", "high", "low", "close"),
    "Equivolume": volume_width(lambda: H - L),
    "CandleVolume": volume_width(lambda: C - O),
    # derivatives
    "LiquidationFeatures": liquidation,
}

# Classes whose columns nothing pins down: only their count is checked, and
# that no two of them are equal. (None at present.)
COUNT_ONLY = set()


def test_every_class_has_an_order_check_or_is_count_only():
    assert set(ORDER_CHECKS) | COUNT_ONLY == set(TABLE)
    assert not set(ORDER_CHECKS) & COUNT_ONLY


@pytest.mark.parametrize("name", sorted(TABLE))
def test_columns_stand_in_the_tables_order(name):
    cols = TABLE[name][2]
    a = np.asarray(RUNS[name][3])
    for i in range(len(cols)):
        for j in range(i + 1, len(cols)):
            assert not np.array_equal(a[:, i], a[:, j], equal_nan=True), (cols[i], cols[j])
    if name in ORDER_CHECKS:
        ORDER_CHECKS[name]({k: a[:, j] for j, k in enumerate(cols)})


# ---- into pandas

def test_a_matrix_assigned_to_one_column_is_an_object_column_of_that_matrix():
    df = pd.DataFrame({"high": H, "low": L, "close": C})
    m = tavelo.ADX(14).batch(df["high"], df["low"], df["close"])
    df["adx"] = m
    assert df["adx"].dtype == object and len(df) == N and all(cell is m for cell in df["adx"])


def test_the_pages_code_gives_the_matrix_as_float_columns():
    (code,) = re.findall(r"^```python\n(.*?)^```$", TEXT, re.M | re.S)
    scope = {}
    exec(compile(code, str(DOC), "exec"), scope)
    df, adx, m = scope["df"], scope["adx"], scope["m"]
    for frame in (df, adx):
        got = frame[["plus_di", "minus_di", "adx"]]
        assert (got.dtypes == np.float64).all()
        assert np.array_equal(got.to_numpy(), np.asarray(m), equal_nan=True)
    assert adx.index.equals(df.index) and np.isfinite(adx.to_numpy()).sum() > 0


# ---- the other shapes

def test_footprint_and_resampler_answer_the_shapes_the_page_gives():
    f = tavelo.Footprint(0.5)
    first = f.update(100.2, 2.0, True)
    m = f.update(100.25, 1.0, False)  # one row per level, ascending: price, sell, buy
    assert isinstance(m, tavelo.Matrix) and m.tolist() == [[100.0, 0.0, 2.0], [100.5, 1.0, 0.0]]
    out = tavelo.Footprint(0.5).batch([100.2, 100.25], [2.0, 1.0], [True, False])
    assert type(out) is list and [x.tolist() for x in out] == [first.tolist(), m.tolist()]
    r = tavelo.Resampler(2 * HOUR)
    answers = [r.update(*b) for b in BARS[:5]]
    assert all(type(a) is list for a in answers)
    assert [tuple(map(type, c)) for a in answers for c in a] == [(float,) * 5 + (int,)] * 2
    assert not hasattr(r, "batch")
