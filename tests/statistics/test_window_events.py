"""After a bad print, a level move or a run of either, a rolling class answers
what its window holds.

For every class whose window runs on sums (power sums of the inputs or plain
running sums), at every bar from the event on, the stream's answer equals that
of a fresh object fed only the inputs the window holds, and batch equals the
update loop bit for bit; batch_fast, where the class has it, meets the same
tolerance. The columns come from window_streams.py.

Rounding alone can leave the stream and a fresh object further apart than the
tolerance: at a high level the window's sums are differences of large numbers,
and while a bad print sits in the window every answer carries rounding at the
print's scale (with the print at the centre of an odd window a slope does not
depend on it, yet a fresh object is itself ~4e-10 off the exact slope). There
the stream may be up to window_checks.ROUNDING_FACTOR times as far from the fresh answer as
rounding alone puts answers apart: as far as the stream and a fresh object are
on the same walk without the event at the highest level the event column holds,
or as far as objects fed that window after a short history of its median input
(the same answer in exact arithmetic) are from the fresh answer.

Columns that fall by a constant factor a bar (the sums' sizes change by
hundreds of orders of magnitude within a window) may be answered NaN or None
while the sums cannot be trusted, never with a value a window cannot have.
"""
import functools
import math

import pytest

from harness import check_batch_equals_update, sibling_module
from tavelo import _tavelo

streams = sibling_module(__file__, "window_streams")
checks = sibling_module(__file__, "window_checks")
as_row, disagreements, rows_of, width_of = (checks.as_row, checks.disagreements,
                                            checks.rows_of, checks.width_of)
CLASSES = streams.CLASSES
EVENTS = streams.EVENTS
CRAFTED = streams.CRAFTED

TOLERANCE = checks.TOLERANCE
CALIBRATION = 1e-10
CRAFTED_TOLERANCE = 1e-8
HISTORIES = 3  # the longest history before a window that measures its rounding


def inputs_of(name, column):
    """The update arguments and the batch columns of `name` on `column`."""
    if CLASSES[name][0] == "pair":
        other = streams.second_walk(len(column))
        return list(zip(column, other)), (column, other)
    return [(x,) for x in column], (column,)


def maker(name, settings):
    cls = getattr(_tavelo, name)
    return lambda: cls(*settings)


def fresh_rows(make, args, bars, window):
    """At each bar, the answer of a fresh object fed the last `window` inputs."""
    out = []
    for i in bars:
        obj, v = make(), None
        for a in args[max(0, i - window + 1):i + 1]:
            v = obj.update(*a)
        out.append(as_row(v))
    return out


