"""LinRegChannel, StandardErrorBands, ProjectionBands and the sorted-window
bands (QuartileBands, MedianChannel, BomarBands): worked values, NumPy
references, the batch contract and the constructor checks."""
import math

import numpy as np
import pytest

import tavelo
from bands_data import INF, NAN, bars, columns, hl_bar, walk
from harness import (as_rows, assert_rows_equal, check_batch_equals_update, check_period_errors,
                     check_reset_equals_fresh, same_bits, update_as_row)

T = tavelo._tavelo
PREFIX = "invalid candle: "
MULT_TEXT = "multiplier must be greater than zero"
MAX_TEXT = "invalid period: period exceeds the maximum supported window length (see MAX_PERIOD)"
COVERAGE_TEXT = "invalid parameter: bomar bands coverage must be a finite value in (0.0, 1.0]"

PRICE_CLASSES = {
    "LinRegChannel": lambda: T.LinRegChannel(9, 2.0),
    "StandardErrorBands": lambda: T.StandardErrorBands(9, 1.5),
    "QuartileBands": lambda: T.QuartileBands(8),
    "MedianChannel": lambda: T.MedianChannel(7, 2.0),
    "BomarBands": lambda: T.BomarBands(10, 0.85),
    "BomarBands-large": lambda: T.BomarBands(40, 0.6),
}


@pytest.mark.parametrize("name", sorted(PRICE_CLASSES))
def test_batch_equals_update_and_reset(name):
    make = PRICE_CLASSES[name]
    xs = walk(300) + [0.0] * 45 + [-1.0, 1.0] * 25
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width=3,
                              splits=(0.0, 0.45, 1.0))
    check_reset_equals_fresh(make, [(x,) for x in xs], width=3)
    assert make().batch([]).shape == (0, 3)


def numpy_regression(xs, n, mult, ddof):
    out = []
    x = np.arange(n, dtype=float)
    finite = [v for v in xs if math.isfinite(v)]
    for i in range(n - 1, len(finite)):
        w = np.array(finite[i - n + 1:i + 1])
        b, a = np.polyfit(x, w, 1)
        r = w - (a + b * x)
        y = a + b * (n - 1)
        width = math.sqrt((r @ r) / (n - ddof)) * mult
        out.append((y + width, y, y - width))
    return out


@pytest.mark.parametrize("cls, ddof", [(T.LinRegChannel, 0), (T.StandardErrorBands, 2)])
@pytest.mark.parametrize("n", [3, 10, 25])
def test_regression_against_numpy(cls, ddof, n):
    xs = walk(200, seed=n)
    got = [r for r in cls(n, 2.0).batch(xs).tolist() if not math.isnan(r[0])]
    np.testing.assert_allclose(got, numpy_regression(xs, n, 2.0, ddof), rtol=1e-9, atol=1e-9)


def test_regression_worked_values():
    line = [1.0, 2.0, 3.0, 4.0, 5.0]
    assert T.LinRegChannel(5).batch(line).tolist()[4] == [5.0, 5.0, 5.0]
    assert T.StandardErrorBands(5).batch([4.0] * 5).tolist()[4] == [4.0, 4.0, 4.0]
    xs = [1.0, 3.0, 2.0]
    lr = T.LinRegChannel(3, 1.0).batch(xs).tolist()[2]
    se = T.StandardErrorBands(3, 1.0).batch(xs).tolist()[2]
    assert se[1] == lr[1]
    assert se[0] - se[1] == pytest.approx(math.sqrt(3) * (lr[0] - lr[1]), rel=1e-12)


def test_projection_bands_values():
    p = T.ProjectionBands(3)
    rows = [p.update(hl_bar(h, l)) for h, l in ((10, 8), (11, 9), (12, 10))]
    assert rows == [None, None, (12.0, 11.0, 10.0)]
    p = T.ProjectionBands(3)
    rows = [p.update(hl_bar(h, l)) for h, l in ((12, 9), (10, 8), (11, 10))]
    assert rows[2] == (11.0, 9.75, 8.5)
    assert p.is_ready() and p.warmup_period() == 3 and p.name() == "ProjectionBands"


