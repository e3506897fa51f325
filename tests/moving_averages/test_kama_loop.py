"""KAMA's seeded batch loop against its update steps, bit for bit, at every
processor level.

The loop takes its finite inputs in blocks of 512 (a block of 512 finite
inputs in a row copied at once, a block with gaps gathered one input at a
time), keeps them in a linear buffer of 4096 values that moves its last window
to the front when full, and makes each input's smoothing constant a few inputs
(two or four lanes at a time) ahead of the average's step. The cases put NaN,
infinities, flat runs (a path length of zero), zeros of both signs and changes
that overflow at and beside those edges, cut the batch there, and end a batch
right where the buffer moves (the window it leaves behind must be whole).
"""
import pytest

from level_rows import PRELUDE, run_at_level

BLOCK = 512

SCRIPT = PRELUDE + r"""
BLOCK = 512
INF, NAN = math.inf, math.nan

def column(kind, m, seed):
    rng = np.random.default_rng(seed)
    s = m + 1  # the first block starts once the window is full
    x = list(rng.normal(size=5 * BLOCK + 300).cumsum() + 100.0)
    edges = [s + k * BLOCK for k in range(1, 5)]
    for e in edges:
        if kind == "gaps":
            for at in (e - 1, e, e + 1, e + 7):
                x[at] = (NAN, INF, -INF, NAN)[at % 4]
        elif kind == "flat":
            x[e - m - 3:e + 5] = [x[e - m - 3]] * (m + 8)
            x[e + 9:e + 13 + m] = [(-1.0) ** j * 0.0 for j in range(m + 4)]
        elif kind == "huge":
            x[e - 2:e + 3] = [1.7e308, -1.7e308, 1.7e308, 1.7e308, -1.7e308]
    return x

def cuts(m, n):
    s = m + 1
    at = {0, 1, s, s + 1, s + 3, s + 8, s + 9, s + 13, s + BLOCK - 1, s + BLOCK, s + BLOCK + 1,
          s + 2 * BLOCK + 5, s + 3 * BLOCK - 9, n - 3, n}
    # pieces of 7 to 25 inputs: the look-ahead's lead-in and tail
    k = s + 13
    for piece in range(7, 26):
        k += piece
        at.add(k)
    return sorted(c for c in at if 0 <= c <= n)

for m in (1, 2, 3, 10, 21, 200):
    for kind in ("walk", "gaps", "flat", "huge"):
        x = column(kind, m, seed=m * 7 + len(kind))
        make = lambda: tavelo.KAMA(m, 2, 30)
        ref = make()
        want = [ref.update(v) for v in x]
        got, obj = [], make()
        c = cuts(m, len(x))
        for a, b in zip(c, c[1:]):
            got += rows(obj.batch(np.asarray(x[a:b])), 1)
        tail = [101.5, NAN, 99.25, 0.0, -0.0, 100.0]
        want += [ref.update(v) for v in tail]
        got += [obj.update(v) for v in tail]
        whole = rows(make().batch(np.asarray(x)), 1)
        same = [bits(v) for v in got] == [bits(v) for v in want]
        same_whole = [bits(v) for v in whole] == [bits(v) for v in want[:len(x)]]
        digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
        print("cuts", m, kind, digest, "same" if same and same_whole else "DIFFERS")

# A batch whose finite inputs end at, before or after the buffer's move, then
# gaps: the window it leaves must be the last m + 1 finite inputs.
for m in (1, 10, 100):
    rng = np.random.default_rng(m)
    for blocks in (6, 7, 8):
        for extra in (-1, 0, 1):
            n = m + 1 + blocks * BLOCK + extra
            x = list(rng.normal(size=n).cumsum() + 50.0) + [NAN, INF]
            ref, obj = tavelo.KAMA(m, 2, 30), tavelo.KAMA(m, 2, 30)
            want = [ref.update(v) for v in x] + [ref.update(v) for v in (51.0, 49.5)]
            got = rows(obj.batch(np.asarray(x)), 1) + [obj.update(v) for v in (51.0, 49.5)]
            same = [bits(v) for v in got] == [bits(v) for v in want]
            digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
            print("move", m, blocks, extra, digest, "same" if same else "DIFFERS")
"""


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1, 2)}


@pytest.mark.parametrize("level", (0, 1, 2))
def test_batch_equals_update(runs, level):
    assert len(runs[level]) == 6 * 4 + 3 * 3 * 3
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0]
    assert runs[2] == runs[0]
