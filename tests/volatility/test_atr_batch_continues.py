"""ATR.batch on an object that is already seeded (a batch after a batch, or a
later chunk of a long result) runs the recurrence from the kept average and
close: bit for bit what the same updates give."""
import numpy as np
import pytest

import tavelo


def columns(n, seed):
    rng = np.random.default_rng(seed)
    c = rng.normal(size=n).cumsum() + 100.0
    return c + rng.uniform(0.0, 2.0, n), c - rng.uniform(0.0, 2.0, n), c


def bits(values):
    return np.asarray([float("nan") if v is None else v for v in values]).view(np.uint64)


@pytest.mark.parametrize("period", [1, 3, 14])
@pytest.mark.parametrize("split", [0, 2, 13, 14, 15, 400])
def test_batch_after_batch_gives_the_updates(period, split):
    h, l, c = columns(1000, seed=period * 31 + split)
    a, b = tavelo.ATR(period), tavelo.ATR(period)
    first = a.batch(h[:split], l[:split], c[:split])
    got = list(first) + list(a.batch(h[split:], l[split:], c[split:]))
    want = [b.update((z, x, y, z, 0.0, 0)) for x, y, z in zip(h, l, c)]
    assert np.array_equal(bits(got), bits(want))
    probe = (100.0, 103.0, 97.0, 100.0, 0.0, 0)
    assert np.array_equal(bits([a.update(probe)]), bits([b.update(probe)]))
    assert list(a.batch([], [], [])) == []
