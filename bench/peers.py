"""Exact batch (and batch_fast) against an independent C indicator library, ratios
measured in one run.

    PYTHONPATH=<build>/pkg python bench/peers.py [rows]

The peer is the `ta-lib` wheel from PyPI (import name `talib`); without it this
prints a message and exits. Both libraries get the same columns (a random walk
and bars around it, 1,000,000 rows unless given) and the same parameters. Every
ratio is our time over theirs (best of a few repeats), so above 1 means slower;
each table ends with the geometric mean of its ratios.

1. The eighteen headline indicators, exact `batch`.
2. `batch_fast` of the vectorised kernel classes the peer also computes.
3. Every other class the peer also computes (averages, oscillators, volume,
   statistics, price transforms, cycles), exact `batch`.
4. A 100-row batch call (SMA, ATR): the per-call cost.
5. The statistics and regression classes, and the headline table's geometric
   mean, on cent-tick columns where a share z of the closes repeats the one
   before (z = 0, 0.1, 0.3, 0.5, 0.9, 0.99; bench/repeats.py's columns), as real
   bars' closes do: a Gaussian walk never repeats one.

Only the time is compared: where the two definitions differ in detail (seeding,
warm-up, a variant of the formula) the ratio still measures the same amount of work.
"""
import math
import sys
import timeit

import numpy as np

try:
    import talib
except ImportError:
    talib = None

import tavelo


def best(fn, number, repeat):
    return min(timeit.repeat(fn, number=number, repeat=repeat)) / number


def columns(rows):
    """A walk x, a related series y and valid open, high, low, close and volume columns."""
    rng = np.random.default_rng(0)
    x = np.cumsum(rng.normal(size=rows)) + 1000.0
    y = 0.5 * x + rng.normal(size=rows)
    h = x + rng.uniform(0.0, 2.0, size=rows)
    l = x - rng.uniform(0.0, 2.0, size=rows)
    o = l + (h - l) * rng.uniform(0.0, 1.0, size=rows)
    c = l + (h - l) * rng.uniform(0.0, 1.0, size=rows)
    v = rng.uniform(10.0, 1000.0, size=rows)
    return dict(x=x, y=y, o=o, h=h, l=l, c=c, v=v)


# (label, our class factory, the columns our batch takes, the peer's call on the
# columns dict d). Column keys: x price, y second series, o h l c v bars.
HEADLINE = [
    ("SMA", lambda: tavelo.SMA(20), "x", lambda d: talib.SMA(d["x"], 20)),
    ("EMA", lambda: tavelo.EMA(20), "x", lambda d: talib.EMA(d["x"], 20)),
    ("WMA", lambda: tavelo.WMA(20), "x", lambda d: talib.WMA(d["x"], 20)),
    ("TEMA", lambda: tavelo.TEMA(20), "x", lambda d: talib.TEMA(d["x"], 20)),
    ("RSI", lambda: tavelo.RSI(14), "x", lambda d: talib.RSI(d["x"], 14)),
    ("MACD", lambda: tavelo.MACD(12, 26, 9), "x", lambda d: talib.MACD(d["x"], 12, 26, 9)),
    ("BollingerBands [BBANDS]", lambda: tavelo.BollingerBands(20, 2.0), "x",
     lambda d: talib.BBANDS(d["x"], 20, 2.0, 2.0, 0)),
    ("ATR", lambda: tavelo.ATR(14), "hlc", lambda d: talib.ATR(d["h"], d["l"], d["c"], 14)),
    ("ADX", lambda: tavelo.ADX(14), "hlc", lambda d: talib.ADX(d["h"], d["l"], d["c"], 14)),
    ("Stochastic [STOCHF]", lambda: tavelo.Stochastic(14, 3), "hlc",
     lambda d: talib.STOCHF(d["h"], d["l"], d["c"], 14, 3, 0)),
    ("CCI", lambda: tavelo.CCI(20), "hlc", lambda d: talib.CCI(d["h"], d["l"], d["c"], 20)),
    ("WilliamsR [WILLR]", lambda: tavelo.WilliamsR(14), "hlc",
     lambda d: talib.WILLR(d["h"], d["l"], d["c"], 14)),
    ("MFI", lambda: tavelo.MFI(14), "hlcv",
     lambda d: talib.MFI(d["h"], d["l"], d["c"], d["v"], 14)),
    ("LinearRegression [LINEARREG]", lambda: tavelo.LinearRegression(14), "x",
     lambda d: talib.LINEARREG(d["x"], 14)),
    ("PSAR [SAR]", lambda: tavelo.PSAR(0.02, 0.02, 0.2), "hlc",
     lambda d: talib.SAR(d["h"], d["l"], 0.02, 0.2)),
    ("Aroon [AROON]", lambda: tavelo.Aroon(14), "hl", lambda d: talib.AROON(d["h"], d["l"], 14)),
    ("PearsonCorrelation [CORREL]", lambda: tavelo.PearsonCorrelation(20), "xy",
     lambda d: talib.CORREL(d["x"], d["y"], 20)),
    ("KAMA", lambda: tavelo.KAMA(10, 2, 30), "x", lambda d: talib.KAMA(d["x"], 10)),
]

