"""The sixteen swing-pivot pattern classes: the worked pivot lists, the
plain-Python reference on random swings, batch against update bit for bit,
reset against a fresh object, and the shared surface and errors."""
import math
import random

import pytest

from harness import check_batch_equals_update, check_reset_equals_fresh
from swing_reference import RULES, bars_through, near_equal, pattern_answers
from tavelo import _tavelo

NAMES = sorted(RULES)
PREFIX = "invalid candle: "


def candle(h, l, o=None, c=None, v=0.0):
    o = l if o is None else o
    c = l if c is None else c
    return (o, h, l, c, v, 0)


def feed(obj, bars):
    return [obj.update(candle(h, l)) for h, l in bars]


def columns(bars):
    lows = [l for _, l in bars]
    return lows, [h for h, _ in bars], lows, lows


# (class, pivot prices oldest first, first pivot a swing high, answer on the
# bar that confirms the last pivot)
WORKED = [
    ("TripleTopBottom", [100, 90, 101, 91, 99.5], True, -1.0),
    ("TripleTopBottom", [100, 110, 101, 112, 100.5], False, 1.0),
    ("TripleTopBottom", [120, 100, 110, 101, 112], True, 0.0),
    ("HeadAndShoulders", [100, 90, 110, 90.5, 101], True, -1.0),
    ("HeadAndShoulders", [100, 125, 90, 124, 99], False, 1.0),
    ("HeadAndShoulders", [100, 90, 110, 95, 101], True, 0.0),
    ("Triangle", [100, 80, 101, 90], True, 1.0),
    ("Triangle", [100, 80, 90, 80.5], True, -1.0),
    ("Triangle", [100, 80, 92, 86], True, 1.0),
    ("Triangle", [100, 80, 110, 90], True, 0.0),
    ("CupAndHandle", [100, 80, 99, 90], True, 1.0),
    ("CupAndHandle", [80, 100, 81, 90], False, -1.0),
    ("Abcd", [100, 80, 90, 70], True, 1.0),
    ("Abcd", [80, 100, 90, 110], False, -1.0),
    ("Abcd", [80, 110, 95, 116], False, 0.0),
    ("Wedge", [80, 100, 90, 104], False, -1.0),
    ("Wedge", [100, 85, 92, 84], True, 1.0),
    ("Wedge", [100, 90, 96, 84], True, 0.0),
    ("FlagPennant", [100, 80, 88], True, -1.0),
    ("FlagPennant", [80, 100, 92], False, 1.0),
    ("FlagPennant", [80, 100, 90], False, 0.0),
    ("RectangleRange", [100, 90, 101, 90.5], True, 1.0),
    ("RectangleRange", [90, 101, 90.5, 100.5], False, -1.0),
    ("DoubleTopBottom", [100, 90, 101], True, -1.0),
    ("DoubleTopBottom", [90, 101, 91], False, 1.0),
    ("Gartley", [100, 200, 138.2, 170, 121.4], False, 1.0),
    ("Gartley", [200, 100, 161.8, 130, 178.6], True, -1.0),
    ("Bat", [100, 200, 150, 175, 111.4], False, 1.0),  # |AB/XA| exactly 0.5
    ("Bat", [100, 200, 149, 175, 111.4], False, 0.0),
    ("Crab", [100, 200, 150, 193, 40], False, 1.0),
    ("Crab", [100, 200, 150, 193, 30], False, 0.0),  # |AD/XA| = 1.7
    ("Shark", [100, 200, 60, 340, 100], False, 1.0),
    ("Shark", [300, 200, 340, 60, 300], True, -1.0),
    ("Butterfly", [100, 200, 120, 170, 60], False, 1.0),
    ("Cypher", [100, 200, 150, 230, 128.6], False, 1.0),
    ("Cypher", [100, 200, 150, 250, 128.6], False, 0.0),  # |XC/XA| = 1.5
    ("ThreeDrives", [100, 110, 97, 107, 94, 104, 91], False, 1.0),
    ("ThreeDrives", [100, 110, 97, 107, 94, 104, 84], False, 0.0),
]


@pytest.mark.parametrize("name, pivots, first_high, want", WORKED)
def test_worked_pivot_lists(name, pivots, first_high, want):
    bars = bars_through(pivots, first_high)
    got = feed(getattr(_tavelo, name)(), bars)
    assert got[-1] == want
    assert got == pattern_answers(name, bars)
    # one pivot per bar from the second on: the list is full from bar `capacity`
    assert got.index(next(v for v in got if v is not None)) == RULES[name][0]


def test_gartley_bar_printing_d_confirms_nothing():
    """With separate bars for the extreme and the reversal, the bar that prints
    D's low answers 0.0 (the list was already full) and the next one +1.0."""
    bars = [(p, p) for p in (210.0, 100.0, 200.0, 138.2, 170.0, 160.0, 121.4, 130.0)]
    got = feed(_tavelo.Gartley(), bars)
    assert got == [None] * 5 + [0.0, 0.0, 1.0]


