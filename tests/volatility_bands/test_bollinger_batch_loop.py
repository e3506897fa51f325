"""BollingerBands' batch writes the rows of two side-by-side stretches' steps
as whole rows (two 16-byte halves each), past the caches (streaming stores)
once the output reaches 8 MiB (262,144 rows). Against the update steps bit
for bit: every period's stretch groups, the hard inputs (gaps, infinities,
flat and zero runs, signed zeros, overflowing powers, tiny values) at the
start, middle and end of a run, batches on each side of the streaming size
and split across it, batches after updates, the state after a batch, and the
same bits at each processor level."""
import pytest

import tavelo
from harness import check_batch_equals_update, hard_series
from level_rows import run_at_level

STREAM_ROWS = (1 << 23) // 32

SERIES = r'''
import math
import random
import struct


def band_prices(n, seed=4, lap=20):
    """A walk with the hard inputs near the start, the middle and the end:
    NaN and infinities, a flat run longer than a window, zeros of both signs,
    a value whose square overflows and tiny values."""
    rng = random.Random(seed)
    xs, x = [], 100.0
    for _ in range(n):
        x += rng.gauss(0.0, 1.0)
        xs.append(x)
    nan, inf = math.nan, math.inf
    hard = ([nan, inf, 3.0, -inf] + [5.0] * (lap + 2) + [0.0, -0.0] * lap + [-0.0] * (lap + 1)
            + [1e200, 1.0, -1e300, 2.0] + [1e-300, -1e-300] * lap)
    for at in (3 * lap + 1, n // 2 + 7, n - len(hard) - 2 * lap - 3):
        if 0 <= at and at + len(hard) <= n:
            xs[at:at + len(hard)] = hard
    return xs


def row_bits(rows):
    flat = [v for row in rows for v in row]
    return struct.pack("<%dd" % len(flat), *flat)


def update_bits(obj, xs):
    nan4 = (math.nan,) * 4
    return row_bits([r if r is not None else nan4 for r in (obj.update(x) for x in xs)])
'''
exec(SERIES)


@pytest.mark.parametrize("period", [1, 2, 3, 7, 20, 64])
def test_batch_equals_update(period):
    xs = band_prices(30 * period + 131, lap=max(period, 3)) + hard_series(lap=period)
    n = len(xs)
    cuts = [1, period, period + 1, 2 * period + 1, 5 * period + 3, n // 2, n - period - 1]
    check_batch_equals_update(lambda: tavelo.BollingerBands(period, 2.5), [(x,) for x in xs],
                              lambda a, b: (xs[a:b],), width=4, splits=[c / n for c in cuts])


@pytest.mark.parametrize("period,multiplier", [(2, 1.0), (20, 2.0), (33, 0.75)])
@pytest.mark.parametrize("split", [None, STREAM_ROWS - 1, STREAM_ROWS, 1000])
def test_rows_past_the_caches(period, multiplier, split):
    """A batch long enough to stream (or split just below the size, at it,
    or into a short batch and a streaming one), then updates on the object."""
    n = STREAM_ROWS + 5000
    xs = band_prices(n, seed=period, lap=period)
    want_obj = tavelo.BollingerBands(period, multiplier)
    want = update_bits(want_obj, xs)
    obj = tavelo.BollingerBands(period, multiplier)
    parts = [xs] if split is None else [xs[:split], xs[split:]]
    got = b"".join(row_bits(obj.batch(p).tolist()) for p in parts)
    assert len(got) == len(want)
    if got != want:
        first = next(i for i in range(0, len(got), 32) if got[i:i + 32] != want[i:i + 32])
        pytest.fail(f"row {first // 32} differs")
    probe = band_prices(3 * period + 10, seed=99)
    assert update_bits(obj, probe) == update_bits(want_obj, probe)


@pytest.mark.parametrize("warm", [0, 1, 19, 20, 21, 39, 57])
def test_batch_after_updates(warm):
    """A streaming batch from every point of the re-centring schedule."""
    xs = band_prices(STREAM_ROWS + 300, seed=warm)
    ref, obj = tavelo.BollingerBands(20, 2.0), tavelo.BollingerBands(20, 2.0)
    want = update_bits(ref, xs)
    got = update_bits(obj, xs[:warm]) + row_bits(obj.batch(xs[warm:]).tolist())
    assert got == want


LEVEL_SCRIPT = SERIES + r'''
import hashlib
import tavelo

for period, n in ((3, 2000), (20, 2000), (20, (1 << 23) // 32 + 100)):
    xs = band_prices(n, seed=period)
    want = update_bits(tavelo.BollingerBands(period, 2.0), xs)
    obj = tavelo.BollingerBands(period, 2.0)
    got = row_bits(obj.batch(xs[:n // 3]).tolist()) + row_bits(obj.batch(xs[n // 3:]).tolist())
    print(period, n, hashlib.sha256(want).hexdigest()[:16], "same" if got == want else "DIFFERS")
'''


def test_each_processor_level():
    runs = {level: run_at_level(LEVEL_SCRIPT, level) for level in (0, 1)}
    assert runs[0] and all(line.endswith(" same") for line in runs[0]), runs[0]
    assert runs[1] == runs[0]
