"""No kline is lost to a signal: a program that catches KeyboardInterrupt
around `next` and goes on gets every kline, in order, once. A kline taken off
the stream as the signal lands is kept and handed out first by the next call,
whatever its limit; close() drops it. The feed runs in a child process (under
an outer time-out); the peer and the signals come from this process."""
import json
import random
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tavelo import _tavelo
from ws_peers import Listener, child_env, hold, kline_frame, upgrade

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")


class KlinePeer(Listener):
    """Takes one feed; after `go` is set, sends `klines` klines (open times
    0, 1, 2, ...) `every` seconds apart, then holds the connection."""

    def __init__(self, klines, every):
        self.go = threading.Event()
        self.klines, self.every = klines, every
        super().__init__(self.send_klines)

    def send_klines(self, c, n):
        if not upgrade(c):
            return
        self.go.wait(60)
        start = time.monotonic()
        for t in range(self.klines):
            # On a schedule: a late send does not push the later ones back.
            time.sleep(max(0.0, start + t * self.every - time.monotonic()))
            c.sendall(kline_frame(t))
        hold(c)


@pytest.fixture
def peer():
    made = []

    def make(klines, every):
        p = KlinePeer(klines, every)
        made.append(p)
        return p
    yield make
    for p in made:
        p.close()


def child(body, port):
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(body), str(port)], env=child_env(),
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


def finish(proc, timeout=60):
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
    assert proc.returncode == 0, err[-3000:]
    return json.loads(out.strip().splitlines()[-1])


KLINES, SIGNALS = 400, 50

CATCHING_LOOP = r'''
import json, sys, time
import signal
signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started with it ignored
from tavelo import _tavelo
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:" + sys.argv[1])
print("ready", flush=True)
got, caught, outside = [], [], 0
deadline = time.monotonic() + 40
def loop():
    while len(got) < %d and time.monotonic() < deadline:
        try:
            e = f.next(1000)
        except KeyboardInterrupt:
            caught.append(time.monotonic())
            continue
        if e is not None:
            got.append(e[6])
# A signal handled while Python code runs between two calls raises there
# (the interpreter's own window, between next's return and the assignment,
# among them): counted, and the loop goes on.
while len(got) < %d and time.monotonic() < deadline:
    try:
        loop()
    except KeyboardInterrupt:
        outside += 1
print(json.dumps({"got": got, "caught": caught, "outside": outside}), flush=True)
''' % (KLINES, KLINES)


def test_ctrl_c_while_klines_flow_loses_none(peer):
    """Klines every 20 ms, SIGINTs at random spacings of 30-120 ms: every
    kline arrives once and in order, but for at most the two that the
    interpreter's own window (between next's return and the assignment) may
    drop."""
    p = peer(KLINES, 0.02)
    proc = child(CATCHING_LOOP, p.port)
    assert proc.stdout.readline().strip() == "ready"
    p.go.set()
    time.sleep(0.2)
    sent = []
    for _ in range(SIGNALS):
        time.sleep(random.uniform(0.03, 0.12))
        sent.append(time.monotonic())
        proc.send_signal(signal.SIGINT)
    r = finish(proc)
    got = r["got"]
    assert got == sorted(set(got)), "a kline came twice or out of order"
    assert set(got) <= set(range(KLINES))
    assert KLINES - len(got) <= 2, (KLINES - len(got), r["outside"])
    # The signals were delivered as KeyboardInterrupts (two that come before
    # the first is handled make one: the operating system keeps one pending).
    assert SIGNALS // 2 <= len(r["caught"]) + r["outside"] <= SIGNALS


