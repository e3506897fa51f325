"""The comparison of a stream's answers with those of a fresh object fed the
window, shared by the window-event tests (single-price columns in
test_window_events.py, candles and columns of two or more inputs in
test_candle_window_events.py).

An answer is off the fresh one by more than TOLERANCE (of max(1, |f|), or
for scale-carrying outputs of max(|f|, the output's median magnitude)) only
when rounding alone, without the event, does not put answers that far apart
too: a class may then be up to ROUNDING_FACTOR times as far from the fresh
answer as rounding alone puts answers apart.
"""
import math
import statistics

TOLERANCE = 1e-9
ROUNDING_FACTOR = 10.0


def as_row(value):
    """An update answer (or a batch row) as a tuple of floats, None for no answer."""
    if value is None:
        return None
    if isinstance(value, (tuple, list)):
        return tuple(math.nan if v is None else float(v) for v in value)
    return (float(value),)


def typical_sizes(rows, width):
    """Median magnitude of each output over the finite answers."""
    sizes = []
    for k in range(width):
        vals = [abs(r[k]) for r in rows if r is not None and math.isfinite(r[k])]
        sizes.append(statistics.median(vals) if vals else 0.0)
    return sizes


def disagreements(got, want, bars, scales, rel, rounding=None):
    """Bars where `got` is off the fresh answer `want` by more than `rel` (of
    max(1, |f|), or for scale-carrying outputs of max(|f|, the output's median
    magnitude)). A missing answer where the fresh one is finite is off.

    `rounding(i, w)`, when given, is asked at a bar that is off: per output,
    how far rounding alone puts answers apart there; the bar is off only if
    the answer is also more than ROUNDING_FACTOR times that from the fresh one."""
    sizes = typical_sizes(want, len(scales))
    out = []
    for i, g, w in zip(bars, got, want):
        if w is None:
            continue
        floor = None
        for k, f in enumerate(w):
            if not math.isfinite(f):
                continue
            a = math.nan if g is None else g[k]
            ref = max(abs(f), sizes[k]) if scales[k] else max(1.0, abs(f))
            if abs(a - f) <= rel * ref:
                continue
            if rounding is not None:
                floor = rounding(i, w) if floor is None else floor
                if abs(a - f) <= ROUNDING_FACTOR * floor[k]:
                    continue
            out.append(f"bar {i} output {k}: {a!r} vs window's {f!r}")
    return out


def rows_of(result):
    """A batch result (an array of floats or a Matrix) as rows of floats, None
    for a row of NaN (no answer)."""
    if hasattr(result, "typecode"):
        rows = [(float(v),) for v in result]
    else:
        rows = [tuple(float(v) for v in r) for r in result.tolist()]
    return [None if all(math.isnan(v) for v in r) else r for r in rows]


def width_of(rows):
    return next(len(r) for r in rows if r is not None)
