"""Every registered class on flat input at many price levels: the answers scale
with the level as the class's formula says, so no rounding residue decides one.

Each class is fed two runs at each level p: N_FLAT flat bars, then N_AFTER
bars of movement; and N_MOVING bars of movement, N_FLAT flat bars, then N_AFTER
bars of movement again. Their heads and the runs themselves are the four
histories compared (HISTORIES): flat from the start, flat after movement,
movement after a flat run, and movement, a flat stretch, movement. The flat
run is long enough for every window of every class to hold only the flat
value; the movement at level p is p times the movement at level 1
(`tests/flat_levels.py`), so every answer of a class at level p is its answer
at level q times k = (p/q)**e, where e is the power of the price the component
carries: 0 for a ratio, a count or a flag, 1 for a price or a price
difference, 2 for a variance, -1 for a quantity per unit of price (a depth
slope, an illiquidity ratio). A component a at level p and b at level q agree
when

    |a - k*b| <= 1e-9 * max(|a|, |k*b|) + 1e-12 * s,   s = |p|**e

(s is 1 for a dimensionless component, |p| for a price-scaled one, and the
scale of the quantity in general: SCALE names the one output in volume
units), and a missing answer must be missing at both levels. The absolute
term lets a residue far below the level pass (an average a few units in the
last place off p, the difference of two such); a residue divided by another
residue, or compared with one, gives an answer of the order of 1 and fails,
on the flat bars or on the moving bars after them, where such a residue
decides a branch or stays in a recursion.

How e is chosen: from the data, at the round levels 1 and 100 (and -1 and
-100 for a class that takes negative prices), where the sums of flat values
land exactly. For each component, the first power in 0, 1, 2, -1 for which
every answer of every history at 100 agrees with 100**e times the answer at 1
(and every answer at -100 with 100**e times the answer at -1). A component
that is 0 on every bar takes 0. A component no power fits fails: its level is
part of the formula, and such classes are on the keep table below, with their
reason. The other levels then compare with 100 (LEVELS) or with -100
(NEGATIVE_LEVELS, for a class whose answers at -100 are not all missing).

Every class is swept with its defaults (a required setting 3) by `update`,
`batch` and `batch_fast`, each against its own answers at the reference
levels; then with each numeric parameter varied in turn, the others at their
defaults (`settings`: the two smallest values and a larger one of an integer,
a smaller and a larger value of a float, each within the constructor's range,
or the values VARY names), by `batch`, which answers as `update` does bit for
bit (`tests/test_every_class.py`), and by `batch_fast` where it runs one of
the vectorised kernels.

Inputs that carry no price: an order book is a fixed book around the mid p
(prices scaled by p, sizes constant), a trade is at price p (and mid p) with
a constant size, a mark, index or futures price is p beside a constant open
interest, and a funding rate is p * 1e-4. Breadth cross-sections (counts of
issues), open interest and size ratios alone carry no level: LEFT_OUT.

The tables: KEEP (class, (class, parameter) or (class, parameter, value) ->
reason and what is checked), LEFT_OUT (class -> reason).
"""
import array
import math
import random
from typing import NamedTuple

import numpy as np
import pytest

import tavelo
from flat_levels import VOLUME, flat_candles, moving_candles, moving_closes
from test_every_class import COLUMN_INDEX, KERNEL_CLASSES, ctor_args, surface

N_MOVING = 200
N_FLAT = 300
N_AFTER = 100

FLAT = "flat from the start"
AFTER = "after movement"
FLAT_THEN_MOVING = "movement after a flat run"
STRETCH = "movement, a flat stretch, movement"
# Each history is the head of one of the two runs: (run, number of bars).
HISTORIES = {
    FLAT: (0, N_FLAT),
    AFTER: (1, N_MOVING + N_FLAT),
    FLAT_THEN_MOVING: (0, N_FLAT + N_AFTER),
    STRETCH: (1, N_MOVING + N_FLAT + N_AFTER),
}
# The segments of the two runs.
RUNS = (("flat", N_FLAT), ("later", N_AFTER)), \
       (("moving", N_MOVING), ("flat", N_FLAT), ("later", N_AFTER))

ROUND = (1.0, 100.0)
REFERENCE = 100.0
LEVELS = [10.46, 7.77, 0.3, 1234.5678, 0.0123, 0.7, 17.17, 5950.65, 123456.789, 1.37 * 2**20]
NEGATIVE_REFERENCE = -100.0
NEGATIVE_LEVELS = [-10.46, -7.77, -123456.789]

