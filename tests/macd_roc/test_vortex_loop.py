"""Vortex's batch loop: its short steps (the three sums and a spare lane in
registers, two rows to a division a step behind, the leaving entries read
from the window until the chunk's own take over) against the update loop,
bit for bit, at both processor levels, and by hand on a few bars.

The cases (window_ratio_cases.py) start batches at every kind of window
position and chunk edge, with windows shorter and longer than a chunk, and
reach the rare ends (windows without range, re-sums, terms too large for the
short step)."""
import math

import tavelo
from window_ratio_cases import CASES, candle, level_tests

SHAPES = [(1,), (2,), (14,), (255,), (256,), (300,)]

SCRIPT = CASES + f"""
run("Vortex", tavelo.Vortex, 2, {SHAPES!r})
"""


runs, test_batch_equals_update, test_every_level_gives_the_same_bits = level_tests(
    SCRIPT, SHAPES
)


# Period 2; three updates fill the window, so the batch of the last four bars
# takes the short steps. Each row: the bar, then (VI+, VI-) by hand.
BARS = [(10.0, 8.0, 9.0), (11.0, 9.0, 10.0), (12.0, 10.0, 12.0)]
BATCH = [
    # Entries (3, 1, 2) and (3, 1, 2).
    ((13.0, 11.0, 11.0), (6.0 / 4.0, 2.0 / 4.0)),
    # (1, 1, 1) after (3, 1, 2).
    ((12.0, 12.0, 12.0), (4.0 / 3.0, 2.0 / 3.0)),
    # A flat bar at the close before it: (0, 0, 0).
    ((12.0, 12.0, 12.0), (1.0, 1.0)),
    # No range in the window: both 0.
    ((12.0, 12.0, 12.0), (0.0, 0.0)),
]


def test_short_steps_by_hand():
    obj = tavelo.Vortex(2)
    assert [obj.update(candle(*b)) for b in BARS] == [None, None, (1.5, 0.5)]
    cols = [[b[0][k] for b in BATCH] for k in range(3)]
    got = [tuple(r) for r in obj.batch(*cols).tolist()]
    assert got == [v for _, v in BATCH]
    assert [math.copysign(1.0, v) for v in got[-1]] == [1.0, 1.0]
    # The state the batch left: one bar (1, 0, 1) against the flat 12.
    assert obj.update(candle(13.0, 12.0, 13.0)) == (1.0, 0.0)