def test_worked_table_covers_every_class():
    """Guards the worked table against vacuity: every class has a match."""
    assert {n for n, _, _, w in WORKED if w != 0.0} == set(NAMES)


def swing_bars(n, seed, scale=1.0, base=100.0):
    """Bars moving in legs of 4..20 % so pivots confirm often, on a coarse grid
    of prices so equal pivots and exact thresholds occur."""
    rng = random.Random(seed)
    bars, x, up = [], base, True
    while len(bars) < n:
        for _ in range(rng.randint(1, 4)):
            move = rng.choice([0.04, 0.05, 0.06, 0.08, 0.1, 0.15, 0.2])
            x = round((x * (1 + move) if up else x * (1 - move)) * 4) / 4 if scale == 1.0 \
                else (x * (1 + move) if up else x * (1 - move))
            wick = rng.choice([0.0, 0.0, 0.01, 0.03]) * x
            bars.append((x + wick, x - wick) if x - wick <= x + wick else (x, x))
        up = not up
    return bars[:n]


def pattern_series(seed):
    """Pivot lists built around the worked ones with jittered prices, stitched
    into one bar series, so the rules fire with both signs many times."""
    rng = random.Random(seed)
    bars = []
    for _ in range(150):
        name, pivots, first_high, _ = rng.choice(WORKED)
        spread = rng.choice([0.0, 0.002, 0.03])
        jitter = [p * (1 + rng.uniform(-spread, spread)) for p in pivots]
        bars.extend(bars_through(jitter, first_high))
    return bars


SERIES = {
    "swings": swing_bars(3000, 1),
    "swings-huge": swing_bars(1500, 2, scale=1e300, base=1e300),
    "swings-tiny": swing_bars(1500, 3, scale=1e-300, base=1e-300),
    "patterns": pattern_series(4),
    "patterns-2": pattern_series(5),
}


@pytest.mark.parametrize("series", sorted(SERIES))
@pytest.mark.parametrize("name", NAMES)
def test_update_matches_reference(name, series):
    bars = SERIES[series]
    obj = getattr(_tavelo, name)()
    want = pattern_answers(name, bars)
    got = feed(obj, bars)
    assert got == want
    first = next((i for i, v in enumerate(want) if v is not None), None)
    assert obj.is_ready() == (first is not None)


def test_pattern_series_fire_every_class():
    hits = set()
    for s in ("patterns", "patterns-2"):
        for name in NAMES:
            hits |= {(name, v) for v in pattern_answers(name, SERIES[s]) if v}
    assert {n for n, _ in hits} == set(NAMES)


