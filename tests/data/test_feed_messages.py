"""How the live feed reads one message: its results and error texts (which
BinanceFeed.next never shows, so they are read here through the test-only
hook `_tavelo._test_hook('ws_message', text)`), long peer values cut in those
texts, and what one large message costs in memory, measured in a child
process that receives it from a local peer. Nothing here reaches beyond
127.0.0.1."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from children import python_env
from tavelo import _tavelo
from test_feed import kline

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

K = kline()
EVENT = ["btcusdt", 1.5, 2.25, 1.0, 2.0, 10.0, 1000, True]
LONG = "x" * 200


def keyed(replace, by):
    assert replace in K
    return K.replace(replace, by, 1)


JSON = "JSON decode error: "

# message -> outcome: ["event", tuple], ["none"] or ["ValueError", text].
CASES = [
    (K, ["event", EVENT]),
    (kline(o="abc"), ["ValueError", "malformed payload: bad open 'abc'"]),
    (kline(h="x", v="y"), ["ValueError", "malformed payload: bad high 'x'"]),
    (kline(o=" 1.5"), ["ValueError", "malformed payload: bad open ' 1.5'"]),
    (kline(o="NaN"), ["ValueError", "indicator-core error: invalid candle: "
                                    "open, high, low, close must all be finite"]),
    (kline(lo="3", h="2"), ["ValueError", "indicator-core error: invalid candle: high must be >= low"]),
    ("not json", ["ValueError", JSON + "expected ident at line 1 column 2"]),
    (K + " {}", ["ValueError", JSON + f"trailing characters at line 1 column {len(K) + 2}"]),
    (keyed('"o": "1.5"', '"o": 1.5'), ["ValueError", JSON + "invalid type: floating point `1.5`, "
                                                            "expected a string"]),
    (keyed('"x": true', '"x": "true"'), ["ValueError", JSON + 'invalid type: string "true", '
                                                              "expected a boolean"]),
    (keyed('"t": 1000', '"t": 1000.0'), ["ValueError", JSON + "invalid type: floating point "
                                                              "`1000.0`, expected i64"]),
    (keyed('"t": 1000', '"t": 9223372036854775808'),
     ["ValueError", JSON + "invalid value: integer `9223372036854775808`, expected i64"]),
    (keyed('"t": 1000', '"t": 18446744073709551616'),
     ["ValueError", JSON + "invalid type: floating point `18446744073709551616`, expected i64"]),
    (keyed('"t": 1000, ', ''), ["ValueError", JSON + "missing field `t`"]),
    (keyed('"stream": "btcusdt@kline_1m", ', ''), ["ValueError", JSON + "missing field `stream`"]),
    (keyed('"stream": "btcusdt@kline_1m"', '"stream": {"a": [1]}'),
     ["ValueError", JSON + "invalid type: map, expected a string"]),
    (keyed('"E": 1005', '"E": "1005"'), ["ValueError", JSON + 'invalid type: string "1005", '
                                                              "expected i64"]),
    ("[" * 127 + "]" * 127, ["none"]),
    ("[" * 128 + "]" * 128, ["ValueError", JSON + "recursion limit exceeded at line 1 column 128"]),
    # Every part is parsed, also what the records never read.
    (K[:-1] + ', "z": [1,]}', ["ValueError", JSON + f"trailing comma at line 1 column {len(K) + 10}"]),
    (K[:-1] + ', "z": [' + "[" * 126 + "]" * 126 + "]}",
     ["ValueError", JSON + f"recursion limit exceeded at line 1 column {len(K) + 133}"]),
    # The last of a repeated key counts; keys are compared decoded.
    ('{"data": 5, "data": ' + K[K.index('{"e"'):-1] + ', "stream": "s"}', ["event", EVENT]),
    (keyed('"data"', '"d\\u0061ta"'), ["event", EVENT]),
    (keyed('"k": {', '"k": "kk", "kk": {'), ["ValueError", JSON + 'invalid type: string "kk", '
                                                                  "expected struct RawKline"]),
    (keyed('"k": {', '"k": [1000, 2, "s", "i", "1", "1", "1", "1", "1"], "kk": {'),
     ["ValueError", JSON + "invalid length 9, expected struct RawKline with 10 elements"]),
    (keyed('"k": {', '"k": [1000, 2, "s", "i", "1", "1", "1", "1", "1", true, null], "kk": {'),
     ["ValueError", JSON + "fewer elements in array"]),
    (keyed('"k": {', '"k": [1000, 2, "s", "i", "1.5", "2.0", "2.25", "1.0", "10", true], "kk": {'),
     ["event", EVENT]),
    ('{"result": null, "id": 1}', ["none"]),
    ('{"data": [1, 2]}', ["none"]),
    ('{"data": {"e": 5}}', ["none"]),
    (kline(e="KLINE"), ["none"]),
    # A peer's value longer than 200 characters is cut to 200 and "…".
    (kline(o=LONG), ["ValueError", f"malformed payload: bad open '{LONG}'"]),
    (kline(o=LONG + "y"), ["ValueError", f"malformed payload: bad open '{LONG}\u2026'"]),
    (kline(c="\u00e9" * 300), ["ValueError", f"malformed payload: bad close '{'é' * 200}\u2026'"]),
    (kline(v="\U0001f600" * 201), ["ValueError", f"malformed payload: bad volume '{'😀' * 200}\u2026'"]),
    (keyed('"x": true', '"x": "' + "\\u00e9" * 250 + '"'),
     ["ValueError", JSON + f'invalid type: string "{"é" * 200}\u2026", expected a boolean']),
    (keyed('"t": 1000', '"t": 1' + "0" * 300),
     ["ValueError", JSON + f"invalid type: floating point `1{'0' * 199}\u2026`, expected i64"]),
    (keyed('"E": 1005', '"E": -1' + "0" * 300),
     ["ValueError", JSON + f"invalid type: floating point `-1{'0' * 198}\u2026`, expected i64"]),
]

HOOK = """
    import json, sys
    from tavelo import _tavelo
    out = []
    for m in json.load(sys.stdin):
        try:
            r = _tavelo._test_hook("ws_message", m)
            out.append(["none"] if r is None else ["event", list(r)])
        except BaseException as e:
            out.append([type(e).__name__, str(e)])
    print(json.dumps(out))
