"""The vectorised batch_fast of MACD, MACDFIX, BollingerBands, PearsonCorrelation,
Skewness, ChaikinOscillator and ATR.

On a fresh object with an input long enough for the first value and every
value within 1e100, batch_fast takes the fast road: values equal to batch to
rounding, NaN where batch has NaN, and the object left ready to continue. In
every other case it gives exactly what batch gives, bit for bit, and leaves the
same state.
"""
import math

import numpy as np
import pytest

import tavelo
from kernel_cases import (ABOVE_LIMIT, CANDLE_KERNELS, INF, NAN, WIDE_EXACT_FIRST, WIDE_KERNELS,
                          WIDE_NAMES, WIDE_REPLAYED, answer_row, as_array, assert_close,
                          bit_list, bits, flat, fma, inputs, make_wide, update_args, walk,
                          wide_prefix, wide_rtol, wide_scale, wide_shortest)

SIZES = [3, 4, 14, 33]


def width(name):
    return WIDE_KERNELS[name][2]


def lengths_for(name, n):
    # The shortest input, one bar more, the edges of the first six groups of
    # eight past it (the ATR body runs its stages one group apart, so over
    # the first few groups its stages are all still filling or draining), and
    # a long one.
    m = wide_shortest(name, n)
    return [m, m + 1, m + 9, m + 15, m + 16, m + 17, m + 24, m + 25, m + 31, m + 32, m + 33,
            m + 40, m + 41, m + 48, m + 49, 3000]


def run(obj, method, columns):
    return flat(getattr(obj, method)(*columns))


def updates(name, obj, columns):
    return [v for i in range(len(columns[0]))
            for v in answer_row(obj.update(*update_args(name, columns, i)), width(name))]


# ---- the fast road against batch


@pytest.mark.parametrize("name", WIDE_NAMES)
@pytest.mark.parametrize("n", SIZES)
def test_fast_road_agrees_with_batch(name, n):
    w = width(name)
    for length in lengths_for(name, n):
        cols = inputs(name, length, seed=length + n)
        fast = run(make_wide(name, n), "batch_fast", cols)
        exact = run(make_wide(name, n), "batch", cols)
        k = wide_prefix(name, n) * w
        assert bit_list(fast[:k]) == [bits(NAN)] * k
        assert not np.isnan(fast[k:]).any()
        assert_close(fast, exact, wide_scale(name, cols), rtol=wide_rtol(name))
        if name in WIDE_EXACT_FIRST:
            assert bit_list(fast[k:k + w]) == bit_list(exact[k:k + w])


@pytest.mark.parametrize("name", WIDE_NAMES)
def test_fast_road_is_taken(name):
    # The fast road rounds differently from the exact one, so on a long input
    # some value differs in its last bits; an exact-road case never does.
    cols = inputs(name, 3000, seed=5)
    assert bit_list(run(make_wide(name, 14), "batch_fast", cols)) != \
        bit_list(run(make_wide(name, 14), "batch", cols))


@pytest.mark.parametrize("name", ["MACD", "MACDFIX", "BollingerBands", "PearsonCorrelation",
                                  "Skewness"])
def test_values_of_magnitude_1e100_take_the_fast_road(name):
    cols = inputs(name, 3000, seed=8)
    for c in cols:
        c[-2], c[-1] = -1e100, 1e100
    fast = run(make_wide(name, 14), "batch_fast", cols)
    exact = run(make_wide(name, 14), "batch", cols)
    cut = -2 * width(name)
    assert bit_list(fast[:cut]) != bit_list(exact[:cut])
    assert np.array_equal(np.isnan(fast), np.isnan(exact))


def test_chaikin_volume_of_1e100_takes_the_fast_road():
    cols = inputs("ChaikinOscillator", 2000, seed=8)
    cols[3][-1] = 1e100
    fast = run(make_wide("ChaikinOscillator", 10), "batch_fast", cols)
    exact = run(make_wide("ChaikinOscillator", 10), "batch", cols)
    assert bit_list(fast) != bit_list(exact)
    assert_close(fast[:-1], exact[:-1], wide_scale("ChaikinOscillator", cols))


# ---- the exact road: bit for bit what batch gives, and the same state after


