"""No write of the feed raises SIGPIPE, over ws or wss. A program that gives
SIGPIPE back its default action (as command-line tools piping into another
do) must not be killed when a peer resets the connection and a later write
(the close frame, a queued pong, the TLS layer's own records) meets the
broken socket: the write fails with an error the feed handles as before.
Each case runs in a child process that restores SIGPIPE's default first,
under an outer time-out, against a local peer on 127.0.0.1 (TLS with a
certificate of the session's own, trusted through SSL_CERT_FILE)."""
import json
import subprocess
import sys
import textwrap

import pytest

from tavelo import _tavelo
import threading
import time

from ws_peers import Listener, child_env, kline_frame, tls_server, upgrade

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

# Local peers in threads of the child (the feed's calls release the
# interpreter lock, so the peers run while a call waits).
PEERS = r'''
import json, signal, ssl, threading, time
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
from tavelo import _tavelo
from ws_peers import frame, reset, serve, tls_server, upgrade

def quiet_peer(handler):
    """The peer's own writes into a connection the feed dropped raise no
    SIGPIPE of theirs (blocked on the peer's thread): only the feed's are
    under test."""
    def run(c, n):
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})
        handler(c, n)
    return run

def outcome(call):
    try:
        return ["ok", call()]
    except Exception as e:
        return [type(e).__name__, str(e)]

PIPES = []

def take_sigpipe(disposition):
    """SIGPIPE's default action (set above), a handler that counts, or the
    default action with SIGPIPE blocked on every thread."""
    if disposition == "handler":
        signal.signal(signal.SIGPIPE, lambda *a: PIPES.append(1))
    elif disposition == "blocked":
        signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGPIPE})

def done(obj):
    obj["sigpipe"] = {"handled": len(PIPES), "pending": signal.SIGPIPE in signal.sigpending(),
                      "blocked": signal.SIGPIPE in signal.pthread_sigmask(signal.SIG_BLOCK, [])}
    print(json.dumps(obj), flush=True)
'''


def run(body, scheme, certificate, disposition="default", timeout=60):
    """PEERS + body in a child whose feed connects over `scheme`, SIGPIPE
    taken as `disposition` says: its exit status and the last line it
    printed."""
    key, cert = certificate
    env = child_env(TAVELO_TEST_NET_LIMIT_MS="1000", SSL_CERT_FILE=str(cert))
    prologue = (f"TLS = tls_server({str(key)!r}, {str(cert)!r}) if {scheme!r} == 'wss' else None\n"
                f"SCHEME = {scheme!r}\n"
                f"take_sigpipe({disposition!r})\n")
    r = subprocess.run([sys.executable, "-c", PEERS + prologue + textwrap.dedent(body)], env=env,
                       capture_output=True, text=True, timeout=timeout)
    lines = r.stdout.strip().splitlines()
    return r.returncode, (json.loads(lines[-1]) if lines else None), r.stderr


SCHEMES = ["ws", "wss"]


def check_sigpipe(out, disposition):
    # No SIGPIPE reached a handler or was left pending, and the mask is as
    # the program set it.
    assert out["sigpipe"] == {"handled": 0, "pending": False,
                              "blocked": disposition == "blocked"}, out


@pytest.mark.parametrize("scheme", SCHEMES)
@pytest.mark.parametrize("seen, disposition", [
    (False, "default"),
    (True, "default"),
    (True, "handler"),
    (True, "blocked"),
], ids=["unread", "seen-by-next", "seen-by-next-handler", "seen-by-next-blocked"])
def test_close_after_a_reset(scheme, seen, disposition, certificate):
    # The peer upgrades and resets the connection. close() writes the close
    # frame into the broken socket, either before anything read the reset
    # (the write fails with the reset itself), or after next() saw it and
    # began reconnecting, the later peers never answering (the write fails
    # with a broken pipe, which write(2) signals): the failed write is
    # ignored, close() returns None, a later next() raises as on any closed
    # feed, and no SIGPIPE kills the child, runs its handler or stays
    # pending behind the mask.
    code, out, err = run(f"""
        made, gone = threading.Event(), threading.Event()
        def handler(c, n):
            try:
                if n == 1:
                    upgrade(c)
                    made.wait(10)  # the feed has read the answer
                    reset(c)
                    gone.set()
                else:
                    threading.Event().wait(60)
            except OSError:
                pass
        port = serve(quiet_peer(handler), TLS)
        feed = _tavelo.BinanceFeed("btcusdt", 1, SCHEME + "://127.0.0.1:%d" % port)
        made.set()
        gone.wait(10)
        time.sleep(0.05)
        nexts = [outcome(lambda: feed.next(50)) for _ in range(3)] if {seen!r} else []
        done({{"next": nexts, "close": outcome(feed.close),
               "after": outcome(lambda: feed.next(0))}})
    """, scheme, certificate, disposition)
    assert code == 0, (code, err)
    assert all(n == ["ok", None] for n in out["next"]), out
    assert out["close"] == ["ok", None]
    assert out["after"] == ["RuntimeError", "binance feed closed"]
    check_sigpipe(out, disposition)