@pytest.mark.parametrize("name", NAMES)
def test_batch_equals_update_and_reset(name):
    bars = SERIES["patterns"] + SERIES["swings"][:500]
    cls = getattr(_tavelo, name)
    ups = [(candle(h, l),) for h, l in bars]
    check_batch_equals_update(cls, ups, lambda a, b: columns(bars[a:b]), splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(cls, ups)


@pytest.mark.parametrize("name", NAMES)
def test_surface(name):
    cls = getattr(_tavelo, name)
    obj = cls()
    cap = RULES[name][0]
    assert obj.name() == name
    assert repr(obj) == f"{name}()"
    assert obj.warmup_period() == cap + 1
    assert not obj.is_ready()
    assert cls.__text_signature__ == "()"
    with pytest.raises(TypeError):
        cls(5)


@pytest.mark.parametrize("name", ["DoubleTopBottom", "ThreeDrives", "Gartley"])
def test_warmup_is_the_least_number_of_bars(name):
    """Bars alternating high 100 / low 90 confirm a pivot on every bar after the
    first: the first value comes exactly at warmup_period, then 0.0 or a signal
    on every bar, never None again."""
    obj = getattr(_tavelo, name)()
    bars = [(100.0, 100.0) if i % 2 == 0 else (90.0, 90.0) for i in range(40)]
    got = feed(obj, bars)
    w = obj.warmup_period()
    assert got[:w - 1] == [None] * (w - 1)
    assert all(v is not None for v in got[w - 1:])
    assert obj.is_ready()


def test_identical_bars_with_range_confirm_every_bar():
    obj = _tavelo.DoubleTopBottom()
    got = feed(obj, [(100.0, 90.0)] * 10)
    # pivots 100 (high), 90 (low), 100 (high): a double top on bar 4, and so on
    assert got[:3] == [None] * 3
    assert got[3:] == [-1.0, 1.0] * 3 + [-1.0]


@pytest.mark.parametrize("bars", [
    [(50.0, 50.0)] * 30,                                 # no range: never a pivot
    [(100.0 + i, 99.0 + i) for i in range(30)],          # steadily rising
])
def test_no_pivot_no_value(bars):
    obj = _tavelo.DoubleTopBottom()
    assert feed(obj, bars) == [None] * len(bars)
    assert not obj.is_ready()


def test_new_high_is_not_tested_for_reversal():
    obj = _tavelo.DoubleTopBottom()
    # bar 2 makes a new high with a deep low: only extends the leg
    feed(obj, [(100.0, 99.0), (110.0, 50.0)])
    # so the swing high is 110, confirmed by a bar whose low reaches 0.95 * 110
    assert feed(obj, [(109.0, 104.5)]) == [None]  # 104.5 == 0.95 * 110: inclusive
    # pivots 110 (high), 104.5 (low), 112 (high): a double top at 110 / 112
    assert feed(obj, [(112.0, 110.0), (106.0, 106.0)]) == [None, -1.0]
    # a low just above (1 - 0.05) x extreme does not confirm
    obj = _tavelo.DoubleTopBottom()
    assert feed(obj, [(110.0, 110.0), (109.0, 104.50000000000001)]) == [None, None]
    assert obj.update(candle(109.0, 104.5)) is None and not obj.is_ready()


def test_batch_bad_bar_keeps_earlier_bars():
    bars = bars_through([100, 90, 101], True)
    obj = _tavelo.DoubleTopBottom()
    o, h, l, c = columns(bars)
    h2 = list(h)
    h2[2] = l[2] - 1.0
    with pytest.raises(ValueError) as e:
        obj.batch(o, h2, l, c)
    assert str(e.value) == PREFIX + "high must be >= low"
    ref = _tavelo.DoubleTopBottom()
    feed(ref, bars[:2])
    assert feed(obj, bars[2:]) == feed(ref, bars[2:])


@pytest.mark.parametrize("bar, text", [
    ((math.nan, 100.0, 90.0, 95.0), "open, high, low, close must all be finite"),
    ((95.0, 100.0, 90.0, math.inf), "open, high, low, close must all be finite"),
    ((95.0, 90.0, 100.0, 95.0), "high must be >= low"),
    ((101.0, 100.0, 90.0, 95.0), "high must be >= open and >= close"),
    ((95.0, 100.0, 90.0, 100.5), "high must be >= open and >= close"),
    ((89.0, 100.0, 90.0, 95.0), "low must be <= open and <= close"),
    ((95.0, 100.0, 90.0, 89.5), "low must be <= open and <= close"),
])
def test_batch_bar_checks(bar, text):
    obj = _tavelo.Wedge()
    cols = [[100.0, x] for x in bar]
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == PREFIX + text


def test_batch_length_and_empty():
    obj = _tavelo.Abcd()
    with pytest.raises(ValueError) as e:
        obj.batch([1.0] * 3, [1.0] * 3, [1.0] * 2, [1.0] * 3)
    assert str(e.value) == "open, high, low, close must be equal length"
    assert list(obj.batch([], [], [], [])) == []
    assert feed(obj, [(100.0, 100.0), (90.0, 90.0)]) == [None, None]


def test_update_candle_errors_change_nothing():
    obj = _tavelo.Triangle()
    feed(obj, [(100.0, 100.0)])
    with pytest.raises(ValueError) as e:
        obj.update((95.0, 100.0, 90.0, 95.0, -1.0, 0))
    assert str(e.value) == PREFIX + "volume must be non-negative"
    with pytest.raises(ValueError) as e:
        obj.update({"open": 1.0, "high": 1.0, "low": 1.0, "close": 1.0})
    assert str(e.value) == "candle missing key 'volume'"
    ref = _tavelo.Triangle()
    bars = bars_through([100, 80, 101, 90], True)
    feed(ref, bars[:1])
    assert feed(obj, bars[1:]) == feed(ref, bars[1:])


@pytest.mark.parametrize("a, b, f, want", [
    (0.0, 0.0, 0.03, True),
    (100.0, 103.0, 0.03, True),
    (100.0, 103.5, 0.03, False),
    (-100.0, -103.0, 0.03, True),
    (5e-324, 0.0, 0.03, True),       # the floor scale: tiny values count as equal
    (math.nan, 1.0, 0.03, False),
])
def test_near_equal_reference(a, b, f, want):
    """The reference's equality test on the documented cases (the classes'
    answers are compared against rules built on it)."""
    assert near_equal(a, b, f) is want


def test_zero_legs_never_match_ratio_rules():
    """A pivot list with equal neighbours (zero legs) gives NaN/infinite
    quotients, which fail every window; the flat rules still work."""
    # pivots 100, 95, 100, 95, 100, 95 ... with a 5.26 % bounce: all legs equal
    bars = [(100.0, 100.0), (95.0, 95.0)] * 10
    for name in ("Abcd", "Gartley", "Bat", "ThreeDrives"):
        got = feed(getattr(_tavelo, name)(), bars)
        assert got == pattern_answers(name, bars)
