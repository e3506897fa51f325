"""A thread inside a tavelo call when the interpreter exits: the program ends
normally (exit status 0), whether the thread waits on the network (the feed's
next or constructor, the download) or runs Python code through a call (a
batch over a sequence written in Python), and also when the call ends while
the interpreter finalizes. Once finalizing, the interpreter ends any other
thread that asks for its lock back (pthread_exit, a forced unwind through
the call's frames); that unwind must leave every frame quietly.

Each case runs several children at once, each under an outer time-out; the
peers live in this process (a child's own peer threads would be ended with
it)."""
import random
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tavelo import _tavelo
from ws_peers import Listener, child_env, hold, kline_frame, read_head, upgrade

HAS_NET = hasattr(_tavelo, "BinanceFeed")
needs_net = pytest.mark.skipif(not HAS_NET, reason="built without the TLS library")

RUNS = 4  # children per case, run together


def ws_silent(c, n):
    if upgrade(c):
        hold(c)


def ws_stalled_upgrade(c, n):
    read_head(c)
    hold(c)


def ws_flowing(c, n):
    """Klines every 2 ms until the child is gone."""
    if not upgrade(c):
        return
    t = 0
    while True:
        c.sendall(kline_frame(t))
        t += 60000
        time.sleep(0.002)


def http_stalled(c, n):
    read_head(c)
    hold(c)


@pytest.fixture
def peer():
    made = []

    def make(handler):
        made.append(Listener(handler))
        return made[-1]
    yield make
    for p in made:
        p.close()


PRELUDE = r'''
import gc, sys, threading, time
import tavelo
from tavelo import _tavelo
PORT = int(sys.argv[1])
def daemon(body):
    threading.Thread(target=body, daemon=True).start()
def finalizing_stretch():
    """The main thread's last statements: the final collection of the
    interpreter's end runs this cycle's finalizer, which holds the end up
    0.5 s after the other threads have been told to stop."""
    gc.collect()
    class Slow:
        def __del__(self):
            time.sleep(0.5)
    a, b = Slow(), Slow()
    a.b, b.a = b, a
    print("ending", flush=True)
'''

BODIES = {
    # A daemon thread waiting in next() on a silent connection.
    "feed_next": r'''
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % PORT)
def consume():
    while True:
        f.next(10000)
daemon(consume)
time.sleep(0.3)
''',
    # A daemon thread in the constructor, its upgrade never answered.
    "feed_constructor": r'''
daemon(lambda: _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % PORT))
time.sleep(0.3)
''',
    # A daemon thread in a download whose response never comes.
    "download": r'''
daemon(lambda: _tavelo.fetch_binance_klines("BTCUSDT", 1, 5, base_url="http://127.0.0.1:%d" % PORT))
time.sleep(0.3)
''',
    # Daemon threads in batches over a sequence written in Python: the
    # interpreter hands its lock around while __getitem__ runs, and during
    # the finalizer's sleep each of them asks for it and is ended inside the
    # batch. (Without that stretch a thread can still be waiting for the
    # lock when the interpreter has been freed; CPython 3.10 then crashes
    # by itself, a plain list(seq) in those threads included.)
    "batch_over_python_sequence": r'''
class Seq:
    def __len__(self):
        return 1000
    def __getitem__(self, i):
        if i >= 1000:
            raise IndexError(i)
        return float(i)
def loop():
    seq = Seq()
    while True:
        tavelo.SMA(3).batch(seq)
for _ in range(3):
    daemon(loop)
time.sleep(0.3)
finalizing_stretch()
''',
    # next() returns while the interpreter finalizes: klines flow every 2 ms.
    "feed_next_ends_while_finalizing": r'''
f = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % PORT)
def consume():
    while True:
        f.next(1000)
daemon(consume)
time.sleep(0.2)
finalizing_stretch()
''',
    # The download's answer comes 0.1-0.3 s after the main thread has ended.
    "download_ends_while_finalizing": r'''
daemon(lambda: _tavelo.fetch_binance_klines("BTCUSDT", 1, 5, base_url="http://127.0.0.1:%d" % PORT))
time.sleep(0.2)
finalizing_stretch()
''',
}


def run_children(name, port, on_ending=None):
    """RUNS children of the case at once; their (exit status, stderr)."""
    env = child_env()
    script = PRELUDE + textwrap.dedent(BODIES[name])
    procs = [subprocess.Popen([sys.executable, "-c", script, str(port)], env=env,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
             for _ in range(RUNS)]
    if on_ending is not None:
        def watch(p):
            if p.stdout.readline().strip() == b"ending":
                on_ending()
        watchers = [threading.Thread(target=watch, args=(p,), daemon=True) for p in procs]
        for w in watchers:
            w.start()
    results = []
    for p in procs:
        try:
            _, err = p.communicate(timeout=60)
        except subprocess.TimeoutExpired:
            p.kill()
            _, err = p.communicate()
        results.append((p.returncode, err.decode(errors="replace")[-2000:]))
    return results


def assert_all_ended_normally(results):
    assert [rc for rc, _ in results] == [0] * RUNS, results


def test_daemon_thread_in_a_batch_over_python_code():
    assert_all_ended_normally(run_children("batch_over_python_sequence", 0))


@needs_net
@pytest.mark.parametrize("name, handler", [
    ("feed_next", ws_silent),
    ("feed_constructor", ws_stalled_upgrade),
    ("download", http_stalled),
    ("feed_next_ends_while_finalizing", ws_flowing),
])
def test_daemon_thread_waiting_on_the_network(peer, name, handler):
    assert_all_ended_normally(run_children(name, peer(handler).port))


@needs_net
def test_download_answered_while_the_interpreter_finalizes(peer):
    """The peer answers 0.1-0.3 s after a child's main thread has ended: the
    download returns during the finalizer's 0.5 s and asks for the lock."""
    answer = threading.Semaphore(0)

    def late(c, n):
        read_head(c)
        answer.acquire(timeout=30)
        c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]")
        hold(c)

    def on_ending():
        time.sleep(random.uniform(0.1, 0.3))
        answer.release()
    assert_all_ended_normally(run_children("download_ends_while_finalizing",
                                           peer(late).port, on_ending))
