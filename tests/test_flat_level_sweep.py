"""Every registered class on flat input at many price levels: the answers scale
with the level as the class's formula says, so no rounding residue decides one.

Each class (its defaults; a required setting 3) is fed two runs at each level
p: flat from the start (N_FLAT bars), and a moving history of N_MOVING bars
followed by N_FLAT flat bars, enough for every window of every class to hold
only the flat value. The moving history at level p is p times the history at
level 1 (`tests/flat_levels.py`), so every answer of a class at level p is its
answer at level q times k = (p/q)**e, where e is the power of the price the
component carries: 0 for a ratio, a count or a flag, 1 for a price or a price
difference, 2 for a variance, -1 for a quantity per unit of price (a depth
slope, an illiquidity ratio). A component a at level p and b at level q agree
when

    |a - k*b| <= 1e-9 * max(|a|, |k*b|) + 1e-12 * s,   s = |p|**e

(s is 1 for a dimensionless component, |p| for a price-scaled one, and the
scale of the quantity in general: SCALE names the one output in volume
units), and a missing answer must be missing at both levels. The absolute
term lets a residue far below the level pass (an average a few units in the
last place off p, the difference of two such); a residue divided by another
residue, or compared with one, gives an answer of the order of 1 and fails.

How e is chosen: from the data, at the round levels 1 and 100 (and -1 and
-100 for a class that takes negative prices), where the sums of flat values
land exactly. For each component, the first power in 0, 1, 2, -1 for which
every answer of both runs at 100 agrees with 100**e times the answer at 1
(and every answer at -100 with 100**e times the answer at -1). A component
that is 0 on every bar takes 0. A component no power fits fails: its level is part of the
formula, and such classes are on the keep table below, with their reason.
The other levels then compare with 100 (10.46, 7.77, 0.3, 1234.5678, 0.0123)
or with -100 (-10.46, -7.77, for a class whose answers at -100 are not all
missing). `batch` and `batch_fast` are checked the same way, each against its
own answers at the reference levels.

Inputs that carry no price: an order book is a fixed book around the mid p
(prices scaled by p, sizes constant), a trade is at price p (and mid p) with
a constant size, a mark, index or futures price is p beside a constant open
interest, and a funding rate is p * 1e-4. Breadth cross-sections (counts of
issues), open interest and size ratios alone carry no level: LEFT_OUT.

The tables: KEEP (class -> reason and what is checked), LEFT_OUT (class ->
reason).
"""
import array
import math
import random

import numpy as np
import pytest

import tavelo
from flat_levels import VOLUME, flat_candles, moving_candles, moving_closes
from test_every_class import COLUMN_INDEX, ctor_args, surface

N_MOVING = 200
N_FLAT = 300

ROUND = (1.0, 100.0)
REFERENCE = 100.0
LEVELS = [10.46, 7.77, 0.3, 1234.5678, 0.0123]
NEGATIVE_REFERENCE = -100.0
NEGATIVE_LEVELS = [-10.46, -7.77]

REL, ABS = 1e-9, 1e-12

# Settings where a class has no usable default.
ARGS = {"DecyclerOscillator": [10, 30]}

# Classes on daily sessions: candles four hours apart, so that the runs span
# days and months (the others are one minute apart).
TIME_STEP = {name: 4 * 3_600_000 for name in (
    "AverageDailyRange", "OvernightGap", "OvernightIntradayReturn", "TurnOfMonth")}

# An output that is not a price but a size: the absolute term's s is its own
# scale. ChaikinOscillator is the difference of two averages of the
# accumulation line (volumes of up to 2 * VOLUME a bar over N_MOVING bars):
# flat after movement it decays to a rounding residue of that line.
SCALE = {"ChaikinOscillator": 2 * VOLUME * N_MOVING}

# Kept as they are: class -> (reason, what is checked). "scaled": the check
# above, which they pass (their residue is far below the level); "from the
# start": the flat run from the start and the moving history, not the flat
# run after it, which is the formula's own memory of the history; "positive
# levels": the check above at positive levels only; "levels from 1": at the
# levels of magnitude 1 and above only; None: not checked.
_AVERAGE = ("an average a few units in the last place off a flat level, nothing divides "
            "the residue", "scaled")
_MEMORY = ("after movement its answer is the formula's own memory of the history "
           "(recursive averages, ratios of two quantities decaying at one rate); it scales",
           "scaled")
_DRIFT = ("after movement its answer is the formula's own memory of the history (a ratio "
          "of recursive averages decaying at one rate, whose rounding grows as they decay)",
          "from the start")
