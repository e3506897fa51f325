"""GrangerCausality's boundary bar (a trailing run of exactly period - 2 * lag
equal bars, decided from exact ranks) against an ordinary bar of the same
settings.

    PYTHONPATH=<build>/pkg python bench/granger_boundary.py [repeat]

Each row times one `update` call, the best of `repeat` (default 5), each on a
fresh instance fed the bars before it: the boundary bar of the row's window,
and the last bar of a random walk's window of the same length (an ordinary
bar, the full least-squares fits and no more). The windows:

  bounce        a two-tick bid/ask bounce of a and b, then the run (singular:
                0.0)
  crafted       values 2^(61 j), then the run: a matrix whose residues modulo
                2^61 - 1 are all 1 (regular: +inf)
  regular       a cent-tick walk, then the run (+inf)

and `stream`: one batch over the bounce window repeated 20 times (a boundary
bar every window) against a batch over a walk of the same length.
"""
import math
import random
import sys
import time

import numpy as np

from tavelo import _tavelo as t

BOUNCE_A = ("00000000000000000000000000000000000100000101100001110010111100100100001111111111"
            "111111111111111111111111111")
BOUNCE_B = ("00000000000000000000000000000000000101010100111100000111101000100001101111111111"
            "111111111111111111111111111")


def bounce():
    a = [100.01 if c == "1" else 100.0 for c in BOUNCE_A]
    b = [50.01 if c == "1" else 50.0 for c in BOUNCE_B]
    return a, b


def crafted(period, lag, seed=20):
    """2 * lag values 2^(61 j) of a, as many of b, then the run."""
    rng = random.Random(seed)
    a = [math.ldexp(1.0, 61 * rng.randint(0, 8)) for _ in range(2 * lag)]
    b = [math.ldexp(1.0, 61 * rng.randint(0, 8)) for _ in range(2 * lag)]
    run = period - 2 * lag
    return a + [2.0 ** 122] * run, b + [2.0 ** 61] * run


def cent_walk(count, seed, start=100.0):
    rng = random.Random(seed)
    x, out = start, []
    for _ in range(count):
        x = round(x + 0.01 * rng.randint(-3, 3), 2)
        out.append(x)
    return out


def regular(period, lag):
    a, b = cent_walk(2 * lag, 1), cent_walk(2 * lag, 2, 50.0)
    # The run's value differs from the walk's last bar.
    run = period - 2 * lag
    return a + [round(a[-1] + 0.05, 2)] * run, b + [round(b[-1] - 0.05, 2)] * run


def walk(count, seed=3):
    rng = np.random.default_rng(seed)
    return (list(100.0 + np.cumsum(rng.normal(0, 0.1, count))),
            list(50.0 + np.cumsum(rng.normal(0, 0.1, count))))


def last_bar(period, lag, a, b, repeat):
    """Best time of the last bar's update, and its answer."""
    times, answer = [], None
    for _ in range(repeat):
        g = t.GrangerCausality(period, lag)
        for x, y in zip(a[:-1], b[:-1]):
            g.update(x, y)
        start = time.perf_counter()
        answer = g.update(a[-1], b[-1])
        times.append(time.perf_counter() - start)
    return min(times), answer


def row(name, period, lag, a, b, repeat):
    edge, answer = last_bar(period, lag, a, b, repeat)
    wa, wb = walk(len(a))
    plain, _ = last_bar(period, lag, wa, wb, repeat)
    print(f"{name:<22} boundary {edge * 1e3:9.3f} ms   ordinary {plain * 1e3:8.3f} ms"
          f"   ratio {edge / plain:8.2f}   answer {answer}")


def stream(repeat):
    a, b = bounce()
    a, b = np.array(a * 20), np.array(b * 20)
    wa, wb = (np.array(v) for v in walk(len(a)))

    def best(x, y):
        times = []
        for _ in range(repeat):
            g = t.GrangerCausality(107, 35)
            start = time.perf_counter()
            g.batch(x, y)
            times.append(time.perf_counter() - start)
        return min(times)

    edges, plain = best(a, b), best(wa, wb)
    print(f"{'stream bounce x 20':<22} batch    {edges * 1e3:9.3f} ms   walk     {plain * 1e3:8.3f} ms"
          f"   ratio {edges / plain:8.2f}")


if __name__ == "__main__":
    repeat = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    row("bounce (107, 35)", 107, 35, *bounce(), repeat)
    row("crafted (62, 20)", 62, 20, *crafted(62, 20), repeat)
    row("crafted (122, 40)", 122, 40, *crafted(122, 40), repeat)
    row("regular (107, 35)", 107, 35, *regular(107, 35), repeat)
    row("regular (62, 20)", 62, 20, *regular(62, 20), repeat)
    stream(repeat)
