"""Every class's exact `batch` per bar against its own `update` loop per bar less the
Python call.

    PYTHONPATH=<build>/pkg python bench/batch_vs_update.py [rows] [--all] [NAME ...]

For each class taking prices, candles, or two series (built with its defaults,
required windows 14), on a random walk of `rows` bars (20,000 unless given):

  batch    the exact batch's time per bar;
  update   the time per bar of `for a in args: obj.update(*a)`;
  call     the Python call alone: for prices and pairs, the same loop fed NaN
           (the class skips the bar: the same call and argument conversion with
           next to no work and no result to build); for candles, which must be
           valid, TypicalPrice's update less its batch (one sum and a division per
           bar), timed right after the class so both see the same machine load;
  native   update - call: what one bar costs the class itself, its result's
           conversion to Python included (a float ~10 ns, a tuple more).

A class is listed when its batch costs more per bar than `native` (by more than
the noise allowance: 1 ns, or 3% of the update for heavy classes, where the
call is lost in the timer's noise); `--all` lists every class.
"""
import importlib.util
import math
import pathlib
import sys
import timeit

import numpy as np

from peers import columns
from tavelo import _tavelo

_path = pathlib.Path(__file__).resolve().parents[1] / "python" / "registry" / "surface.py"
_spec = importlib.util.spec_from_file_location("surface_table", _path)
surface = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(surface)

ROWS = 20_000
SHOW_ALL = False
NOISE_NS = 1.0  # allowance per bar for timer noise
NOISE_REL = 0.03  # and relative to the update, for classes that work microseconds a bar


def ctor_args(signature):
    """The defaults, with every required setting 14."""
    inner = signature[signature.index("(") + 1:-1]
    args = []
    for p in (p.strip() for p in inner.split(",")):
        if not p:
            continue
        args.append(eval(p.split("=", 1)[1]) if "=" in p else 14)
    return args


def data(rows):
    """bench/peers.py's walk and bars, by column name, with minute timestamps."""
    d = columns(rows)
    t = np.arange(rows, dtype=np.int64) * 60_000 + 1_700_000_000_000
    return dict(x=d["x"], y=d["y"], open=d["o"], high=d["h"], low=d["l"], close=d["c"],
                volume=d["v"], timestamp=t)


def best(fn, repeat=5):
    return min(timeit.repeat(fn, number=1, repeat=repeat))


def shape_of(row):
    kind = row["update"]
    if kind == ("value",):
        return "price"
    if kind == ("candle",):
        return "candle"
    if kind in (("a", "b"), ("x", "y"), ("asset", "benchmark")):
        return "pair"
    return None


def cases(d):
    rows = len(d["x"])
    candles = [tuple(float(d[k][i]) for k in ("open", "high", "low", "close", "volume"))
               + (int(d["timestamp"][i]),) for i in range(rows)]
    price = [(float(v),) for v in d["x"]]
    pair = [(float(a), float(b)) for a, b in zip(d["x"], d["y"])]
    return {"price": price, "candle": [(c,) for c in candles], "pair": pair}


def batch_columns(row, shape, d):
    if shape == "price":
        return (d["x"],)
    if shape == "pair":
        return (d["x"], d["y"])
    return tuple(d[c] for c in row["batch"])


def timings(cls, params, update_args, cols):
    def run_update():
        upd = cls(*params).update
        for a in update_args:
            upd(*a)

    def run_batch():
        cls(*params).batch(*cols)

    return best(run_update) / ROWS * 1e9, best(run_batch) / ROWS * 1e9


def classes(names=()):
    """(name, shape, surface row, class, constructor arguments) of every class
    taking prices, candles or pairs that its defaults construct, in module order;
    with `names`, only the classes whose name contains one of them (any case)."""
    names = [n.lower() for n in names]
    for name in dict.fromkeys(_tavelo.__all__):
        if names and not any(n in name.lower() for n in names):
            continue
        row = surface.CLASSES.get(name)
        if not row or row["signature"] is None:
            continue
        shape = shape_of(row)
        if shape is None:
            continue
        cls = getattr(_tavelo, name)
        try:
            params = ctor_args(row["signature"])
            cls(*params)
        except (ValueError, TypeError):
            continue
        yield name, shape, row, cls, params


def main():
    global ROWS, SHOW_ALL
    ROWS = int(next((a for a in sys.argv[1:] if a.isdigit()), ROWS))
    SHOW_ALL = "--all" in sys.argv
    names = [a for a in sys.argv[1:] if not a.isdigit() and not a.startswith("--")]
    d = data(ROWS)
    args_by_shape = cases(d)
    typical = (_tavelo.TypicalPrice, [], args_by_shape["candle"],
               batch_columns(surface.CLASSES["TypicalPrice"], "candle", d))
    rows = []
    for name, shape, row, cls, params in classes(names):
        update_args = args_by_shape[shape]
        cols = batch_columns(row, shape, d)

        nan_args = [(math.nan,) * len(update_args[0])] * ROWS

        def run_nan(cls=cls, params=params, nan_args=nan_args):
            upd = cls(*params).update
            for a in nan_args:
                upd(*a)

        try:
            t_u, t_b = timings(cls, params, update_args, cols)
            if shape == "candle":
                ref_u, ref_b = timings(*typical)
                t_n = ref_u - ref_b
            else:
                t_n = best(run_nan) / ROWS * 1e9
        except Exception as e:  # a class that rejects this input is not timed
            print(f"{name}: skipped ({type(e).__name__}: {e})")
            continue
        rows.append([name, shape, t_b, t_u, t_n])

    print(f"{ROWS:,} bars; ns per bar")
    print(f"{'class':32} {'shape':7} {'batch':>9} {'update':>9} {'call':>9} {'native':>9}")
    listed = 0
    for name, shape, t_b, t_u, call in sorted(rows, key=lambda r: r[2] - (r[3] - r[4]),
                                              reverse=True):
        native = t_u - call
        slow = t_b > native + max(NOISE_NS, NOISE_REL * t_u)
        if not (slow or SHOW_ALL):
            continue
        listed += 1
        print(f"{name:32} {shape:7} {t_b:9.1f} {t_u:9.1f} {call:9.1f} {native:9.1f}")
    print(f"{len(rows)} classes timed; {listed} listed")


if __name__ == "__main__":
    main()