# batch_fast of the kernel classes the peer also computes.
KERNELS = [
    ("SMA", lambda: tavelo.SMA(20), "x", lambda d: talib.SMA(d["x"], 20)),
    ("EMA", lambda: tavelo.EMA(20), "x", lambda d: talib.EMA(d["x"], 20)),
    ("WMA", lambda: tavelo.WMA(20), "x", lambda d: talib.WMA(d["x"], 20)),
    ("DEMA", lambda: tavelo.DEMA(20), "x", lambda d: talib.DEMA(d["x"], 20)),
    ("TEMA", lambda: tavelo.TEMA(20), "x", lambda d: talib.TEMA(d["x"], 20)),
    ("TRIMA", lambda: tavelo.TRIMA(20), "x", lambda d: talib.TRIMA(d["x"], 20)),
    ("RSI", lambda: tavelo.RSI(14), "x", lambda d: talib.RSI(d["x"], 14)),
    ("MACD", lambda: tavelo.MACD(12, 26, 9), "x", lambda d: talib.MACD(d["x"], 12, 26, 9)),
    ("BollingerBands [BBANDS]", lambda: tavelo.BollingerBands(20, 2.0), "x",
     lambda d: talib.BBANDS(d["x"], 20, 2.0, 2.0, 0)),
    ("ATR", lambda: tavelo.ATR(14), "hlc", lambda d: talib.ATR(d["h"], d["l"], d["c"], 14)),
    ("PearsonCorrelation [CORREL]", lambda: tavelo.PearsonCorrelation(20), "xy",
     lambda d: talib.CORREL(d["x"], d["y"], 20)),
    ("ChaikinOscillator [ADOSC]", lambda: tavelo.ChaikinOscillator(3, 10), "hlcv",
     lambda d: talib.ADOSC(d["h"], d["l"], d["c"], d["v"], 3, 10)),
]

