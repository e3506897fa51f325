"""RSI.batch on a fresh object checks its inputs a chunk at a time as its
steady loop reaches them: a non-finite input anywhere (in the warm-up, at a
chunk edge, at a block edge inside a chunk, among the last values of a block
that are not a multiple of four, last) must still give, bit for bit, what the
same update calls give, and leave the same state, at every processor level."""
import numpy as np
import pytest

import tavelo
from level_rows import PRELUDE, run_at_level

NAN = float("nan")
INF = float("inf")
CHUNK = 2048
BLOCK = 256  # the fused loop's averages are kept and turned into values a block at a time


def walk(n, seed):
    return np.cumsum(np.random.default_rng(seed).normal(size=n)) + 100.0


def bits(values):
    return np.asarray([NAN if v is None else v for v in values], dtype=np.float64).view(np.uint64)


def positions(n, length):
    first = n + 1  # the first input of the steady loop
    at = {0, n - 1, n, first, first + 1, first + CHUNK - 1, first + CHUNK, first + CHUNK + 1,
          first + 2 * CHUNK - 1, first + 2 * CHUNK, length - 2, length - 1}
    return sorted(i for i in at if 0 <= i < length)


@pytest.mark.parametrize("n", [1, 2, 14])
@pytest.mark.parametrize("bad", [NAN, INF, -INF])
def test_a_non_finite_input_anywhere_gives_the_updates(n, bad):
    length = 2 * CHUNK + 300
    x = walk(length, seed=n)
    after = [101.0, NAN, 99.5, 100.25]
    for pos in positions(n, length):
        y = x.copy()
        y[pos] = bad
        y[(pos * 7 + 3) % length] = bad  # and a second one elsewhere
        a, b = tavelo.RSI(n), tavelo.RSI(n)
        got = a.batch(y)
        want = [b.update(v) for v in y]
        assert np.array_equal(bits(got), bits(want)), pos
        tail_a = [a.update(v) for v in after]
        tail_b = [b.update(v) for v in after]
        assert np.array_equal(bits(tail_a), bits(tail_b)), pos
        assert a.value == b.value or (a.value != a.value and b.value != b.value)


@pytest.mark.parametrize("length", [15, 16, 14 + CHUNK, 15 + CHUNK, 16 + CHUNK, 3 * CHUNK + 5])
def test_finite_inputs_across_chunk_edges_give_the_updates(length):
    x = walk(length, seed=length)
    a, b = tavelo.RSI(14), tavelo.RSI(14)
    assert np.array_equal(bits(a.batch(x)), bits([b.update(v) for v in x]))
    more = (100.0, 101.0)
    assert np.array_equal(bits([a.update(v) for v in more]), bits([b.update(v) for v in more]))


@pytest.mark.parametrize("split", [0, 5, 15, 16, 3000])
@pytest.mark.parametrize("bad_at", [None, 100, 2047, 2048 + 20, 5000])
def test_a_batch_on_a_seeded_object_gives_the_updates(split, bad_at):
    # The second batch starts on a state the first one left (warming or
    # seeded); its chunks of finite inputs run the steady loop from that state.
    x = walk(3 * CHUNK + 77, seed=split + 1)
    if bad_at is not None:
        x[bad_at] = NAN
    a, b = tavelo.RSI(14), tavelo.RSI(14)
    got = list(a.batch(x[:split])) + list(a.batch(x[split:]))
    want = [b.update(v) for v in x]
    assert np.array_equal(bits(got), bits(want))
    assert a.value == b.value
    more = (100.0, NAN, 101.0)
    assert np.array_equal(bits([a.update(v) for v in more]), bits([b.update(v) for v in more]))


@pytest.mark.parametrize("tail", [0, 1, 2, 3])
@pytest.mark.parametrize("offset", [BLOCK - 1, BLOCK, BLOCK + 1, 2 * BLOCK + 3, CHUNK - 2])
def test_a_non_finite_input_at_a_block_edge_or_in_the_last_values(offset, tail):
    # The inputs are checked four at a time beside the values of a block, and
    # one at a time for the last one to three values of a chunk's last block.
    n = 14
    length = n + 1 + CHUNK + 8 * BLOCK + tail
    x = walk(length, seed=offset + tail)
    for pos in (n + 1 + offset, length - 1 - tail // 2):
        y = x.copy()
        y[pos] = NAN
        a, b = tavelo.RSI(n), tavelo.RSI(n)
        assert np.array_equal(bits(a.batch(y)), bits([b.update(v) for v in y])), pos
        assert a.value == b.value


LEVEL_SCRIPT = PRELUDE + r"""
rng = np.random.default_rng(7)
walk = np.cumsum(rng.normal(size=6000)) + 100.0
flat = np.round(walk)                           # zero changes of both signs of zero
zeros = np.zeros(6000); zeros[::3] = -0.0
swing = np.where(rng.random(6000) < 0.5, 1.7e308, -1.7e308)  # changes that overflow
gaps = walk.copy(); gaps[rng.integers(0, 6000, size=9)] = math.nan; gaps[4000] = math.inf
for name, x in (("walk", walk), ("flat", flat), ("zeros", zeros), ("swing", swing),
                ("gaps", gaps)):
    for n in (1, 2, 14):
        o = tavelo.RSI(n)
        got = list(o.batch(x[:2500])) + list(o.batch(x[2500:]))
        after = [o.update(v) for v in (100.0, math.nan, 101.5)]
        print(name, n, hashlib.sha256(b"".join(bits(v) for v in got + after)).hexdigest())
"""


def test_every_level_gives_the_same_bits():
    lines = run_at_level(LEVEL_SCRIPT, 0)
    assert len(lines) == 15
    assert run_at_level(LEVEL_SCRIPT, 1) == lines
