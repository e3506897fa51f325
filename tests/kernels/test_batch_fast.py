"""The vectorised batch_fast of SMA, EMA, WMA, HMA, TRIMA, DEMA, TEMA, SMMA and RSI.

On a fresh object with an input long enough for the first value and every
|x| <= 1e100, batch_fast takes the fast road: values equal to batch to
rounding, NaN where batch has NaN, and the object left ready to continue. In
every other case it gives exactly what batch gives, bit for bit, and leaves the
same state.
"""
import math
import threading
from fractions import Fraction

import numpy as np
import pytest

import tavelo
from kernel_cases import (ABOVE_LIMIT, EXACT_FIRST, INF, NAMES, NAN, REPLAYED, as_array,
                          assert_close, bit_list, bits, make, prefix, shortest, value_scale,
                          walk, window_sum)

PERIODS = [1, 2, 3, 5, 14, 33]


def lengths_for(name, n):
    # The shortest fast input, one more, one past a group of eight, and a long
    # one that crosses laps of 16 periods and blocks of 512 outputs.
    m = shortest(name, n)
    return [m, m + 1, m + 9, 3000]


def differs_somewhere(a, b):
    return bit_list(a) != bit_list(b)


def answer(v):
    """An update's answer as a float (NaN for None)."""
    return NAN if v is None else v


# ---- the fast road against batch


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", PERIODS)
def test_fast_road_agrees_with_batch(name, n):
    for length in lengths_for(name, n):
        x = walk(length, seed=length + n)
        fast = make(name, n).batch_fast(x)
        exact = make(name, n).batch(x)
        k = prefix(name, n)
        assert all(math.isnan(v) for v in fast[:k]) and not any(math.isnan(v) for v in fast[k:])
        assert all(bits(v) == bits(NAN) for v in fast[:k])
        assert_close(fast, exact, value_scale(name, x))
        if name in EXACT_FIRST:
            assert bits(fast[k]) == bits(exact[k])


@pytest.mark.parametrize("name", NAMES)
def test_fast_road_is_taken(name):
    # The fast road rounds differently from the exact one, so on a long walk
    # some value differs in its last bits; an exact-road case never does.
    x = walk(3000, seed=5)
    assert differs_somewhere(make(name, 14).batch_fast(x), make(name, 14).batch(x))


@pytest.mark.parametrize("name", NAMES)
def test_values_of_magnitude_1e100_take_the_fast_road(name):
    x = walk(3000, seed=8)
    x[-2], x[-1] = -1e100, 1e100
    fast = make(name, 14).batch_fast(x)
    exact = make(name, 14).batch(x)
    assert differs_somewhere(fast[:-2], exact[:-2])
    assert np.array_equal(np.isnan(as_array(fast)), np.isnan(as_array(exact)))


# ---- the exact road: bit for bit what batch gives, and the same state after


def exact_road_cases(name, n):
    x = list(walk(600, seed=3))
    m = shortest(name, n)
    return {
        "empty": [],
        "one short": x[: m - 1],
        "nan": x[:300] + [NAN] + x[300:],
        "last nan": x + [NAN],
        "inf": x[:50] + [INF] + x[50:],
        "-inf at the end": x + [-INF],
        "above 1e100": x[:10] + [ABOVE_LIMIT] + x[10:],
        "below -1e100": x + [-ABOVE_LIMIT],
    }


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [1, 4, 14])
def test_exact_road_cases_match_batch(name, n):
    for label, x in exact_road_cases(name, n).items():
        a, b = make(name, n), make(name, n)
        fast, exact = a.batch_fast(x), b.batch(x)
        assert bit_list(fast) == bit_list(exact), label
        for v in (102.0, 97.5, NAN, 101.0, 1e100):
            assert bits(answer(a.update(v))) == bits(answer(b.update(v))), label


@pytest.mark.parametrize("name", NAMES)
def test_object_holding_state_takes_the_exact_road(name):
    x = walk(900, seed=4)
    a, b = make(name, 6), make(name, 6)
    a.update(100.0)
    b.update(100.0)
    assert bit_list(a.batch_fast(x)) == bit_list(b.batch(x))
    assert bits(answer(a.update(101.0))) == bits(answer(b.update(101.0)))


@pytest.mark.parametrize("name", NAMES)
def test_second_batch_fast_continues_exactly(name):
    x1, x2 = walk(700, seed=1), walk(700, seed=2)
    a, b = make(name, 9), make(name, 9)
    a.batch_fast(x1)
    b.batch_fast(x1)
    assert bit_list(a.batch_fast(x2)) == bit_list(b.batch(x2))


