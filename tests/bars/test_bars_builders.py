"""The ten bar builders: worked examples, independent references, the
batch/update contract (one Matrix row per completed bar), validation and
constructor errors."""
import math
import random

import pytest

import bar_refs as ref
from harness import argument_notes, bits, notes
from tavelo import _tavelo as t

NF = "invalid candle: open, high, low, close must all be finite"
MAXP = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"


def walk(n, seed, step=1.0, start=100.0):
    rng = random.Random(seed)
    out, x = [], start
    for _ in range(n):
        x += rng.gauss(0.0, step)
        out.append(x)
    return out


def candles(closes, seed):
    rng = random.Random(seed)
    out, prev = [], closes[0]
    for c in closes:
        o = prev
        out.append((o, max(o, c) + rng.random(), min(o, c) - rng.random(), c,
                    rng.choice([0.0, rng.uniform(0, 200)])))
        prev = c
    return out


def rows_of(matrix):
    return [tuple(r) for r in matrix.tolist()]


def flat(update_lists):
    return [tuple(float(v) for v in row) for rows in update_lists for row in rows]


def assert_bits(got, want):
    assert len(got) == len(want)
    for g, w in zip(got, want):
        assert len(g) == len(w) and all(bits(a) == bits(float(b)) for a, b in zip(g, w)), (g, w)


# ------------------------------------------------------------- worked examples

@pytest.mark.parametrize("make, closes, want", [
    (lambda: t.RenkoBars(1), [10, 11, 12.5, 10.9, 9.0, 11.0, 12.2],
     [[], [(10.0, 11.0, 1)], [(11.0, 12.0, 1)], [], [(11.0, 10.0, -1), (10.0, 9.0, -1)],
      [(10.0, 11.0, 1)], [(11.0, 12.0, 1)]]),
    (lambda: t.RenkoBars(1), [10, 6.0],
     [[], [(10.0, 9.0, -1), (9.0, 8.0, -1), (8.0, 7.0, -1), (7.0, 6.0, -1)]]),
    (lambda: t.RenkoBars(1), [10, 6.5, 6.0], [[], [(10.0, 9.0, -1), (9.0, 8.0, -1),
                                                     (8.0, 7.0, -1)], [(7.0, 6.0, -1)]]),
    (lambda: t.RenkoBars(1), [10, 10.99, 11], [[], [], [(10.0, 11.0, 1)]]),
    (lambda: t.RangeBars(1), [10, 11, 12.5, 10.9, 9.0, 11.0],
     [[], [(10.0, 11.0, 1)], [(11.0, 12.0, 1)], [(12.0, 11.0, -1)],
      [(11.0, 10.0, -1), (10.0, 9.0, -1)], [(9.0, 10.0, 1), (10.0, 11.0, 1)]]),
    (lambda: t.KagiBars(2), [10, 10, 11, 13, 12, 11, 10.5, 12.5, 14, 11.9, 12.0],
     [[], [], [], [], [], [(10.0, 13.0, 1)], [], [(13.0, 10.5, -1)], [], [(10.5, 14.0, 1)], []]),
    (lambda: t.PointAndFigureBars(1, 3), [10.2, 11.5, 12.7, 13.1, 11.0, 10.0, 9.9, 12.5],
     [[], [], [], [], [], [(1, 13.0, 10.0)], [], [(-1, 12.0, 9.0)]]),
    (lambda: t.ThreeLineBreakBars(3), [10, 11, 12, 13, 12.5, 11.5, 10.5, 9.5, 13.5],
     [[], [(10.0, 11.0, 1)], [(11.0, 12.0, 1)], [(12.0, 13.0, 1)], [], [], [],
      [(13.0, 9.5, -1)], [(9.5, 13.5, 1)]]),
    (lambda: t.ThreeLineBreakBars(1), [10, 12, 11, 10.5, 9, 11.5, 12.5],
     [[], [(10.0, 12.0, 1)], [], [], [(12.0, 9.0, -1)], [], [(9.0, 12.5, 1)]]),
    (lambda: t.ThreeLineBreakBars(3), [10, 10, 9], [[], [], [(10.0, 9.0, -1)]]),
])
def test_close_builders_worked_examples(make, closes, want):
    b = make()
    got = [b.update(x) for x in closes]
    assert got == want
    for rows in got:
        for row in rows:
            assert [type(v) for v in row] == [type(v) for v in want[got.index(rows)][0]]
    m = make().batch(closes)
    assert m.shape == (sum(len(r) for r in want), 3)
    assert rows_of(m) == flat(want)


