"""Opening range, initial balance and the eight price profiles: worked values,
an independent histogram reference, the batch contract and the constructor
checks."""
import math
import random

import numpy as np
import pytest

import tavelo
from harness import check_batch_equals_update, check_reset_equals_fresh

T = tavelo._tavelo
MAXP = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
ZERO = "period must be greater than zero"


def hlv(h, lo, v=0.0, c=None):
    c = (h + lo) / 2 if c is None else c
    return (c, h, lo, c, v, 0)


def random_bars(n, seed):
    rng = random.Random(seed)
    out, x = [], 100.0
    for i in range(n):
        x += rng.gauss(0, 1)
        h, lo = x + rng.uniform(0, 3), x - rng.uniform(0, 3)
        if i % 17 == 0:
            h = lo = x  # single-price bars
        v = rng.choice([0.0, rng.uniform(1, 100)])
        out.append((x, h, lo, x, v, 0))
    return out


# ------------------------------------------------------------------ opening range

def test_opening_range_worked():
    o = T.OpeningRange(2)
    assert o.update(hlv(10, 6, c=9)) == (10, 6, 1.0)
    assert o.is_ready() and not o.is_locked()
    assert o.update(hlv(12, 8, c=8)) == (12, 6, -1.0)
    assert o.is_locked()
    assert o.update(hlv(20, 1, c=12)) == (12, 6, 3.0)  # frozen
    o.reset()
    assert not o.is_ready() and not o.is_locked()
    # The midpoint of two huge prices does not overflow: 1.7e308 x 0.5 + 1.6e308 x 0.5.
    assert T.OpeningRange(1).update(hlv(1.7e308, 1.6e308, c=1.65e308))[2] == \
        1.65e308 - (1.7e308 * 0.5 + 1.6e308 * 0.5)
    ib = T.InitialBalance(1)
    assert ib.update(hlv(5, 3)) == (5, 3) and ib.is_locked()


def test_opening_range_batch_failures_feed_earlier_rows():
    o = T.OpeningRange(6)
    with pytest.raises(ValueError, match=r"^invalid candle: high must be >= open and >= close$"):
        o.batch([10, 12], [6, 8], [9, 13])
    assert o.is_ready() and o.update(hlv(1, 1, c=1))[:2] == (10, 1)
    ib = T.InitialBalance()
    with pytest.raises(ValueError, match=r"^invalid candle: open, high, low, close must all be finite$"):
        ib.batch([float("nan")], [1.0])
    with pytest.raises(ValueError, match=r"^invalid candle: high must be >= low$"):
        ib.batch([1.0], [2.0])
    with pytest.raises(ValueError, match="^high and low must be equal length$"):
        ib.batch([1.0, 2, 3], [1.0, 2, 3, 4])
    with pytest.raises(ValueError, match="^high, low, close must be equal length$"):
        o.batch([1.0], [1.0], [])
    assert T.OpeningRange().batch([], [], []).shape == (0, 3)
    assert T.InitialBalance().batch([], []).shape == (0, 2)


# ------------------------------------------------------------------ histogram reference

def ref_hist(window, bins, rule):
    lo = min(b[2] for b in window)
    hi = max(b[1] for b in window)
    hist = np.zeros(bins)
    if hi - lo <= 0:
        return lo, hi, None, hist
    w = (hi - lo) / bins

    def idx(p):
        return int(min(bins - 1, max(0, math.floor((p - lo) / w))))
    for b in window:
        a, z = idx(b[2]), idx(b[1])
        if rule == "count":
            hist[a:z + 1] += 1
        elif b[4] != 0:
            for k in range(a, z + 1):
                hist[k] += b[4] / (z - a + 1)
    return lo, hi, w, hist


def ref_value_area(window, bins, pct, centres):
    lo, hi, w, hist = ref_hist(window, bins, "volume")
    if w is None:
        return (lo, lo, lo)
    p = int(np.argmax(hist))
    lower = upper = p
    acc, target = hist[p], sum(hist) * pct
    while target > acc and not (lower == 0 and upper == bins - 1):
        up = hist[upper + 1] if upper + 1 < bins else -math.inf
        down = hist[lower - 1] if lower > 0 else -math.inf
        if up >= down:
            upper += 1
            acc += up
        else:
            lower -= 1
            acc += down
    if centres:
        return (lo + w * (p + .5), lo + w * (upper + .5), lo + w * (lower + .5))
    return (lo + w * (p + .5), lo + w * (upper + 1), lo + w * lower)