# Every other class the peer also computes.
OTHERS = [
    # averages
    ("DEMA", lambda: tavelo.DEMA(20), "x", lambda d: talib.DEMA(d["x"], 20)),
    ("TRIMA", lambda: tavelo.TRIMA(20), "x", lambda d: talib.TRIMA(d["x"], 20)),
    ("T3", lambda: tavelo.T3(5, 0.7), "x", lambda d: talib.T3(d["x"], 5, 0.7)),
    ("SMMA [RMA]", lambda: tavelo.SMMA(30), "x", lambda d: talib.RMA(d["x"], 30)),
    ("HMA", lambda: tavelo.HMA(20), "x", lambda d: talib.HMA(d["x"], 20)),
    ("ZLEMA", lambda: tavelo.ZLEMA(30), "x", lambda d: talib.ZLEMA(d["x"], 30)),
    ("ALMA", lambda: tavelo.ALMA(9, 0.85, 6.0), "x", lambda d: talib.ALMA(d["x"], 9, 6.0, 0.85)),
    ("VIDYA", lambda: tavelo.VIDYA(12, 9), "x", lambda d: talib.VIDYA(d["x"], 12, 9)),
    ("McGinleyDynamic [MCGD]", lambda: tavelo.McGinleyDynamic(14), "x",
     lambda d: talib.MCGD(d["x"], 14)),
    ("MedianMA [MEDIAN]", lambda: tavelo.MedianMA(30), "x", lambda d: talib.MEDIAN(d["x"], 30)),
    ("VWMA", lambda: tavelo.VWMA(30), "cv", lambda d: talib.VWMA(d["c"], d["v"], 30)),
    ("MIDPOINT", lambda: tavelo.MIDPOINT(14), "x", lambda d: talib.MIDPOINT(d["x"], 14)),
    ("MIDPRICE", lambda: tavelo.MIDPRICE(14), "hlc", lambda d: talib.MIDPRICE(d["h"], d["l"], 14)),
    ("MAMA", lambda: tavelo.MAMA(0.5, 0.05), "x", lambda d: talib.MAMA(d["x"], 0.5, 0.05)),
    ("Donchian [DONCHIAN]", lambda: tavelo.Donchian(20), "hl",
     lambda d: talib.DONCHIAN(d["h"], d["l"], 20)),
    # oscillators and momentum
    ("MACDFIX", lambda: tavelo.MACDFIX(9), "x", lambda d: talib.MACDFIX(d["x"], 9)),
    ("MACDEXT", lambda: tavelo.MACDEXT(12, 0, 26, 0, 9, 0), "x",
     lambda d: talib.MACDEXT(d["x"], 12, 0, 26, 0, 9, 0)),
    ("APO", lambda: tavelo.APO(12, 26), "x", lambda d: talib.APO(d["x"], 12, 26, 1)),
    ("PPO", lambda: tavelo.PPO(12, 26), "x", lambda d: talib.PPO(d["x"], 12, 26, 1)),
    ("TRIX", lambda: tavelo.TRIX(30), "x", lambda d: talib.TRIX(d["x"], 30)),
    ("MOM", lambda: tavelo.MOM(10), "x", lambda d: talib.MOM(d["x"], 10)),
    ("ROC", lambda: tavelo.ROC(10), "x", lambda d: talib.ROC(d["x"], 10)),
    ("ROCP", lambda: tavelo.ROCP(10), "x", lambda d: talib.ROCP(d["x"], 10)),
    ("ROCR", lambda: tavelo.ROCR(10), "x", lambda d: talib.ROCR(d["x"], 10)),
    ("ROCR100", lambda: tavelo.ROCR100(10), "x", lambda d: talib.ROCR100(d["x"], 10)),
    ("CMO", lambda: tavelo.CMO(14), "x", lambda d: talib.CMO(d["x"], 14)),
    ("StochRSI [STOCHRSI]", lambda: tavelo.StochRSI(14, 14), "x",
     lambda d: talib.STOCHRSI(d["x"], 14, 14, 3, 0)),
    ("TSI", lambda: tavelo.TSI(25, 13), "x", lambda d: talib.TSI(d["x"], 25, 13)),
    ("Coppock [COPPOCK]", lambda: tavelo.Coppock(14, 11, 10), "x",
     lambda d: talib.COPPOCK(d["x"], 10, 11, 14)),
    ("DPO", lambda: tavelo.DPO(20), "x", lambda d: talib.DPO(d["x"], 20)),
    ("CenterOfGravity [CG]", lambda: tavelo.CenterOfGravity(10), "x",
     lambda d: talib.CG(d["x"], 10)),
    ("CTI", lambda: tavelo.CTI(20), "x", lambda d: talib.CTI(d["x"], 20)),
    ("VerticalHorizontalFilter [VHF]", lambda: tavelo.VerticalHorizontalFilter(28), "x",
     lambda d: talib.VHF(d["x"], 28)),
    ("ADXR", lambda: tavelo.ADXR(14), "hlc", lambda d: talib.ADXR(d["h"], d["l"], d["c"], 14)),
    ("DX", lambda: tavelo.DX(14), "hlc", lambda d: talib.DX(d["h"], d["l"], d["c"], 14)),
    ("PLUS_DI", lambda: tavelo.PLUS_DI(14), "hlc",
     lambda d: talib.PLUS_DI(d["h"], d["l"], d["c"], 14)),
    ("MINUS_DI", lambda: tavelo.MINUS_DI(14), "hlc",
     lambda d: talib.MINUS_DI(d["h"], d["l"], d["c"], 14)),
    ("PLUS_DM", lambda: tavelo.PLUS_DM(14), "hlc", lambda d: talib.PLUS_DM(d["h"], d["l"], 14)),
    ("MINUS_DM", lambda: tavelo.MINUS_DM(14), "hlc", lambda d: talib.MINUS_DM(d["h"], d["l"], 14)),
    ("AroonOscillator [AROONOSC]", lambda: tavelo.AroonOscillator(14), "hl",
     lambda d: talib.AROONOSC(d["h"], d["l"], 14)),
    ("UltimateOscillator [ULTOSC]", lambda: tavelo.UltimateOscillator(7, 14, 28), "hlc",
     lambda d: talib.ULTOSC(d["h"], d["l"], d["c"], 7, 14, 28)),
    ("BalanceOfPower [BOP]", lambda: tavelo.BalanceOfPower(), "ohlc",
     lambda d: talib.BOP(d["o"], d["h"], d["l"], d["c"])),
    ("Vortex [VORTEX]", lambda: tavelo.Vortex(14), "hlc",
     lambda d: talib.VORTEX(d["h"], d["l"], d["c"], 14)),
    ("ChoppinessIndex [CHOP]", lambda: tavelo.ChoppinessIndex(14), "hlc",
     lambda d: talib.CHOP(d["h"], d["l"], d["c"], 14)),
    ("MassIndex [MASSI]", lambda: tavelo.MassIndex(9, 25), "hl",
     lambda d: talib.MASSI(d["h"], d["l"], 9, 25)),
    ("AwesomeOscillator [AO]", lambda: tavelo.AwesomeOscillator(5, 34), "hl",
     lambda d: talib.AO(d["h"], d["l"], 5, 34)),
    ("AcceleratorOscillator [AC]", lambda: tavelo.AcceleratorOscillator(5, 34, 5), "hl",
     lambda d: talib.AC(d["h"], d["l"], 5, 34, 5)),
    ("Qstick [QSTICK]", lambda: tavelo.Qstick(10), "oc", lambda d: talib.QSTICK(d["o"], d["c"], 10)),
    ("ChaikinVolatility [CVI]", lambda: tavelo.ChaikinVolatility(10, 10), "hl",
     lambda d: talib.CVI(d["h"], d["l"], 10, 10)),
    ("NATR", lambda: tavelo.NATR(14), "hlc", lambda d: talib.NATR(d["h"], d["l"], d["c"], 14)),
    ("TrueRange [TRANGE]", lambda: tavelo.TrueRange(), "hlc",
     lambda d: talib.TRANGE(d["h"], d["l"], d["c"])),
    ("SAREXT", lambda: tavelo.SAREXT(), "hlc", lambda d: talib.SAREXT(d["h"], d["l"])),
    # volume
    ("OBV", lambda: tavelo.OBV(), "cv", lambda d: talib.OBV(d["c"], d["v"])),
    ("ADL [AD]", lambda: tavelo.ADL(), "hlcv", lambda d: talib.AD(d["h"], d["l"], d["c"], d["v"])),
    ("ChaikinOscillator [ADOSC]", lambda: tavelo.ChaikinOscillator(3, 10), "hlcv",
     lambda d: talib.ADOSC(d["h"], d["l"], d["c"], d["v"], 3, 10)),
    ("ChaikinMoneyFlow [CMF]", lambda: tavelo.ChaikinMoneyFlow(20), "hlcv",
     lambda d: talib.CMF(d["h"], d["l"], d["c"], d["v"], 20)),
    ("ForceIndex [EFI]", lambda: tavelo.ForceIndex(13), "cv", lambda d: talib.EFI(d["c"], d["v"], 13)),
    ("NVI", lambda: tavelo.NVI(), "cv", lambda d: talib.NVI(d["c"], d["v"])),
    ("PVI", lambda: tavelo.PVI(), "cv", lambda d: talib.PVI(d["c"], d["v"])),
    ("VolumePriceTrend [PVT]", lambda: tavelo.VolumePriceTrend(), "cv",
     lambda d: talib.PVT(d["c"], d["v"])),
    ("EaseOfMovement [EMV]", lambda: tavelo.EaseOfMovement(14, 10000.0), "hlv",
     lambda d: talib.EMV(d["h"], d["l"], d["v"], 14, 10000.0)),
    ("MarketFacilitationIndex [MARKETFI]", lambda: tavelo.MarketFacilitationIndex(), "hlv",
     lambda d: talib.MARKETFI(d["h"], d["l"], d["v"])),
    # statistics and regression
    ("StdDev [STDDEV]", lambda: tavelo.StdDev(20), "x", lambda d: talib.STDDEV(d["x"], 20, 1.0)),
    ("Variance [VAR]", lambda: tavelo.Variance(20), "x", lambda d: talib.VAR(d["x"], 20, 1.0)),
    ("Kurtosis [KURTOSIS]", lambda: tavelo.Kurtosis(30), "x", lambda d: talib.KURTOSIS(d["x"], 30)),
    ("Beta [BETA]", lambda: tavelo.Beta(20), "xy", lambda d: talib.BETA(d["x"], d["y"], 20)),
    ("LinRegSlope [LINEARREG_SLOPE]", lambda: tavelo.LinRegSlope(14), "x",
     lambda d: talib.LINEARREG_SLOPE(d["x"], 14)),
    ("LinRegAngle [LINEARREG_ANGLE]", lambda: tavelo.LinRegAngle(14), "x",
     lambda d: talib.LINEARREG_ANGLE(d["x"], 14)),
    ("LINEARREG_INTERCEPT", lambda: tavelo.LINEARREG_INTERCEPT(14), "x",
     lambda d: talib.LINEARREG_INTERCEPT(d["x"], 14)),
    ("TSF", lambda: tavelo.TSF(14), "x", lambda d: talib.TSF(d["x"], 14)),
    # price transforms
    ("TypicalPrice [TYPPRICE]", lambda: tavelo.TypicalPrice(), "hlc",
     lambda d: talib.TYPPRICE(d["h"], d["l"], d["c"])),
    ("MedianPrice [MEDPRICE]", lambda: tavelo.MedianPrice(), "hl",
     lambda d: talib.MEDPRICE(d["h"], d["l"])),
    ("WeightedClose [WCLPRICE]", lambda: tavelo.WeightedClose(), "hlc",
     lambda d: talib.WCLPRICE(d["h"], d["l"], d["c"])),
    ("AVGPRICE", lambda: tavelo.AVGPRICE(), "ohlc",
     lambda d: talib.AVGPRICE(d["o"], d["h"], d["l"], d["c"])),
    # cycles
    ("HilbertDominantCycle [HT_DCPERIOD]", lambda: tavelo.HilbertDominantCycle(), "x",
     lambda d: talib.HT_DCPERIOD(d["x"])),
    ("HT_DCPHASE", lambda: tavelo.HT_DCPHASE(), "x", lambda d: talib.HT_DCPHASE(d["x"])),
    ("HT_PHASOR", lambda: tavelo.HT_PHASOR(), "x", lambda d: talib.HT_PHASOR(d["x"])),
    ("SineWave [HT_SINE]", lambda: tavelo.SineWave(), "x", lambda d: talib.HT_SINE(d["x"])),
    ("HT_TRENDMODE", lambda: tavelo.HT_TRENDMODE(), "x", lambda d: talib.HT_TRENDMODE(d["x"])),
]