def test_kagi_and_pf_details():
    p = t.PointAndFigureBars(1)
    p.update(0.5)
    assert p.update(-0.5) == []  # snaps to -1: one box down from 0 starts a falling column
    p = t.PointAndFigureBars(1, 1)
    assert [p.update(x) for x in (10, 12, 11)] == [[], [], [(1, 12.0, 10.0)]]
    p = t.PointAndFigureBars(1)
    assert [p.update(x) for x in (10, 10.9, 12.999)] == [[], [], []]
    assert [t.PointAndFigureBars(1).update(x) for x in (10, 11)] == [[], []]
    k = t.KagiBars(1)
    assert [k.update(x) for x in (1, 2, 3, 4, 5)] == [[]] * 5


def test_renko_batch_error_keeps_the_earlier_closes():
    r = t.RenkoBars(1)
    with pytest.raises(ValueError) as e:
        r.batch([10, 12, float("nan"), 14])
    assert str(e.value) == NF
    assert r.update(13) == [(12.0, 13.0, 1)]


@pytest.mark.parametrize("cls", [t.RenkoBars, t.RangeBars, t.KagiBars, t.PointAndFigureBars,
                                 t.ThreeLineBreakBars])
@pytest.mark.parametrize("bad", [float("nan"), float("inf"), float("-inf")])
def test_close_builders_refuse_non_finite(cls, bad):
    b = cls(1)
    for x in (10, 11):
        b.update(x)
    fresh = cls(1)
    for x in (10, 11):
        fresh.update(x)
    with pytest.raises(ValueError) as e:
        b.update(bad)
    assert str(e.value) == NF
    closes = walk(60, 3)
    assert [b.update(x) for x in closes] == [fresh.update(x) for x in closes]


# ------------------------------------------------------- references and contract

CLOSE_BUILDERS = [
    ("renko", lambda: t.RenkoBars(0.7), lambda xs: ref.renko(xs, 0.7)),
    ("range", lambda: t.RangeBars(0.9), lambda xs: ref.range_bars(xs, 0.9)),
    ("kagi", lambda: t.KagiBars(1.5), lambda xs: ref.kagi(xs, 1.5)),
    ("pf", lambda: t.PointAndFigureBars(0.5, 2), lambda xs: ref.point_and_figure(xs, 0.5, 2)),
    ("pf3", lambda: t.PointAndFigureBars(0.25), lambda xs: ref.point_and_figure(xs, 0.25, 3)),
    ("lb3", lambda: t.ThreeLineBreakBars(), lambda xs: ref.line_break_bars(xs, 3)),
    ("lb1", lambda: t.ThreeLineBreakBars(1), lambda xs: ref.line_break_bars(xs, 1)),
]


@pytest.mark.parametrize("name, make, model", CLOSE_BUILDERS, ids=[c[0] for c in CLOSE_BUILDERS])
@pytest.mark.parametrize("seed", [1, 2])
def test_close_builders_against_reference_and_batch(name, make, model, seed):
    xs = walk(1500, seed)
    want = model(xs)
    b = make()
    got = flat([b.update(x) for x in xs])
    assert_bits(got, want)
    for cut in (0, 700, 1500):
        b = make()
        rows = rows_of(b.batch(xs[:cut])) + rows_of(b.batch(xs[cut:]))
        assert_bits(rows, want)
    b.reset()
    assert_bits(flat([b.update(x) for x in xs]), want)


def activity_cases():
    cs = candles(walk(800, 4), 5)
    return [
        ("tick1", lambda: t.TickBars(1), lambda c: ref.activity_bars(c, "tick", 1), 5),
        ("tick3", lambda: t.TickBars(3), lambda c: ref.activity_bars(c, "tick", 3), 5),
        ("volume", lambda: t.VolumeBars(450.0), lambda c: ref.activity_bars(c, "volume", 450.0), 5),
        ("dollar", lambda: t.DollarBars(30000.0),
         lambda c: ref.activity_bars(c, "dollar", 30000.0), 6),
    ], cs


