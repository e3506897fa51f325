"""Every network wait ends: fetch_binance_klines and BinanceFeed against local
peers that stall at each step (TCP connect, TLS handshake, the WebSocket
upgrade, the response, a trickled body, a peer that floods pings and never
reads), that flood data, or that are slow to connect; and Ctrl-C ends each
wait. Each scenario runs in a child process with the test-only switch
TAVELO_TEST_NET_LIMIT_MS shortening the 30-second limits (read once at
import), under a generous outer time-out, so a regression fails instead of
stalling. Nothing here reaches beyond 127.0.0.1."""
import json
import subprocess
import sys
import textwrap

import pytest

from children import python_env, without_proxies
from tavelo import _tavelo

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

LIMIT_MS = 300
# The limits of scenarios in which another thread must get to run within a
# limit (a peer that answers the upgrade, a ticker): a busy machine can hold
# it up beyond 300 ms (0.64 s was seen on two busy cores).
LONG_LIMIT_MS = 2000

# Shared by every child: local peers in threads (the calls release the
# interpreter lock, so the peers run while a call waits).
PEERS = r'''
import base64, hashlib, json, os, signal, socket, ssl, struct, sys, threading, time
from tavelo import _tavelo
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Ctrl-C needs the interpreter's own SIGINT handler, which it leaves out when
# it starts with the signal ignored (as a job that a non-interactive shell
# started in the background does): the signal would then be lost.
signal.signal(signal.SIGINT, signal.default_int_handler)

def listener(backlog=8, rcvbuf=None):
    s = socket.socket()
    if rcvbuf is not None:
        # Before listen(), so that accepted connections offer a window this
        # buffer can hold from their first segment on.
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind(("127.0.0.1", 0))
    s.listen(backlog)
    return s, s.getsockname()[1]

def serve(handler, tls=None, rcvbuf=None):
    """Accepts connections for ever; each runs handler(conn) in a thread."""
    ls, port = listener(rcvbuf=rcvbuf)
    def loop():
        while True:
            try:
                c, _ = ls.accept()
            except OSError:
                return
            if tls is not None:
                c = tls.wrap_socket(c, server_side=True, do_handshake_on_connect=False)
            threading.Thread(target=handler, args=(c,), daemon=True).start()
    threading.Thread(target=loop, daemon=True).start()
    return port

def read_head(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b"\r\n\r\n")[0].decode()

def silent(c):
    threading.Event().wait(120)

def answer(c, head, then=b""):
    """The 101 answer to the upgrade request `head`, then `then`."""
    key = [l.split(":", 1)[1].strip() for l in head.split("\r\n") if l.lower().startswith("sec-websocket-key")][0]
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    c.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode() + then)

def upgrade(c):
    answer(c, read_head(c))

def frame(opcode, payload):
    n = len(payload)
    head = bytes([0x80 | opcode]) + (bytes([n]) if n < 126 else bytes([126]) + struct.pack("!H", n))
    return head + payload

def kline(t):
    return json.dumps({"stream": "btcusdt@kline_1m", "data": {"e": "kline", "E": t, "s": "BTCUSDT",
        "k": {"t": t, "T": t + 1, "s": "BTCUSDT", "i": "1m", "o": "1", "c": "1", "h": "1",
              "l": "1", "v": "1", "x": True}}}).encode()

def outcome(call):
    t0 = time.monotonic()
    try:
        r = ["ok", call()]
    except Exception as e:
        r = [type(e).__name__, str(e)]
    return r + [time.monotonic() - t0]

def done(obj):
    print(json.dumps(obj), flush=True)

def poll_for_event(call, seconds):
    """The outcomes of call() repeated until one gives a value, or for `seconds`."""
    calls = []
    t0 = time.monotonic()
    while time.monotonic() - t0 < seconds:
        calls.append(outcome(call))
        if calls[-1][1] is not None:
            break
    return calls

def tls_server(key, cert):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    return ctx

def interrupted(call, delay=0.3, after=None):
    """call() with a SIGINT sent to this process `delay` seconds in (or that
    long after the event `after` is set); the outcome and the seconds from
    the signal to the call's end, None when the call ended before it."""
    sent = []
    def fire():
        if after is not None:
            after.wait(60)
        time.sleep(delay)
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)
    threading.Thread(target=fire, daemon=True).start()
    try:
        r = ["ok", call()]
    except KeyboardInterrupt:
        r = ["KeyboardInterrupt", None]
    except Exception as e:
        r = [type(e).__name__, str(e)]
    end = time.monotonic()
    at = sent[0] if sent else None
    if at is None:
        # The call ended before the signal: take it here.
        try:
            while True:
                time.sleep(0.01)
        except KeyboardInterrupt:
            pass
    return r + [None if at is None else end - at]
'''