# The classes whose cost can depend on how often closes repeat (ours, theirs).
REPEATS = [
    ("Variance [VAR]", lambda: tavelo.Variance(20), "x", lambda d: talib.VAR(d["x"], 20, 1.0)),
    ("StdDev [STDDEV]", lambda: tavelo.StdDev(20), "x", lambda d: talib.STDDEV(d["x"], 20, 1.0)),
    ("BollingerBands [BBANDS]", lambda: tavelo.BollingerBands(20, 2.0), "x",
     lambda d: talib.BBANDS(d["x"], 20, 2.0, 2.0, 0)),
    ("PearsonCorrelation [CORREL]", lambda: tavelo.PearsonCorrelation(20), "xy",
     lambda d: talib.CORREL(d["x"], d["y"], 20)),
    ("LinearRegression [LINEARREG]", lambda: tavelo.LinearRegression(14), "x",
     lambda d: talib.LINEARREG(d["x"], 14)),
    ("LinRegSlope [LINEARREG_SLOPE]", lambda: tavelo.LinRegSlope(14), "x",
     lambda d: talib.LINEARREG_SLOPE(d["x"], 14)),
    ("TSF", lambda: tavelo.TSF(14), "x", lambda d: talib.TSF(d["x"], 14)),
    ("Beta [BETA]", lambda: tavelo.Beta(20), "xy", lambda d: talib.BETA(d["x"], d["y"], 20)),
    ("CMO [CMOU]", lambda: tavelo.CMO(14), "x", lambda d: talib.CMOU(d["x"], 14)),
    ("MFI", lambda: tavelo.MFI(14), "hlcv",
     lambda d: talib.MFI(d["h"], d["l"], d["c"], d["v"], 14)),
    ("Kurtosis [KURTOSIS]", lambda: tavelo.Kurtosis(30), "x", lambda d: talib.KURTOSIS(d["x"], 30)),
    ("Coppock [COPPOCK]", lambda: tavelo.Coppock(14, 11, 10), "x",
     lambda d: talib.COPPOCK(d["x"], 10, 11, 14)),
    ("DPO", lambda: tavelo.DPO(20), "x", lambda d: talib.DPO(d["x"], 20)),
    ("VerticalHorizontalFilter [VHF]", lambda: tavelo.VerticalHorizontalFilter(28), "x",
     lambda d: talib.VHF(d["x"], 28)),
]