def ref_answers(name, bars, period, bins):
    out = []
    for i in range(len(bars)):
        if i + 1 < period:
            out.append(None)
            continue
        win = bars[i + 1 - period:i + 1]
        if name in ("ValueArea", "CompositeProfile"):
            out.append(ref_value_area(win, bins, 0.7, name == "CompositeProfile"))
            continue
        rule = "count" if name in ("TpoProfile", "SinglePrints") else "volume"
        lo, hi, w, hist = ref_hist(win, bins, rule)
        if name in ("VolumeProfile", "TpoProfile"):
            if w is None:
                hist[0] = sum(b[4] for b in win) if rule == "volume" else len(win)
            out.append((lo, hi) + tuple(hist))
        elif name == "SinglePrints":
            out.append(float(np.sum(hist == 1)))
        elif name == "ProfileShape":
            p = int(np.argmax(hist))
            out.append(1.0 if p >= bins - bins // 3 else -1.0 if p < bins // 3 else 0.0)
        else:  # HighLowVolumeNodes
            if w is None:
                out.append((lo, lo))
                continue
            h = int(np.argmax(hist))
            pos = [k for k in range(bins) if hist[k] > 0]
            low = min(pos, key=lambda k: (hist[k], k)) if pos else h
            out.append((lo + w * (h + .5), lo + w * (low + .5)))
    return out


PROFILES = {  # name -> batch columns (indices into the candle), width
    "ValueArea": ((1, 2, 4), 3), "CompositeProfile": ((1, 2, 4), 3),
    "VolumeProfile": ((1, 2, 4), None), "TpoProfile": ((1, 2), None),
    "HighLowVolumeNodes": ((1, 2, 4), 2), "ProfileShape": ((1, 2, 4), 1),
    "SinglePrints": ((1, 2), 1),
}


def flatten(ans):
    if ans is None:
        return None
    if isinstance(ans, tuple) and len(ans) == 3 and not isinstance(ans[2], float):
        return (ans[0], ans[1]) + tuple(ans[2])
    return ans if isinstance(ans, tuple) else (ans,)


@pytest.mark.parametrize("name", sorted(PROFILES))
@pytest.mark.parametrize("period, bins", [(5, 7), (12, 3), (1, 4)])
def test_profiles_against_reference(name, period, bins):
    bars = random_bars(150, period * 31 + bins)
    obj = getattr(T, name)(period, bins)
    for b, want in zip(bars, ref_answers(name, bars, period, bins)):
        got = flatten(obj.update(b))
        if want is None:
            assert got is None
        else:
            want = want if isinstance(want, tuple) else (want,)
            assert got == pytest.approx(want, rel=1e-9, abs=1e-9)


@pytest.mark.parametrize("name", sorted(PROFILES) + ["NakedPoc"])
def test_batch_equals_update_and_reset(name):
    cols, width = PROFILES.get(name, ((1, 2, 3, 4), 1))
    bars = random_bars(200, 4)
    make = lambda: getattr(T, name)(9, 5)  # noqa: E731
    if width is None:
        width = 7
        upd = [(b,) for b in bars]
        ref = make()
        want = [flatten(ref.update(*a)) for a in upd]
        got = make().batch(*[[b[k] for b in bars] for k in cols]).tolist()
        for g, w in zip(got, want):
            assert (all(math.isnan(x) for x in g) if w is None else tuple(g) == w)
        return
    check_batch_equals_update(make, [(b,) for b in bars],
                              lambda a, z: [[b[k] for b in bars[a:z]] for k in cols],
                              width=width, splits=(0.0, 0.5, 1.0))
    check_reset_equals_fresh(make, [(b,) for b in bars], width=width)


def test_worked_values():
    va = T.ValueArea(3, 3, 0.7)
    cp = T.CompositeProfile(3, 3, 0.7)
    bars = [hlv(3, 0, 3), hlv(1.5, 1, 2), hlv(1.4, 1.2, 0)]
    assert [va.update(b) for b in bars][-1] == (1.5, 3.0, 1.0)
    assert [cp.update(b) for b in bars][-1] == (1.5, 2.5, 1.5)
    assert T.ValueArea(1, 4, 0.5).update(hlv(4, 0, 8)) == (0.5, 2.0, 0.0)
    assert T.ValueArea(1, 4).update(hlv(101.5, 101.5, 0)) == (101.5, 101.5, 101.5)
    vp, tp = T.VolumeProfile(2, 2), T.TpoProfile(2, 2)
    assert vp.update(hlv(2, 0, 4)) is None
    got = vp.update(hlv(2, 1, 2))
    assert got[:2] == (0.0, 2.0) and list(got[2]) == [2.0, 4.0]
    tp.update(hlv(2, 0, 4))
    assert list(tp.update(hlv(2, 1, 2))[2]) == [1.0, 2.0]
    vp, tp = T.VolumeProfile(2, 4), T.TpoProfile(2, 4)
    for v in (1, 2):
        a, b = vp.update(hlv(5, 5, v)), tp.update(hlv(5, 5, v))
    assert a[:2] == (5.0, 5.0) and list(a[2]) == [3, 0, 0, 0] and list(b[2]) == [2, 0, 0, 0]
    n = T.HighLowVolumeNodes(2, 4)
    n.update(hlv(4, 0, 4))
    assert n.update(hlv(1.5, 1, 3)) == (1.5, 0.5)
    s = T.SinglePrints(2, 4)
    s.update(hlv(4, 0, 9))
    assert s.update(hlv(1.5, 1, 0)) == 3.0
    assert T.ProfileShape(1, 3).update(hlv(7, 7, 1)) == -1.0


def test_naked_poc_worked():
    n = T.NakedPoc(1, 2)
    assert n.update((1, 2, 0, 1, 1, 0)) == 0.5
    assert n.update((3.5, 4, 3, 3.5, 1, 0)) == 3.25
    assert n.update((3.25, 3.3, 3.2, 3.25, 1, 0)) == 3.225
    n = T.NakedPoc(3, 24)
    assert n.update((7, 7, 7, 7, 1, 0)) is None and n.update((7, 7, 7, 7, 1, 0)) is None
    assert n.update((7, 7, 7, 7, 1, 0)) == 7.0
    with pytest.raises(ValueError, match=r"^invalid candle: high must be >= open and >= close$"):
        T.NakedPoc().batch([1.0], [0.0], [2.0], [1.0])
    with pytest.raises(ValueError, match="^high, low, close, volume must be equal length$"):
        T.NakedPoc().batch([1.0], [0.0], [0.5], [])


@pytest.mark.parametrize("build, text", [
    (lambda: T.ValueArea(0), ZERO), (lambda: T.ValueArea(1, 0), ZERO),
    (lambda: T.ValueArea(1, 1, 0.0), "invalid period: value_area_pct must be in (0, 1]"),
    (lambda: T.ValueArea(1, 1, float("nan")), "invalid period: value_area_pct must be in (0, 1]"),
    (lambda: T.CompositeProfile(1, 1, 1.5), "invalid parameter: value_area_pct must be in (0, 1]"),
    (lambda: T.ProfileShape(20, 2), "invalid period: profile shape needs bins >= 3"),
    (lambda: T.ProfileShape(20, 16_777_217), MAXP), (lambda: T.ProfileShape(16_777_217), MAXP),
    (lambda: T.VolumeProfile(16_777_217), MAXP), (lambda: T.TpoProfile(1, 16_777_217), MAXP),
    (lambda: T.NakedPoc(0), ZERO), (lambda: T.SinglePrints(2, 0), ZERO),
    (lambda: T.HighLowVolumeNodes(16_777_217), MAXP), (lambda: T.OpeningRange(0), ZERO),
    (lambda: T.InitialBalance(16_777_217), MAXP)])
def test_constructor_errors(build, text):
    with pytest.raises(ValueError) as e:
        build()
    assert str(e.value) == text


def test_batch_shapes_and_bad_bars():
    assert T.VolumeProfile(3, 5).batch([], [], []).shape == (0, 7)
    assert T.TpoProfile(3, 5).batch([], []).shape == (0, 7)
    assert T.HighLowVolumeNodes().batch([], [], []).shape == (0, 2)
    assert len(T.ProfileShape().batch([], [], [])) == 0
    va = T.ValueArea(2, 3)
    with pytest.raises(ValueError, match="^high, low, volume must be equal length$"):
        va.batch([1.0] * 5, [1.0] * 5, [1.0] * 4)
    with pytest.raises(ValueError, match=r"^invalid candle: high must be >= low$"):
        va.batch([3.0, 3, 3, 1], [1.0, 1, 1, 2], [1.0] * 4)
    assert va.is_ready()  # three bars were fed
    tp = T.TpoProfile(2, 2)
    with pytest.raises(ValueError, match=r"^invalid candle: volume must be non-negative$"):
        T.VolumeProfile(1, 1).batch([1.0], [0.0], [-1.0])
    with pytest.raises(ValueError, match="^high, low must be equal length$"):
        tp.batch([1.0], [])
    assert repr(T.ValueArea()) == "ValueArea(period=20, bin_count=50, value_area_pct=0.7)"
    assert repr(T.CompositeProfile(value_area_pct=1.0)) == \
        "CompositeProfile(period=20, bin_count=24, value_area_pct=1)"
    assert T.VolumeProfile().params == (20, 50) and T.ValueArea().params == (20, 50, 0.7)