def exact_road_cases(name, n):
    cols = [list(c) for c in inputs(name, 600, seed=3)]
    m = wide_shortest(name, n)

    def with_value(pos, v, col=0):
        out = [list(c) for c in cols]
        for c in out:
            c.insert(pos if pos >= 0 else len(c), c[pos] if pos >= 0 else c[-1])
        out[col][pos if pos >= 0 else -1] = v
        return out

    cases = {
        "empty": [[] for _ in cols],
        "one short": [c[: m - 1] for c in cols],
    }
    if name == "ChaikinOscillator":
        # Bars stay valid: a huge volume, or a huge range around the close.
        big = [list(c) for c in cols]
        big[3][40] = 1e150
        wide = [list(c) for c in cols]
        wide[0][-1], wide[1][-1] = 2e100, -2e100
        cases.update({"volume 1e150": big, "range beyond 1e100": wide})
        return cases
    if name == "ATR":
        # Valid bars beyond the limit in each column, early, late and in the
        # last block; the scan examines high, then low, then close.
        def bar_at(pos, h, l, c):
            out = [list(col) for col in cols]
            out[0][pos], out[1][pos], out[2][pos] = h, l, c
            return out
        cases.update({
            "high above 1e100": bar_at(10, ABOVE_LIMIT, 1.0, 2.0),
            "low below -1e100": bar_at(-1, 5.0, -ABOVE_LIMIT, 1.0),
            "close above 1e100": bar_at(530, ABOVE_LIMIT, 0.0, ABOVE_LIMIT),
            "close below -1e100": bar_at(1, 0.0, -ABOVE_LIMIT, -ABOVE_LIMIT),
            "range of 1e300": bar_at(299, 1e300, -1e300, 0.0),
        })
        return cases
    cases.update({
        "nan": with_value(300, NAN),
        "last nan": with_value(-1, NAN),
        "inf": with_value(50, INF),
        "-inf at the end": with_value(-1, -INF),
        "above 1e100": with_value(10, ABOVE_LIMIT),
        "below -1e100": with_value(-1, -ABOVE_LIMIT),
    })
    if name == "PearsonCorrelation":
        cases["nan in y"] = with_value(200, NAN, col=1)
        cases["above 1e100 in y"] = with_value(-1, ABOVE_LIMIT, col=1)
    return cases


@pytest.mark.parametrize("name", WIDE_NAMES)
@pytest.mark.parametrize("n", [3, 14])
def test_exact_road_cases_match_batch(name, n):
    more = inputs(name, 5, seed=11)
    for label, cols in exact_road_cases(name, n).items():
        a, b = make_wide(name, n), make_wide(name, n)
        assert bit_list(run(a, "batch_fast", cols)) == bit_list(run(b, "batch", cols)), label
        assert bit_list(updates(name, a, more)) == bit_list(updates(name, b, more)), label


@pytest.mark.parametrize("name", WIDE_NAMES)
def test_object_holding_state_takes_the_exact_road(name):
    cols = inputs(name, 900, seed=4)
    a, b = make_wide(name, 6), make_wide(name, 6)
    first = inputs(name, 1, seed=40)
    updates(name, a, first)
    updates(name, b, first)
    assert bit_list(run(a, "batch_fast", cols)) == bit_list(run(b, "batch", cols))
    more = inputs(name, 3, seed=41)
    assert bit_list(updates(name, a, more)) == bit_list(updates(name, b, more))


@pytest.mark.parametrize("name", WIDE_NAMES)
def test_second_batch_fast_continues_exactly(name):
    c1, c2 = inputs(name, 700, seed=1), inputs(name, 700, seed=2)
    a, b = make_wide(name, 9), make_wide(name, 9)
    run(a, "batch_fast", c1)
    run(b, "batch_fast", c1)
    assert bit_list(run(a, "batch_fast", c2)) == bit_list(run(b, "batch", c2))


@pytest.mark.parametrize("name", [n for n in WIDE_NAMES if n not in CANDLE_KERNELS])
def test_only_non_finite_updates_keep_the_object_fresh(name):
    cols = inputs(name, 3000, seed=6)
    a = make_wide(name, 14)
    for v in (NAN, INF, -INF):
        args = (v,) if len(cols) == 1 else (v, 1.0)
        assert a.update(*args) is None
    assert bit_list(run(a, "batch_fast", cols)) == \
        bit_list(run(make_wide(name, 14), "batch_fast", cols))


@pytest.mark.parametrize("name", WIDE_NAMES)
def test_reset_makes_the_fast_road_available_again(name):
    cols = inputs(name, 2000, seed=7)
    a = make_wide(name, 10)
    run(a, "batch_fast", cols)
    a.reset()
    assert bit_list(run(a, "batch_fast", cols)) == \
        bit_list(run(make_wide(name, 10), "batch_fast", cols))