@pytest.mark.parametrize("name", NAMES)
def test_only_non_finite_updates_keep_the_object_fresh(name):
    x = walk(3000, seed=6)
    a = make(name, 14)
    for v in (NAN, INF, -INF):
        assert a.update(v) is None
    assert bit_list(a.batch_fast(x)) == bit_list(make(name, 14).batch_fast(x))


@pytest.mark.parametrize("name", NAMES)
def test_reset_makes_the_fast_road_available_again(name):
    x = walk(2000, seed=7)
    a = make(name, 10)
    a.batch_fast(x)
    a.reset()
    assert bit_list(a.batch_fast(x)) == bit_list(make(name, 10).batch_fast(x))


# ---- the state after the fast road


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [1, 3, 14])
def test_update_continues_after_the_fast_road(name, n):
    x = walk(2500, seed=n)
    more = walk(200, seed=n + 100, start=float(x[-1]))
    a, b = make(name, n), make(name, n)
    a.batch_fast(x)
    b.batch(x)
    assert a.is_ready()
    got = [a.update(v) for v in more]
    want = [b.update(v) for v in more]
    assert_close(got, want, value_scale(name, x))


@pytest.mark.parametrize("name", sorted(REPLAYED))
@pytest.mark.parametrize("n", [1, 2, 5, 16])
def test_replayed_state_equals_a_fresh_object_fed_the_tail(name, n):
    x = walk(1500, seed=n)
    a = make(name, n)
    a.batch_fast(x)
    b = make(name, n)
    for v in x[-shortest(name, n):]:
        b.update(v)
    for v in walk(100, seed=99, start=float(x[-1])):
        assert bits(a.update(v)) == bits(b.update(v))


@pytest.mark.parametrize("n", [1, 2, 7])
def test_sma_window_holds_the_last_inputs(n):
    # The window is rebuilt from the last n inputs and summed afresh: the
    # updates that follow equal those of a fresh SMA fed the same n inputs
    # (until the two reach their next re-summations, 16 n updates apart).
    x = walk(2 * n + 1, seed=n)
    a = tavelo.SMA(n)
    a.batch_fast(x)
    b = tavelo.SMA(n)
    for v in x[-n:]:
        b.update(v)
    for v in walk(15 * n - 1, seed=7, start=float(x[-1])):
        assert bits(a.update(v)) == bits(b.update(v))


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


@pytest.mark.parametrize("n", [1, 2, 10])
def test_ema_continues_from_its_last_output(n):
    x = walk(1000, seed=n)
    e = tavelo.EMA(n)
    out = e.batch_fast(x)
    assert bits(e.value) == bits(out[-1])
    alpha = 2.0 / (n + 1.0)
    last = out[-1]
    for v in (101.0, 99.5, 100.25):
        last = fma(alpha, v, (1.0 - alpha) * last)
        assert bits(e.update(v)) == bits(last)


@pytest.mark.parametrize("n", [1, 3, 14])
def test_smma_continues_from_its_last_output(n):
    x = walk(1000, seed=n)
    s = tavelo.SMMA(n)
    out = s.batch_fast(x)
    assert bits(s.value) == bits(out[-1])
    last = out[-1]
    for v in (101.0, 99.5, 100.25):
        last = (v + (n - 1.0) * last) / n
        assert bits(s.update(v)) == bits(last)


@pytest.mark.parametrize("n", [1, 14])
def test_rsi_value_is_the_last_output(n):
    r = tavelo.RSI(n)
    out = r.batch_fast(walk(1000, seed=n))
    assert r.is_ready() and bits(r.value) == bits(out[-1])


# ---- hand-computed values and the edge cases of each kernel


def test_first_values_of_sma_ema_wma_on_a_window_of_eight():
    # a = n = 8: one output each, from the fixed-order sums.
    x = [1.5, -2.25, 3.125, 0.1, 7.0, -0.3, 2.2, 5.5]
    lanes = [x[4 + j] + x[j] for j in range(4)]
    total = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3])
    assert total == window_sum(x)
    assert bits(tavelo.SMA(8).batch_fast(x)[7]) == bits(total * (1.0 / 8))
    seed = -0.0
    for v in x:
        seed = seed + v
    assert bits(tavelo.EMA(8).batch_fast(x)[7]) == bits(seed / 8)
    w = -0.0
    for k, v in enumerate(x):
        w = w + (k + 1.0) * v
    assert bits(tavelo.WMA(8).batch_fast(x)[7]) == bits(w * (1.0 / (((8 + 1.0) * 8) * 0.5)))


