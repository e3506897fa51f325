"""The per-candle transforms: line-break direction, equivolume, candle volume,
new price lines and the Heikin-Ashi family."""
import math
import random

import pytest

import bar_refs as ref
from harness import (bits, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh)
from tavelo import _tavelo as t

MAXP = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


def candle_of(c, o=None, v=1.0):
    o = c if o is None else o
    return (o, max(o, c) + 1.0, min(o, c) - 1.0, c, v, 0)


def random_candles(n, seed, rounded=False):
    rng = random.Random(seed)
    out, prev = [], 100.0
    for _ in range(n):
        c = prev + rng.gauss(0, 1)
        if rounded:
            c = float(round(c))
        out.append((prev, max(prev, c) + rng.random(), min(prev, c) - rng.random(), c,
                    rng.choice([0.0, rng.uniform(0, 500)]), 0))
        prev = c
    return out


def cols(cs, names):
    idx = {"open": 0, "high": 1, "low": 2, "close": 3, "volume": 4}
    return lambda a, b: tuple([c[idx[k]] for c in cs[a:b]] for k in names)


CLASSES = [
    ("ThreeLineBreak", lambda: t.ThreeLineBreak(), ("high", "low", "close"), 1),
    ("ThreeLineBreak1", lambda: t.ThreeLineBreak(1), ("high", "low", "close"), 1),
    ("Equivolume", lambda: t.Equivolume(4), ("high", "low", "volume"), 2),
    ("CandleVolume", lambda: t.CandleVolume(3), ("open", "close", "volume"), 2),
    ("NewPriceLines", lambda: t.NewPriceLines(2), ("high", "low", "close"), 1),
    ("HeikinAshi", lambda: t.HeikinAshi(), ("open", "high", "low", "close"), 4),
    ("SmoothedHeikinAshi", lambda: t.SmoothedHeikinAshi(3), ("open", "high", "low", "close"), 4),
    ("HeikinAshiOscillator", lambda: t.HeikinAshiOscillator(4), ("open", "high", "low", "close"), 1),
]


@pytest.mark.parametrize("name, make, names, width", CLASSES, ids=[c[0] for c in CLASSES])
def test_batch_equals_update_and_reset(name, make, names, width):
    cs = random_candles(500, 3, rounded=True)
    args = [(c,) for c in cs]
    check_batch_equals_update(make, args, cols(cs, names), width=width, splits=(0.0, 0.3, 1.0))
    check_reset_equals_fresh(make, args, width=width)


# ------------------------------------------------------------------ references

@pytest.mark.parametrize("lines", [1, 2, 3, 5])
def test_line_break_direction_reference(lines):
    cs = random_candles(600, lines, rounded=True)
    o = t.ThreeLineBreak(lines)
    assert [o.update(c) for c in cs] == ref.line_break_direction([c[3] for c in cs], lines)


@pytest.mark.parametrize("count", [2, 3, 5])
def test_new_price_lines_reference(count):
    cs = random_candles(600, count, rounded=True)
    o = t.NewPriceLines(count)
    assert [o.update(c) for c in cs] == ref.new_price_lines([c[3] for c in cs], count)


def test_heikin_ashi_reference_bit_for_bit():
    cs = random_candles(400, 8)
    o = t.HeikinAshi()
    got = [o.update(c) for c in cs]
    want = ref.heikin_ashi([c[:4] for c in cs])
    assert all(bits(a) == bits(b) for g, w in zip(got, want) for a, b in zip(g, w))


def test_equivolume_against_numpy_mean():
    np = pytest.importorskip("numpy")
    cs = random_candles(300, 9)
    o = t.Equivolume(5)
    got = [o.update(c) for c in cs]
    vol = np.array([c[4] for c in cs])
    for i, g in enumerate(got):
        if i < 4:
            assert g is None
            continue
        m = vol[i - 4:i + 1].mean()
        assert g[0] == cs[i][1] - cs[i][2]
        assert g[1] == (0.0 if m == 0 else pytest.approx(vol[i] / m, rel=1e-12))


# ------------------------------------------------------------- worked examples