def tick_tables(rows):
    """The repeat-sensitive classes and the headline geometric mean on tick-grid
    columns, one table per share of repeated closes."""
    from repeats import columns_for
    for z in (0.0, 0.1, 0.3, 0.5, 0.9, 0.99):
        d = columns_for(rows, z)
        table(f"exact batch on cent ticks, {z:.0%} of the closes repeated", REPEATS, d,
              "batch", 3)
        table(f"exact batch, headline indicators, {z:.0%} of the closes repeated", HEADLINE, d,
              "batch", 3)


def ours_call(make, keys, d, method):
    cols = [d[k] for k in keys]
    return lambda: getattr(make(), method)(*cols)


def table(title, cases, d, method, repeat):
    print(f"\n{title}")
    print(f"{'indicator':36s} {'ours':>10s} {'theirs':>10s} {'ratio':>7s}")
    logs = []
    for label, make, keys, theirs in cases:
        t_ours = best(ours_call(make, keys, d, method), 1, repeat)
        t_theirs = best(lambda: theirs(d), 1, repeat)
        ratio = t_ours / t_theirs
        logs.append(math.log(ratio))
        print(f"{label:36s} {t_ours * 1e3:7.2f} ms {t_theirs * 1e3:7.2f} ms {ratio:7.2f}")
    geo = math.exp(sum(logs) / len(logs))
    print(f"{'geometric mean (' + str(len(logs)) + ')':36s} {'':10s} {'':10s} {geo:7.2f}")
    return geo


