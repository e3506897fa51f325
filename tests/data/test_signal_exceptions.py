"""No exception a signal handler raises is lost by a network call, and Ctrl-C
ends a wait on the main thread however the program's threads came to be.

Each case runs in a child process (under an outer time-out) against local
peers in this process: a WebSocket peer that upgrades and stays silent, and
an HTTP peer that answers the download with two klines. Only 127.0.0.1 is
reached."""
import http.server
import json
import os
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

from tavelo import _tavelo
from ws_peers import Listener, child_env, hold, upgrade

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")


def silent(c, n):
    if upgrade(c):
        hold(c)


@pytest.fixture
def ws_url():
    peer = Listener(silent)
    yield "ws://127.0.0.1:%d" % peer.port
    peer.close()


KLINES = json.dumps([[t, "1", "2", "0.5", "1.5", "3", t + 59_999, "0", 1, "0", "0", "0"]
                     for t in (0, 60_000)]).encode()


@pytest.fixture
def http_url():
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def do_GET(self):
            self.send_response(200)
            self.send_header("Content-Length", str(len(KLINES)))
            self.end_headers()
            self.wfile.write(KLINES)
            self.close_connection = True

    class Server(http.server.ThreadingHTTPServer):
        def handle_error(self, request, client_address):
            pass  # a download a signal ended leaves its answer unread

    httpd = Server(("127.0.0.1", 0), Handler)
    threading.Thread(target=httpd.serve_forever, args=(0.02,), daemon=True).start()
    yield "http://127.0.0.1:%d" % httpd.server_address[1]
    httpd.shutdown()
    httpd.server_close()


# The child: a handler of SIGALRM, fired every millisecond, that raises once
# armed and disarms itself, while the main thread calls `op` again and again
# for a second with threading imported. Armed only inside the try around
# the call, so every exception the handler raises is meant to reach that
# try: one raised in the call ends it, one raised between calls is raised
# there. Prints how many the handler raised and how many the loop caught.
RAISING_HANDLER = r'''
import json, signal, sys, threading, time
from tavelo import _tavelo
OP, URL, KIND = sys.argv[1:4]

if OP == "next":
    feed = _tavelo.BinanceFeed("btcusdt", 1, URL)
    op = lambda: feed.next(0)
elif OP == "close":
    feed = _tavelo.BinanceFeed("btcusdt", 1, URL)
    feed.close()
    op = feed.close
else:
    op = lambda: _tavelo.fetch_binance_klines("BTCUSDT", 1, 2, base_url=URL)
op()

class Tick(Exception):
    pass
RAISE = {"Exception": Tick, "KeyboardInterrupt": KeyboardInterrupt, "SystemExit": SystemExit}[KIND]

armed = False
raised = caught = calls = 0
def handler(signum, frame):
    global armed, raised
    if armed:
        armed = False
        raised += 1
        raise RAISE
signal.signal(signal.SIGALRM, handler)
signal.setitimer(signal.ITIMER_REAL, 0.001, 0.001)
end = time.monotonic() + 1.0
while time.monotonic() < end:
    try:
        armed = True
        op()
        armed = False
    except RAISE:
        caught += 1
    calls += 1
signal.setitimer(signal.ITIMER_REAL, 0)
print(json.dumps({"raised": raised, "caught": caught, "calls": calls}), flush=True)
'''