_NEGATIVE_RETURNS = ("on constant negative returns the drawdown compounds: the level is part "
                     "of the formula", "positive levels")
_ABSOLUTE_TEST = ("an absolute test in price units (|imag| > 0.001): below a level of 1 the "
                  "level is part of the formula", "levels from 1")
KEEP = {
    # The list.
    "JARQUEBERA": ("its flat value pins the residue: twenty values of 0.1 give "
                   "6.666666666666667", None),
    "SMA": _AVERAGE, "EMA": _AVERAGE, "DEMA": _AVERAGE, "TEMA": _AVERAGE, "WMA": _AVERAGE,
    "SuperSmoother": ("a filter up to the rounding of c1 + c2 + c3 off a flat level, nothing "
                      "divides the residue", "scaled"),
    "CyberneticCycle": ("a transient below 1e-21 that fades", "scaled"),
    "InverseFisherTransform": ("the tanh of the price: the level is part of the formula", None),
    "KalmanHedgeRatio": ("fixed noise variances in price units: the level is part of the "
                         "formula", None),
    "StepTrailingStop": ("a fixed step in price units: the level is part of the formula", None),
    "RenkoTrailingStop": ("a fixed brick in price units: the level is part of the formula",
                          None),
    "ADX": _MEMORY, "DX": _MEMORY, "PLUS_DI": _MEMORY, "MINUS_DI": _MEMORY,
    "WaveTrend": _DRIFT, "ChaikinVolatility": _MEMORY, "FisherRSI": _MEMORY,
    "EhlersStochastic": _MEMORY, "HilbertDominantCycle": _DRIFT,
    "ADAPTIVECCI": ("after movement the adaptive mean has not reached the price: +-66.67 is "
                    "the formula's own answer there (it scales)", "scaled"),
    "TradeVolumeIndex": ("its minimum tick is a fixed price step: the level is part of the "
                         "formula (and after movement the line is its memory)", None),
    "POLARIZED_FRACTAL_EFFICIENCY": ("its path adds 1 to each squared price step: the level "
                                     "is part of the formula", None),
    "SortinoRatio": ("-1 +- 2 units in the last place on constant negative returns",
                     "scaled"),
    "BurkeRatio": _NEGATIVE_RETURNS, "CalmarRatio": _NEGATIVE_RETURNS,
    "MartinRatio": _NEGATIVE_RETURNS, "SterlingRatio": _NEGATIVE_RETURNS,
    "Vpin": ("fixed bucket volumes (sizes, not prices)", "scaled"),
    "VolumeBars": ("a fixed volume per bar (sizes, not prices)", "scaled"),
    "DollarBars": ("a fixed dollar volume per bar: the level is part of the formula (every "
                   "candle of the sweep fills a bar)", "scaled"),
    "Footprint": ("a fixed tick size in price units: the level is part of the formula", None),
    "Trin": ("its floors (a breadth cross-section, not swept)", None),
    "UpDownVolumeRatio": ("its floors (a breadth cross-section, not swept)", None),
    # The phase of these three takes its arc tangent only when the imaginary
    # sum exceeds 0.001 in price units: on a moving history at 0.3 or 0.0123
    # that test decides otherwise than at 100 (bars 67 and 93 of the history).
    "HT_DCPHASE": _ABSOLUTE_TEST, "SineWave": _ABSOLUTE_TEST, "HT_TRENDMODE": _ABSOLUTE_TEST,
    # Patterns and TD counts (counts, bar indices and prices of swing points)
    # pass the check as they are.
    # Found by the sweep.
    "LinRegAngle": ("the arc tangent of a slope in price units per bar: the level is part of "
                    "the formula", None),
    "M2Measure": ("a fixed risk-free rate and benchmark volatility beside the returns: the "
                  "level is part of the formula", None),
    "PairSpreadZScore": ("natural logarithms of the prices, the beta changing from bar to "
                         "bar: the spread moves by (1 - beta) * log p", None),
    "RenkoBars": ("a fixed box in price units: the level is part of the formula", None),
    "KagiBars": ("a fixed reversal in price units: the level is part of the formula", None),
    "PointAndFigureBars": ("a fixed box in price units: the level is part of the formula",
                           None),
    "RangeBars": ("a fixed range in price units: the level is part of the formula", None),
    "LaguerreRSI": ("after movement it answers 100 (or 0), as exact arithmetic does, until "
                    "its four elements land on the price (about 66 bars in, a bar earlier or "
                    "later with the level), then 50, its flat value: no residue is divided",
                    "from the start"),
    "ElderImpulse": ("after movement the EMA keeps approaching the price from one side (the "
                     "formula's memory, 1.0 or -1.0 in exact arithmetic) until its steps fall "
                     "to zero, on a bar that depends on the level", "from the start"),
}

