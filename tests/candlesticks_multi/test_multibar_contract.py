"""The two- to five-bar candle patterns against the plain-Python rules on long
random bar series (prices on a coarse grid, so equal prices and exact
thresholds occur often), batch against update bit for bit, reset against a
fresh object, and the shared surface: warm-up, readiness, names, reprs and the
candle and column errors."""
import array
import math
import random

import pytest

from harness import check_batch_equals_update, check_reset_equals_fresh
from multibar_reference import RULES, SIGNALS
from tavelo import _tavelo

NAMES = sorted(RULES)
PREFIX = "invalid candle: "


def grid_bars(n, seed, drift=0.0, scale=1.0, base=100.0):
    """Bars on a quarter grid: opens near the previous close (with occasional
    gaps), bodies of -8..8 steps, shadows of 0, 1, 2 or 4 steps, often none."""
    rng = random.Random(seed)
    out, c = [], base
    for _ in range(n):
        o = c + rng.choice([-2, -1, 0, 0, 0, 1, 2]) * 0.25 * rng.choice([1, 1, 4]) * scale
        c = o + (rng.randint(-8, 8) + drift) * 0.25 * scale
        h = max(o, c) + rng.choice([0, 0, 1, 2, 4]) * 0.25 * scale
        lo = min(o, c) - rng.choice([0, 0, 1, 2, 4]) * 0.25 * scale
        out.append((o, h, lo, c))
    return out


SERIES = {
    "flat-drift": grid_bars(6000, 1),
    "up-drift": grid_bars(6000, 2, drift=1.5),
    "down-drift": grid_bars(6000, 3, drift=-1.5),
    "tiny-scale": grid_bars(2000, 4, scale=1e-300, base=1e-298),
    "huge-scale": grid_bars(2000, 5, scale=1e300, base=1e302),
    "around-zero": grid_bars(2000, 6, base=0.0),
}


def candle(b):
    return (b[0], b[1], b[2], b[3], 0.0, 0)


def columns(bars):
    return tuple([b[k] for b in bars] for k in range(4))


@pytest.mark.parametrize("series", sorted(SERIES))
@pytest.mark.parametrize("name", NAMES)
def test_update_matches_reference_rule(name, series):
    bars = SERIES[series]
    n, rule = RULES[name]
    obj = getattr(_tavelo, name)()
    for i, b in enumerate(bars):
        got = obj.update(candle(b))
        if i < n - 1:
            assert got is None and not obj.is_ready()
            continue
        want = rule(*bars[i - n + 1:i + 1])
        assert got == want, f"bar {i}: {bars[i - n + 1:i + 1]}"
        assert obj.is_ready()


def test_random_series_reach_most_signals():
    """Guards the reference comparison against vacuity: the grid series make
    the patterns fire (the rare shapes are covered by the worked windows)."""
    hits = set()
    for bars in SERIES.values():
        for name, (n, rule) in RULES.items():
            for i in range(n - 1, len(bars)):
                v = rule(*bars[i - n + 1:i + 1])
                if v:
                    hits.add((name, v))
    wanted = {(name, code) for name, codes in SIGNALS.items() for code in codes}
    assert len(hits) >= len(wanted) - 6, sorted(wanted - hits)


@pytest.mark.parametrize("series", ["flat-drift", "huge-scale"])
@pytest.mark.parametrize("name", NAMES)
def test_batch_equals_update_and_reset_equals_fresh(name, series):
    bars = SERIES[series][:1500]
    cls = getattr(_tavelo, name)
    args = [(candle(b),) for b in bars]
    check_batch_equals_update(cls, args, lambda a, b: columns(bars[a:b]),
                              splits=(0.0, 0.001, 0.5, 1.0))
    check_reset_equals_fresh(cls, args)


@pytest.mark.parametrize("name", NAMES)
def test_surface(name):
    n, _ = RULES[name]
    obj = getattr(_tavelo, name)()
    assert obj.name() == name
    assert repr(obj) == f"{name}()"
    assert obj.warmup_period() == n
    assert obj.is_ready() is False
    bar = candle((10.0, 11.0, 9.0, 10.5))
    for _ in range(n - 1):
        assert obj.update(bar) is None
        assert obj.is_ready() is False
    assert isinstance(obj.update(bar), float)
    assert obj.is_ready() is True
    obj.reset()
    assert obj.is_ready() is False
    assert obj.update(bar) is None
    assert obj.warmup_period() == n