def window_rounding(make, args, i, window, want):
    """How far fresh objects fed the window of bar i after a short history of
    its median input repeated (1 to HISTORIES times, so that its sums are
    formed about other references and in another order; an ordinary input,
    never a bad print) answer from the fresh answer `want`, per output: the
    rounding the window's own inputs cost."""
    spread = [0.0] * len(want)
    inputs = args[max(0, i - window + 1):i + 1]
    middle = sorted(inputs)[len(inputs) // 2]
    for k in range(1, HISTORIES + 1):
        obj, v = make(), None
        for a in [middle] * k + inputs:
            v = obj.update(*a)
        row = as_row(v)
        for m, f in enumerate(want):
            g = math.nan if row is None else row[m]
            if math.isfinite(f):
                d = abs(g - f)
                spread[m] = max(spread[m], d if math.isfinite(d) else math.inf)
    return spread


@functools.lru_cache(maxsize=None)
def quiet_rounding(name, settings, event):
    """Per output, the largest distance between the stream's answers and the
    fresh answers over the checked bars of the event's column without the event
    (the same walk, at the highest level the event column holds)."""
    window = streams.memory(name, settings)
    column, start = EVENTS[event](window, quiet=True)
    args, _ = inputs_of(name, column)
    make = maker(name, settings)
    stream = make()
    got = [as_row(stream.update(*a)) for a in args]
    bars = list(range(start, len(column)))
    width = len(CLASSES[name][3])
    far = [0.0] * width
    for i, w in zip(bars, fresh_rows(make, args, bars, window)):
        if w is None or got[i] is None:
            continue
        for k in range(width):
            d = abs(got[i][k] - w[k])
            if math.isfinite(d):
                far[k] = max(far[k], d)
    return far


def rounding_of(name, settings, event, args):
    """The `rounding` of disagreements for a class on an event column: the
    larger of the no-event rounding at the column's level and the rounding of
    the bar's own window."""
    window = streams.memory(name, settings)
    make = maker(name, settings)

    def rounding(i, want):
        quiet = quiet_rounding(name, settings, event)
        own = window_rounding(make, args, i, window, want)
        return [max(q, o) for q, o in zip(quiet, own)]
    return rounding


# Class and event pairs whose answers still drift from their window's after
# the event: sums of squared returns and moves, and plain running sums, not yet
# re-summed when a term that dwarfs them leaves. Marked to fail until mended
# (strict: a mended pair shows as an unexpected pass).
STILL_DRIFTING = {
    'Coppock': {'cent100_x1e6'},
    'DisparityIndex': {'cent100_x1e6'},
    'KST': {'cent100_x1e6'},
    'MACDEXT': {'cent100_x1000', 'cent100_x1e6', 'level1e9_x1000', 'x1000_every50'},
    'TII': {'cent100_x1e6', 'x1000_every50'},
    'VolatilityOfVolatility': {'cent50000_halves', 'level1e9_x1000'},
}


def event_ids(accuracy=False, names=None):
    """The (class, event) parameters; with `accuracy`, the pairs that still
    drift marked as failing."""
    def marks(n, e):
        if accuracy and e in STILL_DRIFTING.get(n, ()):
            return [pytest.mark.xfail(strict=True,
                                      reason="the window's sums still drift after this event")]
        return []
    return [pytest.param(n, e, id=f"{n}-{e}", marks=marks(n, e))
            for n in CLASSES for e in EVENTS if names is None or n in names]


@functools.lru_cache(maxsize=None)
def event_case(name, settings, event):
    """(args, batch columns, first event bar, the checked bars, fresh answers)."""
    window = streams.memory(name, settings)
    column, start = EVENTS[event](window)
    args, cols = inputs_of(name, column)
    bars = list(range(start, len(column)))
    return args, cols, start, bars, fresh_rows(maker(name, settings), args, bars, window)


# --- the window each class is checked against -----------------------------------

@pytest.mark.parametrize("name,settings",
                         [pytest.param(n, s, id=f"{n}{s}".replace(" ", ""))
                          for n, row in CLASSES.items() for s in row[1]])
def test_window_is_the_inputs_the_answer_depends_on(name, settings):
    make = maker(name, settings)
    window = CLASSES[name][2](*settings)
    assert make().warmup_period() == window
    span = streams.memory(name, settings)
    column = streams.ordinary(span)
    args, _ = inputs_of(name, column)
    stream = make()
    got = [as_row(stream.update(*a)) for a in args]
    bars = list(range(len(column) - 3 * span, len(column)))
    want = fresh_rows(make, args, bars, span)
    scales = CLASSES[name][3]
    assert len(scales) == width_of(want)
    assert all(w is not None for w in want)
    bad = disagreements([got[i] for i in bars], want, bars, scales, CALIBRATION)
    assert not bad, bad[:5]
    # One input fewer than the window is not yet an answer.
    short = make()
    assert [short.update(*a) for a in args[:window - 1]][-1] is None


# --- the events ----------------------------------------------------------------

@pytest.mark.parametrize("name,event", event_ids(accuracy=True))
def test_answer_after_event_is_the_windows(name, event):
    bad = []
    for settings in CLASSES[name][1]:
        args, _, _, bars, want = event_case(name, settings, event)
        stream = maker(name, settings)()
        got = [as_row(stream.update(*a)) for a in args]
        found = disagreements([got[i] for i in bars], want, bars, CLASSES[name][3], TOLERANCE,
                              rounding_of(name, settings, event, args))
        bad += [f"{settings}: {m}" for m in found]
    assert not bad, f"{len(bad)} off: " + "; ".join(bad[:6])


@pytest.mark.parametrize("name,event", event_ids())
def test_batch_equals_update_on_event(name, event):
    for settings in CLASSES[name][1]:
        args, cols, _, _, want = event_case(name, settings, event)
        check_batch_equals_update(maker(name, settings), args,
                                  lambda a, b: tuple(c[a:b] for c in cols),
                                  width=width_of(want))


@pytest.mark.parametrize("name,event",
                         event_ids(accuracy=True,
                                   names=[n for n in CLASSES
                                          if hasattr(getattr(_tavelo, n), "batch_fast")]))
def test_batch_fast_after_event_is_the_windows(name, event):
    bad = []
    for settings in CLASSES[name][1]:
        args, cols, _, bars, want = event_case(name, settings, event)
        rows = rows_of(maker(name, settings)().batch_fast(*cols))
        found = disagreements([rows[i] for i in bars], want, bars, CLASSES[name][3], TOLERANCE,
                              rounding_of(name, settings, event, args))
        bad += [f"{settings}: {m}" for m in found]
    assert not bad, f"{len(bad)} off: " + "; ".join(bad[:6])


# --- columns that fall by a constant factor a bar --------------------------------

CRAFTED_CLASSES = ["Kurtosis", "Skewness", "Variance", "StdDev", "BollingerBands",
                   "PearsonCorrelation"]


def within_a_window(name, row, n):
    """Whether `row` is an answer some window of n finite inputs can have."""
    slack = 1e-12
    if name == "Kurtosis":
        return row[0] >= -2.0 - slack
    if name == "Skewness":
        return abs(row[0]) <= (n - 2) / math.sqrt(n - 1) + slack
    if name in ("Variance", "StdDev"):
        return row[0] >= 0.0
    if name == "BollingerBands":
        upper, middle, lower, sd = row
        return sd >= 0.0 and upper >= middle >= lower
    if name == "PearsonCorrelation":
        return abs(row[0]) <= 1.0 + slack
    raise AssertionError(name)


@pytest.mark.parametrize("crafted", sorted(CRAFTED))
@pytest.mark.parametrize("name", CRAFTED_CLASSES)
def test_crafted_column_answers_the_window_or_nothing(name, crafted):
    column = CRAFTED[crafted]()
    bad = []
    for settings in CLASSES[name][1]:
        make = maker(name, settings)
        window = CLASSES[name][2](*settings)
        args, cols = inputs_of(name, column)
        stream = make()
        got = [as_row(stream.update(*a)) for a in args]
        bars = list(range(window - 1, len(column)))
        want = fresh_rows(make, args, bars, window)
        scales = CLASSES[name][3]
        for i, w in zip(bars, want):
            g = got[i]
            if g is None or all(math.isnan(v) for v in g):
                continue
            if not within_a_window(name, g, window):
                bad.append(f"{settings} bar {i}: {g!r} no window of {window} has")
                continue
            size = max(abs(f) for f in w if math.isfinite(f)) if any(
                math.isfinite(f) for f in w) else 0.0
            for k, f in enumerate(w):
                if not math.isfinite(f):
                    continue
                ref = max(abs(f), size) if scales[k] else max(1.0, abs(f))
                if not abs(g[k] - f) <= CRAFTED_TOLERANCE * ref:
                    bad.append(f"{settings} bar {i} output {k}: {g[k]!r} vs window's {f!r}")
        check_batch_equals_update(make, args, lambda a, b: tuple(c[a:b] for c in cols),
                                  width=len(scales))
    assert not bad, f"{len(bad)} off: " + "; ".join(bad[:6])
