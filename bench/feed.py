"""The live feed's fixed cost per call and its delivery rate, over ws and wss,
for one or more builds measured side by side.

    python bench/feed.py [--instructions] [PKG ...]

Each PKG is a folder holding a built `tavelo` package (a build's `pkg`
folder; default: the one `import tavelo` finds now). The peers run in this
process on 127.0.0.1 (wss with a certificate made here, trusted by the
measuring process through SSL_CERT_FILE; the `openssl` command makes it).
Every measurement runs in a fresh process, the builds taking turns round by
round, so that a machine that slows down part way through slows all of them.

- `next(0)`: an idle feed (the peer upgrades and sends nothing); the time of
  one `next(0)` call, which finds nothing and returns None: the median over
  rounds of the best of a few repeats.
- events/s: the peer sends klines as fast as the socket takes them; the
  number of events `next(1000)` hands out in one second: median over rounds.

With --instructions, the same two measures in instructions instead (counted
by valgrind's callgrind, the same for the same binary whatever else the
machine does): each child runs twice, for 2,000 and 12,000 calls or events,
and the difference over 10,000 is the cost of one, interpreter included.
"""
import json
import os
import re
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests"))
from ws_peers import Listener, child_env, hold, kline_frame, tls_server, upgrade  # noqa: E402

ROUNDS = 7

CHILD = r'''
import json, sys, time, timeit
from tavelo import _tavelo
what, url = sys.argv[1:3]
feed = _tavelo.BinanceFeed("btcusdt", 1, url)
if what == "idle":
    for _ in range(2000):
        feed.next(0)
    n = 20000
    best = min(timeit.repeat(lambda: feed.next(0), number=n, repeat=5)) / n
    print(json.dumps({"ns": best * 1e9}))
else:
    while feed.next(1000) is None:
        pass
    events = 0
    end = time.monotonic() + 1.0
    while time.monotonic() < end:
        if feed.next(1000) is not None:
            events += 1
    print(json.dumps({"per_s": events}))
feed.close()
'''

# Under callgrind: `count` calls of next(0), or `count` events.
COUNTED = r'''
import sys
from tavelo import _tavelo
what, url, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
feed = _tavelo.BinanceFeed("btcusdt", 1, url)
if what == "idle":
    for _ in range(count):
        feed.next(0)
else:
    got = 0
    while got < count:
        if feed.next(1000) is not None:
            got += 1
'''


def silent(c, n):
    if upgrade(c):
        hold(c)


def flood(c, n):
    if not upgrade(c):
        return
    chunk = b"".join(kline_frame(t) for t in range(500))
    while True:
        c.sendall(chunk)


def certificate(folder):
    key, cert = folder / "key.pem", folder / "cert.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-addext", "basicConstraints=critical,CA:TRUE",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True)
    return key, cert


def run_child(pkg, cert, args, timeout=120):
    env = child_env(SSL_CERT_FILE=str(cert))
    env["PYTHONPATH"] = os.pathsep.join([pkg, env["PYTHONPATH"]])
    r = subprocess.run(args, env=env, capture_output=True, text=True, timeout=timeout)
    if r.returncode != 0:
        raise SystemExit(f"{pkg}: {r.stderr[-2000:]}")
    return r


def measure(pkg, what, url, cert):
    r = run_child(pkg, cert, [sys.executable, "-c", CHILD, what, url])
    return json.loads(r.stdout.strip().splitlines()[-1])


def instructions(pkg, what, url, cert):
    def total(count):
        r = run_child(pkg, cert, ["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null",
                                  sys.executable, "-c", COUNTED, what, url, str(count)], 600)
        return int(re.search(r"Collected : (\d+)", r.stderr).group(1))
    return (total(12_000) - total(2_000)) / 10_000


def main():
    args = sys.argv[1:]
    counted = "--instructions" in args
    pkgs = [a for a in args if a != "--instructions"]
    if not pkgs:
        import tavelo
        pkgs = [str(pathlib.Path(tavelo.__file__).resolve().parent.parent)]
    # Nothing to measure (a message, not a failure) without the feed or the tools.
    probe = subprocess.run([sys.executable, "-c", "import tavelo, sys; "
                            "sys.exit(not hasattr(tavelo, 'BinanceFeed'))"],
                           env=dict(os.environ, PYTHONPATH=os.pathsep.join(pkgs)))
    if probe.returncode != 0:
        print("feed: skipped, the build has no BinanceFeed (built without OpenSSL)")
        return
    if shutil.which("openssl") is None:
        print("feed: skipped, the openssl command is needed for the wss peer's certificate")
        return
    if counted and shutil.which("valgrind") is None:
        print("feed: skipped, --instructions needs valgrind")
        return
    with tempfile.TemporaryDirectory() as tmp:
        key, cert = certificate(pathlib.Path(tmp))
        tls = tls_server(str(key), str(cert))
        peers = {(what, scheme): Listener(silent if what == "idle" else flood,
                                          tls if scheme == "wss" else None)
                 for what in ("idle", "flow") for scheme in ("ws", "wss")}
        if counted:
            print("instructions per next(0) (idle) or per event (flow)")
            for (what, scheme), peer in peers.items():
                url = f"{scheme}://127.0.0.1:{peer.port}"
                for pkg in pkgs:
                    print(f"  {what:<5}{scheme:<4}{pkg}  {instructions(pkg, what, url, cert):10,.0f}",
                          flush=True)
            return
        results = {}
        for r in range(ROUNDS):
            for (what, scheme), peer in peers.items():
                url = f"{scheme}://127.0.0.1:{peer.port}"
                for pkg in pkgs:
                    out = measure(pkg, what, url, cert)
                    results.setdefault((what, scheme, pkg), []).append(
                        out["ns"] if what == "idle" else out["per_s"])
            print(f"round {r + 1} of {ROUNDS}", file=sys.stderr)
    width = max(len(p) for p in pkgs)
    for what, label in (("idle", "next(0), ns per call"), ("flow", "events per second")):
        print(f"\n{label} (median of {ROUNDS} rounds; min..max)")
        for scheme in ("ws", "wss"):
            for pkg in pkgs:
                v = results[(what, scheme, pkg)]
                print(f"  {scheme:<4}{pkg:<{width}}  {statistics.median(v):12,.0f}"
                      f"   ({min(v):,.0f}..{max(v):,.0f})")


if __name__ == "__main__":
    main()
