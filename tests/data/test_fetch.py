"""fetch_binance_klines against local servers only: a plain-HTTP server in a
thread stands in for the exchange (and for a proxy); a local TLS server with a
certificate made here checks that verification stays on. Nothing here reaches
beyond 127.0.0.1."""
import base64
import http.server
import json
import os
import socket
import ssl
import subprocess
import sys
import textwrap
import threading

import pytest

from children import PROXY_VARS, python_env, without_proxies
from harness import argument_notes, notes
from tavelo import _tavelo

fetch = getattr(_tavelo, "fetch_binance_klines", None)
pytestmark = pytest.mark.skipif(fetch is None, reason="built without the TLS library")


def row(t, o, h, lo, c, v):
    return [t, o, h, lo, c, v, t + 59_999, "0", 1, "0", "0", "0"]


ROWS = [row(1000, "1.5", "2.25", "1.0", "2.0", "10"), row(61000, "2.0", "3e0", "0.0", "2.5", "0.5")]
TUPLES = [(1.5, 2.25, 1.0, 2.0, 10.0, 1000), (2.0, 3.0, 0.0, 2.5, 0.5, 61000)]


class Server:
    """A local HTTP server whose answer the test sets: status, headers, body,
    chunked framing, a delay, or a redirect. Every request is recorded."""

    def __init__(self):
        self.answer = (200, {}, b"[]")
        self.chunked = False
        self.release = None  # an Event the handler waits for before answering
        self.requests = []
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *a):
                pass

            def do_GET(self):
                owner.requests.append((self.path, dict(self.headers)))
                if owner.release is not None:
                    owner.release.wait(10)
                status, headers, body = owner.answer(self.path) if callable(owner.answer) \
                    else owner.answer
                self.send_response(status)
                for k, v in headers.items():
                    self.send_header(k, v)
                if owner.chunked:
                    self.send_header("Transfer-Encoding", "chunked")
                    self.end_headers()
                    for i in range(0, len(body), 7):
                        part = body[i:i + 7]
                        self.wfile.write(b"%x;ext=1\r\n%s\r\n" % (len(part), part))
                    self.wfile.write(b"0\r\n\r\n")
                else:
                    self.send_header("Content-Length", str(len(body)))
                    self.end_headers()
                    self.wfile.write(body)
                self.close_connection = True

        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.httpd.server_address[1]
        self.base = f"http://127.0.0.1:{self.port}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, args=(0.02,),
                                       daemon=True)
        self.thread.start()

    def close(self):
        self.httpd.shutdown()
        self.httpd.server_close()


@pytest.fixture(autouse=True)
def no_proxy_env(monkeypatch):
    for name in PROXY_VARS:
        monkeypatch.delenv(name, raising=False)


@pytest.fixture
def server():
    s = Server()
    yield s
    s.close()


def serve(server, body, status=200, headers=None):
    server.answer = (status, headers or {}, body if isinstance(body, bytes) else body.encode())


def err(call):
    with pytest.raises(ValueError) as e:
        call()
    assert e.value.args == (str(e.value),)
    return str(e.value)


# ---------------------------------------------------------------- the request


@pytest.mark.parametrize("args, kwargs, query", [
    (("ethbtc", 1, 5), {"start_ms": 1000},
     "symbol=ETHBTC&interval=1m&limit=5&startTime=1000"),
    (("BtcUsdt", 15, 1000), {"end_ms": -7},
     "symbol=BTCUSDT&interval=1M&limit=1000&endTime=-7"),
    (("x", 0, 1, 5, 3), {}, "symbol=X&interval=1s&limit=1&startTime=5&endTime=3"),
    (("stra\u00dfe", 12, 2), {}, "symbol=STRASSE&interval=1d&limit=2"),
])
def test_request_url_and_headers(server, args, kwargs, query):
    serve(server, "[]")
    assert fetch(*args, base_url=server.base, **kwargs) == []
    [(path, headers)] = server.requests
    assert path == "/api/v3/klines?" + query
    assert headers["Host"] == f"127.0.0.1:{server.port}"
    assert headers["Accept"] == "*/*" and headers["User-Agent"].startswith("tavelo/")


def test_trailing_slash_of_the_base_stays(server):
    # (the test server folds a leading "//"; the status error shows the URL sent)
    serve(server, "", status=404)
    assert err(lambda: fetch("a", 1, 1, base_url=server.base + "/")) == (
        f"HTTP error: {server.base}//api/v3/klines?symbol=A&interval=1m&limit=1: status code 404")