def run(body, cert=None, timeout=90, limit_ms=LIMIT_MS):
    """Runs PEERS + body in a child; limit_ms None keeps the real limits."""
    env = python_env(without_proxies())
    env.pop("TAVELO_TEST_NET_LIMIT_MS", None)
    if limit_ms is not None:
        env["TAVELO_TEST_NET_LIMIT_MS"] = str(limit_ms)
    if cert is not None:
        env["SSL_CERT_FILE"] = str(cert)
    r = subprocess.run([sys.executable, "-c", PEERS + textwrap.dedent(body)], env=env,
                       capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


FETCH_TIMED_OUT = "HTTP error: operation timed out"
FETCH_CONNECT_TIMED_OUT = "HTTP error: error trying to connect: operation timed out"
FEED_TIMED_OUT = "websocket error: IO error: Connection timed out (os error 110)"


# ---------------------------------------------------------------- the download


@pytest.mark.parametrize("scheme, text", [
    ("http", FETCH_TIMED_OUT),              # the response never comes: the read limit
    ("https", FETCH_CONNECT_TIMED_OUT),     # the TLS handshake never ends: the connect limit
])
def test_fetch_stalled_peer(scheme, text, certificate):
    out = run(f"""
        port = serve(silent)
        done(outcome(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="{scheme}://127.0.0.1:%d" % port)))
    """, cert=certificate[1])
    assert out[:2] == ["ValueError", text]


@pytest.mark.parametrize("head, piece", [
    ("HTTP/1.1 200 OK\\r\\nContent-Length: 1000\\r\\n\\r\\n", " "),  # the body
    ("HTTP/1.1 200 OK\\r\\n", "X-A: b\\r\\n"),                         # the head
], ids=["body", "head"])
def test_fetch_trickle_meets_the_exchange_limit(head, piece):
    # A piece every 100 ms keeps every read under its limit; the exchange
    # limit (4 x 300 ms here) still ends the call.
    out = run(f"""
        def trickle(c):
            read_head(c)
            try:
                c.sendall(b"{head}")
                for _ in range(1000):
                    c.sendall(b"{piece}")
                    time.sleep(0.1)
            except OSError:
                pass
        port = serve(trickle)
        done(outcome(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="http://127.0.0.1:%d" % port)))
    """)
    assert out[:2] == ["ValueError", FETCH_TIMED_OUT]


FULL_BACKLOG = """
    # A listener that never accepts, its queue filled: a further SYN goes
    # unanswered and the TCP connect waits.
    ls, port = listener(0)
    fillers = []
    for _ in range(8):
        f = socket.socket()
        f.setblocking(False)
        f.connect_ex(("127.0.0.1", port))
        fillers.append(f)
    time.sleep(0.2)
    probe = socket.socket()
    probe.settimeout(0.5)
    try:
        probe.connect(("127.0.0.1", port))
        done(["no-stall"])
        sys.exit(0)
    except OSError:
        pass
"""


def test_fetch_stalled_tcp_connect():
    out = run(FULL_BACKLOG + """
        done(outcome(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="http://127.0.0.1:%d" % port)))
    """)
    if out == ["no-stall"]:
        pytest.skip("this system answers connects beyond a full backlog")
    assert out[:2] == ["ValueError", FETCH_CONNECT_TIMED_OUT]


# ---------------------------------------------------------------- the feed


@pytest.mark.parametrize("scheme", ["ws", "wss"])
def test_feed_constructor_times_out_and_releases_the_lock(scheme, certificate):
    # The upgrade (ws) or the TLS handshake (wss) never completes; meanwhile
    # this process's other thread keeps running Python. Its ticks are counted
    # well inside the attempt, where a call that kept the lock would allow
    # none, over a limit long enough for a busy machine to let it run (two
    # starved cores let it tick 5 times there, an idle machine 178).
    out = run(f"""
        port = serve(silent)
        ticks = []
        stop = threading.Event()
        def tick():
            while not stop.is_set():
                ticks.append(time.monotonic())
                time.sleep(0.01)
        threading.Thread(target=tick, daemon=True).start()
        t0 = time.monotonic()
        r = outcome(lambda: _tavelo.BinanceFeed("btcusdt", 1, "{scheme}://127.0.0.1:%d" % port))
        t1 = time.monotonic()
        stop.set()
        done(r + [sum(t0 + 0.1 < t < t1 - 0.1 for t in ticks)])
    """, cert=certificate[1], limit_ms=LONG_LIMIT_MS)
    assert out[:2] == ["ValueError", FEED_TIMED_OUT]
    assert out[3] > 0, out  # the ticker ran during the attempt


def test_feed_constructor_stalled_tcp_connect():
    out = run(FULL_BACKLOG + """
        done(outcome(lambda: _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)))
    """)
    if out == ["no-stall"]:
        pytest.skip("this system answers connects beyond a full backlog")
    assert out[:2] == ["ValueError", FEED_TIMED_OUT]


def test_feed_reconnect_against_a_stalled_upgrade_keeps_every_limit():
    # The first connection is upgraded and dropped; every later peer accepts
    # TCP and never answers the upgrade. next(100) keeps returning on time,
    # the episode goes on from call to call (the peer sees a second attempt
    # once the first has run out of time: 1 + 2 + 2 s in), and close() from
    # another thread gets through.
    out = run("""
        count = [0]
        def handler(c):
            count[0] += 1
            if count[0] == 1:
                upgrade(c)
                c.close()
            else:
                read_head(c)
                silent(c)
        port = serve(handler)
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)
        calls = []
        t0 = time.monotonic()
        while count[0] < 3 and time.monotonic() - t0 < 30:
            calls.append(outcome(lambda: feed.next(100)))
        waiter = threading.Thread(target=lambda: feed.next(1000), daemon=True)
        waiter.start()
        closed = None
        for _ in range(2000):
            r = outcome(feed.close)
            if r[0] == "ok":
                closed = r
                break
            time.sleep(0.005)
        done({"calls": calls, "attempts": count[0] - 1, "closed": closed,
              "next after close": outcome(lambda: feed.next(100))})
    """, limit_ms=LONG_LIMIT_MS)
    assert all(c[:2] == ["ok", None] for c in out["calls"])
    assert max(c[2] for c in out["calls"]) < 5.0  # each call ends near its 100 ms
    assert out["attempts"] >= 2
    assert out["closed"] is not None and out["closed"][1] is None
    assert out["next after close"][:2] == ["RuntimeError", "binance feed closed"]


def test_feed_ping_flood_from_a_peer_that_never_reads():
    # The peer floods pings and reads nothing, so the pongs soon cannot be
    # written; the feed keeps only the latest one and goes on reading: the
    # kline behind the flood arrives, and close() ends on time.
    #
    # The peer's small receive buffer is set on its listening socket, never on
    # the accepted one: shrunk after the handshake, it can no longer hold the
    # window already offered, so the peer's kernel drops a pong that was sent
    # inside that window and retracts its window to zero, behind it. When
    # less than one window-scale unit (1 KiB) of pongs was past that edge,
    # the feed's kernel goes on stamping its ACKs with its next sequence
    # number, outside the retracted window, and the peer's kernel discards
    # each of them unread: it never learns that the feed's receive window
    # opened again, and the loopback stalls until the peer reads.
    out = run("""
        conns = [0]
        def handler(c):
            conns[0] += 1
            upgrade(c)
            ping = frame(9, b"p" * 125)
            try:
                for i in range(100_000):
                    c.sendall(ping * 50)
                    if i == 1_200:
                        c.sendall(frame(1, kline(7)))
            except OSError:
                pass
        port = serve(handler, rcvbuf=4096)
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)
        calls = poll_for_event(lambda: feed.next(100), 60)
        done({"last": calls[-1], "n": len(calls), "connections": conns[0],
              "slowest": max(c[2] for c in calls), "close": outcome(feed.close)})
    """, limit_ms=LONG_LIMIT_MS)
    assert out["last"][0] == "ok" and out["last"][1] is not None, out
    assert out["last"][1][6] == 7
    assert out["connections"] == 1
    assert out["slowest"] < 5.0
    assert out["close"][0] == "ok" and out["close"][2] < 5.0


# ---------------------------------------------------------------- floods


def test_fetch_flood_meets_the_exchange_limit():
    # A chunked body of one-byte chunks, sent as fast as the socket takes it:
    # the reader works harder per byte than the peer, so the socket never
    # runs dry, and the body would reach its cap only after ~60 MB. The
    # exchange limit (4 x 50 ms here) still ends the call, not the cap.
    out = run("""
        blob = b"1\\r\\na\\r\\n" * 1_000_000
        def flood(c):
            read_head(c)
            try:
                c.sendall(b"HTTP/1.1 200 OK\\r\\nTransfer-Encoding: chunked\\r\\n\\r\\n")
                while True:
                    c.sendall(blob)
            except OSError:
                pass
        port = serve(flood)
        done(outcome(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="http://127.0.0.1:%d" % port)))
    """, limit_ms=50)
    assert out[:2] == ["ValueError", FETCH_TIMED_OUT]
    assert out[2] < 4 * 0.05 + 1.0


def test_feed_continuation_flood_keeps_next_on_time():
    # A text frame with FIN clear, then empty non-final continuation frames as
    # fast as the socket takes them: every next(100) returns on time, the
    # message in more than 65,536 frames fails the connection as an oversized
    # one does, and the kline of the next connection arrives.
    #
    # The real limits: a connection here waits for the peer's threads, which
    # a busy machine can hold up beyond a short limit (the constructor or the
    # reconnect would then fail), and no limit ends anything here.
    out = run("""
        conns = [0]
        def handler(c):
            conns[0] += 1
            upgrade(c)
            if conns[0] > 1:
                c.sendall(frame(1, kline(61000)))
                silent(c)
                return
            try:
                c.sendall(bytes([0x01, 0x01]) + b"[")
                burst = bytes([0x00, 0x00]) * 65_536
                while True:
                    c.sendall(burst)
            except OSError:
                pass
        port = serve(handler)
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)
        calls = poll_for_event(lambda: feed.next(100), 20)
        done({"last": calls[-1], "connections": conns[0],
              "slowest": max(c[2] for c in calls)})
    """, limit_ms=None)
    assert out["last"][0] == "ok" and out["last"][1] is not None, out
    assert out["last"][1][6] == 61000
    assert out["connections"] == 2
    # Each call ends near its 100 ms (a call held by the flood ran for over
    # 90 s); the room is for a busy machine, whose slowest call took 0.6 s.
    assert out["slowest"] < 5.0, out


# ---------------------------------------------------------------- slow reconnects


@pytest.mark.parametrize("delays, limit", [
    ((0.1, 0.1, 0.1), 100),     # TCP + TLS + upgrade in 0.3 s, polled by next(100)
    ((0.0, 0.0, 1.2), None),    # an upgrade of 1.2 s, polled at the default limit
], ids=["0.3s-next100", "1.2s-default"])
def test_feed_reconnects_to_a_slow_peer_under_short_limits(delays, limit, certificate):
    # After the first connection drops, every later peer takes its time over
    # the TLS handshake and the upgrade. The attempt under way is carried from
    # call to call, so one connection is made besides the dropped one and the
    # kline behind it arrives.
    key, cert = certificate
    out = run(f"""
        before_tls, before_head, before_answer = {delays!r}
        conns = [0]
        def handler(c):
            conns[0] += 1
            n = conns[0]
            try:
                if n > 1:
                    time.sleep(before_tls)
                c.do_handshake()
                if n == 1:
                    upgrade(c)
                    c.close()
                    return
                time.sleep(before_head)
                head = read_head(c)
                time.sleep(before_answer)
                answer(c, head, frame(1, kline(61000)))
                silent(c)
            except (OSError, ValueError):
                pass
        port = serve(handler, tls=tls_server({str(key)!r}, {str(cert)!r}))
        feed = _tavelo.BinanceFeed("btcusdt", 1, "wss://127.0.0.1:%d" % port)
        calls = poll_for_event((lambda: feed.next({limit})) if {limit!r} is not None
                               else feed.next, 20)
        done({{"last": calls[-1], "connections": conns[0], "calls": len(calls)}})
    """, cert=cert, limit_ms=None)
    assert out["last"][0] == "ok" and out["last"][1] is not None, out
    assert out["last"][1][6] == 61000
    assert out["connections"] == 2


def test_close_closes_a_half_made_connection():
    # After a drop, the reconnect attempt waits on an upgrade that never
    # comes. Calls of next(100) keep that attempt (its socket stays open
    # between them); close() closes it, and the peer sees the end.
    out = run("""
        conns = [0]
        seen = {}
        def handler(c):
            conns[0] += 1
            if conns[0] == 1:
                upgrade(c)
                c.close()
                return
            read_head(c)
            seen["head"] = True
            c.settimeout(20)
            try:
                eof = c.recv(1) == b""
            except OSError:
                eof = False
            seen["end"] = [eof, time.monotonic()]
        port = serve(handler)
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)
        poll_for_event(lambda: feed.next(100) or seen.get("head"), 10)  # the attempt is under way
        for _ in range(5):
            feed.next(100)
        closed_at = time.monotonic()
        r = outcome(feed.close)
        for _ in range(500):
            if "end" in seen:
                break
            time.sleep(0.01)
        done({"close": r, "end": seen.get("end"), "closed at": closed_at,
              "connections": conns[0], "next": outcome(lambda: feed.next(0))})
    """, limit_ms=None)
    assert out["connections"] == 2
    assert out["close"][:2] == ["ok", None]
    eof, at = out["end"]
    assert eof and out["closed at"] <= at < out["closed at"] + 1.0
    assert out["next"][:2] == ["RuntimeError", "binance feed closed"]


# ---------------------------------------------------------------- Ctrl-C


# SIGINT ends a wait within about a wait slice (0.1 s); a wait that missed it
# would go on to its limit (30 s or more). The bound leaves room for a busy
# machine, where 0.62 s was seen.
SIGNAL_TAKES = 2.0

FETCH_PEERS = {
    # the response never comes: the wait for data
    "read": ("http", "silent"),
    # the TLS handshake never ends: the connection's wait
    "tls": ("https", "silent"),
    # a byte every 50 ms keeps every read short: the exchange
    "exchange": ("http", "trickle"),
}


@pytest.mark.parametrize("stage", sorted(FETCH_PEERS))
def test_ctrl_c_ends_a_fetch(stage, certificate):
    # With the real 30 s and 120 s limits, SIGINT ends the download at once;
    # a later download works.
    scheme, peer = FETCH_PEERS[stage]
    out = run(f"""
        def trickle(c):
            read_head(c)
            try:
                c.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Length: 100000\\r\\n\\r\\n")
                while True:
                    c.sendall(b" ")
                    time.sleep(0.05)
            except OSError:
                pass
        def good(c):
            read_head(c)
            c.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\n[]")
        port = serve({peer})
        r = interrupted(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="{scheme}://127.0.0.1:%d" % port))
        good_port = serve(good)
        after = outcome(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="http://127.0.0.1:%d" % good_port))
        done({{"r": r, "after": after}})
    """, cert=certificate[1], limit_ms=None)
    assert out["r"][0] == "KeyboardInterrupt", out
    assert out["r"][2] < SIGNAL_TAKES
    assert out["after"][:2] == ["ok", []]


def test_ctrl_c_ends_a_stalled_tcp_connect():
    out = run(FULL_BACKLOG + """
        done(interrupted(lambda: _tavelo.fetch_binance_klines(
            "a", 1, 1, base_url="http://127.0.0.1:%d" % port)))
    """, limit_ms=None)
    if out == ["no-stall"]:
        pytest.skip("this system answers connects beyond a full backlog")
    assert out[0] == "KeyboardInterrupt"
    assert out[2] < SIGNAL_TAKES


@pytest.mark.parametrize("scheme", ["ws", "wss"])
def test_ctrl_c_ends_the_constructor(scheme, certificate):
    # The upgrade (ws) or the TLS handshake (wss) never completes; SIGINT
    # ends the constructor, and a feed made afterwards delivers and closes.
    out = run(f"""
        def good(c):
            upgrade(c)
            c.sendall(frame(1, kline(7)))
            silent(c)
        port = serve(silent)
        r = interrupted(lambda: _tavelo.BinanceFeed("btcusdt", 1, "{scheme}://127.0.0.1:%d" % port))
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % serve(good))
        done({{"r": r, "next": outcome(lambda: feed.next(5000)), "close": outcome(feed.close)}})
    """, cert=certificate[1], limit_ms=None)
    assert out["r"][0] == "KeyboardInterrupt", out
    assert out["r"][2] < SIGNAL_TAKES
    assert out["next"][0] == "ok" and out["next"][1][6] == 7
    assert out["close"][:2] == ["ok", None]


@pytest.mark.parametrize("where", ["read", "reconnect"])
def test_ctrl_c_ends_next_and_the_feed_goes_on(where):
    # next(3_600_000) waits for a kline (read) or, after a drop and the
    # reconnect's 1 s back-off, for the answer to its upgrade (reconnect); the
    # peer sends either only once the signal has been taken. SIGINT ends the
    # wait at once; the next call goes on where it stood (the same attempt:
    # one connection besides the dropped one), the kline arrives, and close()
    # works.
    out = run(f"""
        where = {where!r}
        conns = [0]
        go = threading.Event()
        heard = threading.Event()
        def handler(c):
            conns[0] += 1
            try:
                if where == "read":
                    upgrade(c)
                    go.wait(60)
                    c.sendall(frame(1, kline(7)))
                elif conns[0] == 1:
                    upgrade(c)
                    c.close()
                    return
                else:
                    head = read_head(c)
                    heard.set()
                    go.wait(60)
                    answer(c, head, frame(1, kline(7)))
                silent(c)
            except OSError:
                pass
        port = serve(handler)
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)
        # (reconnect) the signal comes during the upgrade, once the peer has its request
        r = interrupted(lambda: feed.next(3_600_000), after=None if where == "read" else heard)
        go.set()
        nxt = outcome(lambda: feed.next(10_000))
        done({{"r": r, "next": nxt, "connections": conns[0], "close": outcome(feed.close),
              "after close": outcome(lambda: feed.next(0))}})
    """, limit_ms=None)
    assert out["r"][0] == "KeyboardInterrupt", out
    assert out["r"][2] < SIGNAL_TAKES
    assert out["next"][0] == "ok" and out["next"][1][6] == 7, out
    assert out["connections"] == (1 if where == "read" else 2)
    assert out["close"][:2] == ["ok", None] and out["close"][2] < 1.0
    assert out["after close"][:2] == ["RuntimeError", "binance feed closed"]


def test_ctrl_c_ends_close_and_no_frame_is_left_half_written():
    # The peer floods pings and does not read: the pongs fill the socket, so
    # the close frame cannot go out and close() waits (for 30 s). SIGINT ends
    # it; the feed is closed all the same. Then the peer reads: a second
    # close() gets through, and every frame the peer receives is whole (the
    # rest of a frame cut short goes out before the next frame).
    out = run("""
        import fcntl, termios
        reading = threading.Event()
        got = {}
        def handler(c):
            upgrade(c)
            def flood():
                pings = frame(9, b"p" * 125) * 50
                try:
                    while True:
                        c.sendall(pings)
                except OSError:
                    pass
            threading.Thread(target=flood, daemon=True).start()
            reading.wait(60)
            c.settimeout(5)
            f = c.makefile("rb")
            kinds, bad, closes = {}, 0, 0
            try:
                while closes < 2:
                    b0, b1 = f.read(2)
                    n = b1 & 0x7F
                    if n == 126:
                        n = struct.unpack("!H", f.read(2))[0]
                    elif n == 127:
                        n = struct.unpack("!Q", f.read(8))[0]
                    mask = f.read(4) if b1 & 0x80 else b"\\0" * 4
                    data = bytes(b ^ mask[i % 4] for i, b in enumerate(f.read(n)))
                    op = b0 & 0x0F
                    whole = (b0 & 0x80 and b1 & 0x80 and
                             (op == 0xA and data == b"p" * 125 or op == 8 and data == b""))
                    bad += not whole
                    kinds[op] = kinds.get(op, 0) + 1
                    closes += op == 8
                    if bad > 3:
                        break
            except (OSError, ValueError):
                pass
            got.update(kinds=kinds, bad=bad, closes=closes)
        port = serve(handler, rcvbuf=4096)
        feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port)
        # The feed's end of the connection, to see its queues.
        for fd in os.listdir("/proc/self/fd"):
            try:
                mine = socket.fromfd(int(fd), socket.AF_INET, socket.SOCK_STREAM)
            except OSError:
                continue
            try:
                if mine.getpeername() == ("127.0.0.1", port):
                    break
            except OSError:
                pass
            mine.close()
        else:
            raise RuntimeError("no socket connected to the peer")
        def queued(request):
            return struct.unpack("i", fcntl.ioctl(mine.fileno(), request, b"\\0" * 4))[0]
        # Reading until the socket is full, however long a busy machine
        # takes: a call that had pings to answer wrote no pong (the bytes
        # waiting to go out, stalled by the peer's closed window, stay put).
        t0 = time.monotonic()
        full = False
        while not full and time.monotonic() - t0 < 45:
            waiting, unsent = queued(termios.FIONREAD), queued(termios.TIOCOUTQ)
            feed.next(100)
            full = waiting > 0 and unsent > 0 and queued(termios.TIOCOUTQ) == unsent
        filled = [full, time.monotonic() - t0]
        r = interrupted(feed.close)
        after = outcome(lambda: feed.next(0))
        reading.set()
        again = outcome(feed.close)
        for _ in range(1000):
            if got:
                break
            time.sleep(0.01)
        done({"r": r, "next": after, "close again": again, "peer": got, "filled": filled})
    """, limit_ms=None)
    if out["r"][2] is None:
        pytest.skip("the close frame went out: the socket did not fill")
    assert out["r"][0] == "KeyboardInterrupt", out
    assert out["r"][2] < SIGNAL_TAKES
    assert out["next"][:2] == ["RuntimeError", "binance feed closed"]
    assert out["close again"][:2] == ["ok", None]
    assert out["peer"]["bad"] == 0 and out["peer"]["closes"] == 2, out["peer"]
    assert out["peer"]["kinds"].get("10", 0) > 0