REL, ABS = 1e-9, 1e-12


class Check(NamedTuple):
    """How one history is compared: at the levels of magnitude `floor` and
    above (against a reference there, with the powers found at the round
    levels), the positive ones only or both signs, the bars in `bars`, to a
    relative `rel`."""
    floor: float = 0.0
    positive: bool = False
    bars: tuple = (0, None)
    rel: float = REL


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

# Kept as they are: class (or one of its settings: (class, parameter) for
# every value swept, (class, parameter, value) for one) -> (reason, what is
# checked). "scaled": the check above, which they pass (their residue is far
# below the level); "from the start": the flat run from the start and the
# movement after it, and the first movement of the other run, not its flat
# bars and what follows them, which are the formula's own memory of the
# history; "positive levels": the check above at positive levels only;
# "levels from 1": at the levels of magnitude 1 and above only; a dict
# {history: Check or None}: each history it names compared as its Check says
# or not at all, the others in full; None: not checked. Windows one unit in
# the last place from flat are kept as they are too (the mends test equality,
# never closeness; prices on a tick grid move by ticks): no history here has
# one.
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
                  "level is part of the formula; with the family's absolute thresholds "
                  "(2.22e-16 on |Re| and |Im| in price² units) exact answers differ by level "
                  "on purpose, so like is compared with like: movement after a flat run from "
                  "level 64 up, after movement and a long flat stretch above about 1000",
                  {FLAT: Check(floor=1.0), AFTER: Check(floor=1.0),
                   FLAT_THEN_MOVING: Check(floor=64.0), STRETCH: Check(floor=1000.0)})
_HILBERT = ("the family's absolute thresholds (2.22e-16 on |Re| and |Im| in price² units, "
            "MAMA's on |I1| in price units) make exact answers differ by level on purpose: "
            "after movement and a long flat stretch the recursive stages keep the movement's "
            "memory, and levels above about 1000 agree with each other",
            {STRETCH: Check(floor=1000.0)})
_RATE = ("a rate in the unit of the returns it is fed (a fixed per-bar return beside them): "
         "the level is part of the formula", None)
KEEP = {
    # Decided earlier, with their reasons.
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
    "EhlersStochastic": _MEMORY,
    "HilbertDominantCycle": (_DRIFT[0] + "; " + _HILBERT[0],
                             {AFTER: Check(bars=(0, N_MOVING)),
                              STRETCH: Check(floor=1000.0, bars=(N_MOVING + N_FLAT, None))}),
    "HT_PHASOR": _HILBERT, "AdaptiveCycle": _HILBERT, "MAMA": _HILBERT, "FAMA": _HILBERT,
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
    # Decided later, with their reasons.
    ("STC", "factor"): ("with a factor other than 0.5, values within units in the last place "
                        "of 100 early in a flat run", "scaled"),
    ("StochasticCCI", "period", 2): ("CCI(2) takes only +-66.67", None),
    ("StochasticCCI", "period", 3): ("CCI(3) takes only a few values, so the newest one ties "
                                     "the window's low within rounding", None),
    ("LeadLagCrossCorrelation", "window", 2): ("with a window of 2 every lag ties", None),
    "AtrRatchet": ("hundreds of bars into a flat run its ratchet is the formula's memory",
                   "scaled"),
    ("EVENBETTERSINE", "hp_period", 1): ("a high-pass period of 1 or 2", "scaled"),
    ("EVENBETTERSINE", "hp_period", 2): ("a high-pass period of 1 or 2", None),
    ("Skewness", "period", 41): ("batch_fast's vectorised kernel agrees with update to "
                                 "rounding only (its documented rounding): one moving bar "
                                 "after forty flat ones, a skewness of -39/sqrt(40), within "
                                 "1.2e-8 of it", {FLAT_THEN_MOVING: Check(rel=1e-7),
                                                  STRETCH: Check(rel=1e-7)}),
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
    # Found by the widened sweep (its settings and the movement after a flat run).
    ("SAREXT", "start_value"): ("a starting SAR in price units: the level is part of the "
                                "formula", None),
    ("SharpeRatio", "risk_free"): _RATE, ("TreynorRatio", "risk_free"): _RATE,
    ("Alpha", "risk_free"): _RATE, ("SortinoRatio", "mar"): _RATE,
    ("Cointegration", "adf_lags"): ("the pivot test of its regressions is absolute (1e-12, "
                                    "price² units): with three lags at 0.0123, a few bars "
                                    "into movement after a flat run, a pivot of the ADF "
                                    "system falls below it and the statistic answers 0.0 "
                                    "(exact arithmetic: 1.0, as at every other level)",
                                    {h: Check(floor=0.1) for h in HISTORIES}),
    ("BetaNeutralSpread", "period", 2): ("with a window of 2 the line passes through both "
                                         "pairs: the spread is 0 in exact arithmetic, and its "
                                         "rounding residue (up to a few 1e-12 of the level, "
                                         "from the shifted sums) is the answer; nothing "
                                         "divides it", None),
    "GrangerCausality": ("on a window of a few moving bars after a flat run its raw normal "
                         "equations are ill-conditioned: at every level, 100 included, the F "
                         "statistic agrees with exact arithmetic to about 1.5e-7 (relative)",
                         {FLAT_THEN_MOVING: Check(rel=1e-6), STRETCH: Check(rel=1e-6)}),
}

