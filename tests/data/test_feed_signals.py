"""No kline is lost to a signal: a program that catches KeyboardInterrupt
around `next` and goes on gets every kline, in order, once. A kline taken off
the stream as the signal lands is kept and handed out first by the next call,
whatever its limit; close() drops it. The feed runs in a child process (under
an outer time-out); the peer and the signals come from this process."""
import base64
import hashlib
import json
import os
import random
import signal
import socket
import struct
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tavelo import _tavelo

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def kline_frame(t):
    payload = json.dumps({"stream": "btcusdt@kline_1m", "data": {
        "e": "kline", "E": t, "s": "BTCUSDT", "k": {
            "t": t, "T": t + 1, "s": "BTCUSDT", "i": "1m", "o": "1", "c": "1", "h": "1",
            "l": "1", "v": "1", "x": True}}}).encode()
    n = len(payload)
    head = bytes([0x81]) + (bytes([n]) if n < 126 else bytes([126]) + struct.pack("!H", n))
    return head + payload


def upgrade(c):
    head = b""
    while b"\r\n\r\n" not in head:
        chunk = c.recv(4096)
        if not chunk:
            return False
        head += chunk
    key = [line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
           if line.lower().startswith(b"sec-websocket-key")][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
    c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    return True


class KlinePeer:
    """Accepts one feed; after `go` is set, sends `count` klines (open times
    0, 1, 2, ...) `every` seconds apart, then holds the connection."""

    def __init__(self, count, every):
        self.ls = socket.socket()
        self.ls.bind(("127.0.0.1", 0))
        self.ls.listen(4)
        self.port = self.ls.getsockname()[1]
        self.go = threading.Event()
        self.count, self.every = count, every
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            c, _ = self.ls.accept()
            if not upgrade(c):
                return
            self.go.wait(60)
            start = time.monotonic()
            for t in range(self.count):
                # On a schedule: a late send does not push the later ones back.
                time.sleep(max(0.0, start + t * self.every - time.monotonic()))
                c.sendall(kline_frame(t))
            while c.recv(4096):
                pass
        except OSError:
            pass

    def close(self):
        self.ls.close()


@pytest.fixture
def peer():
    made = []

    def make(count, every):
        p = KlinePeer(count, every)
        made.append(p)
        return p
    yield make
    for p in made:
        p.close()


def child(body, port, timeout=60):
    return subprocess.Popen(
        [sys.executable, "-c", textwrap.dedent(body), str(port)],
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
from tavelo import _tavelo
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:" + sys.argv[1])
print("ready", flush=True)
got, caught, outside = [], [], 0
deadline = time.monotonic() + 40
while len(got) < %d and time.monotonic() < deadline:
    try:
        try:
            e = f.next(1000)
        except KeyboardInterrupt:
            caught.append(time.monotonic())
            continue
        if e is not None:
            got.append(e[6])
    except KeyboardInterrupt:
        outside += 1  # landed between next's return and the loop's next call
print(json.dumps({"got": got, "caught": caught, "outside": outside}), flush=True)
''' % KLINES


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
    # Every signal was delivered as a KeyboardInterrupt somewhere.
    assert len(r["caught"]) + r["outside"] == SIGNALS


# A kline taken while a signal handler is pending, made certain: the feed's
# peer lives in the child, and a helper thread that holds the interpreter
# lock throughout (a long switch interval; the send made through ctypes.PyDLL,
# which keeps the lock) sends two klines while the main thread waits in
# next(), lets the main thread read the first and queue for the lock, and
# only then sends SIGALRM to the main thread. When the helper lets the lock
# go, next() has an event in hand and a handler to run, which raises.
KEPT_PRELUDE = r"""
import base64, ctypes, hashlib, json, signal, socket, sys, threading, time
from tavelo import _tavelo
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
def frame(t):
    payload = json.dumps({"stream": "btcusdt@kline_1m", "data": {"e": "kline", "E": t,
        "s": "BTCUSDT", "k": {"t": t, "T": t + 1, "s": "BTCUSDT", "i": "1m", "o": "1",
        "c": "1", "h": "1", "l": "1", "v": "1", "x": True}}}).encode()
    return bytes([0x81, 126]) + len(payload).to_bytes(2, "big") + payload
ls = socket.socket(); ls.bind(("127.0.0.1", 0)); ls.listen(1)
conn = []
def serve():
    c, _ = ls.accept(); head = b""
    while b"\r\n\r\n" not in head:
        head += c.recv(4096)
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n")
           if l.lower().startswith(b"sec-websocket-key")][0]
    acc = base64.b64encode(hashlib.sha1(key + GUID).digest())
    c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + acc + b"\r\n\r\n")
    conn.append(c)
threading.Thread(target=serve, daemon=True).start()
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % ls.getsockname()[1])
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
    data = frame(0) + frame(1)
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
