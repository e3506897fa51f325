"""TRIMA.batch_fast keeps its first averages in a buffer of a few thousand
values that slides along the input (the averages still to be read move to
its front when a lap would run past its end). Long inputs cross many such
moves: the values must still agree with batch, windows of zeros must still
give exactly zero, and the object must continue as a fresh one fed the tail."""
import numpy as np
import pytest

import tavelo
from kernel_cases import assert_close, value_scale, walk


@pytest.mark.parametrize("n", [2, 5, 20, 64, 300])
def test_long_inputs_across_buffer_moves(n):
    length = 30_000
    x = walk(length, seed=n)
    zeros = []
    for start in range(1000, length - 3 * n, 4093):
        x[start:start + 3 * n] = 0.0
        zeros += list(range(start + 2 * n, start + 3 * n))
    fast_obj, exact_obj = tavelo.TRIMA(n), tavelo.TRIMA(n)
    fast = np.asarray(fast_obj.batch_fast(x))
    exact = np.asarray(exact_obj.batch(x))
    assert_close(fast, exact, value_scale("TRIMA", x))
    # Windows of zeros alone (both averages over zeros only) are exactly zero.
    assert np.all(fast[zeros] == 0.0)
    tail = tavelo.TRIMA(n)
    for v in x[-tail.warmup_period():]:
        tail.update(v)
    for v in (101.0, 99.0, 0.0, 100.5):
        assert fast_obj.update(v) == tail.update(v)