@pytest.mark.parametrize("scheme", SCHEMES)
def test_ping_flood_then_reset(scheme, certificate):
    # The peer floods pings and never reads, so pongs queue up behind a full
    # socket; then it resets the connection. The feed's next() calls go on
    # flushing pongs into the broken socket: they return None as the feed
    # reconnects (to a peer that upgrades and stays silent), and close()
    # returns None.
    code, out, err = run("""
        gone = threading.Event()
        def handler(c, n):
            try:
                upgrade(c)
                if n > 1:
                    threading.Event().wait(60)
                    return
                pings = frame(9, b"p" * 125) * 50
                c.settimeout(0.5)
                t0 = time.monotonic()
                try:
                    while time.monotonic() - t0 < 1.0:
                        c.sendall(pings)
                except (OSError, ssl.SSLError):
                    pass
                reset(c)
            except OSError:
                pass
            finally:
                if n == 1:
                    gone.set()
        port = serve(quiet_peer(handler), TLS, rcvbuf=4096)
        feed = _tavelo.BinanceFeed("btcusdt", 1, SCHEME + "://127.0.0.1:%d" % port)
        nexts = []
        while not gone.is_set():
            nexts.append(outcome(lambda: feed.next(100)))
        for _ in range(10):
            nexts.append(outcome(lambda: feed.next(100)))
        done({"next": nexts, "close": outcome(feed.close)})
    """, scheme, certificate)
    assert code == 0, (code, err)
    assert all(n == ["ok", None] for n in out["next"]), out
    assert out["close"] == ["ok", None]
    check_sigpipe(out, "default")


class FlowingPeer(Listener):
    """Upgrades, then sends klines as fast as the feed takes them until closed."""

    def __init__(self, tls):
        self.stop = threading.Event()
        super().__init__(self.flow, tls)

    def flow(self, c, n):
        upgrade(c)
        t = 0
        while not self.stop.is_set():
            c.sendall(kline_frame(t))
            t += 1

    def close(self):
        self.stop.set()
        super().close()


@pytest.mark.parametrize("scheme", SCHEMES)
def test_sigpipes_from_another_process_reach_the_program(scheme, certificate):
    # A child with one thread reads a flowing feed (a peer in this process)
    # while another process sends it SIGPIPE again and again: each reaches
    # the program's handler, none is taken by the feed's reads (which block
    # SIGPIPE, so one sent during a read waits for it to end). A signal is
    # sent only once the handler has counted the last one: two SIGPIPEs
    # pending at once are one.
    peer = FlowingPeer(tls_server(*certificate) if scheme == "wss" else None)
    try:
        code, out, err = run(f"""
            import os, subprocess, sys
            signal.signal(signal.SIGPIPE, lambda *a: PIPES.append(1))
            feed = _tavelo.BinanceFeed("btcusdt", 1, SCHEME + "://127.0.0.1:{peer.port}")
            KILLER = "import os, signal, sys\\nfor line in sys.stdin: os.kill(%d, signal.SIGPIPE)"
            sender = subprocess.Popen([sys.executable, "-c", KILLER % os.getpid()],
                                      stdin=subprocess.PIPE, text=True)
            SENDS = 2000
            events = sent = 0
            deadline = time.monotonic() + 20
            while time.monotonic() < deadline:
                # One reading per turn: the handler may run between two.
                handled = len(PIPES)
                if handled >= SENDS:
                    break
                if sent == handled:
                    sender.stdin.write("x\\n")
                    sender.stdin.flush()
                    sent += 1
                if feed.next(100) is not None:
                    events += 1
            sender.stdin.close()
            sender.wait()
            feed.close()
            done({{"sent": sent, "events": events, "threads": threading.active_count()}})
        """, scheme, certificate, "handler", timeout=120)
    finally:
        peer.close()
    assert code == 0, (code, err)
    assert out["threads"] == 1, out
    assert out["sent"] == 2000 and out["sigpipe"]["handled"] == 2000, out
    assert out["events"] > 0, out
