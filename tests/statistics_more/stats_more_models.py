"""Shared pieces of the tests of the windowed statistics."""
import math


def finite_rolling(model, xs, period):
    """model(window) over the last `period` finite inputs after each finite input
    once that many are held; None for the warm-up and for every non-finite input."""
    win, out = [], []
    for x in xs:
        if not math.isfinite(x):
            out.append(None)
            continue
        if len(win) == period:
            win.pop(0)
        win.append(x)
        out.append(model(list(win)) if len(win) == period else None)
    return out


def ordered_sum(values):
    """Sum from 0.0, one addition at a time, oldest first (not math.fsum)."""
    total = 0.0
    for v in values:
        total += v
    return total


def window_mean(win):
    return ordered_sum(win) / float(len(win))
