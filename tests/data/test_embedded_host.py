"""Ctrl-C ends a network wait on the interpreter's main thread also in a
program that embeds the interpreter on a thread of its own (embed_host.c,
built here with the running interpreter's own flags): the main thread is the
one that initialised the interpreter, not the process's first thread.

Each case runs the host under an outer time-out, with SIGINT taken either
by the interpreter's threads or by the host's first thread only, against
local peers in this process: a WebSocket peer that upgrades and stays
silent, and a listener that accepts and never answers (neither the upgrade
nor the download's request). Only 127.0.0.1 is reached."""
import json
import os
import queue
import signal
import subprocess
import sys
import sysconfig
import threading
import time

import pytest

from embedding import build_host, host_env
from tavelo import _tavelo
from ws_peers import Listener, hold, silent

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

HERE = os.path.dirname(os.path.abspath(__file__))


@pytest.fixture(scope="module")
def host(tmp_path_factory):
    return build_host(tmp_path_factory, os.path.join(HERE, "embed_host.c"))


def mute(c, n):
    hold(c)  # accepts, reads and never answers


@pytest.fixture
def peers():
    idle, dumb = Listener(silent), Listener(mute)
    yield "ws://127.0.0.1:%d" % idle.port, "127.0.0.1:%d" % dumb.port
    idle.close()
    dumb.close()


# The script the host runs on its interpreter's thread (with -S: threading is
# not imported before the script). It prints "ready WHAT" before each wait,
# which a SIGINT from this process is to end, then the wait's outcome; then,
# while waits run to their limits on a worker thread and on the host's first
# thread, one more wait for a SIGINT, and the outcomes of those two waits.
SCRIPT = r'''
import json, os, signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started with it ignored
VARIANT, IDLE, DUMB = sys.argv[1:4]
loaded_first = "threading" in sys.modules
if VARIANT == "threading-from-a-raw-thread":
    from raw_thread import import_threading_on_a_raw_thread
    import_threading_on_a_raw_thread()
from tavelo import _tavelo
import threading

def say(*words):
    print(*words, flush=True)

def outcome(call):
    start = time.monotonic()
    try:
        result = ["ok", repr(call())]
    except KeyboardInterrupt:
        result = ["KeyboardInterrupt"]
    except Exception as e:  # a wait that ran to its limit
        result = [type(e).__name__ + ": " + str(e)]
    return result + [time.monotonic() - start]

def sleep():  # a wait of the interpreter's own: it ends at the next check for signals
    for _ in range(100):
        time.sleep(0.05)

def wait(what, call):
    say("ready", what)
    say(json.dumps({what: outcome(call)}))

say(json.dumps({"loaded_first": loaded_first,
                "threading_says_main": threading.main_thread() is threading.current_thread()}))
wait("sleep", sleep)
feed = _tavelo.BinanceFeed("btcusdt", 1, IDLE)
wait("next", lambda: feed.next(5000))
wait("constructor", lambda: _tavelo.BinanceFeed("btcusdt", 1, "ws://" + DUMB))
wait("download", lambda: _tavelo.fetch_binance_klines("BTCUSDT", 1, 2, base_url="http://" + DUMB))

# Waits on other threads while a SIGINT comes: they run to their limits.
others = {}
host_done = threading.Event()
def on_host_thread():  # called by the host on its first thread
    f = _tavelo.BinanceFeed("btcusdt", 1, IDLE)
    others["host-thread"] = outcome(lambda: f.next(2000))
    host_done.set()
def worker():
    f = _tavelo.BinanceFeed("btcusdt", 1, IDLE)
    others["worker"] = outcome(lambda: f.next(2000))
t = threading.Thread(target=worker)
t.start()
os.write(int(os.environ["EMBED_HOST_CALL_FD"]), b"x")
time.sleep(0.1)  # both into their waits
wait("sleep-beside-others", sleep)
t.join()
host_done.wait(30)
say(json.dumps({"others": others}))
'''

WAITS = ["sleep", "next", "constructor", "download", "sleep-beside-others"]


def pump(stream):
    """A queue that receives the stream's lines (None at its end)."""
    q = queue.Queue()

    def run():
        for line in stream:
            q.put(line)
        q.put(None)
    threading.Thread(target=run, daemon=True).start()
    return q


def drained(q):
    lines = []
    while (line := q.get(timeout=30)) is not None:
        lines.append(line)
    return "".join(lines)


