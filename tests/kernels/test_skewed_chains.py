"""The chained exponential averages' exact batches (DEMA, TEMA, T3) step their
seeded stages a block of 512 rows at a time with the chain skewed: stage k
takes the input k rows back, each stage's values kept by row and the answers
combined a few rows behind. A block whose feeding stages do not all end finite
(a NaN or infinite input in it) is answered again one row at a time from the
values it started with; the last rows of a batch, fewer than two per stage,
take the row loop as well. TRIX skews its three averages the same way within
each chunk of 512 rows (a chunk of fewer than three rows steps them in turn).

Each level runs in its own interpreter with TAVELO_CPU_LEVEL set. A case feeds
one column through update and through batch (whole, and cut into pieces, with
updates before a batch and after it, so the state the blocks leave is checked);
the two must agree bit for bit, and every level must give the same bits.

The columns put the rare rows where the blocks turn: the first steady row (the
skew's fill), the blocks' first and last rows, the drain of the last block,
the rows just before and after the two-per-stage remainder; a NaN or an
infinity at each of them; values near the largest double (the combination
overflows while every stage stays finite, and a seed sum that overflows leaves
a stage infinite before the steady rows); zeros of both signs.
"""

import pytest

from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r"""
BLOCK = 512
HUGE = 1.7e308

CLASSES = {
    "DEMA": (lambda n: tavelo.DEMA(n), 2),
    "TEMA": (lambda n: tavelo.TEMA(n), 3),
    "T3": (lambda n: tavelo.T3(n, 0.7), 6),
    "T3-v0": (lambda n: tavelo.T3(n, 0.0), 6),
    "T3-v1": (lambda n: tavelo.T3(n, 1.0), 6),
    "TRIX": (lambda n: tavelo.TRIX(n), 3),
}

def walk(length, seed):
    rng = np.random.default_rng(seed)
    return [float(v) for v in rng.normal(size=length).cumsum() + 100.0]

def column(kind, begin, stages, length, seed):
    # begin: the first row the steady loop takes (the warm-up's length).
    x = walk(length, seed)
    bad = (math.nan, math.inf, -math.inf)
    if kind == "edges":
        # Every turn of the blocks, in the fill, the body and the drain.
        offsets = (0, 1, stages - 2, stages - 1, stages, BLOCK - stages,
                   BLOCK - 2, BLOCK - 1)
        j = 0
        for block in range(begin, length, BLOCK):
            for off in offsets:
                if block + off < length and (block + off) % 3 == j % 3:
                    x[block + off] = bad[j % 3]
                j += 1
    elif kind == "tail":
        # The last block's drain and the row loop after it.
        for back in (1, stages, 2 * stages - 1, 2 * stages, 2 * stages + 1):
            if length - back >= begin:
                x[length - back] = bad[back % 3]
    elif kind == "lone":
        # One bad input: one block answered again, the next ones skewed.
        x[begin + BLOCK + 200] = math.nan
    elif kind == "huge":
        # Stages near the largest double: the combinations overflow.
        for i in range(begin, length):
            if i % 7 < 4:
                x[i] = HUGE if i % 2 else -HUGE
    elif kind == "flat-huge":
        for i in range(begin, length):
            x[i] = 1e308
    elif kind == "seed-overflow":
        # Stage one's seed sum overflows: every row after is refused.
        for i in range(min(2, length)):
            x[i] = HUGE
    elif kind == "zeros":
        for i in range(begin, length, 97):
            x[i:i + 40] = [0.0, -0.0] * 20
        x[begin:begin + 3 * stages] = [-0.0] * (3 * stages)
    return x[:length]

def run(name, make, n, x, cuts, before):
    ref = make(n)
    want = [ref.update(v) for v in x]
    obj = make(n)
    for v in before:
        obj.update(v)
    ref2 = make(n)
    for v in before:
        ref2.update(v)
    want2 = [ref2.update(v) for v in x]
    got = []
    for a, b in zip(cuts, cuts[1:]):
        if b > a:
            got += rows(obj.batch(np.asarray(x[a:b])), 1)
    tail = [101.5, math.nan, 99.25, -0.0, 100.0]
    got += [obj.update(v) for v in tail]
    want2 += [ref2.update(v) for v in tail]
    whole = rows(make(n).batch(np.asarray(x)), 1)
    same = ([bits(v) for v in got] == [bits(v) for v in want2]
            and [bits(v) for v in whole] == [bits(v) for v in want])
    if name.startswith("T3"):
        same = same and bits(obj.value) == bits(ref2.value)
    digest = hashlib.sha256(b"".join(bits(v) for v in want + want2)).hexdigest()[:16]
    return digest, same

count = 0
for name, (make, stages) in CLASSES.items():
    for n in (1, 2, 3, 7):
        begin = make(n).warmup_period()
        lengths = [begin + r for r in (2 * stages - 1, 2 * stages, 2 * stages + 1,
                                       BLOCK - 1, BLOCK, BLOCK + 1, BLOCK + 2,
                                       BLOCK + 2 * stages - 1,
                                       BLOCK + 2 * stages, 2 * BLOCK + 37)]
        for length in lengths:
            for kind in ("walk", "edges", "tail"):
                x = column(kind, begin, stages, length, seed=length + n)
                digest, same = run(name, make, n, x, [0, length], [])
                print(name, n, length, kind, digest, "same" if same else "DIFFERS")
        length = begin + 3 * BLOCK + 101
        for kind in ("walk", "edges", "tail", "lone", "huge", "flat-huge", "seed-overflow",
                     "zeros"):
            x = column(kind, begin, stages, length, seed=7 * n + len(kind))
            # Pieces that start mid-block, within the skew's reach of a
            # block's end, and one shorter than the row loop's remainder.
            cuts = [0, begin + 5, begin + BLOCK - 3, begin + BLOCK + stages,
                    begin + BLOCK + stages + 1, length - 2 * stages - 2, length]
            digest, same = run(name, make, n, x, cuts, [])
            print(name, n, kind, "split", digest, "same" if same else "DIFFERS")
            # Updates first: the batch starts on a seeded chain, its first
            # block at the batch's first row.
            digest, same = run(name, make, n, x[begin + 3:], [0, 40, length - begin - 3],
                               x[:begin + 3])
            print(name, n, kind, "after-updates", digest, "same" if same else "DIFFERS")
"""


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_skewed_blocks_equal_update(runs, level):
    assert len(runs[level]) == 6 * 4 * (10 * 3 + 8 * 2)
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_both_levels_give_the_same_bits(runs):
    assert runs[1] == runs[0]
