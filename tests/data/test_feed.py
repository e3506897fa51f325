"""BinanceFeed against a local plain-WebSocket server only: a server thread
performs the opening handshake by hand and then plays a script of frames per
connection. Nothing here reaches beyond 127.0.0.1."""
import base64
import hashlib
import json
import math
import os
import socket
import struct
import subprocess
import sys
import threading
import time

import pytest

from children import python_env
from harness import argument_notes, notes
from tavelo import _tavelo

BinanceFeed = getattr(_tavelo, "BinanceFeed", None)
pytestmark = pytest.mark.skipif(BinanceFeed is None, reason="built without the TLS library")

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
CLOSED = "binance feed closed"


def kline(s="BTCUSDT", t=1000, o="1.5", h="2.25", lo="1.0", c="2.0", v="10", x=True, e="kline"):
    return json.dumps({
        "stream": "btcusdt@kline_1m",
        "data": {"e": e, "E": t + 5, "s": s,
                 "k": {"t": t, "T": t + 59_999, "s": s, "i": "1m", "o": o, "c": c, "h": h,
                       "l": lo, "v": v, "x": x}},
    })


EVENT = ("btcusdt", 1.5, 2.25, 1.0, 2.0, 10.0, 1000, True)


# The server runs in a child process: the constructor (and close) keep the
# interpreter lock while they talk to it, so it cannot be a thread here. Each
# connection plays a script of steps; what it sees is reported as JSON lines.
SERVER = r"""
import base64, hashlib, json, socket, struct, sys, threading
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
scripts, status, extra = json.loads(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
lock = threading.Lock()
go = threading.Event()
def report(obj):
    with lock:
        sys.stdout.write(json.dumps(obj) + "\n"); sys.stdout.flush()
def read_exact(sock, n):
    out = b""
    while len(out) < n:
        chunk = sock.recv(n - len(out))
        if not chunk:
            raise ConnectionError("closed")
        out += chunk
    return out
def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode]); n = len(payload)
    if n < 126: head += bytes([n])
    elif n < 65536: head += bytes([126]) + struct.pack("!H", n)
    else: head += bytes([127]) + struct.pack("!Q", n)
    return head + payload
def recv(sock):
    b0, b1 = read_exact(sock, 2)
    n = b1 & 0x7F
    if n == 126: n = struct.unpack("!H", read_exact(sock, 2))[0]
    elif n == 127: n = struct.unpack("!Q", read_exact(sock, 8))[0]
    mask = read_exact(sock, 4) if b1 & 0x80 else b"\0\0\0\0"
    data = read_exact(sock, n)
    return [b0 & 0x0F, bool(b1 & 0x80), bytes(b ^ mask[i % 4] for i, b in enumerate(data)).hex()]
def serve(sock, script):
    with sock:
        try:
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = sock.recv(4096)
                if not chunk: return
                head += chunk
            lines = head.split(b"\r\n\r\n")[0].decode("utf-8", "replace").split("\r\n")
            headers = {}
            for line in lines[1:]:
                k, _, v = line.partition(":"); headers[k.strip()] = v.strip()
            report({"request": [lines[0], lines[0].split(" ")[1], headers]})
            if status != 101:
                sock.sendall(("HTTP/1.1 %d Whatever\r\nContent-Length: 0\r\n\r\n" % status).encode())
                return
            accept = base64.b64encode(hashlib.sha1((headers["Sec-WebSocket-Key"] + GUID).encode()).digest()).decode()
            sock.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + "\r\n" + extra + "\r\n").encode())
            for step in script:
                if step[0] == "text": sock.sendall(frame(1, step[1].encode()))
                elif step[0] == "send": sock.sendall(frame(step[1], bytes.fromhex(step[2]), step[3]))
                elif step[0] == "fragments":
                    # a text message in step[2] frames: the payload, empty
                    # continuations, an empty final one
                    sock.sendall(frame(1, bytes.fromhex(step[1]), False) +
                                 frame(0, b"", False) * (step[2] - 2) + frame(0, b""))
                elif step[0] == "filler":
                    # a text message of step[1] frames of step[2] spaces each
                    for i in range(step[1]):
                        sock.sendall(frame(0 if i else 1, b" " * step[2], i == step[1] - 1))
                elif step[0] == "recv": report({"frame": recv(sock)})
                elif step[0] == "go": go.wait(60)
                elif step[0] == "drop": return
            threading.Event().wait(60)
        except (OSError, ConnectionError):
            pass
def main():
    ls = socket.socket(); ls.bind(("127.0.0.1", 0)); ls.listen(8)
    report({"port": ls.getsockname()[1]})
    def stdin():
        for line in sys.stdin:
            if line.strip() == "go": go.set()
        ls.close()
    threading.Thread(target=stdin, daemon=True).start()
    i = 0
    while True:
        try:
            sock, _ = ls.accept()
        except OSError:
            return
        script = scripts[min(i, len(scripts) - 1)] if scripts else []
        i += 1
        threading.Thread(target=serve, args=(sock, script), daemon=True).start()
main()
"""