@pytest.mark.parametrize("name", NAMES)
def test_invalid_candle_in_update_changes_nothing(name):
    n, rule = RULES[name]
    bars = SERIES["flat-drift"][:40]
    obj = getattr(_tavelo, name)()
    ref = getattr(_tavelo, name)()
    bad = [
        ((10.0, 9.0, 9.5, 9.5, 0.0, 0), "high must be >= low"),
        ((10.0, 11.0, 9.0, math.nan, 0.0, 0), "open, high, low, close must all be finite"),
        ((10.0, 11.0, 9.0, 10.0, math.nan, 0), "volume must be finite"),
        ((10.0, 11.0, 9.0, 10.0, -1.0, 0), "volume must be non-negative"),
        ((12.0, 11.0, 9.0, 10.0, 0.0, 0), "high must be >= open and >= close"),
        ((10.0, 11.0, 9.0, 8.0, 0.0, 0), "low must be <= open and <= close"),
    ]
    for i, b in enumerate(bars):
        if i in (0, n - 2, n + 3):  # during warm-up, on the bar before ready, and later
            for c, text in bad:
                with pytest.raises(ValueError) as e:
                    obj.update(c)
                assert str(e.value) == PREFIX + text
        assert obj.update(candle(b)) == ref.update(candle(b))
        assert obj.is_ready() == ref.is_ready()


@pytest.mark.parametrize("name", NAMES)
def test_batch_stops_at_the_first_bad_bar_after_feeding_the_ones_before(name):
    n, rule = RULES[name]
    bars = SERIES["up-drift"][:12]
    cols = [list(c) for c in columns(bars)]
    bad_at = n  # the bars before it fill the history exactly
    cols[0][bad_at] = cols[1][bad_at] + 1.0  # open above high
    obj = getattr(_tavelo, name)()
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == PREFIX + "high must be >= open and >= close"
    ref = getattr(_tavelo, name)()
    for b in bars[:bad_at]:
        ref.update(candle(b))
    assert obj.is_ready() == ref.is_ready() == (bad_at >= n)
    for b in bars[bad_at + 1:]:
        assert obj.update(candle(b)) == ref.update(candle(b))


@pytest.mark.parametrize("column,value,text", [
    (0, math.nan, "open, high, low, close must all be finite"),
    (1, math.inf, "open, high, low, close must all be finite"),
    (2, -math.inf, "open, high, low, close must all be finite"),
    (1, 50.0, "high must be >= low"),
    (2, 1e9, "high must be >= low"),
    (3, 1e9, "high must be >= open and >= close"),
    (3, -1e9, "low must be <= open and <= close"),
])
@pytest.mark.parametrize("name", ["DojiStar", "Tristar", "HikkakeModified", "MatHold"])
def test_batch_bar_errors(name, column, value, text):
    bars = SERIES["flat-drift"][:6]
    cols = [list(c) for c in columns(bars)]
    cols[column][2] = value
    obj = getattr(_tavelo, name)()
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == PREFIX + text


@pytest.mark.parametrize("name", NAMES)
def test_batch_lengths_and_empty_columns(name):
    n, _ = RULES[name]
    obj = getattr(_tavelo, name)()
    bars = SERIES["flat-drift"][:5]
    cols = [list(c) for c in columns(bars)]
    cols[2] = cols[2][:4]
    with pytest.raises(ValueError) as e:
        obj.batch(*cols)
    assert str(e.value) == "open, high, low, close must be equal length"
    assert obj.is_ready() is False
    # Nothing was fed: the history is still empty.
    assert [obj.update(candle(b)) for b in bars[:n - 1]] == [None] * (n - 1)
    empty = obj.batch([], [], [], [])
    assert isinstance(empty, array.array) and empty.typecode == "d" and len(empty) == 0
    out = obj.batch(*columns(SERIES["flat-drift"][:5]))
    assert isinstance(out, array.array) and len(out) == 5
    assert not any(math.isnan(v) for v in out)  # the history was full already
    full = columns(bars)
    by_kw = getattr(_tavelo, name)().batch(close=full[3], low=full[2], open=full[0], high=full[1])
    assert len(by_kw) == 5


def test_downside_is_the_reflection_of_upside():
    """Reflecting every price as p -> K - p turns each upside gap three methods
    found in a series into a downside one at the same bar."""
    bars = SERIES["up-drift"]
    k = 2.0 * max(b[1] for b in bars)
    mirrored = [(k - o, k - lo, k - h, k - c) for o, h, lo, c in bars]
    up = _tavelo.UpsideGapThreeMethods().batch(*columns(bars))
    down = _tavelo.DownsideGapThreeMethods().batch(*columns(mirrored))
    hits = [i for i, v in enumerate(up) if v == 1.0]
    assert hits, "the series holds no upside pattern"
    assert [i for i, v in enumerate(down) if v == -1.0] == hits


@pytest.mark.parametrize("name", ["TowerTopBottom", "Tristar"])
def test_last_answer_classes_ready_like_the_others(name):
    obj = getattr(_tavelo, name)()
    bar = candle((10.0, 11.0, 9.0, 10.05))
    assert [obj.update(bar) for _ in range(3)][:2] == [None, None]
    assert obj.is_ready()
    obj.reset()
    assert not obj.is_ready()
    obj.update(bar)
    obj.update(bar)
    assert not obj.is_ready()
    obj.update(bar)
    assert obj.is_ready()