def test_bytes_unfit_for_a_request_line_are_escaped(server):
    serve(server, "[]")
    fetch("a b\r\nX: y", 1, 1, base_url=server.base)
    assert server.requests[0][0] == "/api/v3/klines?symbol=A%20B%0D%0AX:%20Y&interval=1m&limit=1"
    assert "X" not in server.requests[0][1]


# ---------------------------------------------------------------- decoding


@pytest.mark.parametrize("chunked", [False, True])
def test_rows_become_candle_tuples(server, chunked):
    server.chunked = chunked
    serve(server, " \n" + json.dumps(ROWS) + "\r\n")
    out = fetch("ethbtc", 1, 5, base_url=server.base)
    assert out == TUPLES
    assert all(type(c[5]) is int and all(type(x) is float for x in c[:5]) for c in out)


@pytest.mark.parametrize("text, value", [
    ("+1.5", 1.5), ("-0", -0.0), (".5", 0.5), ("5.", 5.0), ("1E-3", 0.001), ("1e400", None),
    ("0.1", 0.1), ("123456789012345678901234567890", 1.2345678901234568e29),
])
def test_number_forms_of_the_open(server, text, value):
    r = row(0, text, "1e500", "-1e500", "0", "0")
    serve(server, json.dumps([r]))
    if value is None:  # rounds to infinity: the candle check refuses it
        assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == (
            "indicator-core error: invalid candle: open, high, low, close must all be finite")
        return
    r[2], r[3] = "1e30", "-1e30"
    serve(server, json.dumps([r]))
    [c] = fetch("a", 1, 1, base_url=server.base)
    assert c[0] == value and str(c[0]) == str(value)


@pytest.mark.parametrize("field, text", [
    (1, "abc"), (1, " 1"), (1, ""), (1, "0x10"), (1, "1e"), (1, "."), (2, "1,5"), (3, "nanx"),
    (4, "--1"), (5, "1 "),
])
def test_bad_number_is_malformed(server, field, text):
    r = row(0, "1", "1", "1", "1", "1")
    r[field] = text
    serve(server, json.dumps([r]))
    name = ["open", "high", "low", "close", "volume"][field - 1]
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == (
        f"malformed payload: bad {name} '{text}'")


@pytest.mark.parametrize("values, check", [
    (("1", "1", "2", "1", "1"), "high must be >= low"),
    (("3", "2", "1", "1", "1"), "high must be >= open and >= close"),
    (("1", "2", "1", "1", "-1"), "volume must be non-negative"),
    (("inf", "2", "1", "1", "1"), "open, high, low, close must all be finite"),
    (("1", "2", "1", "1", "NaN"), "volume must be finite"),
])
def test_candle_checks_are_core_errors(server, values, check):
    serve(server, json.dumps([ROWS[0], row(5, *values)]))
    assert err(lambda: fetch("a", 1, 2, base_url=server.base)) == (
        "indicator-core error: invalid candle: " + check)


@pytest.mark.parametrize("body, message", [
    ("", "EOF while parsing a value at line 1 column 0"),
    ("{}", "invalid type: map, expected a sequence at line 1 column 1"),
    ('[[1.5,"1","1","1","1","1",0,"0",0,"0","0","0"]]',
     "invalid type: floating point `1.5`, expected i64 at line 1 column 5"),
    ('[{"a":1}]', "invalid type: map, expected tuple struct RawRestKline at line 1 column 2"),
    ("[[1,2]]", "invalid type: integer `2`, expected a string at line 1 column 5"),
    ('[[1,"1"]]', "invalid length 2, expected tuple struct RawRestKline with 12 elements "
                  "at line 1 column 8"),
    ("[[0" + ',"1"' * 5 + ",0" * 7 + "]]", "trailing characters at line 1 column 36"),
    ("[]x", "trailing characters at line 1 column 3"),
    ("[]\n\n ]", "trailing characters at line 3 column 2"),
    ('[[0,"1","1","1","1","1",' + "[" * 127, "recursion limit exceeded at line 1 column 151"),
    ("[[9223372036854775808" + ',"1"' * 5 + ",0" * 6 + "]]",
     "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 21"),
])
def test_json_errors(server, body, message):
    serve(server, body)
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == "JSON decode error: " + message


def test_nested_values_in_unused_elements_are_skipped(server):
    deep = "[" * 126 + "]" * 126  # with the body and the row: 128 levels, the most allowed
    r = '[-5,"1","2","1","1","0",{"k":[1,2.5e3,null]},' + deep + ',true,false,"\\u00e9\\ud83d\\ude00","x"]'
    serve(server, f"[{r}]")
    assert fetch("a", 1, 1, base_url=server.base) == [(1.0, 2.0, 1.0, 1.0, 0.0, -5)]


