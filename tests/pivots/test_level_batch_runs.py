"""The batches of the level classes check their bars a chunk at a time (256
bars) and write each bar's levels straight into its row: the floor pivots,
the Fibonacci tools and InitialBalance (bars checked as the candle
(m, high, low, m, 0) with m the overflow-safe midpoint), VolumeWeightedSr and
TDRangeProjection. Oracle: the update loop over the same candles, which the
candle checks guard one at a time - the same rows bit for bit, the same error
at the same bar, and the object left where the updates before that bar leave
it (seen through the updates that follow). The floor pivots' levels near the
float maximum are also compared with a NumPy reference of the quarter-scale
rule."""
import math

import numpy as np
import pytest

import tavelo
from harness import as_rows, assert_rows_equal, same_bits, update_as_row
from pivot_refs import midpoint, swing_bars
from test_floor_pivots import numpy_levels

FIB = ["AutoFib", "FibArcs", "FibChannel", "FibConfluence", "FibExtension", "FibFan",
       "FibProjection", "FibRetracement", "FibTimeZones", "GoldenPocket"]


def midpoint_candle(h, l):
    m = midpoint(h, l)
    return (m, h, l, m, 0.0, 0)


# name -> (make, batch columns, candle of one row of those columns, width)
HL = ("high", "low")
HLC = ("high", "low", "close")
OHLC = ("open", "high", "low", "close")
CLASSES = {name: (getattr(tavelo, name), HL, midpoint_candle, w) for name, w in
           zip(FIB, [7, 3, 4, 2, 5, 3, 4, 7, 2, 3])}
CLASSES["InitialBalance"] = (lambda: tavelo.InitialBalance(300), HL, midpoint_candle, 2)
CLASSES["VolumeWeightedSr"] = (lambda: tavelo.VolumeWeightedSr(20), ("high", "low", "volume"),
                               lambda h, l, v: (l, h, l, l, v, 0), 2)
CLASSES["TDRangeProjection"] = (tavelo.TDRangeProjection, OHLC,
                                lambda o, h, l, c: (o, h, l, c, 0.0, 0), 2)
for _name, _w in [("ClassicPivots", 7), ("FibonacciPivots", 7), ("Camarilla", 9),
                  ("WoodiePivots", 5), ("CentralPivotRange", 3)]:
    CLASSES[_name] = (getattr(tavelo, _name), HLC, lambda h, l, c: (c, h, l, c, 0.0, 0), _w)
CLASSES["DemarkPivots"] = (tavelo.DemarkPivots, OHLC, lambda o, h, l, c: (o, h, l, c, 0.0, 0), 3)

COLUMN = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}


def rows_of(names, n=700, seed=5):
    """Valid rows of the named columns: a swinging walk with rare bars at and
    beside the chunk edges - subnormal, signed-zero and equal prices, prices
    past half the float maximum (the midpoint's other form) and a zero
    volume of either sign."""
    bars = [list(b) for b in swing_bars(n, seed)]
    special = {
        255: [5e-324, 5e-324, 5e-324, 5e-324, 1.0],
        256: [-0.0, 0.0, -0.0, 0.0, -0.0],
        257: [1e-310, 1e-310, -1e-310, -1e-310, 0.0],
        511: [1.6e308, 1.7e308, 1.6e308, 1.65e308, 2.0],
        512: [0.0, 1.7e308, -1.7e308, 1e308, 3.0],
        513: [7.0, 7.0, 7.0, 7.0, 0.0],
        600: [-1.7e308, -1.6e308, -1.75e308, -1.7e308, 1.0],
    }
    for i, b in special.items():
        bars[i] = b + [0]
    return [tuple(b[COLUMN[k]] for k in names) for b in bars]


# What makes a row bad, by column set: (column, its value from the row's
# columns by name, message). The order checks move a price one step past
# another, so they hold for the rare rows too.
def below(x):
    return math.nextafter(x, -math.inf)


def above(x):
    return math.nextafter(x, math.inf)


BAD = {
    HL: [("high", lambda r: math.nan, "open, high, low, close must all be finite"),
         ("low", lambda r: -math.inf, "open, high, low, close must all be finite"),
         ("high", lambda r: below(r["low"]), "high must be >= low")],
    HLC: [("close", lambda r: math.inf, "open, high, low, close must all be finite"),
          ("close", lambda r: above(r["high"]), "high must be >= open and >= close"),
          ("close", lambda r: below(r["low"]), "low must be <= open and <= close"),
          ("high", lambda r: below(r["low"]), "high must be >= low")],
    OHLC: [("open", lambda r: math.nan, "open, high, low, close must all be finite"),
           ("open", lambda r: above(r["high"]), "high must be >= open and >= close"),
           ("open", lambda r: below(r["low"]), "low must be <= open and <= close"),
           ("low", lambda r: above(r["high"]), "high must be >= low")],
    ("high", "low", "volume"): [
        ("volume", lambda r: -1e-300, "volume must be non-negative"),
        ("volume", lambda r: math.inf, "volume must be finite"),
        ("low", lambda r: math.nan, "open, high, low, close must all be finite"),
        ("high", lambda r: below(r["low"]), "high must be >= low")],
}
POSITIONS = [0, 1, 255, 256, 257, 511, 512, 699]


