"""The TLS library is loaded at the first connection, not with the module: the
import works without it, and a network call on a machine that lacks it fails
with an error that names the missing library. The test-only switch
TAVELO_TEST_LIBSSL (read at the first connection) names a libssl file that
does not exist. Each case runs in a child process under an outer time-out;
nothing here reaches beyond 127.0.0.1."""
import json
import subprocess
import sys
import textwrap

import pytest

from children import PROXY_VARS, python_env, without_proxies
from tavelo import _tavelo

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

MISSING = "libtavelo-absent.so.0"
WHY = (f"TLS library unavailable: {MISSING}: cannot open shared object file: "
       "No such file or directory")


def run(body, env_extra):
    env = python_env(**env_extra)
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(body)], env=env,
                       capture_output=True, text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    return json.loads(r.stdout.strip().splitlines()[-1])


BODY = """
    import json, socket, sys
    import tavelo
    from tavelo import _tavelo
    loaded = lambda: any("libssl" in l for l in open("/proc/self/maps"))

    def outcome(call):
        try:
            return ["ok", repr(call())]
        except Exception as e:
            return [type(e).__name__, str(e)]

    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)          # accepts the TCP connection; never answers
    port = s.getsockname()[1]
    out = {"after_import": loaded(), "sma": list(tavelo.SMA(2).batch([1.0, 2.0, 3.0]))[1:]}
    out["fetch"] = outcome(lambda: _tavelo.fetch_binance_klines(
        "a", 1, 1, base_url="http://127.0.0.1:%d" % port))
    out["feed"] = outcome(lambda: _tavelo.BinanceFeed("btcusdt", 1, "ws://127.0.0.1:%d" % port))
    print(json.dumps(out))
"""


def test_missing_tls_library_is_a_clear_error_at_the_first_connection():
    out = run(BODY, {"TAVELO_TEST_LIBSSL": MISSING, "TAVELO_TEST_NET_LIMIT_MS": "300"})
    assert out["after_import"] is False
    assert out["sma"] == [1.5, 2.5]
    assert out["fetch"] == ["ValueError",
                            "malformed payload: the TLS backend could not be initialised: " + WHY]
    assert out["feed"][0] == "ValueError" and WHY in out["feed"][1], out["feed"]


def test_import_leaves_the_tls_library_unloaded():
    # Loaded at the first connection (which here then times out).
    out = run(BODY, {"TAVELO_TEST_NET_LIMIT_MS": "300"})
    assert out["after_import"] is False
    assert out["fetch"][0] == "ValueError" and "timed out" in out["fetch"][1], out["fetch"]


# The first network call of a fresh process, one process per row: a proxy
# with credentials (each variable, with and without "http://"), the download
# over http and https, the feed over ws and wss, and calls refused before or
# at connecting. None may reach a library function before the library is
# loaded; each ends in its ordinary result or error.
FIRST_CALL = """
    import json, os, socket, sys, threading
    from tavelo import _tavelo

    heads = []
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    s.listen(4)
    port = s.getsockname()[1]

    def proxy():
        # Records each request head; a GET is answered, a CONNECT refused.
        while True:
            c, _ = s.accept()
            data = b""
            while b"\\r\\n\\r\\n" not in data:
                data += c.recv(4096)
            heads.append(data.decode())
            c.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Length: 2\\r\\n\\r\\n[]"
                      if data.startswith(b"GET") else b"HTTP/1.1 403 Forbidden\\r\\n\\r\\n")
            c.close()
    threading.Thread(target=proxy, daemon=True).start()
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    free = closed.getsockname()[1]
    closed.close()
    env = json.loads(sys.argv[1])
    for k, v in env.items():
        os.environ[k] = v.replace("PORT", str(port))
    call = sys.argv[2].replace("FREE", str(free))
    try:
        out = ["ok", repr(eval(call, {"f": _tavelo.fetch_binance_klines, "F": _tavelo.BinanceFeed}))]
    except BaseException as e:
        out = [type(e).__name__, str(e)]
    auth = [l for h in heads for l in h.split("\\r\\n") if l.startswith("Proxy-Authorization:")]
    print(json.dumps(out + [auth]))
"""