def test_invalid_utf8_is_replaced(server):
    r = row(0, "1", "1", "1", "1", "1")
    body = json.dumps([r]).replace('"1"', '"\x00"', 1).encode().replace(b"\x00", b"\xff")
    serve(server, body)
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == (
        "malformed payload: bad open '\ufffd'")


@pytest.mark.parametrize("body, message", [
    (json.dumps([row(0, "x" * 200, "1", "1", "1", "1")]), "malformed payload: bad open '" + "x" * 200 + "'"),
    (json.dumps([row(0, "1", "1", "1", "1", "\u00e9" * 201)]),
     "malformed payload: bad volume '" + "\u00e9" * 200 + "\u2026'"),
    ('[["' + "\\u00e9" * 300 + '"]]',
     'JSON decode error: invalid type: string "' + "\u00e9" * 200 + '\u2026", expected i64 '
     "at line 1 column 1804"),
    ("[[1" + "0" * 300 + "]]",
     "JSON decode error: invalid value: integer `1" + "0" * 199 + "\u2026`, expected i64 "
     "at line 1 column 303"),
])
def test_long_peer_values_are_cut_in_error_texts(server, body, message):
    # A quoted peer value of more than 200 characters shows its first 200
    # and "…"; one of 200 is quoted whole.
    serve(server, body)
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == message


OUT_OF_MEMORY = """
    import sys
    from tavelo import _tavelo
    from children import print_outcome_without_memory
    url = sys.argv[1]
    _tavelo.fetch_binance_klines("a", 1, 1, base_url=url + "/small")  # loads the TLS library
    print_outcome_without_memory(lambda: _tavelo.fetch_binance_klines("a", 1, 1, base_url=url),
                                 14 << 20)
"""


@pytest.mark.skipif(os.environ.get("TAVELO_SANITIZE") == "1",
                    reason="the sanitizer's allocator aborts instead of failing the allocation")
@pytest.mark.parametrize("body, text", [
    # 9.5 MiB of white space: reading it alone takes more than the 14 MiB allowed.
    (b"[" + b" " * (19 << 19) + b"]", "could not allocate memory to receive the klines response"),
    # 4 MiB of rows: received, but their records take more.
    (b"[" + b",".join([b'[0,"1","1","1","1","1",0,0,0,0,0,0]'] * 116_000) + b"]",
     "could not allocate memory to decode a klines response of 4176001 bytes"),
], ids=["body", "rows"])
def test_out_of_memory_says_what(server, body, text):
    server.answer = lambda path: (200, {}, b"[]" if path.startswith("/small") else body)
    env = python_env(without_proxies())
    # Large blocks mapped and unmapped one by one: the limit counts what is live.
    env["MALLOC_MMAP_THRESHOLD_"] = "65536"
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(OUT_OF_MEMORY), server.base],
                       env=env, capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    assert json.loads(r.stdout.strip().splitlines()[-1]) == ["MemoryError", text]


# ---------------------------------------------------------------- status and transport


@pytest.mark.parametrize("status", [404, 429, 500])
def test_error_status(server, status):
    serve(server, '{"code":-1}', status=status)
    text = err(lambda: fetch("ab", 1, 3, base_url=server.base))
    assert text == (f"HTTP error: {server.base}/api/v3/klines?symbol=AB&interval=1m&limit=3"
                    f": status code {status}")


def test_redirects_are_followed(server):
    def answer(path):
        if path.startswith("/api/"):
            return 302, {"Location": "/moved/one"}, b""
        if path == "/moved/one":
            return 307, {"Location": "two"}, b""
        return 200, {}, json.dumps(ROWS).encode()
    server.answer = answer
    assert fetch("a", 1, 2, base_url=server.base) == TUPLES
    assert [p for p, _ in server.requests][1:] == ["/moved/one", "/moved/two"]


