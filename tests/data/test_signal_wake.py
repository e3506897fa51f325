"""A signal that wakes a network wait ends it: a SIGINT sent while the feed's
next() waits on a silent peer (or sleeps before a reconnect attempt) makes
the interrupt check be asked at once, and next() raises KeyboardInterrupt.
Each run sends a series of signals at random moments from another thread to
a child process, under an outer time-out; the feed goes on afterwards. Only
127.0.0.1 is reached."""
import json
import statistics
import subprocess
import sys
import textwrap

import pytest

from tavelo import _tavelo
from ws_peers import child_env

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

SIGNALS = 10

# The child: a peer in a thread (the feed's calls release the interpreter
# lock), a feed whose next(10000) is interrupted SIGNALS times, each signal
# sent to the main thread at a random moment 10 to 40 ms into the call (within
# the first wait slice, before the interrupt check's next turn), then the
# kline the peer sends once told to. It prints, per signal, the call's
# outcome and the seconds from the signal to the call's end, then the next()
# that follows.
CHILD = r'''
import json, random, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started with it ignored
from tavelo import _tavelo
from ws_peers import kline_frame, serve, upgrade
WHERE, SIGNALS = sys.argv[1], int(sys.argv[2])

go = threading.Event()
def handler(c, n):
    try:
        upgrade(c)
        if WHERE == "backoff" and n == 1:
            c.close()  # the feed sleeps before its next attempt
            return
        go.wait(60)
        c.sendall(kline_frame(7))
        threading.Event().wait(60)
    except OSError:
        pass

feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % serve(handler))
if WHERE == "backoff":
    feed.next(100)  # sees the drop; the back-off (1 s) begins

main = threading.main_thread().ident
rng = random.Random(1234)
calls = []
for _ in range(SIGNALS):
    sent = []
    def fire(delay=rng.uniform(0.01, 0.04)):
        time.sleep(delay)
        sent.append(time.monotonic())
        signal.pthread_kill(main, signal.SIGINT)
    threading.Thread(target=fire, daemon=True).start()
    try:
        r = ["ok", feed.next(10_000)]
    except KeyboardInterrupt:
        r = ["KeyboardInterrupt", None]
    calls.append(r + [time.monotonic() - sent[0] if sent else None])
go.set()
try:
    after = ["ok", feed.next(10_000)]
except Exception as e:
    after = [type(e).__name__, str(e)]
feed.close()
print(json.dumps({"calls": calls, "after": after}), flush=True)
'''


def run(where, signals=SIGNALS, timeout=60):
    env = child_env()
    env.pop("TAVELO_TEST_NET_LIMIT_MS", None)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(CHILD), where, str(signals)],
                       env=env, capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


@pytest.mark.parametrize("where", ["read", "backoff"])
def test_a_signal_ends_the_wait_it_wakes(where):
    # next(10000) waits for data from an upgraded, silent peer (read), or
    # sleeps before the reconnect attempt after a drop (backoff). Each SIGINT
    # ends the call with KeyboardInterrupt; the feed then goes on and
    # delivers the kline.
    #
    # A woken wait asks the check at once: the call ends within about a
    # millisecond of its signal. Were the check left to its next turn, the
    # wait would go on to the end of its slice, some 50 to 100 ms after each
    # of these signals (the check was asked as the call began, under 50 ms
    # before). The median of the calls' ends stays far from both, so one
    # call slowed by a loaded machine does not fail the test; the bound on
    # every call only guards against a wait the signal does not end.
    out = run(where)
    assert [c[0] for c in out["calls"]] == ["KeyboardInterrupt"] * SIGNALS, out
    ends = [c[2] for c in out["calls"]]
    assert statistics.median(ends) < 0.03, out
    assert max(ends) < 2.0, out
    assert out["after"][0] == "ok" and out["after"][1][6] == 7, out