def test_three_line_break_examples():
    o = t.ThreeLineBreak(3)
    closes = [10, 11, 12, 13, 12.5, 11.5, 9.5, 13.5, 12.0]
    got = []
    for i, c in enumerate(closes):
        got.append(o.update(candle_of(c)))
        assert o.is_ready() == (i >= 1)
    assert got == [None, 1.0, 1.0, 1.0, 1.0, 1.0, -1.0, 1.0, 1.0]
    o = t.ThreeLineBreak()
    assert [o.update(candle_of(c)) for c in (10, 10, 9, 9.5)] == [None, None, -1.0, -1.0]
    assert t.ThreeLineBreak(1).warmup_period() == 2 and t.ThreeLineBreak(100).warmup_period() == 2
    with pytest.raises(ValueError, match="^high, low, close must be equal length$"):
        t.ThreeLineBreak().batch([1, 2, 3], [1, 2, 3], [1, 2])
    o = t.ThreeLineBreak()
    with pytest.raises(ValueError, match="^invalid candle: high must be >= open and >= close$"):
        o.batch([10, 11], [9, 10], [10, 12])
    assert o.update(candle_of(11)) == 1.0  # the first bar was fed
    assert o.name() == "ThreeLineBreak"
    assert repr(o).startswith("<")


def test_equivolume_and_candle_volume_examples():
    e = t.Equivolume(3)
    vols = [100, 200, 300]
    got = [e.update((10, 12, 9, 11, v, 0)) for v in vols]
    assert got[:2] == [None, None] and got[2] == (3.0, 1.5)
    assert e.update((10, 12, 9, 11, 0, 0)) == (3.0, 0.0)
    for _ in range(3):
        assert e.update((10, 12, 9, 11, 0, 0)) == (3.0, 0.0)
    cv = t.CandleVolume(1)
    assert cv.update((10, 12, 9, 11.5, 7, 0)) == (1.5, 1.0)
    assert cv.update((10, 12, 9, 9.5, 0, 0)) == (-0.5, 0.0)
    m = t.Equivolume(3).batch([2.0] * 5, [1.0] * 5, [1.0] * 5)
    assert m.shape == (5, 2) and all(math.isnan(v) for r in m.tolist()[:2] for v in r)
    assert t.Equivolume(3).batch([], [], []).shape == (0, 2)
    e = t.Equivolume(3)
    e.update((10, 12, 9, 11, 1, 0))
    e.update((10, 12, 9, 11, 1, 0))
    assert e.batch([12.0], [9.0], [1.0]).tolist() == [[3.0, 1.0]]
    assert t.Equivolume().warmup_period() == 20 and t.CandleVolume(7).warmup_period() == 7