@pytest.mark.parametrize("kind", ["Exception", "KeyboardInterrupt", "SystemExit"])
@pytest.mark.parametrize("op", ["next", "close", "download"])
def test_every_exception_a_handler_raises_reaches_the_caller(op, kind, ws_url, http_url):
    # next(0) on an idle feed, close() of a closed feed, a download answered
    # at once: whether the handler ran inside the call (which then ends with
    # its exception) or between calls, the caller sees each exception.
    url = http_url if op == "download" else ws_url
    r = subprocess.run([sys.executable, "-c", RAISING_HANDLER, op, url, kind], env=child_env(),
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr[-3000:]
    out = json.loads(r.stdout.strip().splitlines()[-1])
    assert out["raised"] >= 20, out  # the handler did run again and again
    assert out["caught"] == out["raised"], out


# The child makes the main thread's network call, next(10000) on a silent
# peer, after the set-up CASE names; it prints "ready <pid>" from the process
# that calls (a forked child for the fork cases), then the call's outcome and
# whether threading was loaded at the call. Ctrl-C comes from this process.
CTRL_C = r'''
import _thread, json, os, signal, sys, time
signal.signal(signal.SIGINT, signal.default_int_handler)  # even if started with it ignored
CASE, URL = sys.argv[1:3]

from raw_thread import import_threading_on_a_raw_thread

def fork_and_wait_for_ctrl_c():
    pid = os.fork()
    if pid == 0:
        try:
            wait_for_ctrl_c()
        finally:
            os._exit(0)
    os.waitpid(pid, 0)

if CASE == "imported-from-a-raw-thread-before-tavelo":
    import_threading_on_a_raw_thread()
from tavelo import _tavelo

def wait_for_ctrl_c():
    feed = _tavelo.BinanceFeed("btcusdt", 1, URL)
    loaded = "threading" in sys.modules
    # Whether threading takes this thread for the main one (when loaded).
    named = loaded and sys.modules["threading"].main_thread().ident == _thread.get_ident()
    print("ready", os.getpid(), flush=True)
    try:
        outcome = ["ok", feed.next(10_000)]
    except KeyboardInterrupt:
        outcome = ["KeyboardInterrupt", None]
    print(json.dumps({"outcome": outcome, "threading": loaded, "named_main": named}), flush=True)

if CASE == "never-imported":
    wait_for_ctrl_c()
elif CASE == "imported-from-a-raw-thread":
    import_threading_on_a_raw_thread()
    wait_for_ctrl_c()
elif CASE == "imported-from-a-raw-thread-before-tavelo":
    wait_for_ctrl_c()
elif CASE == "forked-from-a-signal-handler":
    def fork_here(signum, frame):
        fork_and_wait_for_ctrl_c()
    signal.signal(signal.SIGUSR1, fork_here)
    signal.raise_signal(signal.SIGUSR1)
elif CASE == "first-calls-on-a-worker":
    import threading
    def worker():
        f = _tavelo.BinanceFeed("btcusdt", 1, URL)
        f.next(0)
        f.close()
    t = threading.Thread(target=worker)
    t.start()
    t.join()
    wait_for_ctrl_c()
else:  # forked from a worker thread, whose calls came first
    import threading, warnings
    warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with threads
    if CASE == "forked-after-main-calls":
        f = _tavelo.BinanceFeed("btcusdt", 1, URL)
        f.next(0)
    def worker():
        g = _tavelo.BinanceFeed("btcusdt", 1, URL)
        g.next(0)
        fork_and_wait_for_ctrl_c()
    t = threading.Thread(target=worker)
    t.start()
    t.join()
'''


RAW_THREAD_CASES = ("imported-from-a-raw-thread", "imported-from-a-raw-thread-before-tavelo")


@pytest.mark.parametrize("case", [
    "never-imported", *RAW_THREAD_CASES, "first-calls-on-a-worker",
    "forked-from-a-worker", "forked-after-main-calls", "forked-from-a-signal-handler"])
def test_ctrl_c_ends_a_wait_on_the_main_thread(case, ws_url):
    # The main thread is the thread that initialised the interpreter (here
    # the process's first thread; see test_embedded_host.py for one that is
    # not), or the thread that forked in a forked child, whatever threading
    # says (imported first by another thread, it takes that thread for the
    # main one on older interpreters: before tavelo is imported too) and
    # whichever thread called first.
    flags = ["-S"] if case in ("never-imported", *RAW_THREAD_CASES) else []
    proc = subprocess.Popen([sys.executable, *flags, "-c", CTRL_C, case, ws_url],
                            env=child_env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    try:
        ready = proc.stdout.readline().split()
        assert ready and ready[0] == "ready", proc.stderr.read()[-3000:]
        time.sleep(0.2)  # into the wait
        sent = time.monotonic()
        os.kill(int(ready[1]), signal.SIGINT)
        line = proc.stdout.readline()
        took = time.monotonic() - sent
        out, err = proc.communicate(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.communicate()
    assert proc.returncode == 0, err[-3000:]
    result = json.loads(line)
    assert result["outcome"] == ["KeyboardInterrupt", None], (result, err[-3000:])
    assert took < 2.0, took
    if case == "never-imported":
        assert result["threading"] is False
    if case in RAW_THREAD_CASES and sys.version_info < (3, 13):
        assert result["named_main"] is False  # threading names the raw thread