@pytest.mark.parametrize("name", sorted(CANDLE_KERNELS))
def test_invalid_bar_is_refused_before_anything_is_fed(name):
    cols = inputs(name, 500, seed=12)
    cols[2][321] = cols[1][321] - 1.0  # close below the low
    a, b = make_wide(name, 10), make_wide(name, 10)
    with pytest.raises(ValueError) as fast_error:
        a.batch_fast(*cols)
    with pytest.raises(ValueError) as exact_error:
        b.batch(*cols)
    assert str(fast_error.value) == str(exact_error.value)
    assert not a.is_ready()
    good = inputs(name, 500, seed=13)
    assert bit_list(run(a, "batch_fast", good)) == \
        bit_list(run(make_wide(name, 10), "batch_fast", good))


def test_atr_rejected_candle_keeps_the_object_fresh():
    cols = inputs("ATR", 3000, seed=6)
    a = make_wide("ATR", 14)
    for bad in ((11.0, NAN, 10.0, 11.0, 0.0, 0), (11.0, 10.0, 12.0, 11.0, 0.0, 0)):
        with pytest.raises(ValueError):
            a.update(bad)
    assert bit_list(run(a, "batch_fast", cols)) == \
        bit_list(run(make_wide("ATR", 14), "batch_fast", cols))


# ---- the state after the fast road


@pytest.mark.parametrize("name", WIDE_NAMES)
@pytest.mark.parametrize("n", [3, 14])
def test_update_continues_after_the_fast_road(name, n):
    cols = inputs(name, 2500, seed=n)
    more = inputs(name, 200, seed=n + 100)
    a, b = make_wide(name, n), make_wide(name, n)
    run(a, "batch_fast", cols)
    run(b, "batch", cols)
    assert a.is_ready()
    assert_close(updates(name, a, more), updates(name, b, more), wide_scale(name, cols),
                 rtol=wide_rtol(name))


@pytest.mark.parametrize("name", sorted(WIDE_REPLAYED))
@pytest.mark.parametrize("n", [3, 5, 16])
def test_replayed_state_equals_a_fresh_object_fed_the_tail(name, n):
    cols = inputs(name, 1500, seed=n)
    a = make_wide(name, n)
    run(a, "batch_fast", cols)
    b = make_wide(name, n)
    updates(name, b, [c[-n:] for c in cols])
    more = inputs(name, 100, seed=99)
    assert bit_list(updates(name, a, more)) == bit_list(updates(name, b, more))


@pytest.mark.parametrize("name", ["MACD", "MACDFIX"])
def test_macd_state_holds_the_last_row(name):
    cols = inputs(name, 1000, seed=3)
    a = make_wide(name, 9)
    rows = run(a, "batch_fast", cols)
    # A non-finite input answers None and leaves the last row; the next
    # finite one continues from the stored averages (checked above).
    assert a.update(NAN) is None
    assert a.is_ready()
    assert not np.isnan(rows[-3:]).any()


# ---- values against independent references


def test_bollinger_period_one_is_the_input_itself():
    x = walk(700, seed=2)
    rows = np.asarray(list(tavelo.BollingerBands(1, 2.0).batch_fast(x)))
    assert np.array_equal(rows[:, 0], x) and np.array_equal(rows[:, 1], x)
    assert np.array_equal(rows[:, 2], x) and not rows[:, 3].any()


@pytest.mark.parametrize("p", [5, 16, 20])
def test_bollinger_against_numpy(p):
    x = walk(3000, seed=p)
    rows = np.asarray(list(tavelo.BollingerBands(p, 2.5).batch_fast(x)))
    win = np.lib.stride_tricks.sliding_window_view(x, p)
    mean, sd = win.mean(axis=1), win.std(axis=1)
    assert np.allclose(rows[p - 1:, 1], mean, rtol=0, atol=1e-10)
    assert np.allclose(rows[p - 1:, 3], sd, rtol=0, atol=1e-9)
    assert np.allclose(rows[p - 1:, 0], mean + 2.5 * sd, rtol=0, atol=1e-9)


def test_bollinger_constant_series_has_no_deviation():
    rows = np.asarray(list(tavelo.BollingerBands(17, 2.0).batch_fast([7.25] * 900)))
    assert np.array_equal(rows[16:, 1], np.full(884, 7.25))
    assert not rows[16:, 3].any()


