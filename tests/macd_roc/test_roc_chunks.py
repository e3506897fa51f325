"""The one-pass loops of the rate-of-change family (ROC, ROCP, ROCR, ROCR100,
MOM) and DPO at their chunk edges, at both processor levels.

Deep in a run of finite inputs these batches answer a whole chunk (256 values
for the rates of change, 2048 for DPO) in one pass that checks the inputs as
it reads them, and hand a chunk that holds a non-finite value (or, for DPO, a
zero or a huge value) back to the careful path. The series here put the
values that send a chunk back at the first, last and neighbouring places of a
chunk and just after a run's warm-up; put zero `old` values of both signs and
huge and tiny values where the one-pass loop meets them; and cut the batches
where the chunks fall at other places of the series. Each level runs in its
own interpreter with TAVELO_CPU_LEVEL set; there every case must give the
bits of update fed one input at a time, leave the object where those updates
leave it, and the answers must be the same bits at both levels.
"""

import pytest

from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r"""
CHUNK = {"DPO": 2048}
EDGES = (1, 255, 256, 257, 511, 512, 513, 2047, 2048, 2049, 4095, 4096)

def walk(length, seed):
    rng = np.random.default_rng(seed)
    return [float(v) for v in rng.normal(size=length).cumsum() + 100.0]

def series(kind, n, seed):
    x = walk(4500 + 3 * n, seed)
    length = len(x)
    if kind == "walk":
        pass
    elif kind == "bad_at_edges":
        # A non-finite value on each chunk edge and its neighbours, in turn.
        bad = (math.nan, math.inf, -math.inf)
        for i, at in enumerate(EDGES):
            x[at - 1 + i % 3] = bad[i % 3]
    elif kind == "bad_runs":
        # Non-finite runs ending just before an edge, so that a chunk starts
        # inside a run's first n values, and one as long as the window.
        for at in (250, 2040, 4090):
            x[at:at + 5] = [math.nan] * 5
        x[1000:1000 + n + 1] = [math.inf] * (n + 1)
    elif kind == "zero_old":
        # Zeros of both signs where later inputs meet them as old values,
        # in runs and alone, on and off the edges.
        for i, at in enumerate(range(300, length, 97)):
            x[at] = 0.0 if i % 2 else -0.0
        for at in (255, 256, 2047, 2048):
            x[at] = -0.0
        x[3000:3000 + n + 2] = [0.0] * (n + 2)
    elif kind == "zero_lead":
        # Zeros in the window just before the short last chunk of the split
        # plan's second batch (inputs 4097 .. 4100), then zeros enough to
        # fill the window: the sum must come back to exactly 0.
        x[max(4097 - n + 1, 4000):4096] = [0.0] * (4096 - max(4097 - n + 1, 4000))
        x[4101:4101 + 2 * n + 3] = [0.0] * (2 * n + 3)
    elif kind == "huge":
        # Differences and quotients that overflow, and old values whose
        # quotients overflow or vanish.
        for i, at in enumerate(range(200, length, 131)):
            x[at] = (1.7e308, -1.7e308, 1e300, 5e-324, -5e-324)[i % 5]
        x[2048] = 1.7e308
        x[2049] = -1.7e308
    elif kind == "tiny":
        x = [v * 1e-300 for v in x]
    elif kind == "negative":
        x = [-v for v in x]
    return x

CLASSES = {
    "MOM": lambda n: tavelo.MOM(n),
    "ROC": lambda n: tavelo.ROC(n),
    "ROCP": lambda n: tavelo.ROCP(n),
    "ROCR": lambda n: tavelo.ROCR(n),
    "ROCR100": lambda n: tavelo.ROCR100(n),
    "DPO": lambda n: tavelo.DPO(n),
}
KINDS = ("walk", "bad_at_edges", "bad_runs", "zero_old", "zero_lead", "huge", "tiny", "negative")

def state(obj, name):
    extra = obj.value if name in ("MOM", "DPO") else None
    return (obj.is_ready(), bits(extra))

for name, make in CLASSES.items():
    chunk = CHUNK.get(name, 256)
    for n in (1, 2, 10, 20, 255, 256, 300, 1500):
        for kind in KINDS:
            x = series(kind, n, seed=n * 7 + len(kind))
            ref = make(n)
            want = [ref.update(v) for v in x]
            want_state = state(ref, name)
            # Whole, from a used state (some updates first, the batch then
            # starting mid-run), and cut so that chunks begin off the grid.
            plans = [
                ("whole", 0, [len(x)]),
                ("after_updates", 7, [len(x)]),
                ("after_warmup", n + 3, [len(x)]),
                ("split", 0, [chunk - 1, chunk + 1, 2 * chunk + 5, len(x) - 3, len(x)]),
                ("split_mid", 0, [n // 2 + 1, chunk + n, 3 * chunk - 2, len(x)]),
            ]
            for label, first, cuts in plans:
                obj = make(n)
                got = [obj.update(v) for v in x[:first]]
                at = first
                for b in cuts:
                    if b > at:
                        got += rows(obj.batch(np.asarray(x[at:b])), 1)
                        at = max(at, b)
                same = [bits(v) for v in got] == [bits(v) for v in want]
                same_state = state(obj, name) == want_state
                # The state the batch left behind: a few more inputs.
                more = [101.5, 0.0, -0.0, 99.25, math.nan, 100.0]
                r2 = make(n)
                for v in x:
                    r2.update(v)
                after = [bits(obj.update(v)) for v in more] == [bits(r2.update(v)) for v in more]
                digest = hashlib.sha256(b"".join(bits(v) for v in got)).hexdigest()[:16]
                ok = "same" if same and same_state and after else "DIFFERS"
                print(name, n, kind, label, digest, ok)
"""

LINES = 6 * 8 * 8 * 5


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_batch_equals_update_at_the_chunk_edges(runs, level):
    assert len(runs[level]) == LINES
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_both_levels_give_the_same_bits(runs):
    assert runs[1] == runs[0]