@pytest.mark.parametrize("n", [1, 3, 5, 8, 13, 21])
def test_every_lap_starts_from_a_fresh_window(n):
    # Outputs n - 1 + 16 n k are taken from the window itself, not slid.
    x = [float(v) for v in walk(16 * n * 5 + n + 3, seed=n)]
    sma = tavelo.SMA(n).batch_fast(x)
    wma = tavelo.WMA(n).batch_fast(x)
    inv = 1.0 / (((n + 1.0) * n) * 0.5)
    for t in range(n - 1, len(x), 16 * n):
        window = x[t - n + 1 : t + 1]
        assert bits(sma[t]) == bits(window_sum(window) * (1.0 / n))
        w = -0.0
        for k, v in enumerate(window):
            w = w + (k + 1.0) * v
        assert bits(wma[t]) == bits(w * inv)


def test_sma_period_one_restarts_each_lap():
    x = list(walk(100, seed=1))
    x[0] = -0.0
    out = tavelo.SMA(1).batch_fast(x)
    assert bits(out[0]) == bits(0.0)  # -0.0 comes out as +0.0
    for i in (16, 32, 48, 64, 80, 96):
        assert out[i] == x[i]  # lap starts: a fresh window sum
    assert_close(out, x, 200.0)


@pytest.mark.parametrize("name", ["EMA", "SMMA", "DEMA", "TEMA"])
def test_period_one_averages_return_their_inputs(name):
    x = walk(777, seed=2)
    assert [float(v) for v in make(name, 1).batch_fast(x)] == [float(v) for v in x]


@pytest.mark.parametrize("name,n,short_len,nans", [
    ("DEMA", 3, 4, 4), ("TEMA", 3, 6, 6), ("HMA", 9, 10, 10), ("HMA", 3, 3, 3),
    ("HMA", 1, 0, 0), ("TRIMA", 10, 9, 9), ("TRIMA", 1, 0, 0), ("SMMA", 5, 4, 4),
    ("RSI", 14, 14, 14),
])
def test_warm_up_boundaries(name, n, short_len, nans):
    x = walk(short_len + 1, seed=n)
    # One short of the first value: the exact road.
    a, b = make(name, n), make(name, n)
    assert bit_list(a.batch_fast(x[:short_len])) == bit_list(b.batch(x[:short_len]))
    # Exactly long enough: the prefix of NaNs and one value.
    out = make(name, n).batch_fast(x)
    assert len(out) == short_len + 1 and sum(math.isnan(v) for v in out) == nans
    assert not math.isnan(out[-1])
    exact = make(name, n).batch(x)
    if name in EXACT_FIRST:
        assert bits(out[-1]) == bits(exact[-1])
    else:
        assert_close(out, exact, value_scale(name, x))


def test_smma_of_exactly_its_period_is_the_plain_mean():
    x = [1.0, 2.5, 4.0, -3.5, 10.0]
    out = tavelo.SMMA(5).batch_fast(x)
    assert all(math.isnan(v) for v in out[:4])
    assert bits(out[4]) == bits((((((0.0 + 1.0) + 2.5) + 4.0) - 3.5) + 10.0) / 5)


def test_rsi_on_constant_falling_and_rising_prices():
    n = 14
    flat = tavelo.RSI(n).batch_fast([5.0] * 2000)
    assert all(v == 50.0 for v in flat[n:])
    falling = tavelo.RSI(n).batch_fast([1000.0 - 0.25 * i for i in range(2000)])
    assert all(bits(v) == bits(0.0) for v in falling[n:])
    rising = tavelo.RSI(n).batch_fast([0.25 * i for i in range(2000)])
    assert all(abs(v - 100.0) <= 1e-13 for v in rising[n:])


# ---- windows of zeros sum to exactly zero


ZERO_RUN = [0.1, 0.7, 0.2, 1e-3, 3.3] + [0.0] * 25 + [-0.0] * 15 + [0.3, 0.0, 0.9] + [0.0] * 60


@pytest.mark.parametrize("name", ["SMA", "WMA", "TRIMA", "HMA"])
@pytest.mark.parametrize("n", [1, 2, 3, 5, 9])
def test_windows_of_zeros_give_exactly_zero(name, n):
    x = ZERO_RUN * 3
    out = make(name, n).batch_fast(x)
    span = shortest(name, n)  # the inputs behind one output
    for i in range(span - 1, len(x)):
        if all(v == 0.0 for v in x[i - span + 1 : i + 1]):
            assert bits(out[i]) == bits(0.0), i
    assert_close(out, make(name, n).batch(x), 10.0)


# ---- independent NumPy references


def wma_ref(x, n):
    w = np.arange(1.0, n + 1.0)
    return np.convolve(x, w[::-1], mode="valid") / w.sum()


def sma_ref(x, n):
    return np.convolve(x, np.ones(n), mode="valid") / n


def recurrence(x, alpha, beta, seed):
    out = [seed]
    for v in x:
        out.append(alpha * v + beta * out[-1])
    return np.asarray(out)