# A kline taken while a signal handler is pending, made certain: the feed's
# peer lives in the child, and a helper thread that holds the interpreter
# lock throughout (a long switch interval; the send made through ctypes.PyDLL,
# which keeps the lock) sends two klines while the main thread waits in
# next(), lets the main thread read the first and queue for the lock, and
# only then sends SIGALRM to the main thread. When the helper lets the lock
# go, next() has an event in hand and a handler to run, which raises.
KEPT_PRELUDE = r"""
import ctypes, json, signal, sys, threading, time
from tavelo import _tavelo
from ws_peers import Listener, kline_frame, upgrade
conn = []
def serve(c, n):
    upgrade(c)
    conn.append(c)
    threading.Event().wait(60)
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % Listener(serve).port)
class Alarm(Exception):
    pass
def on_alarm(signum, frame):
    raise Alarm()
signal.signal(signal.SIGALRM, on_alarm)
main_ident = threading.get_ident()
libc = ctypes.PyDLL(None)
def spin(seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pass
def helper():
    time.sleep(0.3)                      # the main thread is in next() by now
    sys.setswitchinterval(30.0)          # keep the lock from here on
    # A wait for the lock that began before holds its old interval: let any
    # such one end, so that a main thread still short of next() (a loaded
    # machine) goes in before the klines are sent.
    time.sleep(0.05)
    data = kline_frame(0) + kline_frame(1)
    assert libc.send(conn[0].fileno(), data, len(data), 0) == len(data)
    spin(0.5)                            # next() reads kline 0, then queues for the lock
    signal.pthread_kill(main_ident, signal.SIGALRM)
    spin(0.05)
    sys.setswitchinterval(0.005)
def take_one():
    threading.Thread(target=helper).start()
    try:
        e = f.next(5000)
        return {"first": e[6] if e else e}
    except Alarm:
        return {"raised": True}
"""


@pytest.mark.parametrize("limit", ["0", "float('nan')", "1000"])
def test_event_taken_as_a_handler_raises_is_handed_out_next(limit):
    """next() raises the handler's exception and keeps the kline it had in
    hand; the next call returns it at once whatever its limit (0 and NaN
    included), ahead of the kline read after it."""
    body = KEPT_PRELUDE + r"""
out = take_one()
t0 = time.monotonic()
e = f.next(%s)
out["second"] = e[6] if e else e
out["second_s"] = time.monotonic() - t0
e = f.next(1000)
out["third"] = e[6] if e else e
print(json.dumps(out), flush=True)
""" % limit
    r = finish(child(body, 0))
    assert r == {"raised": True, "second": 0, "second_s": r["second_s"], "third": 1}, r
    assert r["second_s"] < 0.1, r


def test_close_drops_a_kept_event():
    body = KEPT_PRELUDE + r"""
out = take_one()
f.close()
out["after_close"] = []
for limit in (0, 1000):
    t0 = time.monotonic()
    try:
        out["after_close"].append(["ok", f.next(limit)])
    except RuntimeError as e:
        out["after_close"].append([type(e).__name__, str(e)])
    out["after_close"][-1].append(time.monotonic() - t0 < 0.1)
print(json.dumps(out), flush=True)
"""
    r = finish(child(body, 0))
    assert r == {"raised": True,
                 "after_close": [["RuntimeError", "binance feed closed", True]] * 2}, r


# A kline whose tuple cannot be made (a test hook makes the next one fail
# with MemoryError) is dropped and its error raised once: the stream goes
# on with the klines behind it.
FAILING_TUPLE = r'''
import json, sys
from tavelo import _tavelo
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:" + sys.argv[1])
print("ready", flush=True)
def take():
    try:
        e = f.next(5000)
        return e[6] if e else e
    except MemoryError as e:
        return "MemoryError"
out = [take()]
_tavelo._test_hook("fail_next_event")
out += [take() for _ in range(3)]
print(json.dumps(out), flush=True)
'''


def test_an_event_whose_tuple_fails_is_dropped_not_kept(peer):
    p = peer(4, 0.01)
    proc = subprocess.Popen(
        [sys.executable, "-c", FAILING_TUPLE, str(p.port)],
        env=child_env(TAVELO_TEST_HOOKS="1"), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    assert proc.stdout.readline().strip() == "ready"
    p.go.set()
    assert finish(proc) == [0, "MemoryError", 2, 3]
