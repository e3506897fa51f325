"""ATR.batch_fast checks its columns as its kernel reads them, not in a pass
before: an invalid bar anywhere (in the seed, in a group of eight past the
first blocks, in the last bars) refuses the whole input with the plain
ValueError of batch and feeds nothing, on the fast road and on the exact one."""
import numpy as np
import pytest

import tavelo

TEXT = "high, low, close must be finite with low <= close <= high"
NAN = float("nan")
INF = float("inf")


def columns(n, seed=5):
    rng = np.random.default_rng(seed)
    c = rng.normal(size=n).cumsum() + 100.0
    h = c + rng.uniform(0.0, 2.0, n)
    low = c - rng.uniform(0.0, 2.0, n)
    return h, low, c


BAD = [  # (high, low, close) of the bad bar, given the bar's own values
    lambda h, l, c: (NAN, l, c),
    lambda h, l, c: (h, -INF, c),
    lambda h, l, c: (h, l, h + 1.0),   # close above the high
    lambda h, l, c: (h, l, l - 1.0),   # close below the low
    lambda h, l, c: (h, l, NAN),
]


def expect_refused(obj, h, l, c):
    with pytest.raises(ValueError) as e:
        obj.batch_fast(h, l, c)
    assert str(e.value) == TEXT


@pytest.mark.parametrize("k", [0, 13, 14, 600, 1037, 2046, 2049])
@pytest.mark.parametrize("bad", BAD)
def test_a_bad_bar_anywhere_refuses_the_fresh_fast_road(k, bad):
    h, l, c = columns(2050)
    h[k], l[k], c[k] = bad(h[k], l[k], c[k])
    a = tavelo.ATR(14)
    expect_refused(a, h, l, c)
    assert not a.is_ready()
    # Nothing was fed: the object goes on as a fresh one.
    good = columns(40, seed=9)
    assert np.array_equal(np.asarray(a.batch_fast(*good)), np.asarray(tavelo.ATR(14).batch_fast(*good)),
                          equal_nan=True)


@pytest.mark.parametrize("k", [3, 700])
def test_a_bad_bar_refuses_the_exact_road_too(k):
    h, l, c = columns(1000)
    # A valid bar beyond the fast road's limit sends the call to the exact road
    # before the bad bar is reached.
    h[1], l[1], c[1] = 3e100, 1e100, 2e100
    h[k], c[k] = l[k] - 1.0, l[k] - 1.0
    expect_refused(tavelo.ATR(14), h, l, c)
    # An object already fed takes the exact road at once.
    a = tavelo.ATR(14)
    a.update((c[0], h[0], l[0], c[0], 0.0, 0))
    expect_refused(a, h, l, c)
    assert not a.is_ready()


def test_valid_bars_beyond_the_limit_run_the_exact_batch():
    h, l, c = columns(1500)
    h[1200], l[1200], c[1200] = 3e100, -1e101, 0.0
    fast, exact = tavelo.ATR(14), tavelo.ATR(14)
    got = np.asarray(fast.batch_fast(h, l, c))
    want = np.asarray(exact.batch(h, l, c))
    assert got.tobytes() == want.tobytes()
    probe = (100.0, 101.0, 99.0, 100.0, 0.0, 0)
    assert fast.update(probe) == exact.update(probe)