BASIC = "Proxy-Authorization: Basic dXNlcjpwYXNzd29yZA=="  # user:password
REFUSED = "HTTP error: error trying to connect: proxy refused the tunnel with status 403"


@pytest.mark.parametrize("env, call, result", [
    ({"HTTP_PROXY": "http://user:password@127.0.0.1:PORT"},
     'f("a", 1, 1, base_url="http://klines.invalid")', ["ok", "[]", [BASIC]]),
    ({"http_proxy": "user:password@127.0.0.1:PORT"},
     'f("a", 1, 1, base_url="http://klines.invalid")', ["ok", "[]", [BASIC]]),
    ({"HTTPS_PROXY": "http://user:password@127.0.0.1:PORT"},
     'f("a", 1, 1, base_url="https://klines.invalid")', ["ValueError", REFUSED, [BASIC]]),
    ({"https_proxy": "user:password@127.0.0.1:PORT/"},
     'f("a", 1, 1, base_url="https://klines.invalid")', ["ValueError", REFUSED, [BASIC]]),
    ({"ALL_PROXY": "http://user:password@127.0.0.1:PORT"},
     'f("a", 1, 1)', ["ValueError", REFUSED, [BASIC]]),
    ({"all_proxy": "http://user:password@127.0.0.1:PORT"},
     'f("a", 1, 1, base_url="http://klines.invalid")', ["ok", "[]", [BASIC]]),
    ({"HTTP_PROXY": "http://user:password@127.0.0.1:FREE"},
     'f("a", 1, 1, base_url="http://klines.invalid")', ["ValueError", None, []]),
    ({}, 'f("a", 1, 1, base_url="https://127.0.0.1:FREE")', ["ValueError", None, []]),
    ({}, 'f("a", 1, 1, base_url="http://[::1")', ["ValueError", None, []]),
    ({}, 'F("btcusdt", 1, "ws://127.0.0.1:FREE")', ["ValueError", None, []]),
    ({}, 'F("btcusdt", 1, "wss://127.0.0.1:FREE")', ["ValueError", None, []]),
    ({}, 'F("btcusdt", 1, "wss://\u00e9xample.invalid:FREE")', ["ValueError", None, []]),
    ({}, 'F("btcusdt", 1, "https://127.0.0.1")', ["ValueError", None, []]),
    ({}, 'F("btcusdt", 1, "")', ["ValueError", None, []]),
], ids=["HTTP_PROXY", "http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy",
        "refused-proxy", "fetch-https", "fetch-bad-url", "feed-ws", "feed-wss", "feed-idn",
        "feed-scheme", "feed-empty"])
def test_first_network_call_of_a_process(env, call, result):
    r = subprocess.run([sys.executable, "-c", textwrap.dedent(FIRST_CALL), json.dumps(env), call],
                       env=python_env(without_proxies(), TAVELO_TEST_NET_LIMIT_MS="2000"), capture_output=True,
                       text=True, timeout=60)
    assert r.returncode == 0, r.stderr
    out = json.loads(r.stdout.strip().splitlines()[-1])
    assert out[0] == result[0], out
    if result[1] is not None:
        assert out[1] == result[1]
    assert out[2] == result[2]


def test_proxy_credentials_without_the_library_are_a_clear_error():
    out = run("""
        import json, os
        from tavelo import _tavelo
        for k in %r:
            os.environ.pop(k, None)
        os.environ["HTTPS_PROXY"] = "http://user:password@127.0.0.1:9"
        try:
            _tavelo.fetch_binance_klines("a", 1, 1)
        except BaseException as e:
            print(json.dumps([type(e).__name__, str(e)]))
    """ % (PROXY_VARS,), {"TAVELO_TEST_LIBSSL": MISSING})
    assert out == ["ValueError", "malformed payload: the TLS backend could not be initialised: " + WHY]