ACTIVITY, ACTIVITY_CANDLES = activity_cases()


@pytest.mark.parametrize("name, make, model, width", ACTIVITY, ids=[c[0] for c in ACTIVITY])
def test_activity_bars_against_reference_and_batch(name, make, model, width):
    cs = ACTIVITY_CANDLES
    want = model(cs)
    b = make()
    assert_bits(flat([b.update(*c) for c in cs]), want)
    cols = lambda a, z: [[c[k] for c in cs[a:z]] for k in range(5)]  # noqa: E731
    for cut in (0, 333, len(cs)):
        b = make()
        m1, m2 = b.batch(*cols(0, cut)), b.batch(*cols(cut, len(cs)))
        assert m1.shape[1] == width and m2.shape[1] == width
        assert_bits(rows_of(m1) + rows_of(m2), want)


INFO = [
    ("imb3", lambda: t.ImbalanceBars(3.0), lambda c: ref.imbalance_bars(c, 3.0)),
    ("imb2.5", lambda: t.ImbalanceBars(2.5), lambda c: ref.imbalance_bars(c, 2.5)),
    ("run1", lambda: t.RunBars(1), lambda c: ref.run_bars(c, 1)),
    ("run3", lambda: t.RunBars(3), lambda c: ref.run_bars(c, 3)),
]


@pytest.mark.parametrize("name, make, model", INFO, ids=[c[0] for c in INFO])
def test_information_bars_against_reference_and_batch(name, make, model):
    # Rounded closes give equal consecutive closes now and then.
    cs = [(o, h, l, c) for o, h, l, c, _ in candles([round(x) for x in walk(800, 6)], 7)]
    want = model(cs)
    b = make()
    got_lists = [b.update(*c) for c in cs]
    for rows in got_lists:
        for row in rows:
            assert isinstance(row[5], int)
    assert_bits(flat(got_lists), want)
    cols = lambda a, z: [[c[k] for c in cs[a:z]] for k in range(4)]  # noqa: E731
    b = make()
    assert_bits(rows_of(b.batch(*cols(0, 400))) + rows_of(b.batch(*cols(400, 800))), want)


def c4(closes):
    return [(c, c, c, c) for c in closes]


@pytest.mark.parametrize("make, closes, want", [
    (lambda: t.ImbalanceBars(3), [10, 11, 12, 13], [(10.0, 13.0, 10.0, 13.0, 3.0, 1)]),
    (lambda: t.ImbalanceBars(2), [10, 11, 11], [(10.0, 11.0, 10.0, 11.0, 2.0, 1)]),
    (lambda: t.ImbalanceBars(2), [10, 10, 10], []),
    (lambda: t.ImbalanceBars(2), [10, 9, 8], [(10.0, 10.0, 8.0, 8.0, -2.0, -1)]),
    (lambda: t.ImbalanceBars(2.5), [10, 11, 12], []),
    (lambda: t.RunBars(3), [10, 11, 12, 11, 12, 13, 14], [(10.0, 14.0, 10.0, 14.0, 3, 1)]),
    (lambda: t.RunBars(2), [10, 11, 11], [(10.0, 11.0, 10.0, 11.0, 2, 1)]),
    (lambda: t.RunBars(2), [10, 10, 10], []),
    (lambda: t.RunBars(1), [10, 11, 10], [(10.0, 11.0, 10.0, 11.0, 1, 1),
                                          (10.0, 10.0, 10.0, 10.0, 1, -1)]),
])
def test_information_bars_worked_examples(make, closes, want):
    b = make()
    got = [row for c in c4(closes) for row in b.update(*c)]
    assert got == want
    assert [type(v) for r in got for v in r] == [type(v) for r in want for v in r]


