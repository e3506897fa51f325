"""The momentum and oscillator batches equal their update loops at every
processor level, and give the same bits at each.

The default batch driver runs its loop once compiled for the baseline and once
with the processor's fused multiply-add; several classes have batch loops of
their own. Each level runs in its own interpreter with TAVELO_CPU_LEVEL set.
There, every case feeds a series through update, and the same series through
batch cut into pieces (so later pieces start on a used state: mid-warm-up,
mid-window, after a wrap), followed by a few updates on the batched object (so
the state a batch leaves behind is checked too); the two runs must agree bit
for bit, and the digest of the answers must be the same at every level.

The series reach the rare paths: NaN and infinities alone and in runs, runs
of zeros of both signs longer than a window, ties, values whose sums overflow
and recover, and a long walk that passes the re-summation points.
"""

import pytest

from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r"""
def series(kind, n, seed):
    rng = np.random.default_rng(seed)
    length = max(12 * n + 50, 400) if kind != "long" else 6000
    x = rng.normal(size=length).cumsum() + 100.0
    if kind == "gaps":
        for at in rng.integers(0, length, size=length // 13):
            x[at] = (math.nan, math.inf, -math.inf)[at % 3]
        x[length // 2:length // 2 + n + 2] = math.nan
    elif kind == "zeros":
        for start in range(n + 3, length, 5 * n + 11):
            x[start:start + 2 * n + 3] = 0.0
        x[length // 2:length // 2 + n + 2] = -0.0
    elif kind == "ties":
        for start in range(0, length, 4 * n + 7):
            x[start:start + 2 * n] = x[start]
        x[length // 3:length // 3 + 3 * n] = -0.0
    elif kind == "huge":
        for at in range(2 * n + 1, length - 2, 6 * n + 5):
            x[at] = 1.7e308 if at % 2 else -1.7e308
            x[at + 1] = 1.7e308
    elif kind == "tiny":
        x = x * 1e-300
    return [float(v) for v in x]

# name: (factory of period n, width, inputs): inputs(x) gives the batch's
# columns and the update arguments, one tuple per input.
def PRICE(x):
    return (x,), [(v,) for v in x]
def candles(x):
    # Valid bars around the series: open the previous close, the range around both.
    o = [x[i - 1] if i else x[0] for i in range(len(x))]
    h = [max(a, c) + 1.0 + (i % 3) * 0.25 for i, (a, c) in enumerate(zip(o, x))]
    l = [min(a, c) - 1.0 - (i % 5) * 0.125 for i, (a, c) in enumerate(zip(o, x))]
    return o, h, l, x, [((a, b, c, d, 1.0, i),) for i, (a, b, c, d) in enumerate(zip(o, h, l, x))]
def hlc(x):
    o, h, l, c, bars = candles(x)
    return (h, l, c), bars
def hl(x):
    o, h, l, c, bars = candles(x)
    return (h, l), bars
def ohlc(x):
    o, h, l, c, bars = candles(x)
    return (o, h, l, c), bars
def oc(x):
    o, h, l, c, bars = candles(x)
    return (o, c), bars

CLASSES = {
    "MOM": (lambda n: tavelo.MOM(n), 1, PRICE),
    "ROC": (lambda n: tavelo.ROC(n), 1, PRICE),
    "ROCP": (lambda n: tavelo.ROCP(n), 1, PRICE),
    "ROCR": (lambda n: tavelo.ROCR(n), 1, PRICE),
    "ROCR100": (lambda n: tavelo.ROCR100(n), 1, PRICE),
    "APO": (lambda n: tavelo.APO(n, n + 3), 1, PRICE),
    "PPO": (lambda n: tavelo.PPO(n, n + 3), 1, PRICE),
    "PpoHistogram": (lambda n: tavelo.PpoHistogram(n, n + 3, 3), 1, PRICE),
    "TRIX": (lambda n: tavelo.TRIX(n), 1, PRICE),
    "CMO": (lambda n: tavelo.CMO(n), 1, PRICE),
    "TSI": (lambda n: tavelo.TSI(n + 2, n), 1, PRICE),
    "StochRSI": (lambda n: tavelo.StochRSI(n, n + 1), 1, PRICE),
    "Coppock": (lambda n: tavelo.Coppock(n + 2, n, n), 1, PRICE),
    "DPO": (lambda n: tavelo.DPO(n), 1, PRICE),
    "PMO": (lambda n: tavelo.PMO(n + 2, n + 1), 1, PRICE),
    "TsfOscillator": (lambda n: tavelo.TsfOscillator(n + 1), 1, PRICE),
    "MacdHistogram": (lambda n: tavelo.MacdHistogram(n, n + 3, 3), 1, PRICE),
    "MACD": (lambda n: tavelo.MACD(n, n + 3, 3), 3, PRICE),
    "ElderImpulse": (lambda n: tavelo.ElderImpulse(n + 4, n, n + 3, 3), 1, PRICE),
    "MACDFIX": (lambda n: tavelo.MACDFIX(n), 3, PRICE),
    "MACDEXT": (lambda n: tavelo.MACDEXT(n, n % 6, n + 3, (n + 1) % 6, 3, (n + 2) % 6), 3, PRICE),
    "MACDEXT-EMA": (lambda n: tavelo.MACDEXT(n, 1, n + 3, 1, 3, 1), 3, PRICE),
    "RMI": (lambda n: tavelo.RMI(n, 3), 1, PRICE),
    "ConnorsRSI": (lambda n: tavelo.ConnorsRSI(3, 2, n + 1), 1, PRICE),
    "UltimateOscillator": (lambda n: tavelo.UltimateOscillator(n, n + 2, n + 5), 1, hlc),
    "AwesomeOscillator": (lambda n: tavelo.AwesomeOscillator(n, n + 4), 1, hl),
    "AcceleratorOscillator": (lambda n: tavelo.AcceleratorOscillator(n, n + 4, 3), 1, hl),
    "Qstick": (lambda n: tavelo.Qstick(n), 1, oc),
    "BalanceOfPower": (lambda n: tavelo.BalanceOfPower(), 1, ohlc),
    "MassIndex": (lambda n: tavelo.MassIndex(n, n + 3), 1, hl),
    "ChaikinVolatility": (lambda n: tavelo.ChaikinVolatility(n, n + 1), 1, hl),
}

for name, (make, width, inputs) in CLASSES.items():
    for n in (1, 2, 5, 14):
        for kind in ("walk", "gaps", "zeros", "ties", "huge", "tiny", "long"):
            if kind == "gaps" and inputs is not PRICE:
                continue  # a candle must be finite
            x = series(kind, n, seed=n * 31 + len(kind))
            columns, args = inputs(x)
            ref = make(n)
            want = [ref.update(*a) for a in args]
            got = []
            obj = make(n)
            cuts = [0, 1, n, 3 * n + 1, len(x) // 2, len(x) - 5, len(x)]
            for a, b in zip(cuts, cuts[1:]):
                if b > a:
                    got += rows(obj.batch(*[np.asarray(c[a:b]) for c in columns]), width)
            more = inputs([101.5, 99.25, 0.0, -0.0, 100.0] + ([math.nan] if inputs is PRICE else []))[1]
            want += [ref.update(*a) for a in more]
            got += [obj.update(*a) for a in more]
            whole = rows(make(n).batch(*[np.asarray(c) for c in columns]), width)
            same = [bits(v) for v in got] == [bits(v) for v in want]
            same_whole = [bits(v) for v in whole] == [bits(v) for v in want[:len(x)]]
            digest = hashlib.sha256(b"".join(bits(v) for v in want)).hexdigest()[:16]
            print(name, n, kind, digest, "same" if same and same_whole else "DIFFERS")
"""


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in (0, 1)}


@pytest.mark.parametrize("level", (0, 1))
def test_batch_equals_update(runs, level):
    assert len(runs[level]) == 4 * (24 * 7 + 7 * 6)
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0]
