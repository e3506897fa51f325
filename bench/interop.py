"""Results into NumPy, pandas columns in: each against the call it rides on.

    PYTHONPATH=<build>/pkg python bench/interop.py [--rows N] [--rounds R]

matrix   `numpy.asarray(m)` (a view), `numpy.array(m)` (a copy) and
         `numpy.asarray(m.tolist())` of MACD(12, 26, 9)'s (N, 3) result, against
         the batch that made it.
series   `batch` of a pandas Series against the same column as a NumPy array:
         SMA(20) and ATR(14) on float64 columns, SMA(20) on int64 and on a
         nullable Float64 column.
column   RSI(14)'s `array('d')` put into a DataFrame column as it is,
         through `numpy.asarray` and through `numpy.frombuffer`, each with the
         batch, against the batch alone.

The cases of a round run one after another, and each time is the median of R
rounds (11 unless given), N = 1,000,000 rows unless given. A build without the
array interface on Matrix (an earlier release) skips the view and the copy.
"""
import argparse
import statistics
import time

import numpy as np
import pandas as pd

import tavelo


def timed(f):
    t = time.perf_counter()
    f()
    return time.perf_counter() - t


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rows", type=int, default=1_000_000)
    ap.add_argument("--rounds", type=int, default=11)
    args = ap.parse_args()
    rng = np.random.default_rng(0)
    close = np.cumsum(rng.standard_normal(args.rows)) + 1000.0
    high, low = close + 0.5, close - 0.5
    df = pd.DataFrame({"close": close, "high": high, "low": low,
                       "int": (close * 100).astype(np.int64)}, index=np.arange(args.rows) * 3)
    df["nullable"] = df["close"].astype("Float64")
    macd = tavelo.MACD(12, 26, 9)
    m = macd.batch(close)
    viewable = hasattr(m, "__array_interface__")
    cases = {"MACD batch": lambda: tavelo.MACD(12, 26, 9).batch(close)}
    if viewable:
        cases["np.asarray(m)"] = lambda: np.asarray(m)
        cases["np.array(m)"] = lambda: np.array(m)
    cases.update({
        "SMA ndarray": lambda: tavelo.SMA(20).batch(close),
        "SMA Series": lambda: tavelo.SMA(20).batch(df["close"]),
        "ATR ndarray": lambda: tavelo.ATR(14).batch(high, low, close),
        "ATR Series": lambda: tavelo.ATR(14).batch(df["high"], df["low"], df["close"]),
        "SMA int64 ndarray": lambda: tavelo.SMA(20).batch(df["int"].to_numpy()),
        "SMA int64 Series": lambda: tavelo.SMA(20).batch(df["int"]),
        "SMA Float64 Series": lambda: tavelo.SMA(20).batch(df["nullable"]),
        "RSI batch": lambda: tavelo.RSI(14).batch(df["close"]),
        "df[c] = batch": lambda: df.__setitem__("rsi", tavelo.RSI(14).batch(df["close"])),
        "df[c] = np.asarray": lambda: df.__setitem__(
            "rsi", np.asarray(tavelo.RSI(14).batch(df["close"]))),
        "df[c] = np.frombuffer": lambda: df.__setitem__(
            "rsi", np.frombuffer(tavelo.RSI(14).batch(df["close"]))),
    })
    times = {k: [] for k in cases}
    for _ in range(args.rounds):
        for k, f in cases.items():
            times[k].append(timed(f))
    med = {k: statistics.median(v) for k, v in times.items()}
    print(f"{args.rows:,} rows, medians of {args.rounds} rounds, tavelo {tavelo.__version__}")
    for k, v in med.items():
        print(f"  {k:22s} {v * 1e3:10.3f} ms")
    tolist = min(timed(lambda: np.asarray(m.tolist())) for _ in range(3))
    print(f"  {'np.asarray(m.tolist())':22s} {tolist * 1e3:10.3f} ms (best of 3)")
    if viewable:
        print(f"  view / batch {med['np.asarray(m)'] / med['MACD batch']:.5f}, "
              f"copy / batch {med['np.array(m)'] / med['MACD batch']:.3f}")
    for kind in ("SMA", "ATR"):
        print(f"  {kind} Series / ndarray {med[kind + ' Series'] / med[kind + ' ndarray']:.2f}")
    print(f"  SMA int64 Series / ndarray {med['SMA int64 Series'] / med['SMA int64 ndarray']:.2f}")
    print(f"  df[c] = batch / df[c] = np.asarray "
          f"{med['df[c] = batch'] / med['df[c] = np.asarray']:.1f}")


if __name__ == "__main__":
    main()