# Classes whose input carries no price level, and the utilities that are no
# indicator: not swept.
LEFT_OUT = {
    "Matrix": "a result type",
    "TickAggregator": "rolls ticks into candles by time (push, no update or batch)",
    "CandleReader": "reads candles from a file",
    "BinanceFeed": "a network stream",
}
_BREADTH = "a breadth cross-section (counts of issues and their volume) has no price level"
_SIZES = "its inputs are sizes, open interest or reserves only: no price level"

CANDLE = ("candle",)
VALUE = ("value",)


def kind_of(name):
    """The kind of input of a class (None: left out)."""
    params = surface.CLASSES[name]["update"]
    if params is None:
        return None
    if params in (CANDLE, VALUE, ("close",), ("funding_rate",)):
        return params[0]
    if params in (("a", "b"), ("x", "y"), ("asset", "benchmark")):
        return "pair"
    if params[:4] == ("open", "high", "low", "close"):
        return "ohlc%d" % len(params)
    if params == ("bid_px", "bid_sz", "ask_px", "ask_sz"):
        return "book"
    if params == ("price", "size", "is_buy"):
        return "trade"
    if params == ("price", "size", "is_buy", "mid"):
        return "trade_mid"
    if params in (("mark_price", "index_price"), ("futures_price", "index_price"),
                  ("futures_price", "mark_price")):
        return "two_prices"
    if params == ("open_interest", "mark_price"):
        return "oi_price"
    if params == ("mark_price", "open_interest"):
        return "price_oi"
    if params[0] == "change":
        return None  # breadth
    return None  # sizes only


for _name, _row in surface.CLASSES.items():
    if _name not in LEFT_OUT and _name not in KEEP and kind_of(_name) is None:
        LEFT_OUT[_name] = _BREADTH if (_row["update"] or ("",))[0] == "change" else _SIZES

# Input level per unit of p (a funding rate of 1e-4 at level 1).
UNIT = {"funding_rate": 1e-4}


def _book(mid, sizes):
    bid_px = [mid * (1.0 - 0.001 * (i + 1)) for i in range(3)]
    ask_px = [mid * (1.0 + 0.001 * (i + 1)) for i in range(3)]
    return (bid_px, list(sizes[:3]), ask_px, list(sizes[3:]))


def records(kind, p, moving, step=60_000):
    """The update rows of a run at level p: `moving` bars of the moving history
    (scaled to p), then the flat run (N_FLAT bars; the whole run when moving is
    0); candles `step` milliseconds apart."""
    n_flat = N_FLAT
    rng = random.Random(7)
    if kind == "candle":
        bars = moving_candles(moving, p) + flat_candles(p, n_flat, moving)
        if step != 60_000:
            bars = [b[:5] + (step * i,) for i, b in enumerate(bars)]
        return [(b,) for b in bars]
    if kind in ("value", "close", "funding_rate"):
        level = p * UNIT.get(kind, 1.0)
        return [(x,) for x in moving_closes(moving, level)] + [(level,)] * n_flat
    if kind.startswith("ohlc"):
        width = int(kind[4:])
        bars = moving_candles(moving, p) + flat_candles(p, n_flat, moving)
        return [b[:width] for b in bars]
    if kind == "pair":
        a = moving_closes(moving, p, seed=1) + [p] * n_flat
        b = moving_closes(moving, p / 2, seed=2) + [p / 2] * n_flat
        return list(zip(a, b))
    if kind == "book":
        mids = moving_closes(moving, p)
        out = [_book(m, [rng.uniform(1.0, 5.0) for _ in range(6)]) for m in mids]
        return out + [_book(p, [1.0, 2.0, 3.0, 1.5, 2.5, 3.5])] * n_flat
    if kind in ("trade", "trade_mid"):
        mids = moving_closes(moving, p)
        out = []
        for m in mids:
            buy = rng.random() < 0.5
            size = rng.uniform(0.5, 2.0)
            if kind == "trade":
                out.append((m, size, buy))
            else:
                out.append((m * (1.0 + (0.0005 if buy else -0.0005)), size, buy, m))
        flat = (p, 1.0, True) if kind == "trade" else (p, 1.0, True, p)
        return out + [flat] * n_flat
    if kind == "two_prices":
        a = moving_closes(moving, p, seed=1) + [p] * n_flat
        b = moving_closes(moving, p, seed=2) + [p] * n_flat
        return list(zip(a, b))
    if kind in ("oi_price", "price_oi"):
        oi = [5000.0 * x for x in moving_closes(moving, 1.0, seed=3)] + [5000.0] * n_flat
        px = moving_closes(moving, p) + [p] * n_flat
        return list(zip(oi, px)) if kind == "oi_price" else list(zip(px, oi))
    raise AssertionError(kind)