def test_projection_bands_against_numpy_and_contract():
    bs = [hl_bar(b[1], b[2]) for b in bars(150)]
    n = 6
    got = T.ProjectionBands(n).batch(*columns(bs, ("high", "low"))).tolist()
    h, l = (np.array(x) for x in columns(bs, ("high", "low")))
    x = np.arange(n, dtype=float)
    for i in range(n - 1, len(bs)):
        hw, lw = h[i - n + 1:i + 1], l[i - n + 1:i + 1]
        up = (hw + (n - 1 - x) * np.polyfit(x, hw, 1)[0]).max()
        lo = (lw + (n - 1 - x) * np.polyfit(x, lw, 1)[0]).min()
        np.testing.assert_allclose(got[i], [up, (up + lo) / 2, lo], rtol=1e-9, atol=1e-9)
    check_batch_equals_update(lambda: T.ProjectionBands(n), [(b,) for b in bs],
                              lambda a, b: columns(bs[a:b], ("high", "low")), width=3)
    check_reset_equals_fresh(lambda: T.ProjectionBands(n), [(b,) for b in bs], width=3)


def test_projection_bands_batch_checks():
    bs = [hl_bar(b[1], b[2]) for b in bars(10)]
    h, l = (list(x) for x in columns(bs, ("high", "low")))
    h[4] = l[4] - 1.0
    p = T.ProjectionBands(3)
    with pytest.raises(ValueError) as e:
        p.batch(h, l)
    assert str(e.value) == PREFIX + "high must be >= low"
    ref = T.ProjectionBands(3)
    for b in bs[:4]:
        ref.update(b)
    assert p.update(bs[6]) == ref.update(bs[6])
    with pytest.raises(ValueError) as e:
        p.batch([NAN], [1.0])
    assert str(e.value) == PREFIX + "open, high, low, close must all be finite"
    with pytest.raises(ValueError) as e:
        p.batch([1.0], [])
    assert str(e.value) == "high and low must be equal length"


@pytest.mark.parametrize("make, text", [
    (lambda: T.LinRegChannel(1), "invalid period: linear regression channel needs period >= 2"),
    (lambda: T.LinRegChannel(0, -1.0), "invalid period: linear regression channel needs period >= 2"),
    (lambda: T.StandardErrorBands(2), "invalid period: standard error bands need period >= 3"),
    (lambda: T.StandardErrorBands(16_777_217, 0.0), MAX_TEXT),
    (lambda: T.LinRegChannel(5, -0.0), MULT_TEXT),
    (lambda: T.StandardErrorBands(5, NAN), MULT_TEXT),
    (lambda: T.ProjectionBands(1), "invalid period: projection bands need period >= 2"),
    (lambda: T.ProjectionBands(0), "invalid period: projection bands need period >= 2"),
    (lambda: T.ProjectionBands(16_777_217), MAX_TEXT),
    (lambda: T.MedianChannel(5, 0.0), MULT_TEXT),
    (lambda: T.MedianChannel(5, INF), MULT_TEXT),
    (lambda: T.MedianChannel(0, INF), "period must be greater than zero"),
    (lambda: T.BomarBands(0, 5.0), "period must be greater than zero"),
    (lambda: T.BomarBands(5, 0.0), COVERAGE_TEXT),
    (lambda: T.BomarBands(5, -0.5), COVERAGE_TEXT),
    (lambda: T.BomarBands(5, 1.5), COVERAGE_TEXT),
    (lambda: T.BomarBands(5, NAN), COVERAGE_TEXT),
])
def test_constructor_checks(make, text):
    with pytest.raises(ValueError) as e:
        make()
    assert str(e.value) == text


@pytest.mark.parametrize("cls", [T.QuartileBands, T.MedianChannel, T.BomarBands])
def test_sorted_period_errors(cls):
    check_period_errors(cls)


