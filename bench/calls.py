"""The binding's own costs, measured in one run against the interpreter's floors.

    PYTHONPATH=<build>/pkg python bench/calls.py [section ...]

Sections (all by default):

update   `update` of price classes against the builtin `abs(x)` in the same loop;
         a candle class against `len(t)` of the same tuple (the tuple argument's
         overhead); a tuple result's overhead over a float result. Beside each,
         the floor: the same call on a do-nothing method of a stable-ABI type
         (bench/call_floor.c, compiled here when a C compiler is at hand).
small    a 100-row `batch` (SMA, ATR) against the independent C library's call
         (when its `ta-lib` wheel is installed).
alloc    a fresh 1e6-row result: `batch` of a cheap class against `numpy.empty`
         and against a copy of the input (the memory floor of a fresh result).
import   `python -c "import tavelo"` against `python -c pass`.
"""
import importlib
import os
import subprocess
import sys
import sysconfig
import tempfile
import timeit

import numpy as np

import tavelo

try:
    import talib
except ImportError:
    talib = None


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def per_item(body, items, repeat=9):
    """ns per item of `body(items)` (a loop over the items), best of a few runs."""
    return best(lambda: body(items), 5, repeat) / len(items) * 1e9


def loop_call(f):
    def body(items):
        for x in items:
            f(x)
    return body


def call_floor():
    """An instance of call_floor.Floor (bench/call_floor.c), or None without a compiler."""
    src = os.path.join(os.path.dirname(os.path.abspath(__file__)), "call_floor.c")
    out = os.path.join(tempfile.mkdtemp(prefix="tavelo-floor-"),
                       "call_floor" + sysconfig.get_config_var("EXT_SUFFIX"))
    cc = os.environ.get("CC") or "cc"
    cmd = [cc, "-O2", "-shared", "-fPIC", "-I", sysconfig.get_paths()["include"], src, "-o", out]
    try:
        subprocess.run(cmd, check=True, capture_output=True)
        sys.path.insert(0, os.path.dirname(out))
        try:
            module = importlib.import_module("call_floor")
        finally:
            sys.path.pop(0)
    except (OSError, subprocess.CalledProcessError, ImportError) as e:
        print(f"  (the call floor could not be built: {e!r}; skipped)")
        return None
    return module.Floor()


def update_section():
    xs = [100.0 + (i % 17) * 0.25 for i in range(20_000)]
    bars = [(x, x + 1.0, x - 1.0, x + 0.5, 10.0, i) for i, x in enumerate(xs)]
    print("update call, ns per call (best of interleaved rounds)")
    floor = call_floor()
    # A tuple result against a float one: classes whose update is otherwise alike.
    bands, sma20, macd, ema26 = (tavelo.BollingerBands(20), tavelo.SMA(20),
                                 tavelo.MACD(12, 26, 9), tavelo.EMA(26))
    for x in xs[:200]:
        for obj in (bands, sma20, macd, ema26):
            obj.update(x)
    loops = {
        "abs": (abs, xs), "len": (len, bars),
        "SMA(14)": (tavelo.SMA(14).update, xs), "EMA(14)": (tavelo.EMA(14).update, xs),
        "RSI(14)": (tavelo.RSI(14).update, xs),
        "ATR(14)": (tavelo.ATR(14).update, bars), "TrueRange()": (tavelo.TrueRange().update, bars),
        "BollingerBands(20)": (bands.update, xs), "SMA(20)": (sma20.update, xs),
        "MACD(12,26,9)": (macd.update, xs), "EMA(26)": (ema26.update, xs),
    }
    if floor:
        loops.update({"price": (floor.price, xs), "bar": (floor.bar, bars),
                      "triple": (floor.triple, xs)})
    t = {name: float("inf") for name in loops}
    for _ in range(3):  # interleaved, so a busy moment hurts all alike
        for name, (f, items) in loops.items():
            t[name] = min(t[name], per_item(loop_call(f), items, repeat=5))
    print(f"  {'abs(x)':30s} {t['abs']:7.1f}")
    if floor:
        print(f"  {'floor: a float method':30s} {t['price']:7.1f}   / abs {t['price'] / t['abs']:5.2f}")
    for label in ("SMA(14)", "EMA(14)", "RSI(14)"):
        print(f"  {label + '.update(x)':30s} {t[label]:7.1f}   / abs {t[label] / t['abs']:5.2f}"
              "  (target <= 1.2)")
    print(f"  {'len(t), t a 6-tuple':30s} {t['len']:7.1f}")
    if floor:
        print(f"  {'floor: a bar method':30s} {t['bar']:7.1f}   - len {t['bar'] - t['len']:+6.1f}")
    for label in ("ATR(14)", "TrueRange()"):
        print(f"  {label + '.update(bar)':30s} {t[label]:7.1f}   - len {t[label] - t['len']:+6.1f}")
    if floor:
        print(f"  {'floor: a 3-tuple method':30s} {t['triple']:7.1f}   - float method"
              f" {t['price']:6.1f} = {t['triple'] - t['price']:+6.1f}")
    for label, ref in (("BollingerBands(20)", "SMA(20)"), ("MACD(12,26,9)", "EMA(26)")):
        print(f"  {label + ' (3-tuple)':30s} {t[label]:7.1f}   - {ref} {t[ref]:6.1f}"
              f" = {t[label] - t[ref]:+6.1f}")


