#!/usr/bin/env python3
"""Times the script workloads under bench_script (our VM) and lua5.4 in one run.

For each workload NAME (NAME.nut + NAME.lua in this folder) both programs run --repeat times,
alternating; the table shows the best CPU time (user + system of the child) of each, their
ratio, the peak resident memory of each (ru_maxrss of the child) and whether both printed the
same result line. The last line is the geometric mean of the time ratios. With --before BIN a
second build (the binary before a change) runs alternately with the two, in columns of its own.
"""
import argparse
import math
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run_once(cmd):
    # /usr/bin/time reports the child's peak memory; a child forked from this (much larger)
    # Python process would inherit its high-water mark instead.
    with tempfile.NamedTemporaryFile("r", suffix=".time") as tf:
        proc = subprocess.run(["/usr/bin/time", "-q", "-f", "%U %S %e %M", "-o", tf.name] + cmd,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=HERE)
        if proc.returncode != 0:
            sys.stderr.write(f"{' '.join(cmd)} failed ({proc.returncode}):\n"
                             f"{proc.stderr.decode(errors='replace')}\n")
            return None
        user, system, wall, peak = tf.read().split()
    return float(user) + float(system), float(wall), int(peak), (proc.stdout.decode(errors="replace").strip().splitlines() or [""])[-1]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build/release/bench/bench_script"))
    ap.add_argument("--lua", default="lua5.4")
    ap.add_argument("--before", help="a bench_script to compare with, run alternately with the others")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--markdown", action="store_true", help="print the table as Markdown")
    ap.add_argument("workloads", nargs="*", help="names to run (default: every NAME.nut here)")
    args = ap.parse_args()

    names = args.workloads or sorted(f[:-4] for f in os.listdir(HERE) if f.endswith(".nut"))
    rows = []
    before_rows = []
    failed = False
    for name in names:
        best = {"ours": None, "lua": None, "before": None}
        progs = [("ours", [args.bin, name + ".nut"]), ("lua", [args.lua, name + ".lua"])]
        if args.before:
            progs.insert(0, ("before", [args.before, name + ".nut"]))
        for _ in range(args.repeat):
            for who, cmd in progs:
                r = run_once(cmd)
                if r is None:
                    failed = True
                    break
                b = best[who]
                if b is None:
                    best[who] = list(r)
                else:
                    b[0] = min(b[0], r[0])
                    b[1] = min(b[1], r[1])
                    b[2] = max(b[2], r[2])
        if best["ours"] is None or best["lua"] is None or (args.before and best["before"] is None):
            continue
        o, l = best["ours"], best["lua"]
        rows.append((name, o[0], l[0], o[0] / l[0], o[2], l[2], o[2] / l[2], "yes" if o[3] == l[3] else "NO"))
        if args.before:
            b = best["before"]
            before_rows.append((name, b[0], o[0], l[0], b[0] / l[0], o[0] / l[0], b[2], o[2], l[2],
                                "yes" if o[3] == l[3] else "NO"))

    if args.before:
        print("| workload | before s | after s | Lua s | before ratio | after ratio | before peak KB | after peak KB | Lua peak KB | same result |")
        print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
        for r in before_rows:
            print(f"| {r[0]} | {r[1]:.2f} | {r[2]:.2f} | {r[3]:.2f} | {r[4]:.2f} | {r[5]:.2f} | {r[6]} | {r[7]} | {r[8]} | {r[9]} |")
        if before_rows:
            gb = math.exp(sum(math.log(r[4]) for r in before_rows) / len(before_rows))
            wb = max(before_rows, key=lambda r: r[4])
            print(f"\nbefore: geometric mean of time ratios {gb:.2f}; worst {wb[0]} {wb[4]:.2f}\n")
    elif args.markdown:
        print("| workload | ours s | Lua s | time ratio | ours peak KB | Lua peak KB | memory ratio | same result |")
        print("|---|---:|---:|---:|---:|---:|---:|---|")
        for r in rows:
            print(f"| {r[0]} | {r[1]:.2f} | {r[2]:.2f} | {r[3]:.2f} | {r[4]} | {r[5]} | {r[6]:.2f} | {r[7]} |")
    else:
        print(f"{'workload':10} {'ours s':>7} {'Lua s':>7} {'ratio':>6} {'ours KB':>8} {'Lua KB':>8} {'mem':>5}  same")
        for r in rows:
            print(f"{r[0]:10} {r[1]:7.2f} {r[2]:7.2f} {r[3]:6.2f} {r[4]:8} {r[5]:8} {r[6]:5.2f}  {r[7]}")
    if rows:
        gm = math.exp(sum(math.log(r[3]) for r in rows) / len(rows))
        worst = max(rows, key=lambda r: r[3])
        mem = max(rows, key=lambda r: r[6])
        line = (f"geometric mean of time ratios {gm:.2f}; worst {worst[0]} {worst[3]:.2f}; "
                f"largest memory ratio {mem[0]} {mem[6]:.2f}")
        print(("\n" + line) if args.markdown else line)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
