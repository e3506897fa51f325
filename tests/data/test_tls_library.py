"""The TLS library is loaded at the first connection, not with the module: the
import works without it, and a network call on a machine that lacks it fails
with an error that names the missing library. The test-only switch
TAVELO_TEST_LIBSSL (read at the first connection) names a libssl file that
does not exist. Each case runs in a child process under an outer time-out;
nothing here reaches beyond 127.0.0.1."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

from tavelo import _tavelo

pytestmark = pytest.mark.skipif(not hasattr(_tavelo, "BinanceFeed"),
                                reason="built without the TLS library")

MISSING = "libtavelo-absent.so.0"
WHY = (f"TLS library unavailable: {MISSING}: cannot open shared object file: "
       "No such file or directory")


def run(body, env_extra):
    env = dict(os.environ, **env_extra)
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
