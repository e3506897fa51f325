"""Runs of equal inputs across the seams of the regression's lane groups: batch
equals update bit for bit at every processor level, and every level gives the
same bits.

The batch of the five rolling least-squares classes runs whole re-summation
segments (n inputs from a re-summation bar) side by side, 16 at a time (8 on
the portable level, in vectors of 4 or 2), from the first bar after the
warm-up on. A run of n equal inputs makes the window flat (the run rebuild,
then zero sums while it lasts); n - 1 does not, n + 1 stays flat one more
input. Each column is a walk with one such run, placed at every offset around
a seam: where the groups begin after the one-input steps, between two
vectors of a group, between two portable groups, between two wide groups,
and there once more after a group that held a flat window of its own. The
walks run at a price level and at 1e-160, where the squares are subnormal
and the guard's bound clears every window, flat or not, so the flat windows
are found from the runs alone.
"""

import pytest

from level_rows import PRELUDE, run_at_level

SCRIPT = PRELUDE + r"""
import itertools

CLASSES = [tavelo.LinearRegression, tavelo.TSF, tavelo.LINEARREG_INTERCEPT,
           tavelo.LinRegSlope, tavelo.LinRegAngle]

def column(n, seam, earlier, start, length, scale):
    rng = np.random.default_rng(n)
    x = (rng.normal(size=seam + 20 * n).cumsum() * 3.7 + 1000.0) * scale
    if earlier:
        # A flat window in the group before the seam, well clear of the run.
        at = seam - 8 * n + n // 2
        x[at:at + n + 1] = x[at]
    x[start:start + length] = x[start]
    return x

for n in (2, 3, 5, 14):
    first = 2 * n - 1  # the first re-summation bar after the warm-up
    seams = [("groups begin", first, False), ("vectors", first + 4 * n, False),
             ("portable groups", first + 8 * n, False), ("groups", first + 16 * n, False),
             ("groups after a flat one", first + 16 * n, True)]
    for label, seam, earlier in seams:
        for length in (n - 1, n, n + 1):
            for start, scale in itertools.product(range(seam - length - 1, seam + 2),
                                                  (1.0, 1e-160)):
                x = column(n, seam, earlier, start, length, scale)
                for cls in CLASSES:
                    ref = cls(n)
                    want = [bits(ref.update(float(v))) for v in x]
                    got = [bits(v) for v in rows(cls(n).batch(x), 1)]
                    digest = hashlib.sha256(b"".join(want)).hexdigest()[:16]
                    print(cls.__name__, n, label, length, start - seam, scale, digest,
                          "same" if got == want else "DIFFERS")
"""

LEVELS = (0, 1, 2)


@pytest.fixture(scope="module")
def runs():
    return {level: run_at_level(SCRIPT, level) for level in LEVELS}


@pytest.mark.parametrize("level", LEVELS)
def test_batch_equals_update(runs, level):
    cases = sum(5 * (3 * (n + 3)) * 2 * 5 for n in (2, 3, 5, 14))
    assert len(runs[level]) == cases
    assert [line for line in runs[level] if line.endswith("DIFFERS")] == []


def test_every_level_gives_the_same_bits(runs):
    assert runs[1] == runs[0] and runs[2] == runs[0]