class WsServer:
    """A child-process WebSocket server; the i-th connection plays scripts[i]
    (the last one for every later connection)."""

    def __init__(self, *scripts, status=101, extra=""):
        self.proc = subprocess.Popen(
            [sys.executable, "-c", SERVER, json.dumps(scripts), str(status), extra],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        self.port = json.loads(self.proc.stdout.readline())["port"]
        self.url = f"ws://127.0.0.1:{self.port}"
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        for line in self.proc.stdout:
            self.lines.append(json.loads(line))

    def go(self):
        self.proc.stdin.write("go\n")
        self.proc.stdin.flush()

    def wait_for(self, key, count):
        for _ in range(200):
            got = [x[key] for x in self.lines if key in x]
            if len(got) >= count:
                return got
            time.sleep(0.05)
        return [x[key] for x in self.lines if key in x]

    @property
    def requests(self):
        return self.wait_for("request", 1)

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        # The reader ends at the end of the dead child's output; closing the
        # pipe under it instead fails its next read.
        self.reader.join(10)
        self.proc.stdout.close()
        self.proc.stdin.close()


@pytest.fixture
def server():
    made = []

    def make(*scripts, **kw):
        s = WsServer(*scripts, **kw)
        made.append(s)
        return s

    yield make
    for s in made:
        s.close()


def poll(feed, seconds=10.0):
    """next() with short limits until an event comes (reconnects take a back-off)."""
    for _ in range(int(seconds * 10)):
        ev = feed.next(timeout_ms=100)
        if ev is not None:
            return ev
    raise AssertionError("no event")


# ---------------------------------------------------------------- construction


@pytest.mark.parametrize("symbols, interval, streams", [
    (" btcusdt , ,\tethusdt,", 1, "btcusdt@kline_1m/ethusdt@kline_1m"),
    ("BTCUSDT", 1, "btcusdt@kline_1m"),
    ("BTCUSDT,btcusdt", 1, "btcusdt@kline_1m/btcusdt@kline_1m"),
    ("\u00a0ethusdt\u3000", 15, "ethusdt@kline_1M"),
    ("a,b,c", 0, "a@kline_1s/b@kline_1s/c@kline_1s"),
])
def test_stream_url_and_handshake(server, symbols, interval, streams):
    s = server()
    BinanceFeed(symbols, interval, s.url)
    assert len(s.requests) == 1
    line, path, headers = s.requests[0]
    assert line == f"GET /stream?streams={streams} HTTP/1.1"
    assert headers["Host"] == f"127.0.0.1:{s.port}"
    assert headers["Connection"] == "Upgrade" and headers["Upgrade"] == "websocket"
    assert headers["Sec-WebSocket-Version"] == "13"
    assert len(base64.b64decode(headers["Sec-WebSocket-Key"])) == 16


def test_trailing_slash_base_url_kept(server):
    s = server()
    BinanceFeed("btcusdt", 1, s.url + "/")
    assert s.requests[0][1] == "//stream?streams=btcusdt@kline_1m"


@pytest.mark.parametrize("args, exc, text", [
    (("", 16), ValueError, "unknown interval code (expected 0..=15)"),
    (("btcusdt", 16), ValueError, "unknown interval code (expected 0..=15)"),
    (("", 1), ValueError, "at least one symbol is required"),
    ((" , ,\t,", 1), ValueError, "at least one symbol is required"),
    (("btcusdt", 1, ""), ValueError, "malformed payload: relative URL without a base"),
    (("btcusdt", 1, "https://127.0.0.1:1"), ValueError,
     "websocket error: URL error: URL scheme not supported"),
])
def test_constructor_refusals(args, exc, text):
    with pytest.raises(exc) as e:
        BinanceFeed(*args)
    assert str(e.value) == text


@pytest.mark.parametrize("kwargs, exc, name", [
    (dict(symbols="btcusdt", interval=256), OverflowError, "interval"),
    (dict(symbols="btcusdt", interval=-1), OverflowError, "interval"),
    (dict(symbols=123, interval=1), TypeError, "symbols"),
    (dict(symbols="btcusdt", interval=1, base_url=5), TypeError, "base_url"),
])
def test_constructor_conversions(kwargs, exc, name):
    with pytest.raises(exc) as e:
        BinanceFeed(**kwargs)
    assert notes(e.value) == argument_notes(name)


def test_connection_failures(server):
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()  # nothing listens there now
    with pytest.raises(ValueError) as e:
        BinanceFeed("btcusdt", 1, f"ws://127.0.0.1:{port}")
    assert str(e.value).startswith("websocket error: IO error: ")
    s = server(status=404)
    with pytest.raises(ValueError) as e:
        BinanceFeed("btcusdt", 1, s.url)
    assert str(e.value) == "websocket error: HTTP error: 404 Not Found"
    assert len(s.wait_for("request", 1)) == 1  # a single attempt, no retry


def free_port():
    probe = socket.socket()
    probe.bind(("127.0.0.1", 0))
    port = probe.getsockname()[1]
    probe.close()  # nothing listens there now
    return port


@pytest.mark.parametrize("base, text", [
    ("ws://127.0.0.1:{free}", "websocket error: IO error: Connection refused (os error 111)"),
    ("ws://1.2.3.256", "malformed payload: invalid IPv4 address"),
    ("ws://4294967296", "malformed payload: invalid IPv4 address"),
    ("ws://0x100.1", "malformed payload: invalid IPv4 address"),
    ("ws://1.2.3.4.5", "malformed payload: invalid IPv4 address"),
    ("ws://09.1", "malformed payload: invalid IPv4 address"),
    ("wss://[1::2::3]", "malformed payload: invalid IPv6 address"),
    ("ws://[1:2:3:4:5:6:7:8:9]", "malformed payload: invalid IPv6 address"),
    ("ws://[::1", "malformed payload: invalid IPv6 address"),
    ("ws://[1.2.3.4]", "malformed payload: invalid IPv6 address"),
    ("ws://xn--a.invalid", "malformed payload: invalid international domain name"),
    ("ws://a\u200db.invalid", "malformed payload: invalid international domain name"),
    ("ws://a b", "malformed payload: invalid domain character"),
    ("ws://a%20b", "malformed payload: invalid domain character"),
])
def test_connection_failure_texts(base, text):
    # URL failures come before any network activity; the refused connection
    # shows the operating system's error in its "(os error N)" form.
    with pytest.raises(ValueError) as e:
        BinanceFeed("btcusdt", 1, base.format(free=free_port()))
    assert str(e.value) == text


def test_resolver_failure_text():
    with pytest.raises(ValueError) as e:
        BinanceFeed("btcusdt", 1, "ws://no-such-host.invalid:9")
    assert str(e.value).startswith("websocket error: IO error: failed to lookup address information: ")


@pytest.mark.parametrize("host", ["0x7f.1", "127.1", "2130706433", "0177.0.0.01", "127.0.0.1."])
def test_ipv4_forms_connect_to_their_address(server, host):
    s = server()
    BinanceFeed("btcusdt", 1, f"ws://{host}:{s.port}")
    assert s.requests[0][2]["Host"] == f"127.0.0.1:{s.port}"


@pytest.mark.parametrize("extra, what", [
    ("Sec-WebSocket-Extensions: permessage-deflate\r\n", "an extension"),
    ("Sec-WebSocket-Protocol: chat\r\n", "a subprotocol"),
])
def test_upgrade_naming_what_was_not_offered_fails(server, extra, what):
    s = server(extra=extra)
    with pytest.raises(ValueError) as e:
        BinanceFeed("btcusdt", 1, s.url)
    assert str(e.value) == (
        f"websocket error: WebSocket protocol error: the server chose {what} the client did not offer")


def test_uri_too_long_fails_before_connecting():
    with pytest.raises(ValueError) as e:
        BinanceFeed(",".join(["btcusdt"] * 5000), 1, "ws://127.0.0.1:1")
    assert str(e.value) == "websocket error: HTTP format error: uri too long"


# ---------------------------------------------------------------- events


def text(m):
    return ["text", m]


def send(opcode, payload, fin=True):
    return ["send", opcode, payload.hex(), fin]


def test_events_skip_non_klines_and_keep_order(server):
    script = [text('{"result":null,"id":1}'), text(kline(e="trade")), text(kline(e="KLINE")),
              text('{"data":[1,2]}'), text("[1,2,3]"), text('{"data":{"e":5}}'), text(kline()),
              text(kline(s="ETHUSDT", t=61000, o="1e3", h="1000.5", lo="999", c="1000", v="0",
                         x=False))]
    feed = BinanceFeed("btcusdt,ethusdt", 3, server(script).url)
    first = feed.next(timeout_ms=10_000)
    assert first == EVENT
    assert [type(v) for v in first] == [str, float, float, float, float, float, int, bool]
    assert feed.next(timeout_ms=10_000) == ("ethusdt", 1000.0, 1000.5, 999.0, 1000.0, 0.0, 61000,
                                            False)


def test_kline_as_array_extra_keys_and_repeated_keys(server):
    msg = json.loads(kline())
    k = msg["data"]["k"]
    msg["data"]["k"] = [k[key] for key in ("t", "T", "s", "i", "o", "c", "h", "l", "v", "x")]
    msg["extra"] = {"deep": [1]}
    repeated = kline(o="9").replace('"o": "9"', '"o": "9", "o": "1.5"')
    feed = BinanceFeed("btcusdt", 1, server([text(json.dumps(msg)), text(repeated)]).url)
    assert feed.next(timeout_ms=10_000) == EVENT
    assert feed.next(timeout_ms=10_000) == EVENT


def test_binary_fragmented_and_ping(server):
    raw = kline().encode()
    script = [send(9, b"hello"), ["recv"], send(2, raw),
              send(1, raw[:10], False), send(9, b""), send(0, raw[10:20], False),
              send(0, raw[20:])]
    s = server(script)
    feed = BinanceFeed("btcusdt", 1, s.url)
    assert feed.next(timeout_ms=10_000) == EVENT
    assert s.wait_for("frame", 1) == [[10, True, b"hello".hex()]]
    assert feed.next(timeout_ms=10_000) == EVENT


def test_binary_invalid_utf8_is_replaced_before_parsing(server):
    raw = kline(o="\u00ff").encode().replace("\u00ff".encode(), b"\xff")
    feed = BinanceFeed("btcusdt", 1, server([send(2, raw), text(kline())]).url)
    with pytest.raises(RuntimeError):
        feed.next(timeout_ms=10_000)
    assert feed.next(timeout_ms=10_000) == EVENT


# "\u00c9T", a lone 0xFF, "H", a truncated three-byte sequence and an encoded
# surrogate: five invalid sequences, each read as U+FFFD.
INVALID_SYMBOL = b"\xc3\x89T\xffH\xe2\x82\xed\xa0\x80"


def test_binary_invalid_utf8_in_read_strings_keeps_the_event(server):
    # Invalid sequences in "stream", in both "s" fields and in the key and
    # value of a member that is skipped: the event, its symbol as the
    # repaired text reads, lower-cased.
    raw = kline(s="#").encode().replace(b"#", INVALID_SYMBOL).replace(b"@kline", b"\xf0\x9f@kline")
    raw = raw[:-1] + b', "z\xc0": "\xf4\x90\x80\x80\\u00e9\xff"}'
    feed = BinanceFeed("btcusdt", 1, server([send(2, raw), text(kline())]).url)
    ev = feed.next(timeout_ms=10_000)
    assert ev == ("\u00e9t\ufffdh\ufffd\ufffd\ufffd\ufffd",) + EVENT[1:]
    assert ev[0] == INVALID_SYMBOL.decode("utf-8", "replace").lower()
    assert feed.next(timeout_ms=10_000) == EVENT


def test_non_ascii_symbol_lower_cased(server):
    s = server([text(kline(s="\u00c9TH\u03a3"))])
    ev = BinanceFeed("\u00c9TH\u03a3", 1, s.url).next(timeout_ms=10_000)
    assert s.requests[0][1] == "/stream?streams=%C3%A9th%CF%82@kline_1m"
    assert ev[0] == "\u00e9th\u03c2"


BAD = [
    kline(o="abc"),                                  # bad open
    kline(h="x", v="y"),                             # bad high
    kline(o=" 1.5"),                                 # a space is not a number
    kline(o=""),
    kline(o="NaN"),                                  # parses, then fails the candle check
    kline(lo="3", h="2"),                            # low above high
    "not json",
    kline() + " {}",                                 # two values
    kline().replace('"o": "1.5"', '"o": 1.5'),       # number instead of string
    kline().replace('"x": true', '"x": "true"'),
    kline().replace('"t": 1000', '"t": 1000.0'),
    kline().replace('"t": 1000', '"t": 9223372036854775808'),
    kline().replace('"t": 1000, ', ''),              # missing field
    "[" * 200 + "]" * 200,
]


def test_nesting_of_128_levels_fails(server):
    # 127 levels parse (an array: no event), 128 fail as a JSON error.
    feed = BinanceFeed("btcusdt", 1, server([text("[" * 127 + "]" * 127),
                                             text("[" * 128 + "]" * 128), text(kline())]).url)
    with pytest.raises(RuntimeError) as e:
        feed.next(timeout_ms=10_000)
    assert str(e.value) == CLOSED
    assert feed.next(timeout_ms=10_000) == EVENT


def test_bad_messages_raise_and_stream_goes_on(server):
    feed = BinanceFeed("btcusdt", 1, server([text(m) for m in BAD] + [text(kline())]).url)
    for _ in BAD:
        with pytest.raises(RuntimeError) as e:
            feed.next(timeout_ms=10_000)
        assert str(e.value) == CLOSED
    assert feed.next(timeout_ms=10_000) == EVENT


# ---------------------------------------------------------------- time limits


@pytest.mark.parametrize("timeout", [0, 5, 2.9, -5, float("nan"), float("-inf")])
def test_time_limit_answers_none(server, timeout):
    feed = BinanceFeed("btcusdt", 1, server().url)
    assert feed.next(timeout) is None
    assert feed.next(timeout_ms=timeout) is None


def test_timeout_conversion_failure_keeps_feed_usable(server):
    feed = BinanceFeed("btcusdt", 1, server([text(kline())]).url)
    with pytest.raises(TypeError) as e:
        feed.next(None)
    assert notes(e.value) == argument_notes("timeout_ms")
    assert feed.next(timeout_ms=10_000) == EVENT


# ---------------------------------------------------------------- reconnection


@pytest.mark.parametrize("first", [
    [text(kline()), ["drop"]],
    [text(kline()), send(8, b"\x03\xe8")],
], ids=["dropped", "close-frame"])
def test_reconnects_after_the_connection_ends(server, first):
    s = server(first, [text(kline(t=61000))])
    feed = BinanceFeed("btcusdt", 1, s.url)
    assert feed.next(timeout_ms=10_000) == EVENT
    # Short limits: the back-off wait carries over from call to call.
    ev = poll(feed)
    assert ev[6] == 61000
    # (an attempt that a call's limit cuts short goes on at the next call)
    reqs = s.wait_for("request", 2)
    assert len(reqs) >= 2 and all(r[1] == reqs[0][1] for r in reqs)


@pytest.mark.parametrize("frames, delivered", [(3, True), (65_536, True), (65_537, False)])
def test_fragment_count_cap(server, frames, delivered):
    # A message in at most 65,536 frames is delivered; one in more fails the
    # connection as an oversized message does, and the feed reconnects.
    first = [["fragments", kline().encode().hex(), frames], text(kline(t=2000))]
    feed = BinanceFeed("btcusdt", 1, server(first, [text(kline(t=61000))]).url)
    if delivered:
        assert feed.next(timeout_ms=10_000) == EVENT
        assert feed.next(timeout_ms=10_000)[6] == 2000
    else:
        assert poll(feed)[6] == 61000


@pytest.mark.skipif(os.environ.get("TAVELO_SANITIZE") == "1",
                    reason="the sanitizer's allocator aborts instead of failing the allocation")
def test_out_of_memory_while_receiving_says_what_and_reconnects(server):
    # A 6 MiB message in 1 MiB frames under an address-space limit that leaves
    # room for less: the reassembly fails, the MemoryError says what for, and
    # the connection is given up (bytes may have been lost with the failed
    # allocation), so the next calls reconnect and go on.
    first = [["filler", 6, 1 << 20], text(kline(t=2000))]
    url = server(first, [text(kline(t=61000))]).url
    body = """
import json, resource, sys
from tavelo import BinanceFeed
feed = BinanceFeed("btcusdt", 1, sys.argv[1])
vm = [int(l.split()[1]) * 1024 for l in open("/proc/self/status") if l.startswith("VmSize:")][0]
soft, hard = resource.getrlimit(resource.RLIMIT_AS)
resource.setrlimit(resource.RLIMIT_AS, (vm + (3 << 20), hard))
try:
    feed.next(timeout_ms=10_000)
    out = ["returned"]
except MemoryError as e:
    out = ["MemoryError", str(e)]
resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
for _ in range(100):
    ev = feed.next(timeout_ms=100)
    if ev is not None:
        break
feed.close()
print(json.dumps(out + [ev[6] if ev else None]))
"""
    env = python_env(MALLOC_MMAP_THRESHOLD_="65536")
    r = subprocess.run([sys.executable, "-c", body, url], env=env, capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout.strip().splitlines()[-1]) == [
        "MemoryError", "could not allocate memory to receive a stream message", 61000]


# ---------------------------------------------------------------- close


def test_close_sends_empty_close_frame_and_next_raises(server):
    s = server([["recv"], text(kline())])
    feed = BinanceFeed("btcusdt", 1, s.url)
    assert feed.close() is None
    for limit in (0, 1000, float("nan")):
        with pytest.raises(RuntimeError) as e:
            feed.next(limit)
        assert str(e.value) == CLOSED
    assert feed.close() is None
    assert s.wait_for("frame", 1)[0] == [8, True, ""]


# ---------------------------------------------------------------- threads


def test_next_releases_the_gil_and_holds_the_borrow(server):
    s = server([["go"], text(kline())])
    feed = BinanceFeed("btcusdt", 1, s.url)
    out = []

    def consume():
        # This thread's first call can itself meet the borrow of one of the
        # main thread's next(0) calls, which also release the lock.
        while True:
            try:
                out.append(feed.next(timeout_ms=20_000))
                return
            except RuntimeError as e:
                if "Already borrowed" not in str(e):
                    raise
    t = threading.Thread(target=consume)
    t.start()
    # This thread runs Python while the other waits inside next (the kline
    # only comes after "go"), and meets the object's exclusive borrow.
    borrowed = False
    while t.is_alive():
        try:
            feed.next(0)
        except RuntimeError as e:
            assert "Already borrowed" in str(e)
            borrowed = True
            break
    s.go()
    t.join(30)
    assert borrowed
    assert out == [EVENT]


# ---------------------------------------------------------------- surface


def test_surface():
    assert BinanceFeed.__text_signature__ == "(symbols, interval, base_url=None)"
    assert "BinanceKlineStream" in BinanceFeed.__doc__
    assert BinanceFeed.__repr__ is object.__repr__
    assert BinanceFeed.next.__text_signature__ == "($self, timeout_ms=1000.0)"
    assert BinanceFeed.close.__text_signature__ == "($self)"
    assert BinanceFeed.next.__doc__ == (
        "Poll for the next kline event, waiting up to `timeout_ms`. Returns a\n"
        "`(symbol, open, high, low, close, volume, open_time, is_closed)` tuple, or\n"
        "`None` on timeout (call again). Raises once the stream is closed.")
    assert BinanceFeed.close.__doc__ == "Close the stream; subsequent `next` calls raise."
    names = _tavelo.__all__
    assert names[names.index("BinanceFeed") + 1] == "fetch_binance_klines"
    assert not any(n for n in dir(BinanceFeed) if not n.startswith("_")
                   and n not in ("next", "close"))