def batch_columns(name, kind, rows):
    if kind == "candle":
        cols = [COLUMN_INDEX[c] for c in surface.CLASSES[name]["batch"]]
        return [[r[0][k] for r in rows] for k in cols]
    if kind == "book":
        return [rows]
    return [list(col) for col in zip(*rows)]


def methods_of(name):
    row = surface.CLASSES[name]
    return [m for m in ("batch", "batch_fast")
            if m in surface.METHOD_SETS[row["set"]] and row["batch"] is not None]


# ---- answers as flat arrays

def _spread(value, out):
    if hasattr(value, "tolist"):  # a Matrix inside an answer
        value = value.tolist()
    if isinstance(value, (tuple, list, array.array)):
        for v in value:
            _spread(v, out)
    elif value is None:
        out.append(math.nan)
    else:
        out.append(float(value))


class Answers:
    """A run's answers: every value in one float array, each answer's length
    (-1 for none) and the position of each value within its answer."""

    def __init__(self, answers):
        vals, lens = [], []
        for a in answers:
            if a is None:
                lens.append(-1)
                continue
            n = len(vals)
            _spread(a, vals)
            lens.append(len(vals) - n)
        self.values = np.array(vals, dtype=float)
        self.lens = np.array(lens, dtype=np.int64)
        self.position = np.concatenate(
            [np.arange(n) for n in self.lens if n > 0] or [np.zeros(0, dtype=np.int64)])
        # the answer (bar) each value belongs to
        self.bar = np.repeat(np.arange(len(self.lens)), np.maximum(self.lens, 0))



def batch_answers(result):
    if hasattr(result, "shape"):  # Matrix
        return Answers([tuple(r) for r in result.tolist()])
    return Answers(list(result))


RUNS = ("flat from the start", "after movement")


def run(name, args, kind, p, moving):
    """{method: Answers} of one run."""
    cls = getattr(tavelo, name)
    rows = records(kind, p, moving, TIME_STEP.get(name, 60_000))
    obj = cls(*args)
    upd = obj.update
    out = {"update": Answers([upd(*r) for r in rows])}
    cols = None
    for m in methods_of(name):
        cols = cols or batch_columns(name, kind, rows)
        out[m] = batch_answers(getattr(cls(*args), m)(*cols))
    return out


# ---- the comparison

POWERS = (0, 1, 2, -1)


def agree(a, b, k, s):
    """Elementwise: a at level p agrees with k*b (b at level q)."""
    kb = k * b
    with np.errstate(invalid="ignore", over="ignore"):
        tol = REL * np.maximum(np.abs(a), np.abs(kb)) + ABS * s
        ok = (a == kb) | (np.abs(a - kb) <= tol) | (np.isnan(a) & np.isnan(kb))
    return ok


class Pair:
    """The answers of one method at levels p and q on one run, the bars before
    `limit` only."""

    def __init__(self, got, ref, p, q, run, limit):
        self.p, self.q, self.run = p, q, run
        self.lens = (got.lens[:limit], ref.lens[:limit])
        sel = got.bar < limit if np.array_equal(*self.lens) else slice(0)
        self.a, self.b = got.values[sel], ref.values[sel]
        self.position, self.bar = got.position[sel], got.bar[sel]

    def shape_error(self):
        x, y = self.lens
        if np.array_equal(x, y):
            return None
        i = int(np.argmax(x != y)) if len(x) == len(y) else min(len(x), len(y))
        return (f"{RUNS[self.run]}, bar {i}: an answer of length "
                f"{x[i] if i < len(x) else None} at {self.p}, "
                f"{y[i] if i < len(y) else None} at {self.q}")

    def misfit(self, e, unit, scale=1.0):
        """The first value that power e does not fit, as text, or None."""
        e = np.asarray(e, dtype=float)
        k = (self.p / self.q) ** e
        ok = agree(self.a, self.b, k, scale * np.abs(self.p * unit) ** e)
        if ok.all():
            return None
        i = int(np.argmax(~ok))
        ki = k if k.ndim == 0 else k[i]
        return (f"{RUNS[self.run]}, bar {self.bar[i]}, component {self.position[i]}: "
                f"{float(self.a[i])!r} at {self.p}, want {float(ki * self.b[i])!r} "
                f"({float(self.b[i])!r} at {self.q})")