def ema_ref(x, n):
    a = 2.0 / (n + 1.0)
    return recurrence(x[n:], a, 1.0 - a, np.mean(x[:n]))


def smma_ref(x, n):
    return recurrence(x[n:], 1.0 / n, (n - 1.0) / n, np.mean(x[:n]))


def dema_ref(x, n):
    e1 = ema_ref(x, n)
    e2 = ema_ref(e1, n)
    return 2 * e1[n - 1 :] - e2


def tema_ref(x, n):
    e1 = ema_ref(x, n)
    e2 = ema_ref(e1, n)
    e3 = ema_ref(e2, n)
    return 3 * e1[2 * n - 2 :] - 3 * e2[n - 1 :] + e3


def hma_ref(x, n):
    h, s = max(1, n // 2), max(1, round(math.sqrt(n)))
    full = wma_ref(x, n)
    half = wma_ref(x, h)[n - h :]
    return wma_ref(2 * half - full, s)


def trima_ref(x, n):
    p1 = n - n // 2
    return sma_ref(sma_ref(x, p1), n // 2 + 1)


def rsi_ref(x, n):
    d = np.diff(x)
    g, l = np.maximum(d, 0.0), np.maximum(-d, 0.0)
    ag = recurrence(g[n:], 1.0 / n, (n - 1.0) / n, np.mean(g[:n]))
    al = recurrence(l[n:], 1.0 / n, (n - 1.0) / n, np.mean(l[:n]))
    return 100.0 * ag / (ag + al)


REFS = {"SMA": sma_ref, "EMA": ema_ref, "WMA": wma_ref, "HMA": hma_ref, "TRIMA": trima_ref,
        "DEMA": dema_ref, "TEMA": tema_ref, "SMMA": smma_ref, "RSI": rsi_ref}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("n", [2, 9, 20])
def test_numpy_reference(name, n):
    x = walk(4000, seed=n + 40)
    got = as_array(make(name, n).batch_fast(x))
    want = REFS[name](x, n)
    k = prefix(name, n)
    assert len(want) == len(x) - k
    np.testing.assert_allclose(got[k:], want, rtol=1e-10, atol=1e-10 * value_scale(name, x))


# ---- the per-thread scratch buffer


def test_scratch_buffer_users_on_several_threads():
    inputs = [walk(m, seed=m) for m in (5000, 300, 20000, 64, 7000)]
    want = {(name, i): bit_list(make(name, 12).batch_fast(x))
            for name in ("HMA", "TRIMA") for i, x in enumerate(inputs)}
    got, errors = {}, []

    def work(order):
        try:
            for i in order:
                for name in ("HMA", "TRIMA"):
                    got[(name, i, tuple(order))] = bit_list(make(name, 12).batch_fast(inputs[i]))
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    orders = [[0, 1, 2, 3, 4], [2, 3, 0, 4, 1], [4, 3, 2, 1, 0]]
    threads = [threading.Thread(target=work, args=(o,)) for o in orders]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    for (name, i, _), v in got.items():
        assert v == want[(name, i)]


def test_scratch_buffer_shared_with_the_median_batches():
    # AwesomeOscillator and AcceleratorOscillator gather their medians in the
    # same per-thread buffer: interleaved with the kernels' borrows, on several
    # threads, each answers what it answers alone.
    def bars(m, seed):
        x = walk(m, seed=seed)
        return x + 1.0 + (np.arange(m) % 3), x - 1.0 - (np.arange(m) % 5) * 0.5

    inputs = [bars(m, seed=m) for m in (20000, 300, 40000, 7)]
    users = {
        "AO": lambda h, l: tavelo.AwesomeOscillator(5, 34).batch(h, l),
        "AC": lambda h, l: tavelo.AcceleratorOscillator(5, 34, 5).batch(h, l),
        "HMA": lambda h, l: tavelo.HMA(12).batch_fast(h),
    }
    want = {(name, i): bit_list(f(*inputs[i])) for name, f in users.items()
            for i in range(len(inputs))}
    errors = []

    def work(order):
        try:
            for i in order:
                for name, f in users.items():
                    assert bit_list(f(*inputs[i])) == want[(name, i)], (name, i)
        except Exception as e:  # pragma: no cover - reported below
            errors.append(e)

    threads = [threading.Thread(target=work, args=(o,)) for o in ([0, 1, 2, 3], [3, 2, 1, 0])]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors


def test_a_grown_scratch_buffer_serves_shorter_inputs():
    small = walk(200, seed=1)
    first = bit_list(tavelo.HMA(16).batch_fast(small))
    tavelo.TRIMA(30).batch_fast(walk(50000, seed=2))  # grows this thread's buffer
    assert bit_list(tavelo.HMA(16).batch_fast(small)) == first