"""


def hook_child(body, stdin="", extra_env=None, timeout=60):
    env = python_env(TAVELO_TEST_HOOKS="1", **(extra_env or {}))
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], input=stdin, env=env,
                       capture_output=True, text=True, timeout=timeout)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


@pytest.fixture(scope="module")
def outcomes():
    """Every message of CASES read in one child process."""
    got = hook_child(HOOK, json.dumps([m for m, _ in CASES]))
    return {m: o for (m, _), o in zip(CASES, got)}


@pytest.mark.parametrize("message, outcome", CASES, ids=range(len(CASES)))
def test_message_outcome(outcomes, message, outcome):
    assert outcomes[message] == outcome


# ---------------------------------------------------------------- memory

CAP = 8 * 1024 * 1024  # the largest message the feed accepts

# The peer runs in a thread of the child and sends the message (built before
# the measurement) in 1 MiB fragments without copying it; the child's peak
# resident size is reset just before the message and read after it.
MEMORY = r"""
import json, socket, struct, sys, threading
import base64, hashlib
from tavelo import _tavelo
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
kind, cap, kline = sys.argv[1], int(sys.argv[2]), sys.argv[3]

def build():
    if kind == "zeros":
        n = (cap - 1) // 2
        return b"[" + b"0," * (n - 1) + b"0]"
    if kind in ("arrays", "objects"):
        unit = b"[]," if kind == "arrays" else b"{},"
        n = (cap - 3) // 3
        return b"[" + unit * n + b"0]"
    if kind == "invalid":
        return b"\xff" * cap
    # A 8 MiB "o", or a 8 MiB member "z" that the reader skips; in a binary
    # message, of bytes that are each an invalid UTF-8 sequence.
    fill = b"\xff" if kind.startswith("invalid") else b"x"
    if kind == "invalid skipped":
        head, tail = (kline[:-1] + ', "z": "#"}').encode().split(b"#")
    else:
        head, tail = kline.replace('"1.5"', '"#"').encode().split(b"#")
    return head + fill * (cap - len(head) - len(tail)) + tail

opcode = 2 if kind.startswith("invalid") else 1

def fragments(msg, size=1 << 20):
    view = memoryview(msg)
    for i in range(0, len(msg), size):
        part = view[i:i + size]
        fin = 0x80 if i + size >= len(msg) else 0
        yield bytes([fin | (opcode if i == 0 else 0), 127]) + struct.pack("!Q", len(part))
        yield part

def frame(payload):
    return bytes([0x81, 126]) + struct.pack("!H", len(payload)) + payload