def batch_columns(rows, names):
    return [[r[k] for r in rows] for k in range(len(names))]


@pytest.mark.parametrize("name", sorted(CLASSES))
def test_batch_equals_update_on_rare_rows(name):
    make, names, candle, width = CLASSES[name]
    rows = rows_of(names)
    ref = make()
    want = [update_as_row(ref.update(candle(*r)), width) for r in rows]
    for cuts in [(0, 700), (0, 256, 700), (0, 255, 257, 512, 700)]:
        obj = make()
        got = []
        for a, b in zip(cuts, cuts[1:]):
            got += as_rows(obj.batch(*batch_columns(rows[a:b], names)), width)
        assert_rows_equal(got, want, f"{name} cut at {cuts}")
        assert obj.is_ready() == ref.is_ready()


@pytest.mark.parametrize("pos", POSITIONS)
@pytest.mark.parametrize("name", sorted(CLASSES))
def test_bad_row_stops_the_batch_where_update_stops(name, pos):
    make, names, candle, width = CLASSES[name]
    rows = rows_of(names)
    for column, value, text in BAD[names]:
        bad = list(rows)
        row = list(bad[pos])
        row[names.index(column)] = value(dict(zip(names, row)))
        bad[pos] = tuple(row)
        ref = make()
        for r in bad[:pos]:
            ref.update(candle(*r))
        with pytest.raises(ValueError, match="^invalid candle: " + text + "$"):
            ref.update(candle(*bad[pos]))
        obj = make()
        with pytest.raises(ValueError) as e:
            obj.batch(*batch_columns(bad, names))
        assert str(e.value) == "invalid candle: " + text
        # The rows before the bad one were fed, and nothing after it.
        assert obj.is_ready() == ref.is_ready(), (name, pos, column)
        tail = rows[pos + 1:pos + 40] or rows[:40]
        for r in tail:
            got = update_as_row(obj.update(candle(*r)), width)
            want = update_as_row(ref.update(candle(*r)), width)
            assert same_bits(got, want), (name, pos, column, r)


FLOOR = ["Camarilla", "CentralPivotRange", "ClassicPivots", "DemarkPivots", "FibonacciPivots",
         "WoodiePivots"]


def quarter_scale_reference(name, a):
    """The levels as written, or, on a row with a level that is not finite, four
    times the levels of the row's prices in quarters (both scalings exact)."""
    with np.errstate(over="ignore", invalid="ignore"):
        plain = np.column_stack(numpy_levels(name, *a.T))
        quarter = np.column_stack(numpy_levels(name, *(a * 0.25).T)) * 4.0
    overflow = ~np.isfinite(plain).all(axis=1)
    return np.where(overflow[:, None], quarter, plain)


@pytest.mark.parametrize("name", FLOOR)
def test_levels_near_the_float_maximum(name):
    """Prices at and beside 2**1000 (up to it the levels are taken as written
    without their finiteness check) and near the float maximum, where a sum on
    the way overflows and the levels come from the prices in quarters."""
    rows = []
    for x in [2.0 ** 1000, math.nextafter(2.0 ** 1000, math.inf), 1e301, 1e307, 2.0 ** 1022,
              8.9e307, 1.7e308]:
        for v in (x, -x):
            rows += [(v * 0.9, v, v * 0.8, v * 0.95), (v, v, v, v), (-v, v, -v, 0.5 * v),
                     (v * 0.5, v, -v, v * 0.25), (0.0, v, -v, -v)]
    # High and low around open and close.
    rows = [(o, max(o, h, l, c), min(o, h, l, c), c) for o, h, l, c in rows]
    make, names, candle, width = CLASSES[name]
    a = np.array(rows)
    if name != "DemarkPivots":
        a[:, 0] = a[:, 3]  # without an open column the candle's open is the close
    want = quarter_scale_reference(name, a)
    idx = {"open": 0, "high": 1, "low": 2, "close": 3}
    cols = [[r[idx[k]] for r in rows] for k in names]
    got = as_rows(make().batch(*cols), width)
    assert_rows_equal(got, [tuple(float(v) for v in r) for r in want], name)
    ref = make()
    assert_rows_equal(got, [update_as_row(ref.update(candle(*[r[idx[k]] for k in names])), width)
                            for r in rows], name + " update")
    # Some rows of each kind: levels as written past 2**1000, and in quarters.
    with np.errstate(over="ignore", invalid="ignore"):
        plain_ok = np.isfinite(np.column_stack(numpy_levels(name, *a.T))).all(axis=1)
    assert plain_ok.sum() >= 10 and (~plain_ok).sum() >= 5