@pytest.mark.parametrize("call, text", [
    (lambda: t.CandleVolume(2).batch([float("nan")], [1.0], [1.0]),
     "open, high, low, close must all be finite"),
    (lambda: t.CandleVolume(2).batch([1.0], [1.0], [-1.0]), "volume must be non-negative"),
    (lambda: t.CandleVolume(2).batch([1.0], [1.0], [float("inf")]), "volume must be finite"),
    (lambda: t.Equivolume(2).batch([1.0], [2.0], [1.0]), "high must be >= low"),
    (lambda: t.Equivolume(2).batch([float("inf")], [2.0], [1.0]),
     "open, high, low, close must all be finite"),
    (lambda: t.NewPriceLines().batch([2.0], [1.0], [0.5]), "low must be <= open and <= close"),
    (lambda: t.NewPriceLines().update((1, 2, 1, 1, -1, 0)), "volume must be non-negative"),
    (lambda: t.HeikinAshi().batch([1.0], [2.0], [1.0], [3.0]),
     "high must be >= open and >= close"),
])
def test_bar_checks(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == "invalid candle: " + text


@pytest.mark.parametrize("call, text", [
    (lambda: t.Equivolume(2).batch([1.0], [1.0, 2.0], [1.0]), "high, low, volume must be equal length"),
    (lambda: t.CandleVolume(2).batch([1.0], [1.0], []), "open, close, volume must be equal length"),
    (lambda: t.NewPriceLines().batch([1.0], [1.0], []), "high, low, close must be equal length"),
    (lambda: t.HeikinAshi().batch([1.0], [1.0], [1.0], []),
     "open, high, low, close must be equal length"),
])
def test_length_errors(call, text):
    with pytest.raises(ValueError) as e:
        call()
    assert str(e.value) == text


def test_new_price_lines_examples():
    o = t.NewPriceLines(2)
    assert [o.update(candle_of(c)) for c in (10, 11, 12, 13, 12, 11, 11, 10)] == \
        [None, 0.0, -1.0, -1.0, 0.0, 1.0, 0.0, 0.0]
    o = t.NewPriceLines()
    assert [o.update(candle_of(c)) for c in (1, 2, 3, 4, 5, 6, 7, 6)] == \
        [None, 0.0, 0.0, 0.0, 0.0, -1.0, -1.0, 0.0]
    for bad in (0, 1):
        with pytest.raises(ValueError) as e:
            t.NewPriceLines(bad)
        assert str(e.value) == "invalid period: new price lines count must be >= 2"
    with pytest.raises(ValueError) as e:
        t.NewPriceLines(16_777_217)
    assert str(e.value) == MAXP
    assert t.NewPriceLines(9).warmup_period() == 2


def test_heikin_ashi_examples():
    h = t.HeikinAshi()
    assert not h.is_ready() and h.warmup_period() == 1
    assert h.update((10, 12, 9, 11, 1, 0)) == (10.5, 12.0, 9.0, 10.5)
    assert h.is_ready()
    assert h.update((11, 13, 10, 12, 1, 0)) == (10.5, 13.0, 10.0, 11.5)
    h = t.HeikinAshi()
    h.update((4, 12, 4, 4, 1, 0))
    assert h.update((7, 8, 7, 8, 1, 0)) == (5.0, 8.0, 5.0, 7.5)
    assert repr(h) == "HeikinAshi()"
    # A batch failing on the second row has fed the first.
    h = t.HeikinAshi()
    with pytest.raises(ValueError):
        h.batch([10, 11], [12, 13], [9, 10], [11, 14])
    assert h.update((11, 13, 10, 12, 1, 0)) == (10.5, 13.0, 10.0, 11.5)


def test_smoothed_heikin_ashi():
    cs = [(10, 12, 9, 11, 1, 0), (11, 13, 10, 12, 1, 0), (12, 15, 11, 14, 1, 0)]
    s = t.SmoothedHeikinAshi(3)
    got = [s.update(c) for c in cs]
    assert got[:2] == [None, None]
    mo, mh, ml, mc = [sum(c[k] for c in cs) / 3 for k in range(4)]
    ha_close = (((mo + mh) + ml) + mc) * 0.25
    ha_open = (mo + mc) * 0.5
    assert got[2] == (ha_open, max(mh, ha_open, ha_close), min(ml, ha_open, ha_close), ha_close)
    m = t.SmoothedHeikinAshi(3).batch(*[[c[k] for c in cs] for k in range(4)]).tolist()
    assert all(math.isnan(v) for v in m[0] + m[1]) and tuple(m[2]) == got[2]
    more = random_candles(50, 2)
    one, plain = t.SmoothedHeikinAshi(1), t.HeikinAshi()
    assert [one.update(c) for c in more] == [plain.update(c) for c in more]
    s.reset()
    assert not s.is_ready() and s.update(cs[0]) is None and s.update(cs[1]) is None
    assert s.warmup_period() == 3


def test_heikin_ashi_oscillator():
    # The average of period 2 over the Heikin-Ashi bodies: seeded by the mean of
    # the first two, then alpha = 2/3.
    o = t.HeikinAshiOscillator(2)
    ha = t.HeikinAshi()
    cs = random_candles(40, 4)
    want_ha = [ha.update(c) for c in cs]
    bodies = [w[3] - w[0] for w in want_ha]
    got = [o.update(c) for c in cs]
    assert got[0] is None and got[1] == (bodies[0] + bodies[1]) / 2
    alpha = 2.0 / 3.0
    v = got[1]
    for b, g in zip(bodies[2:], got[2:]):
        v = alpha * b + (1 - alpha) * v
        assert g == pytest.approx(v, rel=1e-12, abs=1e-12)
    arr = t.HeikinAshiOscillator(3).batch(*[[c[k] for c in cs] for k in range(4)])
    assert arr.typecode == "d" and math.isnan(arr[0]) and math.isnan(arr[1]) and not math.isnan(arr[2])


def test_heikin_ashi_large_prices_stay_finite():
    big = 1.5e308
    h = t.HeikinAshi()
    first = h.update((big, big, big, big, 0, 0))
    assert all(math.isfinite(v) for v in first) and first[3] == big
    assert all(math.isfinite(v) for v in h.update((1.0, 1.0, 1.0, 1.0, 0, 0)))


@pytest.mark.parametrize("cls", [t.ThreeLineBreak, t.Equivolume, t.CandleVolume,
                                 t.SmoothedHeikinAshi, t.HeikinAshiOscillator])
def test_period_errors(cls):
    check_period_errors(cls)
    cls(16_777_216 if cls not in (t.Equivolume, t.CandleVolume) else 1000)
    with pytest.raises(OverflowError):
        cls(-1)
