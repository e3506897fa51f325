"""The exact batches' steady loops equal the update loop at every processor level.

Each level runs in its own interpreter with TAVELO_CPU_LEVEL set. There, every
case feeds one series through update, and the same series through batch cut
into pieces (so later pieces start on a used state, mid-window and mid-lap),
followed by a few updates on the batched object (so the state the loops leave
behind is checked too); the two runs must agree bit for bit, and their digest
must be the same at every level.

The series reach the loops' rare paths: a window's wrap and lap ends, the
re-summation points of the plain and weighted sums (16 window laps), the
linear buffer's shift in KAMA (4096 values), the re-centring of the
Bollinger sums (every window length), NaN and infinities between
values, runs of zeros longer than a window (the exact-zero repair), runs of
equal values and of signed zeros, and values whose sums overflow and recover.
"""

import pytest

from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r"""
def series(kind, n, seed):
    rng = np.random.default_rng(seed)
    length = max(40 * n + 50, 600) if kind != "long" else 9000
    x = rng.normal(size=length).cumsum() + 100.0
    if kind == "gaps":
        for at in rng.integers(0, length, size=length // 17):
            x[at] = (math.nan, math.inf, -math.inf)[at % 3]
    elif kind == "zeros":
        for start in range(n + 3, length, 8 * n + 11):
            x[start:start + 2 * n + 3] = 0.0
        x[length // 2:length // 2 + n + 2] = -0.0
    elif kind == "ties":
        for start in range(0, length, 5 * n + 7):
            x[start:start + 2 * n] = x[start]
        x[length // 3:length // 3 + 3 * n] = -0.0
    elif kind == "huge":
        for at in range(2 * n + 1, length, 9 * n + 5):
            x[at] = 1.7e308 if at % 2 else -1.7e308
            x[at + 1] = 1.7e308
    return [float(v) for v in x]

CLASSES = {
    "SMA": (lambda n: tavelo.SMA(n), 1),
    "EMA": (lambda n: tavelo.EMA(n), 1),
    "WMA": (lambda n: tavelo.WMA(n), 1),
    "DEMA": (lambda n: tavelo.DEMA(n), 1),
    "TEMA": (lambda n: tavelo.TEMA(n), 1),
    "RSI": (lambda n: tavelo.RSI(n), 1),
    "KAMA": (lambda n: tavelo.KAMA(n, 2, 30), 1),
    "MACD": (lambda n: tavelo.MACD(n, n + 3, 4), 3),
    "BollingerBands": (lambda n: tavelo.BollingerBands(n, 2.0), 4),
}
PERIODS = {"KAMA": (1, 2, 10, 1024, 1025)}

for name, (make, width) in CLASSES.items():
    for n in PERIODS.get(name, (1, 2, 5, 30)):
        for kind in ("walk", "gaps", "zeros", "ties", "huge", "long"):
            x = series(kind, n, seed=n * 31 + len(kind))
            ref = make(n)
            want = [ref.update(v) for v in x]
            got = []
            obj = make(n)
            cuts = [0, 1, n, 3 * n + 1, len(x) // 2, len(x) - 5, len(x)]
            for a, b in zip(cuts, cuts[1:]):
                if b > a:
                    got += rows(obj.batch(np.asarray(x[a:b])), width)
            tail = [101.5, math.nan, 99.25, 0.0, -0.0, 100.0]
            want += [ref.update(v) for v in tail]
            got += [obj.update(v) for v in tail]
            # A whole-series batch on a fresh object takes the fresh roads.
            whole = rows(make(n).batch(np.asarray(x)), width)
            same = [bits(v) for v in got] == [bits(v) for v in want]
            same_whole = [bits(v) for v in whole] == [bits(v) for v in want[:len(x)]]
            digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
            verdict = "same" if same and same_whole else "DIFFERS"
            print(name, n, kind, digest, verdict)
"""


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1, 2)}


@pytest.mark.parametrize("level", (0, 1, 2))
def test_batch_equals_update(runs, level):
    assert len(runs[level]) == 222
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0]
    assert runs[2] == runs[0]