def small_section():
    if talib is None:
        print("100-row batch: the peer library is not installed; skipped")
        return
    rng = np.random.default_rng(0)
    x = np.cumsum(rng.normal(size=100)) + 1000.0
    h = x + rng.uniform(0.0, 2.0, size=100)
    l = x - rng.uniform(0.0, 2.0, size=100)
    c = l + (h - l) * rng.uniform(0.0, 1.0, size=100)
    print("100-row batch call, us per call (ours / theirs)")
    cases = (
        ("SMA(20)", lambda: tavelo.SMA(20).batch(x), lambda: talib.SMA(x, 20)),
        ("ATR(14)", lambda: tavelo.ATR(14).batch(h, l, c), lambda: talib.ATR(h, l, c, 14)),
    )
    for label, ours, theirs in cases:
        t_o = best(ours, 2000, 9)
        t_t = best(theirs, 2000, 9)
        print(f"  {label:10s} {t_o * 1e6:6.2f} {t_t * 1e6:6.2f}   ratio {t_o / t_t:5.2f}"
              "  (target <= 1.5)")
    s = tavelo.SMA(20)
    t_reuse = best(lambda: s.batch(x), 2000, 9)
    t_ctor = best(lambda: tavelo.SMA(20), 2000, 9)
    print(f"  SMA batch on one object {t_reuse * 1e6:6.2f} us, SMA(20) construction"
          f" {t_ctor * 1e6:6.2f} us")


def alloc_section():
    n = 1_000_000
    x = np.cumsum(np.random.default_rng(0).normal(size=n)) + 100.0
    print("fresh 1e6-row result, ms per call")
    t_empty = best(lambda: np.empty(n), 20)
    t_copy = best(lambda: x.copy(), 20)
    t_mat = best(lambda: tavelo.TrueRange().batch(x + 1.0, x - 1.0, x), 10)
    t_add = best(lambda: (x + 1.0, x - 1.0), 10)
    print(f"  numpy.empty {t_empty * 1e3:6.3f}   x.copy() {t_copy * 1e3:6.3f}")
    for label, make in (("SMA(2).batch", lambda: tavelo.SMA(2)),
                        ("ROC(1).batch", lambda: tavelo.ROC(1))):
        t = best(lambda: make().batch(x), 10)
        print(f"  {label:22s} {t * 1e3:6.3f}   - copy {1e3 * (t - t_copy):+6.3f}")
    print(f"  TrueRange batch (incl. two numpy adds {t_add * 1e3:.3f}) {t_mat * 1e3:6.3f}")
    t_bb = best(lambda: tavelo.BollingerBands(2).batch(x), 10)
    print(f"  BollingerBands(2).batch (Matrix, 3 cols) {t_bb * 1e3:6.3f}")


def import_section():
    def run(code):
        return subprocess.run([sys.executable, "-c", code], check=True)

    t_pass = t_import = float("inf")
    for _ in range(3):  # interleaved, so a busy moment hurts both alike
        t_pass = min(t_pass, best(lambda: run("pass"), 1, repeat=7))
        t_import = min(t_import, best(lambda: run("import tavelo"), 1, repeat=7))
    print(f"import: python -c 'import tavelo' {t_import * 1e3:6.1f} ms   python -c pass"
          f" {t_pass * 1e3:6.1f} ms   difference {1e3 * (t_import - t_pass):+5.1f} ms"
          "  (target <= +6)")


SECTIONS = {"update": update_section, "small": small_section, "alloc": alloc_section,
            "import": import_section}

if __name__ == "__main__":
    for name in sys.argv[1:] or list(SECTIONS):
        SECTIONS[name]()
