"""After a bad candle or a level move, every windowed class of candles or of
two or more columns answers what its window holds once the event has left it.

For each class of the registry whose update takes a candle or two or more
columns (built with its defaults, required windows 3, and with its windows
halved and half as long again), the events of candle_streams.py at four price levels: a
candle x1000 and x1e6 in all four prices, a candle of zeros (with its volume
kept and zeroed), every price x10 from a bar on, and a 50 % drop. The oracle
is a fresh object fed only the bars after the event: once the class's memory
has passed, its answers are those of the window. The memory is measured, not
assumed: on the same walk without the event, the number of bars after which
the stream and an object started later agree to MEMORY_TOLERANCE; where the
two draw together gradually (an average that smooths), the event, whose
memory there lasts the longer the larger it is, is given the rest of the
columns to fade below the tolerance, and the last bars are checked. Otherwise
the checked bars run from one memory past the event to two.

batch and batch_fast are checked against the oracle with window_checks.py's
tolerance (of max(1, |answer|)) and rounding floor (ROUNDING_FACTOR times as
far as the stream and the later object are apart on the quiet column); batch_fast equals batch bit for
bit except for the kernel classes, and update equals batch bit for bit on the
columns of a bad candle and a zero candle.
"""
import functools
import math

import numpy as np
import pytest

from harness import same_bits, sibling_module, update_as_row
from tavelo import _tavelo
from test_every_class import KERNEL_CLASSES, ctor_args, surface

streams = sibling_module(__file__, "candle_streams")
checks = sibling_module(__file__, "window_checks")

START = streams.START
EVENTS = [e for e in streams.EVENTS if e != "nudge"]
MEMORY_TOLERANCE = 1e-12
TAIL = 6               # bars checked past two memories after the event

# Classes whose answer depends on every input since the first (or since a bar
# the data choose): no window to forget the event in. Left out, with why.
PATH_DEPENDENT = {
    # Cumulative lines: every bar's contribution stays in the total.
    **dict.fromkeys(["OBV", "ADL", "VolumePriceTrend", "KVO", "NVI", "PVI", "Wad",
                     "CumulativeVolumeDelta", "OIWeighted", "AdvanceDecline", "AdVolumeLine",
                     "McClellanSummationIndex", "CumulativeVolumeIndex"],
                    "a cumulative line: the event stays in the total"),
    **dict.fromkeys(["VWAP", "AnchoredVWAP", "VwapStdDevBands", "SessionVwap"],
                    "sums since an anchor or a session start, not over a window"),
    **dict.fromkeys(["InitialBalance", "OpeningRange", "NakedPoc", "SessionHighLow",
                     "SessionRange"],
                    "a session's state, reset by the clock, not a window"),
    **dict.fromkeys(["SeasonalZScore", "TimeOfDayReturnProfile", "DayOfWeekProfile",
                     "IntradayVolatilityProfile", "VolumeByTimeProfile"],
                    "per-slot statistics kept over every session seen"),
    # Stops whose state a print resets or ratchets: after the event the line
    # starts over from where the print left it.
    **dict.fromkeys(["YoyoExit", "AtrRatchet", "TradeVolumeIndex", "PSAR", "SAREXT", "Nrtr",
                     "TDDWave", "PGO", "ZigZag"],
                    "the state a print resets or ratchets: the path after it depends on it"),
    **dict.fromkeys(["KaseDevStop", "ElderSafeZone"],
                    "a stop whose side a print flips: the line after it depends on it"),
    # Counts since the bar the data last broke them: a fresh object starts
    # counting at its first bar.
    **dict.fromkeys(["TDSetup", "TDSequential", "TDCombo", "TDCountdown"],
                    "a count since the bar the data last broke it"),
    "KalmanHedgeRatio": "a filter whose state carries every observation",
    # Bar builders: the bars they close are counted from the first input.
    **dict.fromkeys(["TickBars", "VolumeBars", "DollarBars", "ImbalanceBars", "RunBars",
                     "Resampler"],
                    "a bar builder: its boundaries are counted from the first input"),
    "Footprint": "a profile of every trade since the start",
}


def candidates():
    """Every registered class whose update takes a candle or two or more columns."""
    out = []
    for name in dict.fromkeys(_tavelo.__all__):
        row = surface.CLASSES.get(name)
        if not row or row["signature"] is None or row["update"] is None:
            continue
        if row["update"] == ("candle",) or len(row["update"]) >= 2:
            out.append(name)
    return out


CANDIDATES = candidates()
NAMES = [n for n in CANDIDATES if n not in PATH_DEPENDENT]