@pytest.mark.parametrize("location, followed", [
    ("/a/../b/./k", "/b/k"),
    ("../../x", "/x"),                            # from /api/v3/klines
    ("../../../../x/./y/..", "/x/"),              # no climbing above the root
    ("./k?q=1", "/api/v3/k?q=1"),
    ("?limit=9", "/api/v3/klines?limit=9"),
    ("", "/api/v3/klines?symbol=A&interval=1m&limit=1"),   # the request itself
    ("#top", "/api/v3/klines?symbol=A&interval=1m&limit=1"),
    ("//127.0.0.1:{port}/a/./b/../c", "/a/c"),
    ("http://127.0.0.1:{port}/p/q/../../r?s=/../", "/r?s=/../"),  # a query keeps its dots
])
def test_redirect_location_is_resolved_against_the_request(server, location, followed):
    # Two hops with the same reference: resolved from where the first landed,
    # it lands there again (a reference that grew would show it).
    location = location.format(port=server.port)
    server.answer = lambda path: ((302, {"Location": location}, b"")
                                  if len(server.requests) <= 2 else (200, {}, json.dumps(ROWS).encode()))
    assert fetch("a", 1, 1, base_url=server.base) == TUPLES
    assert [p for p, _ in server.requests][1:] == [followed, followed]


def test_redirect_then_error_names_both_urls(server):
    server.answer = lambda path: ((301, {"Location": f"{server.base}/gone"}, b"")
                                  if path.startswith("/api/") else (404, {}, b""))
    first = f"{server.base}/api/v3/klines?symbol=A&interval=1m&limit=1"
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == (
        f"HTTP error: {server.base}/gone: status code 404 (redirected from {first})")


def test_redirect_loop_stops_after_five(server):
    server.answer = (302, {"Location": "/again"}, b"")
    text = err(lambda: fetch("a", 1, 1, base_url=server.base))
    assert text.startswith("HTTP error: ") and "redirect" in text
    assert len(server.requests) == 6


@pytest.mark.parametrize("location", [
    "javascript:alert(1)", "ftp://127.0.0.1/x", "data:text/plain,[]", "http:relative", "mailto:a@b",
    "g:h", "http:g",                                          # another scheme; no authority
    "http://u:pw@127.0.0.1:{port}/x", "//u@127.0.0.1:{port}/x",   # credentials
    "http://127.0.0.1:0/x", "http://127.0.0.1:65536/x",       # ports out of range
    "http://[::1/x", "//[::1:{port}/x",                       # an unclosed IPv6 bracket
])
def test_redirect_to_a_location_that_is_no_http_url_fails_at_once(server, location):
    server.answer = (302, {"Location": location.format(port=server.port)}, b"")
    first = f"{server.base}/api/v3/klines?symbol=A&interval=1m&limit=1"
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)) == (
        f"HTTP error: {first}: invalid redirect location")
    assert len(server.requests) == 1


@pytest.mark.parametrize("status", [301, 302, 303, 307, 308])
@pytest.mark.parametrize("body, answer", [
    (b"[]", ("ok", [])),
    (json.dumps(ROWS).encode(), ("ok", TUPLES)),
    (b"<html>Moved</html>", ("raised", "JSON decode error: expected value at line 1 column 1")),
], ids=["empty", "rows", "html"])
def test_redirect_without_location_is_the_final_answer(server, status, body, answer):
    # Only a status of 400 or more fails the call: the body is read as klines.
    serve(server, body, status=status)
    try:
        got = ("ok", fetch("a", 1, 2, base_url=server.base))
    except ValueError as e:
        got = ("raised", str(e))
    assert got == answer
    assert len(server.requests) == 1


def test_body_over_ten_mebibytes_is_an_io_error(server):
    serve(server, b" " * (10 * 1024 * 1024 + 1))
    assert err(lambda: fetch("a", 1, 1, base_url=server.base)).startswith("I/O error: ")
    server.requests.clear()
    serve(server, b"[]" + b" " * (10 * 1024 * 1024 - 2))
    assert fetch("a", 1, 1, base_url=server.base) == []


@pytest.mark.parametrize("base", ["ftp://127.0.0.1", "not a url", "http://", "http://h:99999"])
def test_unusable_base_url_is_an_http_error(base):
    assert err(lambda: fetch("a", 1, 1, base_url=base)).startswith("HTTP error: ")


def test_refused_connection_is_an_http_error():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    assert err(lambda: fetch("a", 1, 1, base_url=f"http://127.0.0.1:{port}")).startswith(
        "HTTP error: ")


@pytest.mark.parametrize("var", ["HTTP_PROXY", "all_proxy", "https_proxy"])
def test_http_proxy_from_the_environment(server, monkeypatch, var):
    serve(server, "[]")
    monkeypatch.setenv(var, f"127.0.0.1:{server.port}")
    # The host does not exist: only the proxy can answer.
    assert fetch("a", 1, 1, base_url="http://klines.invalid:8080") == []
    assert server.requests[0][0] == (
        "http://klines.invalid:8080/api/v3/klines?symbol=A&interval=1m&limit=1")