@pytest.mark.parametrize("n", [2, 5, 16, 40])
def test_pearson_against_numpy(n):
    x, y = inputs("PearsonCorrelation", 3000, seed=n)
    got = np.asarray(tavelo.PearsonCorrelation(n).batch_fast(x, y))
    wx = np.lib.stride_tricks.sliding_window_view(x, n)
    wy = np.lib.stride_tricks.sliding_window_view(y, n)
    dx = wx - wx.mean(axis=1, keepdims=True)
    dy = wy - wy.mean(axis=1, keepdims=True)
    want = (dx * dy).sum(axis=1) / np.sqrt((dx * dx).sum(axis=1) * (dy * dy).sum(axis=1))
    assert np.allclose(got[n - 1:], want, rtol=0, atol=1e-9)


def test_pearson_linear_relations_and_constants():
    x = walk(1000, seed=1)
    up = np.asarray(tavelo.PearsonCorrelation(20).batch_fast(x, 2.0 * x + 1.0))[19:]
    down = np.asarray(tavelo.PearsonCorrelation(20).batch_fast(x, -3.0 * x))[19:]
    assert np.all(up <= 1.0) and np.all(up > 1.0 - 1e-12)
    assert np.all(down >= -1.0) and np.all(down < -1.0 + 1e-12)
    flat_x = np.asarray(tavelo.PearsonCorrelation(7).batch_fast([3.0] * 200, x[:200]))
    assert not flat_x[6:].any()


@pytest.mark.parametrize("n", [3, 8, 16, 50])
def test_skewness_against_numpy(n):
    x = walk(3000, seed=n)
    got = np.asarray(tavelo.Skewness(n).batch_fast(x))
    w = np.lib.stride_tricks.sliding_window_view(x, n)
    d = w - w.mean(axis=1, keepdims=True)
    m2, m3 = (d ** 2).mean(axis=1), (d ** 3).mean(axis=1)
    assert np.allclose(got[n - 1:], m3 / m2 ** 1.5, rtol=1e-7, atol=1e-8)


def test_skewness_small_windows():
    assert tavelo.Skewness(3).batch_fast([1.0, 1.0, 4.0])[2] == pytest.approx(1 / math.sqrt(2))
    assert tavelo.Skewness(3).batch_fast([1.0, 2.0, 3.0])[2] == 0.0
    assert not any(tavelo.Skewness(4).batch_fast([5.0] * 100)[3:])


def test_macd_constant_prices_give_zero_rows():
    rows = flat(tavelo.MACD().batch_fast([42.0] * 600))[33 * 3:]
    assert np.all(np.abs(rows) < 1e-12)


def test_macd_shortest_inputs():
    # 33 prices: the exact road, every row NaN; 34: the fast road, one value.
    short = flat(tavelo.MACD().batch_fast(walk(33, seed=1)))
    assert np.isnan(short).all()
    x = walk(34, seed=1)
    assert bit_list(flat(tavelo.MACD().batch_fast(x))) == bit_list(flat(tavelo.MACD().batch(x)))


@pytest.mark.parametrize("offset", range(4))
def test_flat_windows_at_every_lane_of_a_group(offset):
    # The band and correlation outputs go four at a time, then the windows of
    # equal inputs among them take their exact zero-variance answers: a flat
    # run starting and ending at every lane of a group of four.
    n = 6
    x = walk(1200, seed=offset)
    y = 0.5 * x + walk(1200, seed=offset + 9) * 0.01
    flat_at = []
    for start in range(n + offset, 1100, 97):
        end = start + n + (start % 5)
        x[start:end] = x[start]
        flat_at += list(range(start + n - 1, end))
    rows = np.asarray(list(tavelo.BollingerBands(n, 2.0).batch_fast(x)))
    exact = np.asarray(list(tavelo.BollingerBands(n, 2.0).batch(x)))
    assert np.array_equal(rows[flat_at, 1], x[flat_at])
    assert not rows[flat_at, 3].any()
    assert np.array_equal(rows[flat_at, 0], rows[flat_at, 1])
    assert_close(rows[n - 1:].ravel(), exact[n - 1:].ravel(), float(np.max(np.abs(x))))
    got = np.asarray(tavelo.PearsonCorrelation(n).batch_fast(x, y))
    want = np.asarray(tavelo.PearsonCorrelation(n).batch(x, y))
    assert not got[flat_at].any()
    assert_close(got[n - 1:], want[n - 1:], 1.0, rtol=1e-9)


