"""UltimateOscillator's batch loop: its short steps (the three windows' sums in
registers, the answers a few bars behind, the leaving pairs read from the ring
until the chunk's own take over) against the update loop, bit for bit, at
both processor levels, and by hand on a few bars.

The cases (window_ratio_cases.py) start batches at every kind of ring
position and chunk edge and reach the rare ends; the weights follow the
argument positions, so the windows come in several orders, and one window is
longer than a chunk."""
import math

import pytest

import tavelo
from window_ratio_cases import CASES, candle, level_tests

SHAPES = [(1, 1, 1), (7, 14, 28), (28, 14, 7), (5, 5, 5), (2, 3, 300), (3, 257, 2)]

SCRIPT = CASES + f"""
run("UltimateOscillator", tavelo.UltimateOscillator, 1, {SHAPES!r})
"""


runs, test_batch_equals_update, test_every_level_gives_the_same_bits = level_tests(
    SCRIPT, SHAPES
)


# Windows (1, 1, 2); three updates fill them (the third answers: pairs (1, 2)
# and (2, 2)), so the batch of the last four bars takes the short steps. Each
# row: the bar, then the answer by hand.
BARS = [(10.0, 8.0, 9.0), (11.0, 9.0, 10.0), (12.0, 10.0, 12.0)]
BATCH = [
    # Pair (0, 2): short and mid 0; long (2 + 0) / (2 + 2).
    ((13.0, 11.0, 11.0), (((0.0 + 0.0) + 0.5) * 100.0) / 7.0),
    # Pair (1, 1) against the close 11: short 4, mid 2, long 1 / 3.
    ((12.0, 12.0, 12.0), (((2.0 + 4.0) + 1.0 / 3.0) * 100.0) / 7.0),
    # A flat bar: short and mid without range count 0.5; long 1 / 1.
    ((12.0, 12.0, 12.0), 400.0 / 7.0),
    # Every window without range: exactly 50.
    ((12.0, 12.0, 12.0), 50.0),
]


def test_short_steps_by_hand():
    obj = tavelo.UltimateOscillator(1, 1, 2)
    assert [obj.update(candle(*b)) for b in BARS] == [None, None,
                                                      (((2.0 + 4.0) + 0.75) * 100.0) / 7.0]
    cols = [[b[0][k] for b in BATCH] for k in range(3)]
    got = list(obj.batch(*cols))
    assert got == [v for _, v in BATCH]
    assert obj.value == 50.0
    # The state the batch left: one more pair (1, 1) against the close 12;
    # the long window holds it and a pair without range: 4, 2 and 1.
    assert obj.update(candle(13.0, 12.0, 13.0)) == 100.0


def test_batch_after_a_bad_bar_in_a_short_chunk():
    # 300 warm bars, then a batch whose second chunk holds a bad bar: the
    # first chunk takes the short steps, the second stops at the bad bar.
    obj = tavelo.UltimateOscillator(3, 5, 9)
    ref = tavelo.UltimateOscillator(3, 5, 9)
    bars = [(100.0 + (i % 7) + 1.0, 100.0 + (i % 7) - 1.0, 99.0 + (i % 7) + (i % 5) * 0.25)
            for i in range(700)]
    for b in bars[:20]:
        obj.update(candle(*b))
    cols = [[b[k] for b in bars[20:]] for k in range(3)]
    cols[2][400] = math.nan
    with pytest.raises(ValueError, match="finite"):
        obj.batch(*cols)
    want = [ref.update(candle(*b)) for b in bars[:420]]
    assert obj.value == want[-1]
    nxt = (104.0, 99.0, 101.0)
    assert obj.update(candle(*nxt)) == ref.update(candle(*nxt))