@pytest.mark.parametrize("host, sent", [
    ("\u00e9xample.invalid", "xn--xample-9ua.invalid"),
    ("\u00c9XAMPLE.Invalid", "xn--xample-9ua.invalid"),
    ("%C3%A9xample.invalid", "xn--xample-9ua.invalid"),
    ("Klines.INVALID", "klines.invalid"),
    ("0x7f.1", "127.0.0.1"),
    ("[0:0::FFFF:7f00:1]", "[::ffff:7f00:1]"),
    ("[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"),
])
def test_hosts_are_sent_in_their_ascii_form(server, monkeypatch, host, sent):
    # Through a proxy the request line shows the host as the client parsed it.
    serve(server, "[]")
    monkeypatch.setenv("HTTP_PROXY", f"127.0.0.1:{server.port}")
    assert fetch("a", 1, 1, base_url=f"http://{host}:8080") == []
    [(path, headers)] = server.requests
    assert path == f"http://{sent}:8080/api/v3/klines?symbol=A&interval=1m&limit=1"
    assert headers["Host"] == f"{sent}:8080"


@pytest.mark.parametrize("host, why", [
    ("1.2.3.256", "invalid IPv4 address"),
    ("[1::2::3]", "invalid IPv6 address"),
    ("xn--a.invalid", "invalid international domain name"),
])
def test_unparsable_hosts_fail_before_any_request(server, monkeypatch, host, why):
    monkeypatch.setenv("HTTP_PROXY", f"127.0.0.1:{server.port}")
    assert err(lambda: fetch("a", 1, 1, base_url=f"http://{host}")) == f"HTTP error: builder error: {why}"
    assert server.requests == []


def test_socks_proxy_fails_the_call(server, monkeypatch):
    # The first proxy variable that is set decides: one the client cannot use
    # fails the request instead of letting it go around the proxy.
    serve(server, "[]")
    monkeypatch.setenv("ALL_PROXY", "socks5://127.0.0.1:1")
    monkeypatch.setenv("http_proxy", f"http://127.0.0.1:{server.port}")
    assert err(lambda: fetch("a", 1, 1, base_url="http://klines.invalid")) == (
        "HTTP error: invalid proxy in ALL_PROXY: the scheme socks5 is not supported "
        "(only http:// proxies are)")
    assert server.requests == []


@pytest.mark.parametrize("var, value, reason", [
    ("HTTPS_PROXY", "https://user:s3cret@127.0.0.1:1",
     "the scheme https is not supported (only http:// proxies are)"),
    ("http_proxy", "socks5h://user:s3cret@127.0.0.1:1",
     "the scheme socks5h is not supported (only http:// proxies are)"),
    ("all_proxy", "http://user:s3cret@127.0.0.1:99999", "invalid port number"),
    ("HTTP_PROXY", "user:s3cret@", "empty host"),
    ("HTTP_PROXY", "not a proxy", "invalid domain character"),
    ("https_proxy", "ftp://x", "the scheme ftp is not supported (only http:// proxies are)"),
])
def test_unusable_proxy_values_name_the_variable(server, monkeypatch, var, value, reason):
    monkeypatch.setenv(var, value)
    text = err(lambda: fetch("a", 1, 1, base_url=server.base))
    assert text == f"HTTP error: invalid proxy in {var}: {reason}"
    assert server.requests == []


@pytest.mark.parametrize("value, credentials", [
    ("http://alice:p%40ss%3Aword@127.0.0.1:{port}", "alice:p@ss:word"),
    ("bob@127.0.0.1:{port}", "bob:"),
    ("http://%C3%A9ve:@127.0.0.1:{port}/", "\u00e9ve:"),
])
def test_proxy_credentials_become_basic_authorization(server, monkeypatch, value, credentials):
    serve(server, "[]")
    monkeypatch.setenv("HTTP_PROXY", value.format(port=server.port))
    assert fetch("a", 1, 1, base_url="http://klines.invalid:8080") == []
    [(path, headers)] = server.requests
    assert path == "http://klines.invalid:8080/api/v3/klines?symbol=A&interval=1m&limit=1"
    assert headers["Proxy-Authorization"] == (
        "Basic " + base64.b64encode(credentials.encode()).decode())


def test_proxy_credentials_stay_out_of_error_texts(monkeypatch):
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()  # a proxy that refuses the connection
    monkeypatch.setenv("HTTPS_PROXY", f"http://alice:s3cret@127.0.0.1:{port}")
    text = err(lambda: fetch("a", 1, 1, base_url="https://klines.invalid"))
    assert text.startswith("HTTP error: error trying to connect: ")
    assert "s3cret" not in text and "alice" not in text