msg = build()
go = threading.Event()
ls = socket.socket()
ls.bind(("127.0.0.1", 0))
ls.listen(1)

def peer():
    c, _ = ls.accept()
    head = b""
    while b"\r\n\r\n" not in head:
        head += c.recv(4096)
    key = [l.split(b":", 1)[1].strip() for l in head.split(b"\r\n")
           if l.lower().startswith(b"sec-websocket-key")][0]
    accept = base64.b64encode(hashlib.sha1(key + GUID.encode()).digest())
    c.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
              b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    c.sendall(frame(kline.encode()))
    go.wait(60)
    for part in fragments(msg):
        c.sendall(part)
    c.sendall(frame(kline.replace('"t": 1000', '"t": 2000').encode()))
    threading.Event().wait(60)

threading.Thread(target=peer, daemon=True).start()
feed = _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % ls.getsockname()[1])
first = feed.next(10_000)

def status(key):
    for line in open("/proc/self/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1]) * 1024

try:
    with open("/proc/self/clear_refs", "w") as f:
        f.write("5")   # resets the peak resident size
except OSError:
    print(json.dumps({"skip": True}))
    sys.exit(0)
before = status("VmRSS")
go.set()
out = []
while len(out) < 3:
    try:
        ev = feed.next(30_000)
    except RuntimeError as e:
        out.append(str(e))
        continue
    out.append(ev)
    if ev is None or ev[6] == 2000:
        break
print(json.dumps({"length": len(msg), "growth": status("VmHWM") - before, "first": first,
                  "out": out}))
"""


@pytest.mark.parametrize("kind, outcome", [
    ("zeros", "none"), ("arrays", "none"), ("objects", "none"), ("open", "error"),
    ("invalid", "error"), ("invalid open", "error"), ("invalid skipped", "event"),
])
def test_one_message_costs_memory_in_proportion_to_its_size(kind, outcome):
    # 8 MiB of 4 Mi zeros, of [] or of {}: not klines, skipped without a
    # tree; a kline whose "o" takes 8 MiB: read in place, then refused.
    # Binary messages of invalid UTF-8 (8 MiB of 0xFF, each byte read as the
    # three bytes of U+FFFD): not JSON; a kline whose "o" holds them; a kline
    # with a member "z" of them, skipped, that yields its event.
    r = subprocess.run([sys.executable, "-c", MEMORY, kind, str(CAP), K], env=python_env(),
                       capture_output=True, text=True, timeout=120)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.strip().splitlines()[-1])
    if out.get("skip"):
        pytest.skip("the peak resident size cannot be reset here")
    assert out["first"] == EVENT
    later = [EVENT[:6] + [2000, True]]
    first = {"none": [], "error": ["binance feed closed"], "event": [EVENT]}[outcome]
    assert out["out"] == first + later
    assert CAP - 3 <= out["length"] <= CAP
    assert out["growth"] <= 4 * out["length"], out["growth"] / out["length"]


# Large blocks mapped and unmapped one by one, so that the address space
# limit below counts exactly what is live.
EXACT_MALLOC = {"MALLOC_MMAP_THRESHOLD_": "65536"}


@pytest.mark.skipif(os.environ.get("TAVELO_SANITIZE") == "1",
                    reason="the sanitizer's allocator aborts instead of failing the allocation")
def test_out_of_memory_while_parsing_says_what():
    # Room for the hook's own copy of a 4 MiB message, not for the 4 MiB of
    # its escaped "o" decoded besides.
    body = """
        import json, resource, sys
        from tavelo import _tavelo
        m = json.load(sys.stdin)
        _tavelo._test_hook("ws_message", "[]")
        vm = [int(l.split()[1]) * 1024 for l in open("/proc/self/status")
              if l.startswith("VmSize:")][0]
        resource.setrlimit(resource.RLIMIT_AS, (vm + (6 << 20), vm + (6 << 20)))
        try:
            _tavelo._test_hook("ws_message", m)
            out = ["returned"]
        except MemoryError as e:
            out = ["MemoryError", str(e)]
        print(json.dumps(out + [len(m)]))
    """
    message = keyed('"o": "1.5"', '"o": "' + "\\\\" * (2 << 20) + '"')
    out = hook_child(body, json.dumps(message), EXACT_MALLOC)
    assert out == ["MemoryError", f"could not allocate memory to parse a stream message of "
                                  f"{len(message)} bytes", len(message)]
