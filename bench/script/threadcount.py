#!/usr/bin/env python3
"""Suspended threads that fit under an address-space limit: runs limits/threadcount.nut under
bench_script (our VM) and limits/threadcount.lua under lua5.4, each in a child whose
RLIMIT_AS is --limit-mb, and prints the count each made (at most 20000) and its CPU time.
"""
import argparse
import os
import resource
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def run(cmd, limit):
    def cap():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    proc = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=HERE, preexec_fn=cap)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    lines = proc.stdout.decode(errors="replace").strip().splitlines()
    return (lines[-1] if lines else f"failed ({proc.returncode}): {proc.stderr.decode(errors='replace')[:200]}"), cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--bin", default=os.path.join(ROOT, "build/release/bench/bench_script"))
    ap.add_argument("--lua", default="lua5.4")
    ap.add_argument("--limit-mb", type=int, default=1024)
    args = ap.parse_args()
    limit = args.limit_mb << 20
    for who, cmd in (("ours", [args.bin, "limits/threadcount.nut"]), ("lua", [args.lua, "limits/threadcount.lua"])):
        line, cpu = run(cmd, limit)
        print(f"{who:5} RLIMIT_AS {args.limit_mb} MB: {line} ({cpu:.2f} s CPU)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