def powers(pairs, unit, scale):
    """The power of the price each component carries, from the round-level
    pairs; for a component no power fits, where each power first fails."""
    width = max((int(pr.position.max()) + 1 for pr in pairs if len(pr.position)), default=0)
    out, misfits = {}, {}
    for j in range(width):
        tried = []
        for e in POWERS:
            why = None
            for pr in pairs:
                sel = pr.position == j
                sub = Pair.__new__(Pair)
                sub.p, sub.q, sub.run = pr.p, pr.q, pr.run
                sub.a, sub.b = pr.a[sel], pr.b[sel]
                sub.position, sub.bar = pr.position[sel], pr.bar[sel]
                why = sub.misfit(e, unit, scale)
                if why:
                    break
            if why is None:
                out[j] = e
                break
            tried.append(f"power {e}: {why}")
        else:
            misfits[j] = tried
    return out, misfits


def takes_negative(answers):
    return any(not np.isnan(r["update"].values).all() for r in answers)


def sweep(name, args=None):
    """The failures of a class (a list of texts)."""
    row = surface.CLASSES[name]
    kind = kind_of(name)
    args = ctor_args(row["signature"], False) if args is None else args
    args = ARGS.get(name, args)
    unit = UNIT.get(kind, 1.0)
    scale = SCALE.get(name, 1.0)
    keep = KEEP.get(name)
    if keep and keep[1] is None:
        return []
    limits = {0: N_FLAT, N_MOVING: N_MOVING + N_FLAT}
    if keep and keep[1] == "from the start":
        limits[N_MOVING] = N_MOVING
    runs = {}

    def get(p, moving):
        if (p, moving) not in runs:
            runs[(p, moving)] = run(name, args, kind, p, moving)
        return runs[(p, moving)]

    def pairs(p, q, method="update"):
        return [Pair(get(p, m)[method], get(q, m)[method], p, q, i, limits[m])
                for i, m in enumerate(limits)]

    try:
        negative = takes_negative([get(NEGATIVE_REFERENCE, m) for m in limits])
    except ValueError:
        negative = False
    if keep and keep[1] == "positive levels":
        negative = False
    round_pairs = [(ROUND[1], ROUND[0])]
    if negative:
        round_pairs.append((-ROUND[1], -ROUND[0]))
    fit = [pr for p, q in round_pairs for pr in pairs(p, q)]
    failures = [why for why in (pr.shape_error() for pr in fit) if why]
    if failures:
        return failures
    e_of, misfits = powers(fit, unit, scale)
    failures = [f"component {j}: no power of the price fits at the round levels ("
                + "; ".join(tried) + ")" for j, tried in misfits.items()]
    if failures:
        return failures
    checks = round_pairs + [(p, REFERENCE) for p in LEVELS]
    if negative:
        checks += [(p, NEGATIVE_REFERENCE) for p in NEGATIVE_LEVELS]
    if keep and keep[1] == "levels from 1":
        checks = [(p, q) for p, q in checks if abs(p) >= 1.0]
    for method in ["update"] + methods_of(name):
        for p, q in checks:
            for pr in pairs(p, q, method):
                why = pr.shape_error()
                if why is None and len(pr.position):
                    e = np.array([e_of.get(j, 0) for j in range(int(pr.position.max()) + 1)])
                    why = pr.misfit(e[pr.position], unit, scale)
                if why:
                    failures.append(f"{method}, level {p}: {why}")
    return failures


SWEPT = [n for n in surface.CLASSES if n not in LEFT_OUT and kind_of(n) is not None]


@pytest.mark.parametrize("name", SWEPT)
def test_flat_answers_scale_with_the_level(name):
    failures = sweep(name)
    assert not failures, "\n".join(failures[:6])


def test_the_tables_name_registered_classes():
    named = set(KEEP) | set(LEFT_OUT) \
        | set(ARGS) | set(TIME_STEP) | set(SCALE)
    assert named <= set(surface.CLASSES)
    assert not set(KEEP) & set(LEFT_OUT)