def test_activity_worked_examples():
    tb = t.TickBars(3)
    cs = [(i, i + 2.0, i - 1.0, i + 1.0, 10.0 * i) for i in range(1, 8)]
    out = [tb.update(*c) for c in cs]
    assert [i for i, r in enumerate(out) if r] == [2, 5]
    assert out[2] == [(1.0, 5.0, 0.0, 4.0, 60.0)]
    vb = t.VolumeBars(100)
    assert [vb.update(1, 1, 1, 1, v) for v in (60, 60, 30)] == [[], [(1.0, 1.0, 1.0, 1.0, 120.0)], []]
    vb = t.VolumeBars(100)
    assert vb.update(1, 1, 1, 1, 1000) == [(1.0, 1.0, 1.0, 1.0, 1000.0)]
    assert vb.update(1, 1, 1, 1, 99) == []
    db = t.DollarBars(1000)
    assert db.update(10, 10, 10, 10, 50) == []
    assert db.update(10, 10, 10, 10, 60) == [(10.0, 10.0, 10.0, 10.0, 110.0, 1100.0)]
    # An invalid candle changes nothing; -0.0 volume passes.
    tb = t.TickBars(2)
    tb.update(5, 6, 4, 5, 1)
    with pytest.raises(ValueError, match="^invalid candle: high must be >= low$"):
        tb.update(5, 4, 6, 5, 1)
    with pytest.raises(ValueError, match="^invalid candle: volume must be non-negative$"):
        tb.update(5, 6, 4, 5, -1)
    assert tb.update(5, 7, 3, 6, -0.0) == [(5.0, 7.0, 3.0, 6.0, 1.0)]
    # reset discards the forming bar.
    tb.update(1, 1, 1, 1, 1)
    tb.reset()
    tb.update(2, 2, 2, 2, 1)
    assert tb.update(3, 3, 3, 3, 1) == [(2.0, 3.0, 2.0, 3.0, 2.0)]


def test_candle_builder_batch_errors():
    tb = t.TickBars(3)
    with pytest.raises(ValueError) as e:
        tb.batch([1, 1], [1, 1], [1, 1], [1, 1], [1])
    assert str(e.value) == "open, high, low, close, volume must be equal length"
    with pytest.raises(ValueError) as e:
        tb.batch([1, 1], [1], [1, 1], [1, 1], [1, 1])
    assert str(e.value) == "open, high, low, close must be equal length"
    with pytest.raises(ValueError) as e:
        t.RunBars(2).batch([1], [1], [1, 2], [1])
    assert str(e.value) == "open, high, low, close must be equal length"
    assert t.TickBars(3).batch([], [], [], [], []).shape == (0, 5)
    assert t.DollarBars(3).batch([], [], [], [], []).shape == (0, 6)
    assert t.ImbalanceBars(3).batch([], [], [], []).shape == (0, 6)
    assert t.RenkoBars(1).batch([5.0]).shape == (0, 3)
    # The third row is bad: the first two were fed and their bar continues.
    with pytest.raises(ValueError, match="^invalid candle: high must be >= open and >= close$"):
        tb.batch([1, 2, 3], [1, 2, 3], [1, 2, 3], [1, 2, 4], [1, 1, 1])
    assert tb.update(5, 5, 5, 5, 1) == [(1.0, 5.0, 1.0, 5.0, 3.0)]
    with pytest.raises(ValueError, match="^invalid candle: low must be <= open and <= close$"):
        t.RunBars(2).update(5, 6, 5.5, 6)
    with pytest.raises(ValueError, match=f"^{NF}$"):
        t.ImbalanceBars(2).update(float("nan"), 1, 1, 1)
    with pytest.raises(TypeError, match="^Can't extract `str` to `Vec`") as e:
        t.RenkoBars(1).batch("abc")
    assert notes(e.value) == argument_notes("close")


def test_reset_clears_previous_close():
    b = t.ImbalanceBars(1)
    b.update(*c4([10])[0])
    b.reset()
    assert b.update(11, 11, 11, 11) == []
    r = t.RunBars(1)
    r.update(10, 10, 10, 10)
    r.reset()
    assert r.update(11, 11, 11, 11) == []


# ----------------------------------------------------------------- constructors

@pytest.mark.parametrize("cls, text", [
    (t.RenkoBars, "box_size must be finite and positive"),
    (t.RangeBars, "range must be finite and positive"),
    (t.KagiBars, "reversal must be finite and positive"),
    (t.PointAndFigureBars, "box_size must be finite and positive"),
    (t.VolumeBars, "volume_per_bar must be finite and positive"),
    (t.DollarBars, "dollar_per_bar must be finite and positive"),
    (t.ImbalanceBars, "threshold must be finite and positive"),
])
def test_amount_parameters(cls, text):
    for bad in (0.0, -0.0, -1.0, float("nan"), float("inf"), float("-inf")):
        with pytest.raises(ValueError) as e:
            cls(bad)
        assert str(e.value) == "invalid period: " + text
    assert cls(5e-324) is not None
    with pytest.raises(TypeError):
        cls("x")