@pytest.mark.parametrize("variant", ["plain", "threading-from-a-raw-thread"])
@pytest.mark.parametrize("sigint_to", ["interpreter", "first"])
def test_ctrl_c_ends_a_wait_on_the_embedded_interpreters_main_thread(host, peers, sigint_to,
                                                                     variant):
    # sigint_to "interpreter": SIGINT blocked on the host's first thread, so
    # it lands on one of the interpreter's threads; "first": it lands on the
    # host's first thread, and the interpreter learns of it only from the
    # flag its handler sets. Either way each wait on the interpreter's main
    # thread ends within 2 s (the plain sleep shows the signal reaches the
    # interpreter at all), and the waits on other threads are not interrupted.
    idle, dumb = peers
    proc = subprocess.Popen([host, sigint_to, "-S", "-c", SCRIPT, variant, idle, dumb],
                            env=host_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    lines, errors = pump(proc.stdout), pump(proc.stderr)

    def line():
        try:
            got = lines.get(timeout=60)
        except queue.Empty:
            got = None
        assert got is not None, drained(errors)[-3000:] if proc.poll() is not None else "hung"
        return got

    try:
        start = json.loads(line())
        for what in WAITS:
            assert line().split() == ["ready", what]
            time.sleep(0.2)  # into the wait
            sent = time.monotonic()
            os.kill(proc.pid, signal.SIGINT)
            outcome = json.loads(line())[what]
            took = time.monotonic() - sent
            assert outcome[0] == "KeyboardInterrupt" and took < 2.0, (what, outcome, took)
        others = json.loads(line())["others"]
        proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    assert proc.returncode == 0, drained(errors)[-3000:]
    assert start["loaded_first"] is False
    if variant == "threading-from-a-raw-thread" and sys.version_info < (3, 13):
        assert start["threading_says_main"] is False  # the trap is laid
    for where in ("worker", "host-thread"):
        got = others.get(where, ["never ran", None, 0])
        assert got[:2] == ["ok", "None"] and got[2] >= 1.9, (where, others)


# The host of the look-up test: it loads the interpreter's shared library
# beside the interpreter that lives in the host itself (argv[1]), then waits
# on its main thread for a SIGINT sent from another thread.
LOOK_UP_SCRIPT = r"""
import ctypes, json, os, signal, sys, threading, time
signal.signal(signal.SIGINT, signal.default_int_handler)
SECOND, IDLE = sys.argv[1:3]
def mapped():
    with open("/proc/self/maps") as maps:
        return any(line.rstrip().endswith(os.path.basename(SECOND)) for line in maps)
inside = not mapped()
ctypes.CDLL(SECOND)
from tavelo import _tavelo
feed = _tavelo.BinanceFeed("btcusdt", 1, IDLE)
threading.Timer(0.3, os.kill, (os.getpid(), signal.SIGINT)).start()
start = time.monotonic()
try:
    feed.next(5000)
    outcome = "ran to its limit"
except KeyboardInterrupt:
    outcome = "KeyboardInterrupt"
print(json.dumps({"inside": inside, "loaded": mapped(), "outcome": outcome,
                  "took": time.monotonic() - start}))
"""


def test_ctrl_c_ends_a_wait_where_argv0_names_another_loaded_libpython(tmp_path_factory, peers):
    # The interpreter lives in the host, so the file name by which its
    # functions are found is the host's argv[0]; here that names a libpython
    # loaded beside it, which answers the look-up of the interpreter's test
    # of its main thread from another image. The look-up goes on to the
    # global scope and finds the host's own: Ctrl-C still ends a wait on the
    # main thread, which is not the process's first thread here.
    cv = sysconfig.get_config_var
    second = os.path.join(cv("LIBDIR") or "", cv("INSTSONAME") or "")
    if not os.path.isfile(second):
        pytest.skip("no shared libpython to load beside the interpreter: %s" % second)
    exe = build_host(tmp_path_factory, os.path.join(HERE, "embed_host.c"), static=True)
    idle, _ = peers
    r = subprocess.run([second, "interpreter", "-S", "-c", LOOK_UP_SCRIPT, second, idle],
                       executable=exe, env=host_env(), capture_output=True, text=True,
                       timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    got = json.loads(r.stdout.splitlines()[-1])
    assert got["inside"] and got["loaded"], got
    assert got["outcome"] == "KeyboardInterrupt" and got["took"] < 2.0, got