# ---------------------------------------------------------------- framing caps


class RawServer:
    """Answers every connection with the bytes `reply(request_head)` yields,
    then closes; written by hand to break the rules on purpose."""

    def __init__(self, reply):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.base = f"http://127.0.0.1:{self.sock.getsockname()[1]}"
        self.reply = reply
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                c, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(c,), daemon=True).start()

    def answer(self, c):
        with c:
            data = b""
            while b"\r\n\r\n" not in data:
                chunk = c.recv(4096)
                if not chunk:
                    return
                data += chunk
            try:
                for part in self.reply(data):
                    c.sendall(part)
            except OSError:
                pass


def bounded(call, timeout=60):
    """Runs call() in a thread with an outer time-out: a hang fails the test."""
    out = []

    def target():
        try:
            out.append(("ok", call()))
        except Exception as e:  # noqa: BLE001 - handed back to the test
            out.append(("raised", e))

    t = threading.Thread(target=target, daemon=True)
    t.start()
    t.join(timeout)
    assert out, "the call did not return"
    return out[0]


def raw_fetch(reply):
    srv = RawServer(reply)
    try:
        return bounded(lambda: fetch("a", 1, 1, base_url=srv.base))
    finally:
        srv.sock.close()


def raw_err(reply):
    kind, value = raw_fetch(reply)
    assert kind == "raised" and type(value) is ValueError, value
    return str(value)


def endless(prefix, line):
    yield prefix
    for _ in range(10_000_000):
        yield line * 64


def test_endless_trailer_fields_meet_the_header_caps():
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n"
    assert raw_err(lambda _: endless(head, b"X-T: 1\r\n")) == "HTTP error: response headers too large"


@pytest.mark.parametrize("start, filler", [
    (b"", b"0"),                    # size digits that never end
    (b"2;name=", b"v"),             # an extension that never ends
    (b"2\r\n[]\r\n", b"f"),         # the second chunk's size line
], ids=["digits", "extension", "second"])
def test_endless_chunk_size_line_is_named(start, filler):
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + start
    assert raw_err(lambda _: endless(head, filler)) == (
        "I/O error: error reading a body chunk: chunk-size line too long")


def test_endless_trailer_line_is_a_header_line():
    head = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\nX-T: "
    assert raw_err(lambda _: endless(head, b"v")) == (
        "HTTP error: error reading the trailer: response header line too long")


def test_trailer_fields_within_the_caps_are_read():
    body = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\n[]\r\n0\r\n"
            + b"X-T: 1\r\n" * 100 + b"\r\n")
    assert raw_fetch(lambda _: [body]) == ("ok", [])


def test_trailers_and_head_share_one_budget():
    # 200 fields in the head and 100 in the trailer pass 256 together.
    body = (b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n" + b"X-H: 1\r\n" * 200
            + b"\r\n2\r\n[]\r\n0\r\n" + b"X-T: 1\r\n" * 100 + b"\r\n")
    assert raw_err(lambda _: [body]) == "HTTP error: response headers too large"


@pytest.mark.parametrize("count, ok", [(16, True), (17, False)])
def test_interim_responses_at_most_sixteen(count, ok):
    body = b"HTTP/1.1 100 Continue\r\n\r\n" * count + (
        b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]")
    if ok:
        assert raw_fetch(lambda _: [body]) == ("ok", [])
    else:
        assert raw_err(lambda _: [body]) == "HTTP error: too many interim (1xx) responses"


def test_endless_interim_responses_end():
    assert raw_err(lambda _: endless(b"", b"HTTP/1.1 103 Early Hints\r\nLink: x\r\n\r\n")) == (
        "HTTP error: too many interim (1xx) responses")


def test_interim_fields_count_against_the_caps():
    big = b"HTTP/1.1 103 Early Hints\r\n" + b"Link: " + b"x" * 60_000 + b"\r\n\r\n"
    body = big * 5 + b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]"
    assert raw_err(lambda _: [body]) == "HTTP error: response headers too large"


@pytest.mark.parametrize("fields, ok", [
    (b"Content-Length: 2\r\nContent-Length: 3\r\n", False),
    (b"Content-Length: 2, 3\r\n", False),
    (b"Content-Length: 2\r\ncontent-length: 2\r\n", True),
    (b"Content-Length: 2, 2\r\n", True),
])
def test_content_length_fields_must_agree(fields, ok):
    body = b"HTTP/1.1 200 OK\r\n" + fields + b"\r\n[] "
    if ok:
        assert raw_fetch(lambda _: [body]) == ("ok", [])
    else:
        assert raw_err(lambda _: [body]) == "HTTP error: invalid Content-Length header"


