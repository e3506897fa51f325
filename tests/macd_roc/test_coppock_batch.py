"""Coppock's batch takes the two rates of change of a chunk of finite inputs two
at a time, straight from the column, and any other chunk through the rings one
input at a time. Both must give update's bits at every processor level: at the
chunk edges (4,096 inputs), in warm-up, with NaN, infinities and zeros (as the
value n inputs back, whose change is exactly 0) near the edges, with changes
that overflow, and for the state a batch leaves (a batch after updates, updates
after a batch).

Each level runs in its own interpreter with TAVELO_CPU_LEVEL set.
"""

import pytest

from level_rows import PRELUDE, run_at_level

CHUNK = 4096

SCRIPT = PRELUDE + r"""
CHUNK = 4096

def series(kind, length, seed):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=length).cumsum() + 100.0
    if kind == "gap_at_edges":
        for at in (CHUNK - 1, CHUNK, 2 * CHUNK + 3, length - 1):
            if at < length:
                x[at] = (math.nan, math.inf, -math.inf, math.nan)[at % 4]
    elif kind == "nan_run":
        x[CHUNK - 5:CHUNK + 20] = math.nan
    elif kind == "zeros":
        # Zeros of both signs as the old values, alone and in runs, and
        # around the chunk edge.
        for at in range(7, length, 97):
            x[at] = 0.0 if at % 2 else -0.0
        x[CHUNK - 3:CHUNK + 17] = -0.0
        x[2 * CHUNK + 40:2 * CHUNK + 60] = 0.0
    elif kind == "overflow":
        # Changes that overflow: infinite rates of both signs, their sum NaN.
        for at in range(30, length, 211):
            x[at] = 1.7e308 if at % 3 else -1.7e308
            x[at + 1] = 1e-300
    elif kind == "tiny":
        x = x * 1e-300
    return [float(v) for v in x]

PERIODS = [(14, 11, 10), (1, 1, 1), (2, 5, 3), (5, 2, 1), (7, 7, 4), (40, 3, 6)]
for periods in PERIODS:
    for kind in ("walk", "gap_at_edges", "nan_run", "zeros", "overflow", "tiny"):
        for length in (CHUNK - 1, CHUNK + 1, 2 * CHUNK + 45):
            x = series(kind, length, seed=sum(periods) + length)
            ref = tavelo.Coppock(*periods)
            want = [ref.update(v) for v in x]
            more = [101.5, 0.0, 99.25, -0.0, math.nan, 100.0, 98.0]
            want += [ref.update(v) for v in more]
            # Pieces that start mid-warm-up, on a chunk edge and past one, and
            # updates between and after them.
            obj = tavelo.Coppock(*periods)
            got = [obj.update(v) for v in x[:3]]
            cuts = sorted(c for c in {3, 3 + max(periods), CHUNK - 2, CHUNK + 1, length} if c <= length)
            for a, b in zip(cuts, cuts[1:]):
                got += rows(obj.batch(np.asarray(x[a:b])), 1)
            got += [obj.update(v) for v in more]
            whole = tavelo.Coppock(*periods)
            got_whole = rows(whole.batch(np.asarray(x)), 1)
            after = [whole.update(v) for v in more]
            same = ([bits(v) for v in got] == [bits(v) for v in want]
                    and [bits(v) for v in got_whole + after] == [bits(v) for v in want]
                    and whole.value == ref.value)
            digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
            print(periods, kind, length, digest, "same" if same else "DIFFERS")
"""


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_batch_equals_update(runs, level):
    assert len(runs[level]) == 6 * 6 * 3
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0]


def test_chunk_of_exact_values():
    # Hand values, past the first chunk so that the pairs are taken from the
    # column: the changes over 2 and 1 inputs of 1, 2, 4, 8 ... are 300 and
    # 100, so every sum is 400 and so is the average of equal sums, except
    # around the drops back to 1; a zero of either sign as the old value gives
    # a change of exactly 0.
    import math

    import tavelo

    xs = [2.0 ** (k % 40) for k in range(2 * CHUNK + 9)]
    got = list(tavelo.Coppock(2, 1, 3).batch(xs))
    assert all(math.isnan(v) for v in got[:4])
    drops = {k for k in range(len(xs)) if k % 40 < 2}
    steady = [k for k in range(4, len(xs)) if drops.isdisjoint(range(k - 2, k + 1))]
    assert len(steady) > CHUNK + 3000 and all(got[k] == 400.0 for k in steady)

    zs = [5.0] * (CHUNK + 5) + [0.0, -0.0, 5.0, 5.0, 5.0, 10.0]
    got = list(tavelo.Coppock(2, 2, 1).batch(zs))
    assert got[CHUNK + 5:] == [-200.0, -200.0, 0.0, 0.0, 0.0, 200.0]
