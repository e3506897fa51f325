"""The batches that run several windows side by side in vector lanes equal the
update loop bit for bit, at every processor level, and give the same bits at
each: the five rolling least-squares classes (whole re-summation segments, 8
or 16 at a time) and CTI (whole windows of finite inputs, 4 to 16 at a time).

Each level runs in its own interpreter with TAVELO_CPU_LEVEL set. There every
case feeds a series through update, and the same series through batch cut into
pieces (later pieces start on a used state: mid-warm-up, mid-segment, after a
ring wrap, on a re-summation bar), followed by a few updates on the batched
object (so the state a batch leaves is checked too); answers are compared as
exact bit patterns, NaN payloads included.

The series reach what makes a group of segments leave the lanes: NaN and
infinities, values past the bound of the lanes (1e145, and overflowing ones),
inputs equal to the one before (short ties the exact count lets through, runs
of n and more equal values that re-sum the window and zero its sums), signed
zeros; and periods past the lane rows held at a time (64).
"""

import pytest

from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r"""
def exact(v):
    return struct.pack("<d", math.nan if v is None else v)

def series(kind, n, seed):
    rng = np.random.default_rng(seed)
    length = 40 * n + 150
    x = rng.normal(size=length).cumsum() + 100.0
    if kind == "gaps":
        for at in rng.integers(0, length, size=length // 97):
            x[at] = (math.nan, math.inf, -math.inf)[at % 3]
        x[length // 2:length // 2 + n + 2] = math.nan
    elif kind == "ties":
        # Many inputs equal to the one before in the first half; in the second,
        # runs of n - 1, n and n + 1 equal inputs in a walk.
        x[:length // 2] = np.round(x[:length // 2] * 0.5) * 2.0
        for start in range(length // 2, length, 9 * n + 5):
            x[start:start + n - 1 + (start % 3)] = x[start] + 0.1
    elif kind == "zeros":
        for start in range(5 * n, length, 11 * n + 3):
            x[start:start + n + 2] = 0.0
            x[start + n + 2:start + 2 * n + 4] = -0.0
    elif kind == "bound":
        x = x * 1e142
        x[length // 3] = 1e145
        x[length // 3 + 1] = -1e145
        x[length // 2] = 1.0000000000000002e145
        x[2 * length // 3] = 1.7e308
        x[2 * length // 3 + 1] = -1.7e308
    elif kind == "tiny":
        x = (x - 100.0) * 1e-300
    return [float(v) for v in x]

CLASSES = {
    "LinearRegression": tavelo.LinearRegression,
    "TSF": tavelo.TSF,
    "LINEARREG_INTERCEPT": tavelo.LINEARREG_INTERCEPT,
    "LinRegSlope": tavelo.LinRegSlope,
    "LinRegAngle": tavelo.LinRegAngle,
    "CTI": tavelo.CTI,
}

for name, cls in CLASSES.items():
    for n in (2, 3, 14, 20, 66):
        for kind in ("walk", "gaps", "ties", "zeros", "bound", "tiny"):
            x = series(kind, n, seed=n * 31 + len(kind))
            ref = cls(n)
            want = [ref.update(v) for v in x]
            obj = cls(n)
            got = []
            cuts = sorted({0, 1, n - 1, n + 3, 2 * n, 19 * n + 5, len(x) - 3 * n, len(x)})
            for a, b in zip(cuts, cuts[1:]):
                got += list(obj.batch(np.asarray(x[a:b])))
            ready = obj.is_ready() == ref.is_ready()
            more = [101.5, 99.25, math.nan, 0.0, -0.0, 100.0] + [100.0 + i for i in range(2 * n)]
            want += [ref.update(v) for v in more]
            got += [obj.update(v) for v in more]
            whole = list(cls(n).batch(np.asarray(x)))
            same = [exact(v) for v in got] == [exact(v) for v in want]
            same_whole = [exact(v) for v in whole] == [exact(v) for v in want[:len(x)]]
            digest = hashlib.sha256(b"".join(exact(v) for v in want)).hexdigest()[:16]
            print(name, n, kind, digest, "same" if same and same_whole and ready else "DIFFERS")
"""

LEVELS = (0, 1, 2)


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in LEVELS}


@pytest.mark.parametrize("level", LEVELS)
def test_batch_equals_update(runs, level):
    assert len(runs[level]) == 6 * 5 * 6
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0] and runs[2] == runs[0]