# ---------------------------------------------------------------- TLS


@pytest.fixture
def tls_server(certificate):
    key, cert = certificate
    s = Server()
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(cert, key)
    s.httpd.socket = ctx.wrap_socket(s.httpd.socket, server_side=True)
    s.base = f"https://127.0.0.1:{s.port}"
    yield s
    s.close()


def test_untrusted_certificate_is_refused(tls_server):
    serve(tls_server, "[]")
    text = err(lambda: fetch("a", 1, 1, base_url=tls_server.base))
    assert text.startswith("HTTP error: ") and "certificate" in text
    assert tls_server.requests == []


def test_trusted_certificate_must_also_match_the_host(tls_server, certificate, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(certificate[1]))
    serve(tls_server, json.dumps(ROWS))
    assert fetch("a", 1, 2, base_url=tls_server.base) == TUPLES
    # Same trusted certificate, but it names 127.0.0.1, not localhost.
    text = err(lambda: fetch("a", 1, 2, base_url=f"https://localhost:{tls_server.port}"))
    assert text.startswith("HTTP error: ") and "certificate" in text


class TunnelProxy:
    """A one-connection CONNECT proxy: records the request head, answers 200 and
    then relays bytes both ways to the address asked for."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(1)
        self.port = self.sock.getsockname()[1]
        self.head = None
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        c, _ = self.sock.accept()
        data = b""
        while b"\r\n\r\n" not in data:
            data += c.recv(4096)
        self.head = data.decode()
        host, port = self.head.split()[1].rsplit(":", 1)
        up = socket.create_connection((host, int(port)))
        c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")

        def pipe(a, b):
            try:
                while chunk := a.recv(65536):
                    b.sendall(chunk)
            except OSError:
                pass
            for s in (a, b):
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

        t = threading.Thread(target=pipe, args=(up, c), daemon=True)
        t.start()
        pipe(c, up)
        t.join(30)
        c.close()
        up.close()
        self.sock.close()


@pytest.mark.parametrize("userinfo", ["", "u%20x:pw@"])
def test_https_through_a_proxy_tunnel(tls_server, certificate, monkeypatch, userinfo):
    monkeypatch.setenv("SSL_CERT_FILE", str(certificate[1]))
    proxy = TunnelProxy()
    monkeypatch.setenv("HTTPS_PROXY", f"http://{userinfo}127.0.0.1:{proxy.port}/")
    serve(tls_server, json.dumps(ROWS))
    assert fetch("a", 1, 2, base_url=tls_server.base) == TUPLES
    proxy.thread.join(30)
    assert proxy.head.startswith(f"CONNECT 127.0.0.1:{tls_server.port} HTTP/1.1\r\n")
    auth = [l for l in proxy.head.split("\r\n") if l.startswith("Proxy-Authorization:")]
    assert auth == ([f"Proxy-Authorization: Basic {base64.b64encode(b'u x:pw').decode()}"]
                    if userinfo else [])
    assert tls_server.requests[0][0] == "/api/v3/klines?symbol=A&interval=1m&limit=2"
    assert "Proxy-Authorization" not in tls_server.requests[0][1]


def test_redirect_from_https_to_http_is_refused(tls_server, server, certificate, monkeypatch):
    monkeypatch.setenv("SSL_CERT_FILE", str(certificate[1]))
    serve(server, json.dumps(ROWS))
    tls_server.answer = (302, {"Location": f"{server.base}/plain"}, b"")
    first = f"{tls_server.base}/api/v3/klines?symbol=A&interval=1m&limit=2"
    assert err(lambda: fetch("a", 1, 2, base_url=tls_server.base)) == (
        f"HTTP error: {first}: redirect from https to http refused")
    assert server.requests == []


# ---------------------------------------------------------------- arguments


@pytest.mark.parametrize("args, text", [
    (("a", 1, 0), "malformed payload: limit must be in 1..=1000, got 0"),
    (("a", 1, 1001), "malformed payload: limit must be in 1..=1000, got 1001"),
    (("a", 1, 65535), "malformed payload: limit must be in 1..=1000, got 65535"),
    (("a", 1, 65536), "limit must be in 1..=1000"),
    (("a", 1, 70000), "limit must be in 1..=1000"),
    (("a", 16, 1), "unknown interval code (expected 0..=15)"),
    (("a", 16, 0), "unknown interval code (expected 0..=15)"),
    (("a", 255, 70000), "unknown interval code (expected 0..=15)"),
])
def test_checks_before_any_request(server, args, text):
    assert err(lambda: fetch(*args, base_url=server.base)) == text
    assert server.requests == []


@pytest.mark.parametrize("kwargs, exc, name", [
    (dict(symbol=1, interval=1, limit=1), TypeError, "symbol"),
    (dict(symbol="a", interval=256, limit=1), OverflowError, "interval"),
    (dict(symbol="a", interval=-1, limit=1), OverflowError, "interval"),
    (dict(symbol="a", interval=1.0, limit=1), TypeError, "interval"),
    (dict(symbol="a", interval=16, limit=-1), OverflowError, "limit"),
    (dict(symbol="a", interval=1, limit=2 ** 32), OverflowError, "limit"),
    (dict(symbol="a", interval=1, limit=1, start_ms=2 ** 63), OverflowError, "start_ms"),
    (dict(symbol="a", interval=1, limit=1, end_ms="1"), TypeError, "end_ms"),
    (dict(symbol="a", interval=1, limit=0, base_url=b"http://x"), TypeError, "base_url"),
])
def test_argument_conversion_notes(kwargs, exc, name):
    with pytest.raises(exc) as e:
        fetch(**kwargs)
    assert notes(e.value) == argument_notes(name)


@pytest.mark.parametrize("args, kwargs, text", [
    (("a", 1), {}, "fetch_binance_klines() missing 1 required positional argument: 'limit'"),
    (("a", 1, 1, None, None, None, 7), {},
     "fetch_binance_klines() takes from 3 to 6 positional arguments but 7 were given"),
    (("a", 1, 1), {"bogus": 1},
     "fetch_binance_klines() got an unexpected keyword argument 'bogus'"),
    (("a", 1, 1), {"symbol": "b"},
     "fetch_binance_klines() got multiple values for argument 'symbol'"),
])
def test_argument_matching_errors(args, kwargs, text):
    with pytest.raises(TypeError) as e:
        fetch(*args, **kwargs)
    assert str(e.value) == text


SLOW_SERVER = r"""
import select, socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(1)
print(s.getsockname()[1], flush=True)
c, _ = s.accept()
data = b""
while b"\r\n\r\n" not in data:
    data += c.recv(4096)