def small_calls():
    d = columns(100)
    print("\n100-row batch call (per call)")
    print(f"{'indicator':36s} {'ours':>10s} {'theirs':>10s} {'ratio':>7s}")
    for label, make, keys, theirs in (HEADLINE[0], HEADLINE[7]):
        t_ours = best(ours_call(make, keys, d, "batch"), 2000, 7)
        t_theirs = best(lambda: theirs(d), 2000, 7)
        print(f"{label:36s} {t_ours * 1e6:7.2f} us {t_theirs * 1e6:7.2f} us"
              f" {t_ours / t_theirs:7.2f}")


def main(argv):
    if talib is None:
        print("bench/peers.py: the peer library is not installed (pip install TA-Lib);"
              " skipped.")
        return
    rows = int(argv[0]) if argv else 1_000_000
    d = columns(rows)
    print(f"ours / theirs, {rows:,} rows, best of a few runs each (above 1: slower)")
    table("exact batch, headline indicators", HEADLINE, d, "batch", 5)
    table("batch_fast, vectorised kernel classes", KERNELS, d, "batch_fast", 5)
    table("exact batch, every other class both compute", OTHERS, d, "batch", 3)
    small_calls()
    tick_tables(rows)


if __name__ == "__main__":
    main(sys.argv[1:])
