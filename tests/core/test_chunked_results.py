"""A long result of an exact `batch` is built a chunk of rows at a time (the
array appends each chunk, so its memory is written once). The chunks must not
show: the values, the state left behind and the errors are those of one call.
The test-only switch TAVELO_TEST_RESULT_CHUNK=<rows> (read once) shrinks the
chunk so that short inputs cross many chunk edges; the children run under an
outer time-out."""
import json
import math
import os
import pathlib
import subprocess
import sys
import textwrap

import pytest

from harness import check_batch_equals_update, price_series
from tavelo import _tavelo

ROOT = pathlib.Path(__file__).resolve().parents[2]
CHUNK = 32768  # the default chunk


def child(body, chunk, timeout=120):
    env = dict(os.environ, TAVELO_TEST_RESULT_CHUNK=str(chunk),
               TAVELO_TEST_POISON_RESULTS="1")
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], env=env,
                       capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


# Outcome of a batch over columns with an invalid bar in a later chunk, then
# the next update: what the object was left holding. Floats travel as repr.
ERRORS = """
    import json
    from tavelo import _tavelo

    def rows(n, bad):
        h = [101.0 + (i % 7) for i in range(n)]
        l = [99.0 - (i % 5) for i in range(n)]
        c = [100.0 + (i % 3) * 0.5 for i in range(n)]
        v = [10.0 + i for i in range(n)]
        if bad is not None:
            h[bad] = l[bad] - 1.0   # high below low
        return h, l, c, v

    def outcome(make, cols, probe):
        obj = make()
        try:
            r = ["ok", [repr(x) for x in obj.batch(*cols)]]
        except Exception as e:
            r = [type(e).__name__, str(e)]
        nxt = obj.update(probe)
        return r + [repr(nxt), obj.is_ready()]

    probe = (100.0, 102.0, 98.0, 100.5, 10.0, 0)
    out = []
    for n, bad in ((40, 23), (40, None), (40, 0), (41, 35)):
        h, l, c, v = rows(n, bad)
        out.append(outcome(lambda: _tavelo.TrueRange(), (h, l, c), probe))
        out.append(outcome(lambda: _tavelo.NATR(3), (h, l, c), probe))
        out.append(outcome(lambda: _tavelo.ATR(3), (h, l, c), probe))
        out.append(outcome(lambda: _tavelo.ChaikinOscillator(2, 4), (h, l, c, v), probe))
        out.append(outcome(lambda: _tavelo.ChaikinMoneyFlow(3), (h, l, c, v), probe))
    print(json.dumps(out))
"""


def test_errors_and_state_are_those_of_one_call():
    # The parent takes the one-call route (40 rows are below the chunk).
    want = {}
    exec(textwrap.dedent(ERRORS).replace("print(json.dumps(out))", "want['out'] = out"),
         {"want": want})
    got = child(ERRORS, chunk=3)
    assert got == json.loads(json.dumps(want["out"]))


def test_every_class_with_small_chunks():
    """The whole every-class sweep (batch == update, split batches, continuation)
    with results built three rows at a time."""
    env = dict(os.environ, TAVELO_TEST_RESULT_CHUNK="3")
    r = subprocess.run([sys.executable, "-m", "pytest", "-q", "-x", "-p", "no:cacheprovider",
                        str(ROOT / "tests" / "test_every_class.py")], env=env, cwd=ROOT,
                       capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-3000:]


@pytest.mark.parametrize("make, width", [
    (lambda: _tavelo.SMA(14), 1),
    (lambda: _tavelo.EMA(30), 1),
    (lambda: _tavelo.RSI(14), 1),
])
def test_default_chunk_edges(make, width):
    # Two chunk edges and a short last chunk; gaps and infinities in the input.
    xs = price_series(2 * CHUNK + 123, seed=3)
    check_batch_equals_update(make, [(x,) for x in xs], lambda a, b: (xs[a:b],), width,
                              splits=(0.3,))


def test_default_chunk_edges_columns():
    n = CHUNK + 77
    xs = price_series(n, seed=4, with_gaps=False)
    h = [x + 1.0 + (i % 3) for i, x in enumerate(xs)]
    l = [x - 1.0 - (i % 2) for i, x in enumerate(xs)]
    c = [x + 0.25 * ((i % 5) - 2) for i, x in enumerate(xs)]
    v = [10.0 + (i % 11) for i in range(n)]
    bars = [(c[i], h[i], l[i], c[i], v[i], i) for i in range(n)]
    check_batch_equals_update(lambda: _tavelo.ChaikinOscillator(3, 10), [(b,) for b in bars],
                              lambda a, b: (h[a:b], l[a:b], c[a:b], v[a:b]), splits=())
    check_batch_equals_update(lambda: _tavelo.TrueRange(), [(b,) for b in bars],
                              lambda a, b: (h[a:b], l[a:b], c[a:b]), splits=())