@pytest.mark.parametrize("build", [
    lambda p: t.TickBars(p), lambda p: t.RunBars(p), lambda p: t.ThreeLineBreakBars(p),
    lambda p: t.PointAndFigureBars(1.0, p),
])
def test_count_parameters(build):
    with pytest.raises(ValueError, match="^period must be greater than zero$"):
        build(0)
    with pytest.raises(ValueError) as e:
        build(16_777_217)
    assert str(e.value) == MAXP
    build(16_777_216)
    with pytest.raises(OverflowError):
        build(-1)
    with pytest.raises(TypeError):
        build(1.5)


def test_pf_constructor_order():
    with pytest.raises(ValueError, match="box_size must be finite and positive"):
        t.PointAndFigureBars(0.0, 0)
    with pytest.raises(OverflowError):
        t.PointAndFigureBars(0.0, -1)


@pytest.mark.parametrize("obj, text, getters", [
    (t.RenkoBars(2.0), "RenkoBars(box_size=2)", {"box_size": 2.0}),
    (t.RangeBars(0.25), "RangeBars(range=0.25)", {"range": 0.25}),
    (t.KagiBars(2.0), "KagiBars(reversal=2)", {"reversal": 2.0}),
    (t.PointAndFigureBars(0.5), "PointAndFigureBars(box_size=0.5, reversal=3)",
     {"box_size": 0.5, "reversal": 3}),
    (t.ThreeLineBreakBars(), "ThreeLineBreakBars(lines=3)", {"lines": 3}),
    (t.TickBars(7), "TickBars(ticks=7)", {"ticks": 7}),
    (t.VolumeBars(1e-7), "VolumeBars(volume_per_bar=0.0000001)", {"volume_per_bar": 1e-7}),
    (t.DollarBars(1500.0), "DollarBars(dollar_per_bar=1500)", {"dollar_per_bar": 1500.0}),
    (t.ImbalanceBars(2.5), "ImbalanceBars(threshold=2.5)", {"threshold": 2.5}),
    (t.RunBars(4), "RunBars(run_length=4)", {"run_length": 4}),
])
def test_repr_name_getters(obj, text, getters):
    assert repr(obj) == text
    assert obj.name() == type(obj).__name__
    for k, v in getters.items():
        got = getattr(obj, k)
        assert got == v and type(got) is type(v)
    assert not hasattr(obj, "is_ready") and not hasattr(obj, "warmup_period")


# ------------------------------------------------------- bounded brick counts

@pytest.mark.parametrize("cls", [t.RenkoBars, t.RangeBars])
def test_tiny_box_is_refused_not_endless(cls):
    b = cls(1e-10)
    b.update(1.0)
    with pytest.raises(ValueError, match="^invalid candle: close would complete more than"):
        b.update(2.0)
    # Nothing changed: a close within one box of the anchor completes nothing.
    assert b.update(1.0 + 0.5e-10) == []
    assert len(b.update(1.0 + 3.5e-10)) == 3
    # A box below the anchor's resolution cannot move it at all.
    b = cls(1e-20)
    b.update(1.0)
    with pytest.raises(ValueError):
        b.update(1.0 + 2.3e-16)
    big = cls(1.0)
    big.update(0.0)
    assert len(big.update(1000.0)) == 1000


def test_pf_refuses_a_close_beyond_the_grid():
    p = t.PointAndFigureBars(1e-300)
    with pytest.raises(ValueError, match="^invalid candle: close is too large for the box size$"):
        p.update(1e300)
    assert p.update(1.0) == []


def test_batch_holds_arrays_and_numpy():
    np = pytest.importorskip("numpy")
    xs = walk(9000, 11)
    want = ref.renko(xs, 0.5)
    assert_bits(rows_of(t.RenkoBars(0.5).batch(np.array(xs))), want)
    import array
    assert_bits(rows_of(t.RenkoBars(0.5).batch(array.array("d", xs))), want)
