"""Two builds' answers compared bit for bit, class by class.

    python bench/bits.py --old PKGDIR --new PKGDIR [--rows N] [--periods 5,14,20,50]
                         [--levels 0,default] [--walks gauss,0,...] [--scales 1e-160,...]
                         NAME [NAME ...]

Each NAME is a class of the module (taking prices, candles or two series);
every setting it requires, and one named period, is given each of the
periods in turn, the others keep their defaults (a class none of whose
settings take the period runs once). The columns: a Gaussian walk, cent-tick
walks with 0, 10, 30, 50, 90 and 99 % of the closes repeated
(bench/repeats.py's), and the walk at the extreme scales 1e-160, 2^-530 and
1e150 (candles: every price scaled); --walks and --scales choose others, a
scale A:B being a level falling geometrically from A at the first bar to B at
the last, 2^K a power of two, and an empty list leaving those columns out.
Each build runs in a subprocess per processor level (TAVELO_CPU_LEVEL 0, and
the default), through update, batch and batch_fast where the class has it;
the table gives, per class and column, how many output doubles the two builds
agree on bit for bit and how many they do not, and where update and batch
disagree within a build.
"""
import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent

WORKER = r"""
import json, math, struct, sys
import numpy as np
sys.path.insert(0, sys.argv[1])
import tavelo
from tavelo import _tavelo
from repeats import columns_for
from batch_vs_update import shape_of, surface
names, periods, rows, walks, scales, out_path = json.loads(sys.argv[2])

def bits(v):
    if v is None:
        return struct.unpack("<Q", struct.pack("<d", math.nan))[0]
    return struct.unpack("<Q", struct.pack("<d", float(v)))[0]

def flat(v):
    if hasattr(v, "tolist"):
        v = v.tolist()
    if isinstance(v, (tuple, list)):
        return [b for e in v for b in flat(e)]
    return [bits(v)]

def level(text):
    return 2.0 ** float(text[2:]) if text.startswith("2^") else float(text)

cols = {}
for z in walks:
    cols[z] = columns_for(rows, z if z == "gauss" else float(z))
g = columns_for(rows, "gauss")
for label in scales:
    if ":" in label:
        a, b = (level(t) for t in label.split(":"))
        scale = a * (b / a) ** (np.arange(rows) / max(rows - 1, 1))
    else:
        scale = level(label)
    cols[label] = {k: (v * scale if k != "t" and k != "v" else v) for k, v in g.items()}
result = {}
for name in names:
    row = surface.CLASSES[name]
    shape = shape_of(row)
    cls = getattr(tavelo, name)
    inner = row["signature"][row["signature"].index("(") + 1:-1]
    params = [p.strip() for p in inner.split(",") if p.strip()]
    seen = []
    for period in periods:
        args = [eval(p.split("=", 1)[1]) if "=" in p and p.split("=")[0].strip() != "period"
                else period for p in params]
        if args in seen:
            continue
        seen.append(args)
        try:
            cls(*args)
        except (ValueError, TypeError):
            continue
        for cname, d in cols.items():
            if shape == "price":
                bcols = (d["x"],)
                upd = [(float(v),) for v in d["x"]]
            elif shape == "pair":
                bcols = (d["x"], d["y"])
                upd = list(zip(d["x"].tolist(), d["y"].tolist()))
            else:
                keys = {"open": "o", "high": "h", "low": "l", "close": "c", "volume": "v",
                        "timestamp": "t"}
                bcols = tuple(d[keys[c]] for c in row["batch"])
                upd = [((float(d["o"][i]), float(d["h"][i]), float(d["l"][i]), float(d["c"][i]),
                         float(d["v"][i]), int(d["t"][i])),) for i in range(rows)]
            key = f"{name}({period}) {cname}"
            obj = cls(*args)
            answers = [obj.update(*a) for a in upd]
            outs = {}
            for method in ("batch", "batch_fast"):
                if not hasattr(cls, method):
                    continue
                try:
                    r = getattr(cls(*args), method)(*bcols)
                except Exception as e:
                    outs[method] = repr(e)
                    continue
                r = r.tolist() if hasattr(r, "tolist") else list(r)
                vals = []
                for v in r:
                    vals.extend(flat(v))
                outs[method] = vals
            # None stands for as many NaNs as the class answers values (as
            # many as batch gives a bar where update never answers)
            width = next((len(flat(v)) for v in answers if v is not None),
                         max(1, len(outs.get("batch", ())) // rows))
            u = []
            for v in answers:
                u.extend(flat(v) if v is not None else flat([None] * width))
            result[key] = {"update": u, **outs}
json.dump(result, open(out_path, "w"))
"""


def run(pkg, level, names, periods, rows, walks, scales):
    fd, path = tempfile.mkstemp(suffix=".json")
    os.close(fd)
    env = dict(os.environ, PYTHONPATH=os.path.abspath(pkg))
    if level == "default":
        env.pop("TAVELO_CPU_LEVEL", None)
    else:
        env["TAVELO_CPU_LEVEL"] = level
    subprocess.run([sys.executable, "-c", WORKER, str(HERE),
                    json.dumps([names, periods, rows, walks, scales, path])], env=env, check=True)
    with open(path) as f:
        out = json.load(f)
    os.unlink(path)
    return out


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--old", required=True)
    ap.add_argument("--new", required=True)
    ap.add_argument("--rows", type=int, default=3000)
    ap.add_argument("--periods", default="5,14,20,50")
    ap.add_argument("--levels", default="0,default")
    ap.add_argument("--walks", default="gauss,0.0,0.1,0.3,0.5,0.9,0.99")
    ap.add_argument("--scales", default="1e-160,2^-530,1e150")
    ap.add_argument("names", nargs="+")
    args = ap.parse_args(argv)
    periods = [int(p) for p in args.periods.split(",")]
    walks = [w for w in args.walks.split(",") if w]
    scales = [w for w in args.scales.split(",") if w]
    total_same = total_diff = 0
    for level in args.levels.split(","):
        old = run(args.old, level, args.names, periods, args.rows, walks, scales)
        new = run(args.new, level, args.names, periods, args.rows, walks, scales)
        for key in old:
            for method, a in old[key].items():
                b = new[key].get(method)
                if isinstance(a, str) or isinstance(b, str):
                    if a != b:
                        print(f"level {level} {key} {method}: {a!r} / {b!r}")
                    continue
                same = sum(x == y for x, y in zip(a, b)) if len(a) == len(b) else 0
                diff = max(len(a), len(b)) - same
                total_same += same
                total_diff += diff
                if diff:
                    print(f"level {level} {key} {method}: {diff} of {len(a)} differ")
            for build, res in (("old", old), ("new", new)):
                u = res[key]["update"]
                for method in ("batch",):
                    v = res[key].get(method)
                    if isinstance(v, list) and v != u:
                        n = sum(x != y for x, y in zip(u, v))
                        print(f"level {level} {key}: {build} build's {method} != update"
                              f" on {n} values")
    print(f"equal {total_same}, different {total_diff}")


if __name__ == "__main__":
    main(sys.argv[1:])