# The values swept for a parameter (by name, or (class, parameter)) where a
# smaller and a larger value say little: codes, offsets in minutes, a phase.
_MA_TYPES = [1, 2, 3, 4, 5]
VARY = {
    ("StochasticCCI", "period"): [1, 2, 3, 29],
    "utc_offset_minutes": [-300, 330],
    ("JMA", "phase"): [-50.0, 50.0],
    ("MACDEXT", "fast_matype"): _MA_TYPES, ("MACDEXT", "slow_matype"): _MA_TYPES,
    ("MACDEXT", "signal_matype"): _MA_TYPES,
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


# ---- the inputs

def _book(mid, sizes):
    bid_px = [mid * (1.0 - 0.001 * (i + 1)) for i in range(3)]
    ask_px = [mid * (1.0 + 0.001 * (i + 1)) for i in range(3)]
    return (bid_px, list(sizes[:3]), ask_px, list(sizes[3:]))


def moving_rows(kind, p, n, start, step, later):
    """n update rows of movement at level p from bar `start`: the first
    movement of a run, or (later) the one after its flat bars, on other seeds."""
    s = 10 if later else 0
    if kind == "candle" or kind.startswith("ohlc"):
        bars = [b[:5] + (step * (start + i),) for i, b in enumerate(moving_candles(n, p, 1 + s))]
        return [(b,) for b in bars] if kind == "candle" else [b[:int(kind[4:])] for b in bars]
    if kind in ("value", "close", "funding_rate"):
        return [(x,) for x in moving_closes(n, p * UNIT.get(kind, 1.0), 1 + s)]
    if kind == "pair":
        return list(zip(moving_closes(n, p, 1 + s), moving_closes(n, p / 2, 2 + s)))
    if kind == "two_prices":
        return list(zip(moving_closes(n, p, 1 + s), moving_closes(n, p, 2 + s)))
    if kind in ("oi_price", "price_oi"):
        oi = [5000.0 * x for x in moving_closes(n, 1.0, 3 + s)]
        px = moving_closes(n, p, 1 + s)
        return list(zip(oi, px)) if kind == "oi_price" else list(zip(px, oi))
    rng = random.Random(7 + s)
    mids = moving_closes(n, p, 1 + s)
    if kind == "book":
        return [_book(m, [rng.uniform(1.0, 5.0) for _ in range(6)]) for m in mids]
    out = []
    for m in mids:
        buy = rng.random() < 0.5
        size = rng.uniform(0.5, 2.0)
        if kind == "trade":
            out.append((m, size, buy))
        else:
            out.append((m * (1.0 + (0.0005 if buy else -0.0005)), size, buy, m))
    return out


def flat_rows(kind, p, n, start, step):
    """n update rows at level p from bar `start`: every input the class reads equal."""
    if kind == "candle" or kind.startswith("ohlc"):
        bars = [b[:5] + (step * (start + i),) for i, b in enumerate(flat_candles(p, n, start))]
        return [(b,) for b in bars] if kind == "candle" else [b[:int(kind[4:])] for b in bars]
    if kind in ("value", "close", "funding_rate"):
        return [(p * UNIT.get(kind, 1.0),)] * n
    row = {"pair": (p, p / 2), "two_prices": (p, p), "oi_price": (5000.0, p),
           "price_oi": (p, 5000.0), "book": _book(p, [1.0, 2.0, 3.0, 1.5, 2.5, 3.5]),
           "trade": (p, 1.0, True), "trade_mid": (p, 1.0, True, p)}[kind]
    return [row] * n


_ROWS = {}


def records(kind, p, run, step=60_000):
    """The update rows of run 0 or 1 at level p, candles `step` milliseconds apart."""
    key = (kind, p, run, step)
    if key not in _ROWS:
        rows = []
        for segment, n in RUNS[run]:
            if segment == "flat":
                rows += flat_rows(kind, p, n, len(rows), step)
            else:
                rows += moving_rows(kind, p, n, len(rows), step, segment == "later")
        _ROWS[key] = rows
    return _ROWS[key]


_COLUMNS = {}


def batch_columns(name, kind, rows, key):
    """The batch arguments for the rows (cached under `key`)."""
    if kind == "candle":
        names = surface.CLASSES[name]["batch"]
        key = key + (names,)
        if key not in _COLUMNS:
            _COLUMNS[key] = [[r[0][COLUMN_INDEX[c]] for r in rows] for c in names]
    elif key not in _COLUMNS:
        _COLUMNS[key] = [rows] if kind == "book" else [list(col) for col in zip(*rows)]
    return _COLUMNS[key]


def methods_of(name):
    row = surface.CLASSES[name]
    return [m for m in ("batch", "batch_fast")
            if m in surface.METHOD_SETS[row["set"]] and row["batch"] is not None]


def row_per_input(name):
    """Whether a batch answers one row per input (the bar builders answer one
    per completed bar)."""
    return surface.CLASSES[name]["set"] != 3


# ---- answers as flat arrays

def _spread(value, out):
    if isinstance(value, array.array):
        out.extend(value)
        return
    if hasattr(value, "tolist"):  # a Matrix inside an answer
        value = value.tolist()
    if isinstance(value, (tuple, list)):
        for v in value:
            if type(v) is float:
                out.append(v)
            else:
                _spread(v, out)
    elif value is None:
        out.append(math.nan)
    else:
        out.append(float(value))


class Answers:
    """A run's answers: every value in one float array, each answer's length
    (-1 for none), the position of each value within its answer and the answer
    (bar) it belongs to."""

    def __init__(self, values, lens):
        self.values = values
        self.lens = lens
        present = np.maximum(lens, 0)
        self.bar = np.repeat(np.arange(len(lens)), present)
        starts = np.cumsum(present) - present
        self.position = np.arange(len(values)) - np.repeat(starts, present)

    @classmethod
    def of_updates(cls, answers):
        lens = np.array([-1 if a is None else 1 if type(a) is float else
                         len(a) if type(a) is tuple else -2 for a in answers], dtype=np.int64)
        width = set(lens[lens >= 0].tolist())
        if not (lens == -2).any() and len(width) <= 1:
            try:
                table = np.array([a for a in answers if a is not None], dtype=float)
            except (ValueError, TypeError):  # items that are not plain floats
                table = None
            if table is not None and table.ndim <= 2:
                return cls(table.reshape(-1), lens)
        vals, lens = [], []
        for a in answers:
            if a is None:
                lens.append(-1)
                continue
            n = len(vals)
            _spread(a, vals)
            lens.append(len(vals) - n)
        return cls(np.array(vals, dtype=float), np.array(lens, dtype=np.int64))

    @classmethod
    def of_batch(cls, result):
        if hasattr(result, "shape"):  # Matrix
            rows, width = result.shape
            table = np.array(result.tolist(), dtype=float).reshape(-1)
        else:
            rows, width = len(result), 1
            table = np.frombuffer(result, dtype=float).copy()
        return cls(table, np.full(rows, width, dtype=np.int64))

    def head(self, n):
        """The answers of the first n bars."""
        cut = int(np.searchsorted(self.bar, n))
        out = Answers.__new__(Answers)
        out.values, out.lens = self.values[:cut], self.lens[:n]
        out.bar, out.position = self.bar[:cut], self.position[:cut]
        return out


def run(name, args, kind, p, run_index, methods):
    """{method: Answers} of one run."""
    cls = getattr(tavelo, name)
    step = TIME_STEP.get(name, 60_000)
    rows = records(kind, p, run_index, step)
    out = {}
    if "update" in methods:
        upd = cls(*args).update
        out["update"] = Answers.of_updates([upd(*r) for r in rows])
    for m in methods:
        if m == "update":
            continue
        cols = batch_columns(name, kind, rows, (kind, p, run_index, step))
        out[m] = Answers.of_batch(getattr(cls(*args), m)(*cols))
    return out


def history_answers(name, args, kind, p, history, methods, get):
    """{method: Answers} of one history: the head of its run, or for a bar
    builder's batch the answers to that head alone."""
    index, n = HISTORIES[history]
    whole = get(p, index)
    out = {m: a.head(n) for m, a in whole.items()}
    if not row_per_input(name) and n < sum(k for _, k in RUNS[index]):
        cls = getattr(tavelo, name)
        rows = records(kind, p, index, TIME_STEP.get(name, 60_000))[:n]
        for m in methods:
            if m != "update":
                cols = batch_columns(name, kind, rows, (kind, p, index, n))
                out[m] = Answers.of_batch(getattr(cls(*args), m)(*cols))
    return out


# ---- the comparison

POWERS = (0, 1, 2, -1)


def agree(a, b, k, s, rel=REL):
    """Elementwise: a at level p agrees with k*b (b at level q)."""
    kb = k * b
    with np.errstate(invalid="ignore", over="ignore"):
        tol = rel * np.maximum(np.abs(a), np.abs(kb)) + ABS * s
        ok = (a == kb) | (np.abs(a - kb) <= tol) | (np.isnan(a) & np.isnan(kb))
    return ok


class Pair:
    """The answers of one method at levels p and q on one history, the bars
    in range(*bars) only (all of them for None), compared to a relative `rel`."""

    def __init__(self, got, ref, p, q, history, bars=None, rel=REL):
        self.p, self.q, self.history, self.rel = p, q, history, rel
        bars = None if bars == (0, None) else bars
        start, stop = bars or (0, None)
        self.lens = (got.lens[start:stop], ref.lens[start:stop])
        if not np.array_equal(*self.lens):
            sel = slice(0)
        elif bars is None:
            sel = slice(None)
        else:
            sel = (got.bar >= start) & (got.bar < (len(got.lens) if stop is None else stop))
        self.a, self.b = got.values[sel], ref.values[sel]
        self.position, self.bar = got.position[sel], got.bar[sel]
        self.start = start

    def shape_error(self):
        x, y = self.lens
        if np.array_equal(x, y):
            return None
        i = int(np.argmax(x != y)) if len(x) == len(y) else min(len(x), len(y))
        return (f"{self.history}, bar {self.start + i}: an answer of length "
                f"{x[i] if i < len(x) else None} at {self.p}, "
                f"{y[i] if i < len(y) else None} at {self.q}")

    def component(self, j):
        sub = Pair.__new__(Pair)
        sub.p, sub.q, sub.history, sub.rel = self.p, self.q, self.history, self.rel
        sel = self.position == j
        sub.a, sub.b = self.a[sel], self.b[sel]
        sub.position, sub.bar = self.position[sel], self.bar[sel]
        return sub

    def misfit(self, e, unit, scale=1.0):
        """The first value that power e does not fit, as text, or None."""
        e = np.asarray(e, dtype=float)
        k = (self.p / self.q) ** e
        ok = agree(self.a, self.b, k, scale * np.abs(self.p * unit) ** e, self.rel)
        if ok.all():
            return None
        i = int(np.argmax(~ok))
        ki = k if k.ndim == 0 else k[i]
        return (f"{self.history}, bar {self.bar[i]}, component {self.position[i]}: "
                f"{float(self.a[i])!r} at {self.p}, want {float(ki * self.b[i])!r} "
                f"({float(self.b[i])!r} at {self.q})")


def powers(pairs, unit, scale):
    """The power of the price each component carries, from the round-level
    pairs; for a component no power fits, where each power first fails."""
    width = max((int(pr.position.max()) + 1 for pr in pairs if len(pr.position)), default=0)
    misfit = {e: np.zeros(width, dtype=bool) for e in POWERS}
    for pr in pairs:
        for e in POWERS:
            ok = agree(pr.a, pr.b, (pr.p / pr.q) ** e, scale * abs(pr.p * unit) ** e, pr.rel)
            misfit[e][pr.position[~ok]] = True
    out, misfits = {}, {}
    for j in range(width):
        e = next((e for e in POWERS if not misfit[e][j]), None)
        if e is not None:
            out[j] = e
            continue
        subs = [pr.component(j) for pr in pairs]
        misfits[j] = [f"power {e}: " + next(w for w in (sub.misfit(e, unit, scale)
                                                         for sub in subs) if w)
                      for e in POWERS]
    return out, misfits


# ---- what is checked

def plan(what):
    """{history: Check} of the histories checked under a keep's `what`."""
    if isinstance(what, dict):
        return {h: what.get(h, Check()) for h in HISTORIES if what.get(h, Check()) is not None}
    checks = {h: Check() for h in HISTORIES}
    if what == "from the start":
        # the first movement of the run, not its flat bars and what follows them
        checks[AFTER] = Check(bars=(0, N_MOVING))
        del checks[STRETCH]
    elif what == "positive levels":
        checks = {h: Check(positive=True) for h in HISTORIES}
    elif what == "levels from 1":
        checks = {h: Check(floor=1.0) for h in HISTORIES}
    else:
        assert what == "scaled", what
    return checks


def reference_of(floor):
    """The level the others compare with, at a floor of |level|."""
    return REFERENCE if REFERENCE >= floor else min(p for p in LEVELS if p >= floor)


def keep_of(name, setting=None):
    """The keep entry of a class, or of one of its settings ((parameter, value))."""
    if setting is not None:
        for key in ((name,) + setting, (name, setting[0])):
            if key in KEEP:
                return KEEP[key]
    return KEEP.get(name)


def check_setting(name, args, methods, keep):
    """The failures of one setting of a class (a list of texts)."""
    kind = kind_of(name)
    unit = UNIT.get(kind, 1.0)
    scale = SCALE.get(name, 1.0)
    if keep and keep[1] is None:
        return []
    checked = plan(keep[1] if keep else "scaled")
    runs = {}

    def get(p, index):
        if (p, index) not in runs:
            runs[(p, index)] = run(name, args, kind, p, index, methods)
        return runs[(p, index)]

    histories = {}

    def answers(p, history):
        if (p, history) not in histories:
            histories[(p, history)] = history_answers(name, args, kind, p, history, methods,
                                                      get)
        return histories[(p, history)]

    def pairs(p, q, history, method):
        check = checked[history]
        a, b = answers(p, history)[method], answers(q, history)[method]
        per_input = row_per_input(name) or method == "update"
        return Pair(a, b, p, q, history, check.bars if per_input else None, check.rel)

    try:
        negative = any(not np.isnan(get(NEGATIVE_REFERENCE, i)[methods[0]].values).all()
                       for i in range(len(RUNS)))
    except ValueError:
        negative = False
    if all(c.positive for c in checked.values()):
        negative = False
    fitted = [h for h, c in checked.items() if c.floor <= ROUND[0]]
    round_pairs = [(ROUND[1], ROUND[0])] + ([(-ROUND[1], -ROUND[0])] if negative else [])
    failures = []
    e_of = None
    for method in methods:
        fit = [pairs(p, q, h, method) for p, q in round_pairs for h in fitted]
        failures += [f"{method}: {why}" for why in (pr.shape_error() for pr in fit) if why]
        if failures:
            return failures
        if e_of is None:
            e_of, misfits = powers(fit, unit, scale)
            failures = [f"component {j}: no power of the price fits at the round levels ("
                        + "; ".join(tried) + ")" for j, tried in misfits.items()]
            if failures:
                return failures
        checks = {(h, q): [p] for q, p in ((q, p) for p, q in round_pairs) for h in fitted}
        for h, c in checked.items():
            q = reference_of(c.floor)
            checks.setdefault((h, q), []).extend(p for p in LEVELS if p >= c.floor and p != q)
            if negative and not c.positive and -NEGATIVE_REFERENCE >= c.floor:
                checks.setdefault((h, NEGATIVE_REFERENCE), []).extend(
                    p for p in NEGATIVE_LEVELS if -p >= c.floor)
        width = max(e_of, default=-1) + 1
        e = np.array([e_of.get(j, 0) for j in range(width)], dtype=float)
        for (h, q), levels in checks.items():
            ref = pairs(q, q, h, method)
            same, texts = [], {}
            for p in levels:
                pr = pairs(p, q, h, method)
                why = pr.shape_error()
                if why:
                    texts[p] = why
                elif len(pr.position):
                    same.append((p, pr.a))
            if same:
                # every level of one shape at once: k and s per level and component
                ps = np.array([p for p, _ in same])[:, None]
                ep = e[ref.position][None, :]
                ok = agree(np.stack([a for _, a in same]), ref.a[None, :], (ps / q) ** ep,
                           scale * np.abs(ps * unit) ** ep, ref.rel)
                for i in np.flatnonzero(~ok.all(axis=1)):
                    p = same[i][0]
                    texts[p] = pairs(p, q, h, method).misfit(e[ref.position], unit, scale)
            failures += [f"{method}, level {p}: {texts[p]}" for p in levels if p in texts]
    return failures


# ---- the settings

def parameters(name):
    """(name, default) of each constructor parameter (default None where there is none)."""
    sig = surface.CLASSES[name]["signature"]
    inner = sig[sig.index("(") + 1:-1]
    out = []
    for p in (p.strip() for p in inner.split(",") if p.strip()):
        key, _, default = p.partition("=")
        out.append((key, eval(default) if default else None))
    return out


def valid(name, args):
    try:
        getattr(tavelo, name)(*args)
    except (ValueError, TypeError, OverflowError):
        return False
    return True


def candidates(value, integer):
    """Smaller values, then larger ones, most wanted first."""
    if integer:
        return list(range(1, value)), ([2 * value + 1, value + 1] if value else [1, 2])
    if value == 0:
        return [-0.01], [0.01]
    if 0 < value < 1:
        return [value * 0.6, value * 0.3, value * 0.9], \
            [value + (1 - value) * 0.37, value + (1 - value) * 0.1, value * 1.1]
    return [value * 0.6, value * 0.3, value * 0.9], [value * 1.7, value * 1.1]


def settings(name):
    """(label, args) of the settings of a class swept beside its defaults: each
    numeric parameter in turn at the values VARY names, or at a smaller and a
    larger value the constructor takes."""
    base = ARGS.get(name) or ctor_args(surface.CLASSES[name]["signature"], False)
    out = []
    for i, (param, default) in enumerate(parameters(name)):
        value = base[i]
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            continue
        integer = isinstance(value, int)
        if default is None and integer and valid(name, base[:i] + [2.5] + base[i + 1:]):
            integer = False  # a required float setting
        def with_(v):
            return base[:i] + [v] + base[i + 1:]
        chosen = VARY.get((name, param), VARY.get(param))
        if chosen is None:
            smaller, larger = candidates(value, integer)
            smaller = [v for v in smaller if v != value and valid(name, with_(v))]
            larger = [v for v in larger if v != value and valid(name, with_(v))]
            # an integer takes its two smallest values (windows of 1, 2 or 3
            # are where a residue is most often alone)
            chosen = smaller[:2 if integer else 1] + larger[:1]
        for v in chosen:
            out.append(((param, v), with_(v)))
    return base, out


def sweep(name):
    """The failures of a class: its defaults by every method, then each of its
    settings by `batch` (and `batch_fast` where it runs a vectorised kernel)."""
    base, others = settings(name)
    methods = methods_of(name)
    failures = check_setting(name, base, ["update"] + methods, keep_of(name))
    methods = [m for m in methods if m == "batch" or name in KERNEL_CLASSES] or ["update"]
    for setting, args in others:
        found = check_setting(name, args, methods, keep_of(name, setting))
        failures += [f"{setting[0]}={setting[1]!r}: {why}" for why in found[:2]]
    return failures


SWEPT = [n for n in surface.CLASSES if n not in LEFT_OUT and kind_of(n) is not None]


@pytest.mark.parametrize("name", SWEPT)
def test_flat_answers_scale_with_the_level(name):
    failures = sweep(name)
    assert not failures, "\n".join(failures[:8])


def test_the_tables_name_registered_classes():
    named = {k if isinstance(k, str) else k[0] for k in KEEP} | set(LEFT_OUT) \
        | set(ARGS) | set(TIME_STEP) | set(SCALE) \
        | {k[0] for k in VARY if isinstance(k, tuple)}
    assert named <= set(surface.CLASSES)
    assert not set(KEEP) & set(LEFT_OUT)
    for key in [k for k in KEEP if not isinstance(k, str)] + \
            [k for k in VARY if isinstance(k, tuple)]:
        assert key[1] in dict(parameters(key[0])), key