def test_sorted_worked_values():
    q = T.QuartileBands(4)
    assert [q.update(x) for x in (1.0, 2.0, 3.0, 4.0)] == [None] * 3 + [(3.25, 2.5, 1.75)]
    assert T.QuartileBands(5).batch([5.0, 1.0, 4.0, 2.0, 3.0]).tolist()[4] == [4.0, 3.0, 2.0]
    assert T.MedianChannel(5, 2.0).batch([1, 2, 3, 4, 100]).tolist()[4] == [5.0, 3.0, 1.0]
    assert T.MedianChannel(6, 1.5).batch([5, 1, 4, 2, 3, 10]).tolist()[5] == [5.75, 3.5, 1.25]
    assert T.BomarBands(4, 0.85).batch([1, 2, 3, 4]).tolist()[3] == [4.0, 2.5, 1.0]
    assert T.BomarBands(2).batch([-1.0, 1.0]).tolist()[1] == [0.0, 0.0, 0.0]
    assert T.BomarBands(4, 1.0).batch([1, 2, 3, 4]).tolist()[3] == [4.0, 2.5, 1.0]
    for cls in (T.QuartileBands, T.MedianChannel, T.BomarBands):
        obj = cls(1)
        assert obj.update(7.25) == (7.25, 7.25, 7.25)
        obj.update(NAN)
        assert obj.is_ready()
        obj.reset()
        assert not obj.is_ready()
    rows = T.QuartileBands(4).batch([1.0, NAN, 2.0, 3.0, 4.0]).tolist()
    assert all(math.isnan(v) for v in rows[1]) and rows[4] == [3.25, 2.5, 1.75]


# Non-finite values before and after the window fills, ties, signed zeros and
# neighbours whose gap overflows.
QUARTILE_EDGES = [NAN, 3.0, INF, 1.0, -0.0, 0.0, 1.0, NAN, 1.0, -1e308, 1e308, 1.7e308, -INF,
                  2.0, 0.0, -0.0, 5.0, 5.0, NAN, 4.0, -1.5]


@pytest.mark.parametrize("n", [1, 2, 3, 5, 8])
def test_quartile_bands_batch_cut_anywhere(n):
    """QuartileBands' batch runs the update until the window fills, then a loop
    of its own: cut in two at every place (a batch ending as the window fills,
    one starting full, one holding only part of the warm-up), the rows and the
    state after them are the update loop's."""
    xs = QUARTILE_EDGES
    ref = T.QuartileBands(n)
    want = [update_as_row(ref.update(x), 3) for x in xs]
    want_next = update_as_row(ref.update(2.5), 3)
    for cut in range(len(xs) + 1):
        obj = T.QuartileBands(n)
        got = as_rows(obj.batch(xs[:cut]), 3) + as_rows(obj.batch(xs[cut:]), 3)
        assert_rows_equal(got, want, f"cut at {cut}")
        assert same_bits(update_as_row(obj.update(2.5), 3), want_next), f"cut at {cut}"


def bomar_reference(w, coverage):
    mean = sum(w) / len(w)
    if mean == 0:
        return (mean, mean, mean)
    a = abs(mean)
    t = np.quantile(sorted(abs((x - mean) / a) for x in w), coverage)
    return (mean + a * t, mean, mean - a * t)


@pytest.mark.parametrize("n", [3, 31, 32, 50])
def test_sorted_bands_against_numpy(n):
    xs = walk(200, seed=n, gaps=False)
    quart = T.QuartileBands(n).batch(xs).tolist()
    med = T.MedianChannel(n, 2.0).batch(xs).tolist()
    bomar = T.BomarBands(n, 0.7).batch(xs).tolist()
    for i in range(n - 1, len(xs)):
        w = np.array(xs[i - n + 1:i + 1])
        np.testing.assert_allclose(quart[i], np.quantile(w, [0.75, 0.5, 0.25]), rtol=1e-12)
        m = np.median(w)
        mad = np.median(np.abs(w - m))
        np.testing.assert_allclose(med[i], [m + 2 * mad, m, m - 2 * mad], rtol=1e-12)
        np.testing.assert_allclose(bomar[i], bomar_reference(list(w), 0.7), rtol=1e-12)


def test_bomar_large_window_equals_sorting():
    xs = walk(300, seed=9, gaps=False, start=0.5)
    n = 33
    got = T.BomarBands(n, 0.85).batch(xs).tolist()
    for i in range(n - 1, len(xs)):
        w = xs[i - n + 1:i + 1]
        mean = -0.0
        for v in w:
            mean += v
        mean /= n
        a = abs(mean)
        d = sorted(abs((v - mean) / a) for v in w)
        pos = (n - 1) * 0.85
        lo = math.floor(pos)
        t = (d[lo + 1] - d[lo]) * (pos - lo) + d[lo]
        assert got[i] == [mean + a * t, mean, mean - a * t]


def test_names():
    assert [c().name() for c in (T.LinRegChannel, T.StandardErrorBands, T.QuartileBands,
                                 T.MedianChannel, T.BomarBands)] == [
        "LinRegChannel", "StandardErrorBands", "QuartileBands", "MedianChannel", "BomarBands"]
