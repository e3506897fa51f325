"""Benchmarks: each prints a ratio measured in one run against a reference.

    scripts/bench            (builds first)
    python bench/run.py      (with tavelo importable)
"""
import subprocess
import sys
import timeit

import numpy as np

import tavelo


def best(fn, number, repeat=7):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def bench_update_call():
    s = tavelo.SMA(14)
    upd = s.update
    xs = [100.0 + (i % 17) * 0.25 for i in range(10_000)]

    def run_sma():
        for x in xs:
            upd(x)

    def run_abs():
        for x in xs:
            abs(x)

    t_sma = best(run_sma, 20) / len(xs)
    t_abs = best(run_abs, 20) / len(xs)
    print(f"SMA(14).update: {t_sma * 1e9:7.1f} ns/call   abs(x): {t_abs * 1e9:7.1f} ns/call"
          f"   ratio {t_sma / t_abs:5.2f} (target <= 1.3)")


def bench_batch():
    x = np.cumsum(np.random.default_rng(0).normal(size=1_000_000)) + 100.0

    def numpy_sma():
        c = np.cumsum(x)
        out = np.empty_like(x)
        out[:19] = np.nan
        out[19] = c[19] / 20
        out[20:] = (c[20:] - c[:-20]) / 20
        return out

    t_ours = best(lambda: tavelo.SMA(20).batch(x), 5)
    t_np = best(numpy_sma, 5)
    print(f"SMA(20).batch 1e6: {t_ours * 1e3:7.2f} ms   numpy cumsum SMA: {t_np * 1e3:7.2f} ms"
          f"   ratio {t_ours / t_np:5.2f} (target <= 1.0)")
    y = np.empty_like(x)
    t_floor = best(lambda: np.multiply(x, 1.0, out=y), 10)
    t_fast = best(lambda: tavelo.SMA(20).batch_fast(x), 5)
    print(f"SMA(20).batch_fast 1e6: {t_fast * 1e3:7.2f} ms   memory floor (x*1.0): "
          f"{t_floor * 1e3:7.2f} ms   ratio {t_fast / t_floor:5.2f}")


def bench_import():
    def run(code):
        return subprocess.run([sys.executable, "-c", code], check=True)

    t_import = best(lambda: run("import tavelo"), 1, repeat=15)
    t_pass = best(lambda: run("pass"), 1, repeat=15)
    print(f"python -c 'import tavelo': {t_import * 1e3:7.1f} ms   python -c 'pass': "
          f"{t_pass * 1e3:7.1f} ms   ratio {t_import / t_pass:5.2f}")


if __name__ == "__main__":
    bench_update_call()
    bench_batch()
    bench_import()