def test_chaikin_flat_bars_leave_the_line_alone():
    cols = inputs("ChaikinOscillator", 800, seed=4)
    cols[0][400:450] = cols[1][400:450] = cols[2][400:450] = 100.0
    fast = run(make_wide("ChaikinOscillator", 10), "batch_fast", cols)
    exact = run(make_wide("ChaikinOscillator", 10), "batch", cols)
    assert_close(fast, exact, wide_scale("ChaikinOscillator", cols))


# ---- the scratch buffer shared by the kernels of one thread


def test_kernels_share_the_thread_scratch_buffer():
    # A large window grows the buffer; smaller ones later find stale values in
    # it and must not read them.
    x, y = inputs("PearsonCorrelation", 4000, seed=21)
    tavelo.PearsonCorrelation(400).batch_fast(x, y)
    for cls, args in ((tavelo.Skewness, (x,)), (tavelo.PearsonCorrelation, (x, y))):
        a = np.asarray(cls(9).batch_fast(*args))
        tavelo.BollingerBands(300).batch_fast(x)
        b = np.asarray(cls(9).batch_fast(*args))
        assert bit_list(a) == bit_list(b)


# ---- ATR against an independent reference


def atr_reference(high, low, close, n):
    """True ranges with NumPy, then the Wilder average (seed mean, then
    (previous x (n - 1) + TR) / n) one bar at a time."""
    prev = np.concatenate(([np.nan], close[:-1]))
    tr = np.fmax(np.fmax(high - low, np.abs(high - prev)), np.abs(low - prev))
    tr[0] = high[0] - low[0]
    out = np.full(len(tr), NAN)
    atr = float(np.mean(tr[:n]))
    out[n - 1] = atr
    for i in range(n, len(tr)):
        atr = (atr * (n - 1) + tr[i]) / n
        out[i] = atr
    return out


@pytest.mark.parametrize("n", [1, 2, 7, 14, 100])
@pytest.mark.parametrize("extra", [0, 1, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, 40, 41,
                                   511, 512, 513, 520, 1031])
def test_atr_against_numpy_across_block_edges(n, extra):
    # extra = bars after the first value: groups of eight and their tails
    # (the first five groups, over which the body's stages fill and drain),
    # and the edges of the 512-bar blocks.
    high, low, close = inputs("ATR", n + extra, seed=n * 1000 + extra)
    got = np.asarray(make_wide("ATR", n).batch_fast(high, low, close))
    assert np.allclose(got, atr_reference(high, low, close, n), rtol=0, atol=1e-12,
                       equal_nan=True)


def test_atr_period_one_gives_the_true_ranges():
    high, low, close = inputs("ATR", 2100, seed=3)
    got = np.asarray(make_wide("ATR", 1).batch_fast(high, low, close))
    prev = np.concatenate(([close[0]], close[:-1]))
    tr = np.maximum(np.maximum(high - low, np.abs(high - prev)), np.abs(low - prev))
    tr[0] = high[0] - low[0]
    assert bit_list(got) == bit_list(tr)


def test_atr_flat_bars_give_zero():
    h = np.full(1500, 42.5)
    got = np.asarray(make_wide("ATR", 14).batch_fast(h, h, h))
    assert np.isnan(got[:13]).all() and not got[13:].any()


def test_atr_values_of_magnitude_1e100_take_the_fast_road():
    high, low, close = inputs("ATR", 3000, seed=8)
    high[-1], low[-1], close[-1] = 1e100, -1e100, 0.0
    fast = run(make_wide("ATR", 14), "batch_fast", [high, low, close])
    exact = run(make_wide("ATR", 14), "batch", [high, low, close])
    assert bit_list(fast[:-1]) != bit_list(exact[:-1])
    assert_close(fast[:-1], exact[:-1], wide_scale("ATR", [high[:-1], low[:-1]]))
    assert fast[-1] == pytest.approx(exact[-1], rel=1e-14)


@pytest.mark.parametrize("n", [1, 3, 14, 40])
def test_atr_update_continues_from_the_last_fast_value(n):
    high, low, close = inputs("ATR", 1300, seed=n)
    a = make_wide("ATR", n)
    last = a.batch_fast(high, low, close)[-1]
    assert a.is_ready()
    h, l, c = float(close[-1]) + 3.0, float(close[-1]) - 0.5, float(close[-1]) + 1.0
    tr = max(h - l, abs(h - close[-1]), abs(l - close[-1]))
    want = fma(last, n - 1.0, tr) * (1.0 / n)
    assert bits(a.update((c, h, l, c, 0.0, 0))) == bits(want)
