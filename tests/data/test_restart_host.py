"""A program that ends its interpreter and starts it again in one process
(restart_host.c, built here with the running interpreter's own flags: three
rounds of Py_Initialize, a script and Py_FinalizeEx, each on a new thread)
imports tavelo in each round, and the later rounds work as the first: their
types are their own (a batch answers the interpreter's own array.array, a
panic is the BaseException of this run), and the interpreter's attribute
caches never take a type of one run for a type of the other, which the
slot reads of the 4,000 classes show: with the types of the first run kept,
a read takes one class's slot for another's (3.12, 3.13), or crashes. A wait that
the first round leaves in a daemon thread ends during the second without
touching it; the third round works also when the second one never freed
the module. Only 127.0.0.1 is reached."""
import os
import subprocess

import pytest

from embedding import build_host, host_env
from tavelo import _tavelo
from ws_peers import Listener, silent

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

HERE = os.path.dirname(os.path.abspath(__file__))

# One round (sys.argv: script, round, the idle peer's address). Each check
# is an assertion: a failed one makes the round's script fail.
SCRIPT = r'''
import array, sys, threading, time
started = time.monotonic()
from tavelo import _tavelo as t
ROUND, IDLE = int(sys.argv[1]), sys.argv[2]
LIMIT_MS = 500  # the first round's daemon wait

feed = t.BinanceFeed("btcusdt", 1, IDLE)
assert feed.next(0) is None

s = t.SMA(3)
assert [s.update(x) for x in (1.0, 2.0, 3.0)] == [None, None, 2.0]
r = t.SMA(3).batch([1.0, 2.0, 3.0])
assert type(r) is array.array and r.typecode == "d", type(r)
assert r[0] != r[0] and r[1] != r[1] and r[2] == 2.0, r
held = t.SMA(3).batch(array.array("d", [1.5]) * 9000)  # read in place
assert type(held) is array.array and len(held) == 9000 and held[-1] == 1.5
m = t.MACD(2, 3, 2).batch([1.0, 2.0, 3.0, 4.0, 5.0])
assert type(m) is t.Matrix and m.shape == (5, 3) and list(m[4]) == [0.5, 0.5, 0.0], m
assert type(t.KST.classic()) is t.KST

atr = t.ATR(2)  # a candle class: a tuple, then dicts
assert atr.update((1.0, 2.0, 0.5, 1.5, 10.0, 0)) is None
assert atr.update({"open": 1.5, "high": 3.0, "low": 1.0, "close": 2.5, "volume": 5.0}) == 1.75
assert atr.update({"open": 1.5, "high": 3.0, "low": 1.0, "close": 2.5, "volume": 5.0,
                   "timestamp": 7}) == 1.875

assert repr(t.SMA(3)) == "SMA(period=3)"
assert repr(t.BollingerBands()) == "BollingerBands(period=20, multiplier=2)"  # defaults
assert repr(t.ATR()) == "ATR(period=14)"

try:
    t._test_hook("panic")
except Exception as e:
    raise AssertionError("a panic caught as an Exception: %r" % e)
except BaseException as e:
    assert type(e).__name__ == "PanicException" and str(e) == "test panic", repr(e)
else:
    raise AssertionError("no panic")

def read(o):  # one code site for the instances of every class
    try:
        return o.a
    except AttributeError:
        return None

for i in range(4000):
    C = type("C", (), {"__slots__": ("a",)})
    c = C()
    c.a = i
    assert read(c) == i, (i, read(c))
    assert read(feed) is None and read(s) is None
feed.close()

if ROUND == 1:  # a wait that outlives this run, ending in the next one
    left = t.BinanceFeed("btcusdt", 1, IDLE)
    threading.Thread(target=left.next, args=(LIMIT_MS,), daemon=True).start()
elif ROUND == 2:
    time.sleep(max(0.0, 2 * LIMIT_MS / 1000 - (time.monotonic() - started)))
    # A reference that is never given back: the interpreter never frees the
    # module, and what this run kept is only forgotten at its end.
    import ctypes
    ctypes.pythonapi.Py_IncRef(ctypes.py_object(t))
print("round", ROUND, "ok", flush=True)
'''


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    return build_host(tmp_path_factory, os.path.join(HERE, "restart_host.c"))


def test_later_runs_of_the_interpreter_work_as_the_first(host, tmp_path):
    idle = Listener(silent)
    script = tmp_path / "round.py"
    script.write_text(SCRIPT)
    try:
        r = subprocess.run([host, "3", str(script), "ws://127.0.0.1:%d" % idle.port],
                           env=host_env(TAVELO_TEST_HOOKS="1"), capture_output=True, text=True,
                           timeout=120)
    finally:
        idle.close()
    assert r.returncode == 0, (r.returncode, r.stdout, r.stderr[-3000:])
    assert r.stdout.split("\n") == ["round 1 ok", "round 2 ok", "round 3 ok", ""], (
        r.stdout, r.stderr[-3000:])
