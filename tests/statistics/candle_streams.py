"""Candle columns with one bad candle or a level move in them, and the inputs
every class of candles or of two or more columns takes from a candle.

Plain Python (no tavelo import): test_candle_window_events.py and
bench/candle_events.py build the same columns from here.

A column is a walk of real-looking hourly candles (open at the last close or
a tick or two from it, high a tick or more above the body, low
at or below it, a positive volume, timestamps an
hour apart) at one of LEVELS, with its event at bar START. The columns run on
for LENGTH bars, long enough for the slowest class the tests check to have
forgotten the event.
"""
import random

START = 120      # the event's bar, past the warm-up of every default window
LENGTH = 2700    # bars of every column
HOUR = 3600

# name -> (first close, tick, decimals the prices are quoted to or None)
LEVELS = {
    "1e-4": (1e-4, 1e-8, None),
    "1": (1.1, 1e-5, 5),      # an hourly EURUSD quote
    "100": (100.0, 0.01, 2),
    "1e9": (1e9, 1.0, None),
}


def candles(n, level, seed):
    """n candles (open, high, low, close, volume, timestamp) about `level`."""
    first, tick, digits = LEVELS[level]
    rng = random.Random(seed)

    def quote(x):
        return x if digits is None else round(x, digits)
    out, c = [], first
    for i in range(n):
        o = quote(c + tick * rng.choice((-2, -1, 0, 0, 0, 0, 0, 0, 1, 2)))  # a gap at times
        c = quote(o + tick * rng.choice((-3, -2, -1, -1, 0, 0, 1, 1, 2, 3)))
        h = quote(max(o, c) + tick * rng.randint(1, 3))
        lo = quote(min(o, c) - tick * rng.randint(0, 3))
        out.append((o, h, lo, c, float(rng.randint(100, 5000)), HOUR * i))
    return out


def scaled(bar, factor, digits=None):
    o, h, lo, c, v, t = bar
    if digits is not None:
        return (round(o * factor, digits), round(h * factor, digits),
                round(lo * factor, digits), round(c * factor, digits), v, t)
    return (o * factor, h * factor, lo * factor, c * factor, v, t)


def _bad_candle(factor):
    def event(bars, level):
        out = list(bars)
        out[START] = scaled(out[START], factor)
        return out
    return event


def _zero_candle(volume):
    def event(bars, level):
        out = list(bars)
        v, t = out[START][4:]
        out[START] = (0.0, 0.0, 0.0, 0.0, v if volume else 0.0, t)
        return out
    return event


def _level_move(factor):
    """Every price times `factor` from the event on (quoted as the level's)."""
    def event(bars, level):
        digits = LEVELS[level][2]
        return bars[:START] + [scaled(b, factor, digits) for b in bars[START:]]
    return event


# name -> event(bars, level) -> the bars with the event at START
EVENTS = {
    # (not an event: a candle 0.1 % off the walk, to measure the bars a class
    # takes to forget one candle)
    "nudge": _bad_candle(1.001),
    "x1000": _bad_candle(1000.0),
    "x1e6": _bad_candle(1e6),
    "zero": _zero_candle(volume=True),
    "zero_novolume": _zero_candle(volume=False),
    "up_x10": _level_move(10.0),
    "drop_half": _level_move(0.5),
}


def quiet(event, bars, level):
    """The column without the event, at the highest level the event column
    holds: the rounding that level costs a class with no event at all."""
    if event == "up_x10":
        return [scaled(b, 10.0, LEVELS[level][2]) for b in bars]
    return list(bars)


def column(event, level, seed=1):
    """The event column at `level` (None: the walk without an event)."""
    bars = candles(LENGTH, level, seed)
    return bars if event is None else EVENTS[event](bars, level)


def other(level):
    """The second walk the classes of two price columns read beside the event's."""
    return candles(LENGTH, level, seed=77)


def prints_every(n, every, factor, level="100", seed=1):
    """n candles with every `every`-th one `factor` times its prices (from
    bar `every` on): the rebuilds' worst ordinary cost."""
    bars = candles(n, level, seed)
    return [scaled(b, factor) if i % every == every - 1 else b for i, b in enumerate(bars)]


# --- the inputs of each class from a candle and the other walk's -----------------

PAIRS = (("x", "y"), ("asset", "benchmark"), ("a", "b"))


def inputs(kind, bar, mate):
    """The update arguments of a class whose update takes `kind` (the
    registry's parameter names) for one candle and the other walk's."""
    o, h, lo, c, v, t = bar
    if kind == ("candle",):
        return (bar,)
    if kind in PAIRS:
        return (c, mate[3])
    if kind[:4] == ("open", "high", "low", "close"):
        return bar[:len(kind)]
    if kind[:3] == ("price", "size", "is_buy"):
        return (c, v, c >= o, (h + lo) / 2.0)[:len(kind)]
    if kind[0] == "bid_px":  # a book of one level a side: the low bid, the high asked
        return ([lo], [v], [h], [mate[4]])
    if kind[0] == "change":  # a cross-section of two members: this walk and the other
        flags = ([c >= h, mate[3] >= mate[1]], [c <= lo, mate[3] <= mate[2]],
                 [c > o, mate[3] > mate[0]])
        return ([c - o, mate[3] - mate[0]], [v, mate[4]], *flags[:len(kind) - 2])
    # Two or three quantities of one instrument (prices, open interest,
    # volumes): the close beside the open, and the volume.
    return (c, o, v)[:len(kind)]


def batch_columns(kind, batch, rows):
    """The batch columns of a class from the update arguments `rows`."""
    if kind == ("candle",):
        index = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4, "timestamp": 5}
        return tuple([r[0][index[name]] for r in rows] for name in batch)
    if batch == ("snapshots",):
        return (list(rows),)
    return tuple([r[k] for r in rows] for k in range(len(kind)))