print("got", flush=True)
select.select([sys.stdin], [], [], 30)  # answer when told, or give up waiting
c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]")
c.close()
"""


def test_lock_released_while_waiting():
    # The server runs in its own process and answers only when this thread
    # tells it to: this thread can do so only if the call released the lock.
    proc = subprocess.Popen([sys.executable, "-c", SLOW_SERVER], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    try:
        port = int(proc.stdout.readline())
        result = []
        t = threading.Thread(
            target=lambda: result.append(fetch("a", 1, 1, base_url=f"http://127.0.0.1:{port}")))
        t.start()
        assert proc.stdout.readline().strip() == "got"
        assert result == []  # still waiting for the answer, and this thread runs
        proc.stdin.write("go\n")
        proc.stdin.flush()
        t.join(60)
        assert result == [[]]
    finally:
        proc.kill()
        proc.wait()


# ---------------------------------------------------------------- registration


def test_registration_and_surface():
    names = _tavelo.__all__
    i = names.index("fetch_binance_klines")
    assert names.count("fetch_binance_klines") == 1
    before = "BinanceFeed" if hasattr(_tavelo, "BinanceFeed") else "CandleReader"
    assert names[i - 1] == before
    assert fetch.__self__ is None
    assert fetch.__module__ == _tavelo.__name__
    assert fetch.__name__ == "fetch_binance_klines"
    assert fetch.__text_signature__ == (
        "(symbol, interval, limit, start_ms=None, end_ms=None, base_url=None)")
    assert fetch.__doc__ == (
        "Fetch historical klines from Binance's REST endpoint. `symbol` is the trading\n"
        "pair (case-insensitive, e.g. `\"BTCUSDT\"`), `interval` the code `0..=15` (the\n"
        "`Interval` declaration order), and `limit` the number of candles to request\n"
        "(`1..=1000`). `start_ms`/`end_ms` are optional inclusive Unix-millisecond\n"
        "bounds; `base_url` overrides the host (omit for production). Returns a list of\n"
        "`(open, high, low, close, volume, timestamp)` tuples. This blocks until the\n"
        "HTTP response arrives, releasing the GIL while it waits.")