def variants(name):
    """The class's settings: its defaults (required windows 3), then every
    window of at least 3 halved and made half as long again (a variant the
    class refuses is left out)."""
    row = surface.CLASSES[name]
    base = tuple(ctor_args(row["signature"], False))

    def scaled(f):
        return tuple(f(v) if isinstance(v, int) and not isinstance(v, bool) and v >= 3 else v
                     for v in base)
    out = []
    for s in (base, scaled(lambda v: max(2, v // 2)), scaled(lambda v: v + v // 2)):
        if s in out:
            continue
        try:
            getattr(_tavelo, name)(*s)
        except ValueError:
            continue
        out.append(s)
    return out


@functools.lru_cache(maxsize=None)
def event_rows(kind, event, level):
    """The update arguments of a class taking `kind` on the event column (the
    walk without an event for event None; "quiet:E" for E's quiet column)."""
    mates = streams.other(level)
    if event is not None and event.startswith("quiet:"):
        bars = streams.quiet(event[6:], streams.column(None, level), level)
        if event[6:] == "up_x10":
            mates = streams.quiet("up_x10", mates, level)
    else:
        bars = streams.column(event, level)
    return tuple(streams.inputs(kind, b, m) for b, m in zip(bars, mates))


@functools.lru_cache(maxsize=None)
def event_columns(name, event, level):
    row = surface.CLASSES[name]
    return streams.batch_columns(row["update"], row["batch"],
                                 event_rows(row["update"], event, level))


def as_array(result, width=None):
    """A batch result as a 2-D float array (rows, outputs)."""
    if hasattr(result, "typecode"):
        return np.asarray(result, dtype=float).reshape(-1, 1)
    rows = result.tolist()
    return np.array(rows, dtype=float).reshape(len(rows), -1)


def run(name, settings, cols, a, b, method="batch"):
    obj = getattr(_tavelo, name)(*settings)
    return as_array(getattr(obj, method)(*(c[a:b] for c in cols)))


def references(want):
    """Per answer, what a difference is measured against: max(1, |f|)."""
    return np.maximum(np.abs(want), 1.0)


def distances(got, want):
    """|got - want| where want is finite (inf where got is missing or
    non-finite there), 0 where want is not finite."""
    fin = np.isfinite(want)
    with np.errstate(invalid="ignore"):
        d = np.abs(got - want)
    d = np.where(fin, np.where(np.isfinite(d), d, np.inf), 0.0)
    return d


@functools.lru_cache(maxsize=None)
def memory(name, settings):
    """(bars after which an object started at START + 1 answers as the stream
    on the walk whose candle at START is nudged 0.1 %, whether the two draw
    together gradually), or None when they never agree on the columns. They
    agree to MEMORY_TOLERANCE, or to ROUNDING_FACTOR times the distance at
    which rounding alone leaves them over the last half of the walk without
    the nudge."""
    need, gradual = 0, False
    for level in ("1", "100"):
        n = streams.LENGTH
        quiet = [run(name, settings, event_columns(name, None, level), a, n)[START + 1 - a:]
                 for a in (0, START + 1)]
        floor = distances(*quiet)[(n - START) // 2:]
        floor = checks.ROUNDING_FACTOR * np.where(np.isfinite(floor), floor, 0.0).max(axis=0)
        cols = event_columns(name, "nudge", level)
        got = run(name, settings, cols, 0, n)[START + 1:]
        want = run(name, settings, cols, START + 1, n)
        d = distances(got, want)
        same = ((d <= MEMORY_TOLERANCE * references(want)) | (d <= floor)) & \
            (np.isnan(got) == np.isnan(want))
        rows = same.all(axis=1)
        if not rows[-TAIL:].all():
            return None
        last_off = np.nonzero(~rows)[0]
        b = int(last_off[-1]) + 2 if len(last_off) else 1
        # Gradual: just before agreeing, the two were already within 1e-8.
        if b >= 2:
            gradual = gradual or bool((d[b - 2] <= 1e-8 * references(want[b - 2])).all())
        need = max(need, b)
    return need, gradual


def checked_span(name, settings):
    """(first checked bar, end of the checked bars) of the event columns."""
    b, gradual = memory(name, settings)
    if gradual or name in SMOOTHED:
        # How long a smoothing average takes to forget grows with the size of
        # the event: it is given the rest of the column, and checked at its end.
        first = max(START + 3 * b, streams.LENGTH - b - TAIL)
        return first, streams.LENGTH
    first = START + b
    return first, min(streams.LENGTH, first + b + TAIL)


def fits(name, settings):
    """Whether the class forgets within the columns, with TAIL bars to check."""
    return memory(name, settings) is not None and \
        checked_span(name, settings)[0] + TAIL <= streams.LENGTH


@functools.lru_cache(maxsize=None)
def quiet_floor(name, settings, event, level):
    """Per output, the largest distance between the stream and an object
    started at START + 1 over the checked bars of the event's quiet column."""
    cols = event_columns(name, "quiet:" + event, level)
    first, end = checked_span(name, settings)
    got = run(name, settings, cols, 0, end)[first:end]
    want = run(name, settings, cols, START + 1, end)[first - START - 1:]
    d = distances(got, want)
    d = np.where(np.isfinite(d), d, 0.0)
    return d.max(axis=0)


def refused(name, settings, event, level):
    """Whether the class refuses the event column's inputs (a trade or a
    quote at a price of zero, a crossed book)."""
    cols = event_columns(name, event, level)
    try:
        run(name, settings, cols, 0, checked_span(name, settings)[1])
    except ValueError:
        return True
    return False


def off_bars(name, settings, event, level, method):
    """The checked bars where `method`'s answer is off the oracle's."""
    cols = event_columns(name, event, level)
    first, end = checked_span(name, settings)
    got = run(name, settings, cols, 0, end, method)[first:end]
    want = run(name, settings, cols, START + 1, end)[first - START - 1:]
    ref = references(want)
    d = distances(got, want)
    bad = d > checks.TOLERANCE * ref
    if bad.any():
        bad &= d > checks.ROUNDING_FACTOR * quiet_floor(name, settings, event, level)
    out = []
    for i, k in zip(*np.nonzero(bad)):
        out.append(f"{settings} {event}@{level} {method} bar {first + i} output {k}: "
                   f"{got[i, k]!r} vs window's {want[i, k]!r}")
    return out


# Classes whose memory of a bar lasts as long as a smoothing average's though
# the nudged walk shows none (an output of 0 and 1 hides it): checked as the
# averages are, at the end of the columns.
SMOOTHED = {"TtmSqueeze"}

# Classes still off their window after an event, marked to fail until mended
# (strict: a mended class shows as an unexpected pass).
_SHARED_SMA = ("a shared SMA state: its sum is re-summed on its lap schedule, not when the"
               " print that dwarfed it leaves")
_LAPPED = ("a window sum re-summed once a lap, not when the print that dwarfed it leaves:"
           " the print's rounding stays until the next lap")
STILL_DRIFTING = {
    **dict.fromkeys(["AwesomeOscillator", "AcceleratorOscillator",
                     "AwesomeOscillatorHistogram", "AdOscillator", "TTM_TREND"], _SHARED_SMA),
    **dict.fromkeys(["EaseOfMovement"], _LAPPED),
    "TreynorRatio": ("the re-centred cross moments keep a print's rounding, which the ratio to"
                     " a beta near 0 magnifies"),
    "BetaNeutralSpread": ("a hedge ratio over 3 bars of a near-flat benchmark: the rounding"
                          " the print left in the variance decides between 0 and 1e20"),
    "VolatilityCone": ("the sums of squared log returns keep the drop's rounding, and the"
                       " ranks of near-equal volatilities flip on it"),
}


def marked(names, table):
    return [pytest.param(n, marks=[pytest.mark.xfail(strict=True, reason=table[n])])
            if n in table else n for n in names]


def test_path_dependent_classes_are_registered():
    assert set(PATH_DEPENDENT) <= set(CANDIDATES) | {"TradeVolumeIndex"}


@pytest.mark.parametrize("name", marked(NAMES, STILL_DRIFTING))
def test_answer_after_event_is_the_windows(name):
    methods = ["batch"]
    if "batch_fast" in surface.METHOD_SETS[surface.CLASSES[name]["set"]]:
        methods.append("batch_fast")
    bad, forgetting = [], []
    for j, settings in enumerate(variants(name)):
        if not fits(name, settings):
            # A longer memory than the columns hold is checked at the others.
            if j == 0:
                forgetting.append(f"{settings}: {memory(name, settings)}")
            continue
        for level in streams.LEVELS:
            for event in EVENTS:
                if refused(name, settings, event, level):
                    continue
                for method in methods:
                    bad += off_bars(name, settings, event, level, method)
                if len(methods) == 2 and name not in KERNEL_CLASSES:
                    cols = event_columns(name, event, level)
                    n = checked_span(name, settings)[1]
                    a = run(name, settings, cols, 0, n)
                    f = run(name, settings, cols, 0, n, "batch_fast")
                    if a.tobytes() != f.tobytes():
                        bad.append(f"{settings} {event}@{level}: batch_fast is not batch")
    assert not forgetting, f"never forgets a quiet walk's start: {forgetting}"
    assert not bad, f"{len(bad)} off: " + "; ".join(bad[:6])


@pytest.mark.parametrize("name", NAMES)
def test_update_equals_batch_on_events(name):
    kind = surface.CLASSES[name]["update"]
    for settings in variants(name)[:1]:
        if not fits(name, settings):
            continue
        end = checked_span(name, settings)[1]
        for event, level in (("x1e6", "1"), ("zero_novolume", "1e9")):
            if refused(name, settings, event, level):
                continue
            args = event_rows(kind, event, level)[:end]
            want = run(name, settings, event_columns(name, event, level), 0, end)
            obj = getattr(_tavelo, name)(*settings)
            width = want.shape[1]
            for i, a in enumerate(args):
                row = update_as_row(obj.update(*a), width)
                w = float(want[i, 0]) if width == 1 else tuple(float(x) for x in want[i])
                assert same_bits(row, w), f"{settings} {event}@{level} bar {i}: {row!r} != {w!r}"
